// The README's recipe for a stronger pair without the window, step by step as a user types it:
// the tool makes a SHA-256 root and a code-signing user certificate with 2048-bit keys,
// pellivor-store exports the user certificate with its key, and osslsigncode, a real client,
// signs a script with it and verifies the signature against the root.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::CommandLineOf;
using testsupport::RunCommandLine;

namespace {

struct Strength {
  int bits = 0;
  int signature = NID_undef;
};

// An unreadable file yields 0 bits and NID_undef, so the caller's comparisons fail instead of a
// null certificate being used.
Strength StrengthOf(const fs::path& derFile) {
  const crypto::X509Ptr x509 = testsupport::ReadDerFile(derFile);
  if (!x509) return {};
  return {EVP_PKEY_get_bits(X509_get0_pubkey(x509.get())), X509_get_signature_nid(x509.get())};
}

TEST(Recipe, APairMadeWithTheToolSignsAScriptThatOsslsigncodeVerifies) {
  // CMake's find_program leaves a value ending in NOTFOUND when it finds nothing; the test is then
  // skipped rather than failed.
  if (std::string(OSSLSIGNCODE_PATH).find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "osslsigncode is not installed (scripts/bootstrap installs it)";
  // Has to outlive every step, because the second makecert run saves to the store My and the later
  // list and export read from it.
  testsupport::ScopedStoreRoot stores;
  testsupport::TempDir work;
  const auto at = [&](const char* name) { return (work / name).string(); };

  // No key length or hash is given here or for the signer, so the strength check below tests the
  // tool's defaults.
  auto run = RunCommandLine(MAKECERT_PATH, CommandLineOf({"pellivor-makecert", "-n",
                                                          "CN=Example Test Root", "-r", "-sv",
                                                          at("root.pvk"), at("root.cer")}));
  ASSERT_EQ(run.output, "Succeeded\n");
  // Needs the key and certificate files the first run wrote, as it signs with them. The OID is the
  // code-signing usage, and -pe lets the later export include the private key.
  run = RunCommandLine(MAKECERT_PATH,
                       CommandLineOf({"pellivor-makecert", "-n", "CN=Example Code Signer", "-eku",
                                      "1.3.6.1.5.5.7.3.3", "-pe", "-iv", at("root.pvk"), "-ic",
                                      at("root.cer"), "-ss", "My", at("signer.cer")}));
  ASSERT_EQ(run.output, "Succeeded\n");
  for (const char* file : {"root.cer", "signer.cer"}) {
    SCOPED_TRACE(file);
    const Strength strength = StrengthOf(work / file);
    EXPECT_EQ(strength.bits, 2048);
    EXPECT_EQ(strength.signature, NID_sha256WithRSAEncryption);
  }

  run = RunCommandLine(STORE_TOOL_PATH, CommandLineOf({"pellivor-store", "list", "My"}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The thumbprint is the first word of the listing. Only the signer was made with -ss, so it is
  // the entry expected here. Without a space in the output substr returns all of it, which the
  // length check of 40, a SHA-1 in hex, is there to catch.
  const std::string thumbprint = run.output.substr(0, run.output.find(' '));
  ASSERT_EQ(thumbprint.size(), 40u) << run.output;
  // The export protects the PFX with this password and osslsigncode opens it with the same file,
  // so both must read the same password from it.
  testsupport::WriteFile(work / "password.txt", "correct horse\n");
  fs::permissions(work / "password.txt", fs::perms::owner_read | fs::perms::owner_write);
  run = RunCommandLine(STORE_TOOL_PATH,
                       CommandLineOf({"pellivor-store", "export", "My", thumbprint, at("signer.pfx"),
                                      "--format", "pfx", "--password-file", at("password.txt")}));
  ASSERT_EQ(run.exitCode, 0) << run.output;

  testsupport::WriteFile(work / "hello.ps1", "Write-Output \"Hello\"\r\n");
  run = RunCommandLine(OSSLSIGNCODE_PATH,
                       CommandLineOf({"osslsigncode", "sign", "-pkcs12", at("signer.pfx"),
                                      "-readpass", at("password.txt"), "-h", "sha256", "-n",
                                      "Hello", "-in", at("hello.ps1"), "-out", at("signed.ps1")}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The root as PEM, for -CAfile.
  {
    const crypto::X509Ptr root = testsupport::ReadDerFile(work / "root.cer");
    // Stops before Pem is given a null certificate.
    ASSERT_NE(root, nullptr);
    testsupport::WriteFile(at("root.pem"), testsupport::Pem(root.get()));
  }
  // Shared by the good and the altered script, so both are checked against the same root; root.pem
  // must exist before the first call.
  const auto verify = [&](const char* file) {
    return RunCommandLine(OSSLSIGNCODE_PATH,
                          CommandLineOf({"osslsigncode", "verify", "-CAfile", at("root.pem"), "-in",
                                         at(file)}));
  };
  run = verify("signed.ps1");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Signature verification: ok"), std::string::npos) << run.output;

  // A script changed after signing fails, so the verification above means something.
  std::string signedScript = testsupport::ReadFile(work / "signed.ps1");
  // Changes one letter and keeps the length, so the script's text differs while the signature
  // block stays as it was. If "Hello" were not found, replace would throw for a position past the
  // end, and the test could not pass on an unchanged file.
  signedScript.replace(signedScript.find("Hello"), 5, "Hallo");
  testsupport::WriteFile(work / "changed.ps1", signedScript);
  EXPECT_NE(verify("changed.ps1").exitCode, 0);
}

}  // namespace

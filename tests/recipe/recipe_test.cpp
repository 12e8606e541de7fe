// The recipes of docs/command-line.md, each run by bash exactly as the page gives it, in a
// temporary store root whose personal store already holds other certificates, one of them
// listed before anything the recipe makes; real clients (osslsigncode, pdfsig) sign and verify.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The shell block after the marker `<!-- recipe: NAME -->` of the page.
std::string Recipe(const std::string& name, const char* page = COMMAND_LINE_PAGE) {
  std::ifstream in(page);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  const std::size_t marker = text.find("<!-- recipe: " + name + " -->");
  if (marker == std::string::npos) return {};
  const std::size_t start = text.find("```sh\n", marker);
  const std::size_t end = text.find("\n```", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return text.substr(start + 6, end - start - 6 + 1);
}

// A store root, a folder to work in, the commands under the names the page uses, and a
// personal store that holds others already.
class RecipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(bin_.path() / "bin");
    fs::create_symlink(MAKECERT_PATH, bin_ / "bin/pellivor-makecert");
    fs::create_symlink(STORE_TOOL_PATH, bin_ / "bin/pellivor-store");
    oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((bin_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    auto my = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
    // One certificate that sorts first by thumbprint (it starts with "00"), and more.
    for (long serial = 100;; ++serial) {
      const auto der = testsupport::Der(
          testsupport::MakeCertificate({.commonName = "Someone Else", .serial = serial}).get());
      if (crypto::Certificate::FromDer(der).Sha1Thumbprint().rfind("00", 0) == 0) {
        my->Add(der);
        break;
      }
    }
    my->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Example Code", .serial = 7}).get()));
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // Runs the script in the work folder; what it printed, and its exit code.
  testsupport::ProgramRun RunScript(const std::string& script) {
    const std::string inFolder = "cd \"" + work_.path().string() + "\"\n" + script;
    return testsupport::RunProgram({"/bin/bash", "-euo", "pipefail", "-c", inFolder});
  }

  testsupport::ScopedStoreRoot stores_;
  testsupport::TempDir bin_, work_;
  std::string oldPath_;
};

TEST_F(RecipeTest, SigningCodeWithOsslsigncode) {
  if (std::string(OSSLSIGNCODE_PATH).find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "osslsigncode is not installed (scripts/bootstrap installs it)";
  const std::string recipe = Recipe("code-signing");
  ASSERT_FALSE(recipe.empty());
  const auto run = RunScript(recipe);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Signature verification: ok")) << run.output;
  for (const char* file : {"root.cer", "signer.cer"}) {
    SCOPED_TRACE(file);
    const crypto::X509Ptr x509 = testsupport::ReadDerFile(work_ / file);
    ASSERT_NE(x509, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x509.get())), 2048);
    EXPECT_EQ(X509_get_signature_nid(x509.get()), NID_sha256WithRSAEncryption);
  }
  // A script changed after signing fails, so the verification above means something.
  std::string signedScript = testsupport::ReadFile(work_ / "hello-signed.ps1");
  signedScript.replace(signedScript.find("Hello"), 5, "Hallo");
  testsupport::WriteFile(work_ / "changed.ps1", signedScript);
  EXPECT_NE(RunScript("osslsigncode verify -CAfile root.pem -in changed.ps1").exitCode, 0);
}

// A PDF of one empty page, with its cross-reference table right.
std::string OnePagePdf() {
  const std::string objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

TEST_F(RecipeTest, SigningAPdfWithPdfsig) {
  if (std::string(PDFSIG_PATH).find("NOTFOUND") != std::string::npos)
    GTEST_SKIP() << "pdfsig is not installed (scripts/bootstrap installs poppler-utils)";
  std::string recipe = Recipe("document-signing");
  ASSERT_FALSE(recipe.empty());
  // Under a store root the NSS database that the stores feed is the root's own.
  const std::string homeDatabase = "nssdb=\"sql:$HOME/.pki/nssdb\"";
  ASSERT_EQ(recipe.rfind(homeDatabase, 0), 0u) << recipe;
  recipe.replace(0, homeDatabase.size(), "nssdb=\"sql:$PELLIVOR_STORE_ROOT/nssdb\"");
  testsupport::WriteFile(work_ / "document.pdf", OnePagePdf());
  const auto run = RunScript(recipe);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Signer Certificate Common Name: Example Document Signer")) << run.output;
  EXPECT_TRUE(Has(run.output, "Signature Validation: Signature is Valid.")) << run.output;
  EXPECT_TRUE(Has(run.output, "Certificate Validation: Certificate is Trusted.")) << run.output;
  // A changed document no longer validates.
  std::string signedPdf = testsupport::ReadFile(work_ / "document-signed.pdf");
  const std::size_t box = signedPdf.find("/MediaBox [0 0 200 200]");
  ASSERT_NE(box, std::string::npos);
  signedPdf.replace(box, 23, "/MediaBox [0 0 300 200]");
  testsupport::WriteFile(work_ / "changed.pdf", signedPdf);
  const auto changed = RunScript("pdfsig -nssdir \"sql:$PELLIVOR_STORE_ROOT/nssdb\" changed.pdf");
  EXPECT_FALSE(Has(changed.output, "Signature Validation: Signature is Valid.")) << changed.output;
}

// The README's first commands: a pair made with the tool, the signer listed by its subject from
// among the others of My.
TEST_F(RecipeTest, TheReadmesFirstPair) {
  const std::string recipe = Recipe("first-pair", README_PAGE);
  ASSERT_FALSE(recipe.empty());
  const auto run = RunScript(recipe);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "    subject: CN=Example Code Signer\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "    issuer:  CN=Example Test Root\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "1 certificate of 3 in \"My\"")) << run.output;
  EXPECT_FALSE(Has(run.output, "Someone Else")) << run.output;
}

// The undo one certificate at a time of docs/trust.md, after the window's two runs of the tool: nothing of the pair is left in
// the stores, the key containers or the folder, and the others' certificates stay.
TEST_F(RecipeTest, TheUndoOneAtATimeTakesTheWindowsPairAway) {
  const std::string recipe = Recipe("undo", TRUST_PAGE);
  ASSERT_FALSE(recipe.empty());
  const std::string folder = work_.path().string() + "/";
  const std::string root = " -n \"CN=ROVava Root Certificate\" -a sha1 -eku 1.3.6.1.5.5.7.3.3 -r -sv \"" + folder +
                           "ROVava.pvk\" \"" + folder + "ROVava.cer\" -ss Root -len 1024 -sr localMachine";
  const std::string user = " -pe -n \"CN=ROVava User Certificate\" -ss My -a sha1 -eku 1.3.6.1.5.5.7.3.3 -iv \"" +
                           folder + "ROVava.pvk\" -ic \"" + folder + "ROVava.cer\"";
  ASSERT_EQ(testsupport::RunCommandLine(MAKECERT_PATH, root).output, "Succeeded\n");
  ASSERT_EQ(testsupport::RunCommandLine(MAKECERT_PATH, user).output, "Succeeded\n");
  ASSERT_EQ(crypto::KeyContainer::List().size(), 1u);
  const auto run = RunScript(recipe);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(crypto::KeyContainer::List().empty());
  EXPECT_TRUE(crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Entries().empty());
  EXPECT_EQ(crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Entries().size(), 2u);
  EXPECT_FALSE(fs::exists(work_ / "ROVava.pvk"));
  EXPECT_FALSE(fs::exists(work_ / "ROVava.cer"));
}

}  // namespace

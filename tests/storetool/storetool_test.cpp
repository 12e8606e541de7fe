// pellivor-store as a user runs it: its output, its files and its exit codes.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include "platform/crypto/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

struct Result {
  int status;
  std::string output;
};

Result Tool(std::vector<std::string> args) {
  args.insert(args.begin(), PELLIVOR_STORE_TOOL);
  const testsupport::ProgramRun run = testsupport::RunProgram(args);
  return Result{run.exitCode, run.output};
}

class StoreToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store");
    auto container = crypto::KeyContainer::Create(u"tool key");
    container.ImportKey(crypto::KeySpec::Exchange, testsupport::SharedKey(), true);
    der_ = testsupport::Der(testsupport::MakeCertificate({.commonName = "Tool User"}).get());
    thumb_ = store->Add(der_, {u"friend", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}})
                 .Sha1Thumbprint();
    plainDer_ = testsupport::Der(testsupport::MakeCertificate({.commonName = "No Key", .serial = 2}).get());
    plainThumb_ = store->Add(plainDer_).Sha1Thumbprint();
  }
  testsupport::ScopedStoreRoot root_;
  testsupport::TempDir out_;
  std::vector<std::uint8_t> der_, plainDer_;
  std::string thumb_, plainThumb_;
};

TEST_F(StoreToolTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"list"},
      {"list", "a", "b"},
      {"show", "My Store", "XYZ"},
      {"export", "My Store", "00", "f.der", "--password", "secret"},
      {"export", "My Store", "00", "f.der", "--password=secret"},
      {"export", "My Store", std::string(40, 'A'), "f.bin", "--format", "zip"},
      {"list", "My Store", "--with-key"},
      {"--bogus"},
      {"export", "My Store", std::string(40, 'A'), "f.der", "--password-file"},
  };
  for (const auto& args : wrong) {
    auto r = Tool(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.output;
    EXPECT_NE(r.output.find("pellivor-store: "), std::string::npos) << r.output;
  }
  auto help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"stores", "list STORE", "show STORE", "export STORE", "delete STORE", "--machine"})
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
}

TEST_F(StoreToolTest, ListsStoresAndCertificates) {
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  auto stores = Tool({"stores"});
  EXPECT_EQ(stores.status, 0);
  EXPECT_EQ(stores.output, "My Store\n");
  EXPECT_EQ(Tool({"--machine", "stores"}).output, "Root\n");

  auto list = Tool({"list", "MY STORE"});
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find(thumb_ + "  "), std::string::npos);
  EXPECT_NE(list.output.find("key: yes"), std::string::npos);
  EXPECT_NE(list.output.find("key: no"), std::string::npos);
  EXPECT_NE(list.output.find("subject: CN=Tool User"), std::string::npos);
  EXPECT_NE(list.output.find("2 certificates"), std::string::npos);

  // Looking never creates a store.
  auto missing = Tool({"list", "Nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no store named \"Nowhere\""), std::string::npos);
  EXPECT_FALSE(crypto::SystemStoreExists(Location::CurrentUser, u"Nowhere"));

  auto show = Tool({"show", "My Store", thumb_});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.output.find("Friendly name: friend"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("Key container: tool key"), std::string::npos);
  EXPECT_NE(show.output.find("exchange, exportable"), std::string::npos);
  auto unknown = Tool({"show", "My Store", std::string(40, '0')});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("no certificate with the thumbprint"), std::string::npos);
}

TEST_F(StoreToolTest, ExportsDerPemAndPkcs12) {
  const std::string der = out_ / "c.cer", pem = out_ / "c.pem", pfx = out_ / "c.pfx";
  std::string lower = thumb_;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(Tool({"export", "My Store", lower, der}).status, 0);
  EXPECT_EQ(testsupport::ReadFile(der), std::string(der_.begin(), der_.end()));
  EXPECT_EQ(Tool({"export", "My Store", thumb_, pem}).status, 0);
  EXPECT_NE(testsupport::ReadFile(pem).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  auto toStdout = Tool({"export", "My Store", thumb_, "-", "--format", "pem"});
  EXPECT_EQ(toStdout.output, testsupport::ReadFile(pem));

  const std::string passwordFile = out_ / "password";
  testsupport::WriteFile(passwordFile, "p4ss word\n");
  auto r = Tool({"export", "My Store", thumb_, pfx, "--password-file", passwordFile});
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st {};
  stat(pfx.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto p12 = testsupport::OpenPkcs12(testsupport::ReadFile(pfx), "p4ss word");
  ASSERT_TRUE(p12);
  EXPECT_EQ(EVP_PKEY_eq(p12->key.get(), testsupport::SharedKey()), 1);

  // No key linked, no key to be had, no terminal to ask at: each a plain failure.
  auto noKey = Tool({"export", "My Store", plainThumb_, out_ / "n.pfx", "--password-file", passwordFile});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.output.find("not linked to a private key"), std::string::npos);
  crypto::KeyContainer::Open(u"tool key").ImportKey(crypto::KeySpec::Exchange, testsupport::SharedKey(), false);
  auto locked = Tool({"export", "My Store", thumb_, out_ / "l.pfx", "--password-file", passwordFile});
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.output.find("not exportable"), std::string::npos) << locked.output;
  EXPECT_FALSE(fs::exists(out_ / "l.pfx"));
}

TEST_F(StoreToolTest, DeletesWithOrWithoutItsKey) {
  auto plain = Tool({"delete", "My Store", plainThumb_});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(Tool({"delete", "My Store", plainThumb_}).status, 1);
  auto withKey = Tool({"delete", "my store", thumb_, "--with-key"});
  EXPECT_EQ(withKey.status, 0) << withKey.output;
  EXPECT_FALSE(crypto::KeyContainer::Exists(u"tool key"));
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store")->Certificates().empty());
  EXPECT_EQ(Tool({"keys"}).output, "");
}

}  // namespace

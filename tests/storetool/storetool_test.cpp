// pellivor-store as a user runs it: its output, its files and its exit codes.
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include "platform/crypto/Crypto.h"
#include "tests/crypto/certfixture.h"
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
  Result r;
  r.status = testcerts::RunProgram(args, &r.output);
  return r;
}

class StoreToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store");
    auto container = crypto::KeyContainer::Create(u"tool key");
    container.ImportKey(crypto::KeySpec::Exchange, testcerts::SharedKey(), true);
    der_ = testcerts::Der(testcerts::Make({.commonName = "Tool User"}).get());
    thumb_ = store->Add(der_, {u"friend", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}})
                 .Sha1Thumbprint();
    plainDer_ = testcerts::Der(testcerts::Make({.commonName = "No Key", .serial = 2}).get());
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
  EXPECT_EQ(testcerts::ReadFile(der), std::string(der_.begin(), der_.end()));
  EXPECT_EQ(Tool({"export", "My Store", thumb_, pem}).status, 0);
  EXPECT_NE(testcerts::ReadFile(pem).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  auto toStdout = Tool({"export", "My Store", thumb_, "-", "--format", "pem"});
  EXPECT_EQ(toStdout.output, testcerts::ReadFile(pem));

  const std::string passwordFile = out_ / "password";
  testcerts::WriteFile(passwordFile, "p4ss word\n");
  auto r = Tool({"export", "My Store", thumb_, pfx, "--password-file", passwordFile});
  ASSERT_EQ(r.status, 0) << r.output;
  struct stat st {};
  stat(pfx.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string bytes = testcerts::ReadFile(pfx);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  ASSERT_NE(p12, nullptr);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  EXPECT_EQ(PKCS12_parse(p12, "p4ss word", &key, &cert, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_eq(key, testcerts::SharedKey()), 1);
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);

  // No key linked, no key to be had, no terminal to ask at: each a plain failure.
  auto noKey = Tool({"export", "My Store", plainThumb_, out_ / "n.pfx", "--password-file", passwordFile});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.output.find("not linked to a private key"), std::string::npos);
  crypto::KeyContainer::Open(u"tool key").ImportKey(crypto::KeySpec::Exchange, testcerts::SharedKey(), false);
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

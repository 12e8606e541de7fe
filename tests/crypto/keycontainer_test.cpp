// Key containers, the entry points the store browser calls, and PKCS#12 export.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include <thread>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::KeyContainer;
using crypto::KeySpec;

mode_t Mode(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

template <typename F>
kernel::WinError CodeOf(F&& f) {
  try {
    f();
  } catch (const crypto::Error& e) {
    return e.code();
  }
  return kernel::ERROR_SUCCESS;
}

TEST(KeyContainer, ModesAreRightWhateverTheUmask) {
  testsupport::ScopedStoreRoot root;
  mode_t old = umask(0);
  auto container = KeyContainer::Create(u"Open Umask");
  container.GenerateKey(KeySpec::Signature, 1024, false);
  container.GenerateKey(KeySpec::Exchange, 1024, true);
  umask(old);
  EXPECT_EQ(Mode(crypto::KeyContainerRoot()), 0700u);
  EXPECT_EQ(Mode(container.Directory()), 0700u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(container.Directory())) {
    EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 3);  // the name and the two keys
}

TEST(KeyContainer, OpenCreateDeleteAndTheirErrors) {
  testsupport::ScopedStoreRoot root;
  EXPECT_EQ(CodeOf([] { KeyContainer::Open(u"none"); }), kernel::NTE_BAD_KEYSET);
  EXPECT_FALSE(KeyContainer::Exists(u"none"));
  auto created = KeyContainer::Create(u"Box");
  EXPECT_EQ(created.Name(), u"Box");
  EXPECT_EQ(CodeOf([] { KeyContainer::Create(u"box"); }), kernel::NTE_EXISTS);
  EXPECT_EQ(KeyContainer::Open(u"BOX").Directory(), created.Directory());
  auto unique1 = KeyContainer::CreateUnique();
  auto unique2 = KeyContainer::CreateUnique();
  EXPECT_NE(unique1.Name(), unique2.Name());
  auto names = KeyContainer::List();
  EXPECT_EQ(names.size(), 3u);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Box"), names.end());
  EXPECT_TRUE(KeyContainer::Delete(u"bOx"));
  EXPECT_FALSE(KeyContainer::Delete(u"Box"));
  EXPECT_EQ(CodeOf([] { KeyContainer::Open(u"Box"); }), kernel::NTE_BAD_KEYSET);
}

TEST(KeyContainer, KeysSignAndLeaveOnlyWhenExportable) {
  testsupport::ScopedStoreRoot root;
  auto container = KeyContainer::Create(u"signer");
  EXPECT_FALSE(container.HasKey(KeySpec::Signature));
  EXPECT_EQ(CodeOf([&] { container.PublicKey(KeySpec::Signature); }), kernel::NTE_NO_KEY);
  EXPECT_EQ(CodeOf([&] { container.GenerateKey(KeySpec::Signature, 100, false); }), kernel::NTE_BAD_FLAGS);
  container.GenerateKey(KeySpec::Signature, 1024, false);
  container.GenerateKey(KeySpec::Exchange, 1024, true);
  EXPECT_FALSE(container.IsExportable(KeySpec::Signature));
  EXPECT_TRUE(container.IsExportable(KeySpec::Exchange));
  EXPECT_EQ(CodeOf([&] { container.ExportPrivateKey(KeySpec::Signature); }), kernel::NTE_BAD_KEY_STATE);
  auto exported = container.ExportPrivateKey(KeySpec::Exchange);
  EXPECT_EQ(EVP_PKEY_get_bits(exported.get()), 1024);

  // A certificate signed in the container verifies with the container's public key.
  auto reopened = KeyContainer::Open(u"signer");
  auto publicKey = reopened.PublicKey(KeySpec::Signature);
  // The public key carries none of the private numbers.
  BIGNUM* privateExponent = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(publicKey.get(), OSSL_PKEY_PARAM_RSA_D, &privateExponent), 0);
  BN_free(privateExponent);
  EXPECT_EQ(EVP_PKEY_get_bits(publicKey.get()), 1024);
  auto cert = testsupport::MakeCertificate({.commonName = "Signed"});
  X509_set_pubkey(cert.get(), publicKey.get());
  reopened.SignCertificate(cert.get(), EVP_sha256(), KeySpec::Signature);
  EXPECT_EQ(X509_verify(cert.get(), publicKey.get()), 1);
  EXPECT_NE(X509_verify(cert.get(), reopened.PublicKey(KeySpec::Exchange).get()), 1);

  // An imported key is the same key when it comes back.
  reopened.ImportKey(KeySpec::Exchange, testsupport::SharedKey(), true);
  EXPECT_EQ(EVP_PKEY_eq(reopened.ExportPrivateKey(KeySpec::Exchange).get(), testsupport::SharedKey()), 1);
}

// A key file is read by its PKCS#8 block; a block of another kind still through OpenSSL's
// general reader; bytes that are no whole key give no key.
TEST(KeyContainer, KeyFilesAsTheyMayBeOnDisk) {
  testsupport::ScopedStoreRoot root;
  auto container = KeyContainer::Create(u"on disk");
  container.ImportKey(KeySpec::Signature, testsupport::SharedKey(), true);
  const fs::path file = container.Directory() / "signature.key";
  const std::string written = testsupport::ReadFile(file);
  const std::size_t base64 = written.find('\n', written.find("-----BEGIN PRIVATE KEY-----")) + 1;
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(bio.get(), testsupport::SharedKey(), nullptr, nullptr, 0, nullptr, nullptr);
  std::string flipped = written;
  flipped[base64] = 'A';  // "MII...": the outer SEQUENCE's tag
  const struct {
    const char* name;
    std::string text;
    bool hasKey;
  } cases[] = {
      {"as written", written, true},
      {"traditional RSA block", "exportable=1\n" + crypto::MemoryBioText(bio.get()), true},
      {"its first tag changed", flipped, false},
      {"cut short", written.substr(0, base64 + 200) + "\n-----END PRIVATE KEY-----\n", false},
      {"no block", "exportable=1\nbits=2048\n", false},
  };
  for (const auto& c : cases) {
    fs::remove(file);
    testsupport::WriteFile(file, c.text);
    EXPECT_EQ(KeyContainer::Open(u"on disk").HasKey(KeySpec::Signature), c.hasKey) << c.name;
  }
  testsupport::WriteFile(file, written);
  EXPECT_EQ(EVP_PKEY_eq(KeyContainer::Open(u"on disk").ExportPrivateKey(KeySpec::Signature).get(),
                        testsupport::SharedKey()),
            1);
}

TEST(Pkcs12, ExportsTheLinkedExportableKey) {
  testsupport::ScopedStoreRoot root;
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
  auto container = KeyContainer::Create(u"pfx");
  container.ImportKey(KeySpec::Exchange, testsupport::SharedKey(), true);
  container.ImportKey(KeySpec::Signature, testsupport::SharedKey(), false);
  auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "With key"}).get());

  auto unlinked = store->Add(der);
  EXPECT_EQ(CodeOf([&] { crypto::ExportPkcs12(unlinked, "pw"); }), kernel::NTE_BAD_KEYSET);
  auto locked = store->Add(der, {u"", crypto::KeyProvInfo{u"pfx", 1, KeySpec::Signature}});
  EXPECT_EQ(CodeOf([&] { crypto::ExportPkcs12(locked, "pw"); }), kernel::NTE_BAD_KEY_STATE);
  auto gone = store->Add(der, {u"", crypto::KeyProvInfo{u"no such", 1, KeySpec::Exchange}});
  EXPECT_EQ(CodeOf([&] { crypto::ExportPkcs12(gone, "pw"); }), kernel::NTE_BAD_KEYSET);

  auto linked = store->Add(der, {u"friendly", crypto::KeyProvInfo{u"pfx", 1, KeySpec::Exchange}});
  auto bytes = crypto::ExportPkcs12(linked, "secret \u00e9");
  EXPECT_FALSE(testsupport::OpenPkcs12(bytes, "wrong"));
  const auto p12 = testsupport::OpenPkcs12(bytes, "secret \u00e9");
  ASSERT_TRUE(p12);
  EXPECT_EQ(EVP_PKEY_eq(p12->key.get(), testsupport::SharedKey()), 1);
  EXPECT_EQ(testsupport::Der(p12->certificate.get()), der);
}

TEST(CryptoApi, AcquireOpensOrCreatesAndReportsWhy) {
  testsupport::ScopedStoreRoot root;
  crypto::ProviderHandle provider;
  struct Case {
    const char16_t* name;
    crypto::DWORD provType;
    crypto::DWORD flags;
    bool ok;
    crypto::DWORD error;
  };
  const Case cases[] = {
      {u"My", crypto::PROV_RSA_FULL, 0, false, kernel::NTE_BAD_KEYSET},
      {u"My", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET, true, 0},
      {u"My", crypto::PROV_RSA_FULL, 0, true, 0},
      {u"mY", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET, false, kernel::NTE_EXISTS},
      {u"", crypto::PROV_RSA_FULL, 0, false, kernel::NTE_BAD_KEYSET},
      {u"", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET, true, 0},
      {u"  My  ", crypto::PROV_RSA_FULL, 0, false, kernel::NTE_BAD_KEYSET},
      {u"My", 24, 0, false, kernel::NTE_BAD_PROV_TYPE},
      {u"My", crypto::PROV_RSA_FULL, 0x10, false, kernel::NTE_BAD_FLAGS},
      {u"My", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET | 0xF0000000u, false, kernel::NTE_BAD_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.provType);
    provider.reset();
    EXPECT_EQ(crypto::CryptAcquireContext(provider, c.name, c.provType, c.flags), c.ok);
    EXPECT_EQ(provider != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_EQ(crypto::GetLastError(), c.error);
    }
  }
  ASSERT_TRUE(crypto::CryptAcquireContext(provider, u"My", crypto::PROV_RSA_FULL, 0));
  EXPECT_EQ(provider->container.Name(), u"My");
  auto store = crypto::CertOpenSystemStore(provider, u"My");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->location(), crypto::Location::CurrentUser);
  EXPECT_EQ(store->Directory().parent_path(), crypto::StoreLocationRoot(crypto::Location::CurrentUser));
}

TEST(CryptoApi, LastErrorBelongsToTheThread) {
  testsupport::ScopedStoreRoot root;
  crypto::ProviderHandle provider;
  EXPECT_FALSE(crypto::CryptAcquireContext(provider, u"x", 99, 0));
  crypto::DWORD other = 0;
  std::thread([&] {
    crypto::ProviderHandle p;
    crypto::CryptAcquireContext(p, u"missing", crypto::PROV_RSA_FULL, 0);
    other = crypto::GetLastError();
  }).join();
  EXPECT_EQ(other, kernel::NTE_BAD_KEYSET);
  EXPECT_EQ(crypto::GetLastError(), kernel::NTE_BAD_PROV_TYPE);
}

TEST(CryptoApi, StoreThatCannotBeAFolderFails) {
  testsupport::ScopedStoreRoot root;
  // The store root runs through a regular file, so no folder can be made there, even by root.
  testsupport::WriteFile(root.path() / "user", "a file");
  crypto::ProviderHandle provider;
  EXPECT_FALSE(crypto::CertOpenSystemStore(provider, u"My"));
  EXPECT_EQ(crypto::GetLastError(), kernel::WinErrorFromErrno(ENOTDIR));
  EXPECT_NE(crypto::GetLastError(), kernel::ERROR_SUCCESS);
  try {
    crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
    ADD_FAILURE();
  } catch (const crypto::Error& e) {
    EXPECT_NE(std::string(e.what()).find((root.path() / "user").string()), std::string::npos) << e.what();
  }
  testsupport::WriteFile(root.path() / "keys", "a file");
  EXPECT_FALSE(crypto::CryptAcquireContext(provider, u"My", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET));
  EXPECT_EQ(crypto::GetLastError(), kernel::WinErrorFromErrno(ENOTDIR));
}

}  // namespace

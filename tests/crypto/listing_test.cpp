// Listing a store without decoding public keys: the listed fields agree with the full parse,
// files whose bytes do not match their name are passed over, and a key container's key is
// matched to a certificate by its numbers exactly as a full comparison would.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::KeyContainer;
using crypto::KeySpec;
using testsupport::Der;
using testsupport::MakeCertificate;

std::string Text(const ASN1_TIME* time) {
  struct tm tm {};
  ASN1_TIME_to_tm(time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

// A version 1 certificate: no extensions, no version field.
crypto::X509Ptr VersionOne(const char* subject) {
  crypto::X509Ptr cert(X509_new());
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), testsupport::SharedKey());
  X509_sign(cert.get(), testsupport::SharedKey(), EVP_sha256());
  return cert;
}

TEST(Listing, FieldsAgreeWithTheFullParse) {
  crypto::X509Ptr cases[] = {
      MakeCertificate({.commonName = "Plain"}),
      MakeCertificate({.commonName = "Zoë, \"quoted\" + Ünïcode", .serial = 2}),
      MakeCertificate({.commonName = "Signer", .serial = 3, .codeSigning = true}),
      VersionOne("Only an organisation"),
  };
  for (const auto& x509 : cases) {
    const auto der = Der(x509.get());
    const crypto::Certificate full = crypto::Certificate::FromDer(der);
    const auto listed = crypto::ListedCertificate::FromDer(der);
    ASSERT_TRUE(listed) << full.SubjectOneLine();
    EXPECT_EQ(listed->SubjectOneLine(), full.SubjectOneLine());
    EXPECT_EQ(listed->IssuerOneLine(), full.IssuerOneLine());
    EXPECT_EQ(listed->SubjectDisplayName(), full.SubjectDisplayName());
    EXPECT_EQ(listed->IssuerDisplayName(), full.IssuerDisplayName());
    EXPECT_EQ(Text(listed->NotBefore()), Text(X509_get0_notBefore(X509Of(full))));
    EXPECT_EQ(Text(listed->NotAfter()), Text(X509_get0_notAfter(X509Of(full))));
    const auto spki = listed->PublicKeyInfo();
    EXPECT_EQ(std::vector<std::uint8_t>(spki.begin(), spki.end()), full.PublicKeyInfo());
    int listedCritical = -1, fullCritical = -1;
    const crypto::ExtendedKeyUsagePtr listedUsage(
        static_cast<EXTENDED_KEY_USAGE*>(listed->Extension(NID_ext_key_usage, &listedCritical)));
    const crypto::ExtendedKeyUsagePtr fullUsage(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(X509Of(full), NID_ext_key_usage, &fullCritical, nullptr)));
    EXPECT_EQ(listedCritical, fullCritical);
    ASSERT_EQ(listedUsage != nullptr, fullUsage != nullptr);
    if (listedUsage) {
      EXPECT_EQ(sk_ASN1_OBJECT_num(listedUsage.get()), sk_ASN1_OBJECT_num(fullUsage.get()));
    }
  }
}

// OpenSSL's own printer with the flags the lists use: RFC 2253, UTF-8 kept as it is.
std::string PrintedByOpenSsl(const X509_NAME* name) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

struct NamePart {
  const char* field;  // a short name or a dotted OID
  int type;           // V_ASN1_...
  std::string value;  // its bytes
  int set = 0;        // -1: in the same RDN as the one before
};

// The names a list writes itself are written byte for byte as OpenSSL's printer writes them,
// and the others (wide strings, unknown attributes) are left to it.
TEST(Listing, NamesAreWrittenAsOpenSslsPrinterWritesThem) {
  const std::vector<std::vector<NamePart>> names = {
      {{"CN", V_ASN1_UTF8STRING, "Plain Name"}},
      {{"CN", V_ASN1_UTF8STRING, " blanks at both ends "}},
      {{"CN", V_ASN1_UTF8STRING, "#first"}, {"O", V_ASN1_UTF8STRING, "not#first#"}},
      {{"CN", V_ASN1_UTF8STRING, "#"}, {"OU", V_ASN1_UTF8STRING, " "}, {"O", V_ASN1_UTF8STRING, "x"}},
      {{"CN", V_ASN1_UTF8STRING, "a,b+c\"d\\e<f>g;h=i"}},
      {{"CN", V_ASN1_UTF8STRING, std::string("ctrl\x01\x1f\x7f", 7) + std::string(1, '\0') + "end"}},
      {{"CN", V_ASN1_UTF8STRING, "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x94\x90"}},
      {{"CN", V_ASN1_T61STRING, "caf\xE9 \xFF"}, {"L", V_ASN1_PRINTABLESTRING, "Some Town"}},
      {{"C", V_ASN1_PRINTABLESTRING, "DE"}, {"O", V_ASN1_UTF8STRING, "Org"},
       {"OU", V_ASN1_UTF8STRING, "Unit"}, {"CN", V_ASN1_IA5STRING, "host.example.org"}},
      {{"CN", V_ASN1_UTF8STRING, "one"}, {"UID", V_ASN1_UTF8STRING, "two", -1}, {"O", V_ASN1_UTF8STRING, "three"}},
      {{"emailAddress", V_ASN1_IA5STRING, "a+b@example.org"}, {"serialNumber", V_ASN1_PRINTABLESTRING, "123"}},
      {{"CN", V_ASN1_NUMERICSTRING, "0123"}, {"O", V_ASN1_IA5STRING, " v "}},
      // Left to the printer:
      {{"CN", V_ASN1_BMPSTRING, std::string("\x03\xA9\x00 ", 4)}},
      {{"1.2.3.4", V_ASN1_UTF8STRING, "unknown attribute"}, {"CN", V_ASN1_UTF8STRING, "known"}},
  };
  for (const auto& parts : names) {
    crypto::X509Ptr cert(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 9);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    for (const auto& part : parts) {
      crypto::Asn1ObjectPtr field(OBJ_txt2obj(part.field, 0));
      ASSERT_TRUE(field) << part.field;
      ASSERT_EQ(X509_NAME_add_entry_by_OBJ(subject, field.get(), part.type,
                                           reinterpret_cast<const unsigned char*>(part.value.data()),
                                           static_cast<int>(part.value.size()), -1, part.set),
                1)
          << part.field << " " << part.value;
    }
    X509_set_issuer_name(cert.get(), subject);
    X509_set_pubkey(cert.get(), testsupport::SharedKey());
    ASSERT_GT(X509_sign(cert.get(), testsupport::SharedKey(), EVP_sha256()), 0);
    const auto der = Der(cert.get());
    const auto listed = crypto::ListedCertificate::FromDer(der);
    ASSERT_TRUE(listed) << parts.front().value;
    const crypto::Certificate full = crypto::Certificate::FromDer(der);
    const std::string expected = PrintedByOpenSsl(X509_get_subject_name(X509Of(full)));
    EXPECT_EQ(listed->SubjectOneLine(), expected);
    EXPECT_EQ(listed->IssuerOneLine(), expected);
    EXPECT_EQ(full.SubjectOneLine(), expected);
    EXPECT_EQ(listed->SubjectDisplayName(), full.SubjectDisplayName());
    EXPECT_EQ(X509_NAME_cmp(listed->Subject(), X509_get_subject_name(X509Of(full))), 0);
  }
}

// A name is read in place only where OpenSSL's own decoder would take it: any one byte of a
// certificate's names changed, the list takes the certificate exactly when d2i_X509 does, and
// then shows what the full parse shows.
TEST(Listing, DamagedNamesAreRefusedAsOpenSslRefusesThem) {
  const auto der = Der(MakeCertificate({.commonName = "Damaged, or not"}).get());
  const crypto::Certificate original = crypto::Certificate::FromDer(der);
  unsigned char* subjectDer = nullptr;
  const int subjectSize = i2d_X509_NAME(X509_get_subject_name(X509Of(original)), &subjectDer);
  ASSERT_GT(subjectSize, 0);
  const std::vector<std::uint8_t> subject(subjectDer, subjectDer + subjectSize);
  OPENSSL_free(subjectDer);
  std::size_t tried = 0, taken = 0;
  for (auto at = std::search(der.begin(), der.end(), subject.begin(), subject.end()); at != der.end();
       at = std::search(at + 1, der.end(), subject.begin(), subject.end())) {
    const auto start = static_cast<std::size_t>(at - der.begin());
    for (std::size_t i = start; i < start + subject.size(); ++i) {
      for (int replacement : {0x00, 0x01, 0x0C, 0x13, 0x1E, 0x30, 0x31, 0x7F, 0x80, 0x81, 0xC3, 0xFF}) {
        if (der[i] == replacement) continue;
        auto damaged = der;
        damaged[i] = static_cast<std::uint8_t>(replacement);
        const unsigned char* p = damaged.data();
        const crypto::X509Ptr parsed(d2i_X509(nullptr, &p, static_cast<long>(damaged.size())));
        const bool openSslTakes = parsed && p == damaged.data() + damaged.size();
        ERR_clear_error();
        const auto listed = crypto::ListedCertificate::FromDer(damaged);
        ++tried;
        ASSERT_EQ(listed.has_value(), openSslTakes) << "byte " << i << " as " << int(replacement);
        if (!listed) continue;
        ++taken;
        const crypto::Certificate full = crypto::Certificate::FromDer(damaged);
        EXPECT_EQ(listed->SubjectOneLine(), full.SubjectOneLine()) << "byte " << i;
        EXPECT_EQ(listed->IssuerOneLine(), full.IssuerOneLine()) << "byte " << i;
        EXPECT_EQ(listed->SubjectDisplayName(), full.SubjectDisplayName()) << "byte " << i;
      }
    }
  }
  // Both names were damaged, and some of the damage leaves a certificate (another character).
  EXPECT_GT(tried, 2 * subject.size());
  EXPECT_GT(taken, 0u);
}

// A certificate is read in place only where OpenSSL's templates would take it, with the same
// parts: any one byte changed, FromDer takes the certificate exactly when the templates do, and
// shows what they show.
TEST(Listing, CertificatesReadInPlaceAgreeWithTheTemplatesAtEveryByte) {
  crypto::X509Ptr cases[] = {
      MakeCertificate({.commonName = "Signer", .serial = 3, .codeSigning = true}),
      MakeCertificate({.commonName = "Root", .serial = 128, .ca = true, .sha1 = true}),
      VersionOne("Only an organisation"),
  };
  for (const auto& x509 : cases) {
    const auto der = Der(x509.get());
    ASSERT_TRUE(crypto::ListedCertificate::FromDer(der));
    std::size_t taken = 0;
    for (std::size_t i = 0; i < der.size(); ++i) {
      for (int replacement : {0x00, 0x01, 0x05, 0x30, 0x80, 0xFF}) {
        if (der[i] == replacement) continue;
        auto damaged = der;
        damaged[i] = static_cast<std::uint8_t>(replacement);
        const auto listed = crypto::ListedCertificate::FromDer(damaged);
        const auto decoded = crypto::ListedCertificate::FromDerByTemplate(damaged);
        ASSERT_EQ(listed.has_value(), decoded.has_value()) << "byte " << i << " as " << replacement;
        if (!listed) continue;
        ++taken;
        EXPECT_EQ(listed->SubjectOneLine(), decoded->SubjectOneLine()) << i;
        EXPECT_EQ(listed->IssuerOneLine(), decoded->IssuerOneLine()) << i;
        EXPECT_EQ(listed->SubjectDisplayName(), decoded->SubjectDisplayName()) << i;
        EXPECT_EQ(Text(listed->NotBefore()), Text(decoded->NotBefore())) << i;
        EXPECT_EQ(Text(listed->NotAfter()), Text(decoded->NotAfter())) << i;
        const auto a = listed->PublicKeyInfo(), b = decoded->PublicKeyInfo();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << i;
        for (int nid : {NID_ext_key_usage, NID_basic_constraints, NID_key_usage}) {
          int criticalA = -2, criticalB = -2;
          void* extensionA = listed->Extension(nid, &criticalA);
          void* extensionB = decoded->Extension(nid, &criticalB);
          EXPECT_EQ(extensionA != nullptr, extensionB != nullptr) << i << " " << nid;
          EXPECT_EQ(criticalA, criticalB) << i << " " << nid;
          const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
          for (void* extension : {extensionA, extensionB})
            if (extension) ASN1_item_free(static_cast<ASN1_VALUE*>(extension), ASN1_ITEM_ptr(method->it));
        }
      }
    }
    EXPECT_GT(taken, 0u);
  }
}

// A plain PEM block gives back exactly the bytes that were encoded, at every length (every
// padding), and what is no base64 is refused as before.
TEST(Listing, PlainPemGivesBackTheBytesEncoded) {
  std::string bytes;
  for (int length = 0; length <= 70; ++length) {
    std::string base64(static_cast<std::size_t>((length + 2) / 3 * 4), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    length);
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) pem += base64.substr(at, 64) + "\r\n";
    pem += "-----END CERTIFICATE-----\n";
    const auto decoded = crypto::detail::DecodePlainPem(pem, "CERTIFICATE");
    if (length == 0) {
      EXPECT_FALSE(decoded);
    } else {
      ASSERT_TRUE(decoded) << length;
      EXPECT_EQ(*decoded, bytes) << length;
    }
    bytes += static_cast<char>(length * 37 + 11);
  }
  for (const char* body : {"QUJD\n", "QUI=\n", "QQ==\n", "QUJ\n", "QU=D\n", "Q===\n", "QUJ*\n", "QU JD\n", " QUJD\n"}) {
    const std::string pem = std::string("-----BEGIN CERTIFICATE-----\n") + body + "-----END CERTIFICATE-----\n";
    const auto decoded = crypto::detail::DecodePlainPem(pem, "CERTIFICATE");
    std::string base64(body);
    base64.pop_back();
    std::string expected(base64.size() / 4 * 3 + 3, '\0');
    const int n = base64.size() % 4 == 0
                      ? EVP_DecodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()))
                      : -1;
    if (n < 0 || static_cast<std::size_t>(n) != base64.size() / 4 * 3) {
      EXPECT_FALSE(decoded) << body;
    } else {
      ASSERT_TRUE(decoded) << body;
      const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
      EXPECT_EQ(*decoded, expected.substr(0, static_cast<std::size_t>(n) - padding)) << body;
    }
  }
}

TEST(Listing, RefusesWhatIsNoCertificate) {
  auto der = Der(MakeCertificate({.commonName = "Cut"}).get());
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {der.begin(), der.begin() + static_cast<long>(der.size() / 2)},  // cut short
      [&] { auto d = der; d.push_back(0); return d; }(),               // trailing byte
      {0x30, 0x03, 0x02, 0x01, 0x01},                                  // a SEQUENCE of one INTEGER
  };
  for (const auto& bytes : bad) EXPECT_FALSE(crypto::ListedCertificate::FromDer(bytes)) << bytes.size();
}

TEST(Listing, EntriesPassOverFilesThatAreNotWhatTheirNameSays) {
  testsupport::ScopedStoreRoot root;
  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
  crypto::CertProperties linked;
  linked.friendlyName = u"Named";
  const auto kept = store->Add(Der(MakeCertificate({.commonName = "Kept"}).get()), linked);
  const auto moved = store->Add(Der(MakeCertificate({.commonName = "Moved", .serial = 2}).get()));
  const auto damaged = store->Add(Der(MakeCertificate({.commonName = "Damaged", .serial = 3}).get()));
  // One file holds another certificate than its name says; one is no PEM at all.
  const std::string wrongName = std::string(40, 'A');
  fs::rename(store->Directory() / (moved.Sha1Thumbprint() + ".pem"), store->Directory() / (wrongName + ".pem"));
  testsupport::WriteFile(store->Directory() / (damaged.Sha1Thumbprint() + ".pem"), "not a certificate\n");

  std::map<std::string, bool> readable;
  std::vector<crypto::CertStore::SkippedEntry> skipped;
  for (const auto& entry : store->Entries(&skipped)) {
    std::string problem;
    readable[entry.Sha1Thumbprint()] = entry.Read(&problem).has_value();
    EXPECT_EQ(problem.empty(), readable[entry.Sha1Thumbprint()]) << problem;
    EXPECT_EQ(entry.Read().has_value(), entry.Load().has_value()) << entry.Sha1Thumbprint();
    if (entry.Sha1Thumbprint() == kept.Sha1Thumbprint()) {
      EXPECT_EQ(entry.Properties(), linked);
      EXPECT_EQ(entry.Load()->Sha1Thumbprint(), kept.Sha1Thumbprint());
    } else {
      EXPECT_EQ(entry.Properties(), crypto::CertProperties{});
    }
  }
  EXPECT_EQ(readable, (std::map<std::string, bool>{
                          {kept.Sha1Thumbprint(), true}, {wrongName, false}, {damaged.Sha1Thumbprint(), false}}));
}

std::vector<std::uint8_t> PublicKeyInfo(EVP_PKEY* key) { return crypto::ToDer(i2d_PUBKEY, key).value(); }

std::string TraditionalPem(EVP_PKEY* key) {
  const crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return crypto::MemoryBioText(bio.get());
}

TEST(Listing, KeyMatchesByItsNumbersAsAFullComparisonDoes) {
  testsupport::ScopedStoreRoot root;
  crypto::EvpPkeyPtr other(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  crypto::EvpPkeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  auto container = KeyContainer::Create(u"Keys");
  container.ImportKey(KeySpec::Signature, testsupport::SharedKey(), false);
  const auto own = PublicKeyInfo(testsupport::SharedKey());
  struct Case {
    const char* what;
    KeySpec spec;
    std::vector<std::uint8_t> publicKeyInfo;
    bool expected;
  } cases[] = {
      {"its own key", KeySpec::Signature, own, true},
      {"another RSA key", KeySpec::Signature, PublicKeyInfo(other.get()), false},
      {"an EC key", KeySpec::Signature, PublicKeyInfo(ec.get()), false},
      {"no key of that kind", KeySpec::Exchange, own, false},
      {"damaged public key", KeySpec::Signature, {own.begin(), own.begin() + 20}, false},
  };
  for (const auto& c : cases) {
    const auto match = container.Match(c.spec, c.publicKeyInfo);
    EXPECT_EQ(match.matches, c.expected) << c.what;
    EXPECT_EQ(match.present, c.spec == KeySpec::Signature) << c.what;
    EXPECT_FALSE(match.exportable) << c.what;
    // The slow comparison agrees wherever there is a key to compare.
    if (container.HasKey(c.spec) && c.publicKeyInfo.size() > 20) {
      const unsigned char* p = c.publicKeyInfo.data();
      crypto::EvpPkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(c.publicKeyInfo.size())));
      EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(c.spec).get(), key.get()) == 1, c.expected) << c.what;
    }
  }

  // A key file in another encoding is compared in full; a damaged one holds no key.
  const fs::path file = container.Directory() / "signature.key";
  testsupport::WriteFile(file, "exportable=0\n" + TraditionalPem(testsupport::SharedKey()));
  EXPECT_TRUE(container.Match(KeySpec::Signature, own).matches);
  EXPECT_FALSE(container.Match(KeySpec::Signature, PublicKeyInfo(other.get())).matches);
  testsupport::WriteFile(file, "exportable=0\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_FALSE(container.Match(KeySpec::Signature, own).present);

  // Exportable only where the key is this certificate's and was made so.
  container.ImportKey(KeySpec::Exchange, testsupport::SharedKey(), true);
  EXPECT_TRUE(container.Match(KeySpec::Exchange, own).exportable);
  EXPECT_FALSE(container.Match(KeySpec::Exchange, PublicKeyInfo(other.get())).exportable);
}

}  // namespace

namespace {

// A key read twice is decoded once; a key replaced in between is read anew.
TEST(Listing, AKeyReadAgainIsTheKeyTheFileHoldsNow) {
  testsupport::ScopedStoreRoot root;
  crypto::EvpPkeyPtr other(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  auto container = KeyContainer::Create(u"Rekeyed");
  container.ImportKey(KeySpec::Signature, testsupport::SharedKey(), false);
  EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(KeySpec::Signature).get(), testsupport::SharedKey()), 1);
  EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(KeySpec::Signature).get(), testsupport::SharedKey()), 1);
  EXPECT_FALSE(container.IsExportable(KeySpec::Signature));
  container.ImportKey(KeySpec::Signature, other.get(), true);
  EXPECT_EQ(EVP_PKEY_eq(container.PublicKey(KeySpec::Signature).get(), other.get()), 1);
  EXPECT_TRUE(container.IsExportable(KeySpec::Signature));
  EXPECT_EQ(EVP_PKEY_eq(container.ExportPrivateKey(KeySpec::Signature).get(), other.get()), 1);
  ASSERT_TRUE(KeyContainer::Delete(u"Rekeyed"));
  EXPECT_FALSE(KeyContainer::Create(u"Rekeyed").HasKey(KeySpec::Signature));
}

}  // namespace

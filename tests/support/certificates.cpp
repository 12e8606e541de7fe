#include "tests/support/certificates.h"

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "tests/support/files.h"

namespace testsupport {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + ": " + crypto::OpenSslErrorText());
}

// The context lets a value refer to the certificates: "hash" is computed from the subject's public
// key and "keyid" is taken from the issuer's subject key identifier, so both must be in place
// before the call. X509_add_ext stores a copy, so the local extension may be freed on return.
void AddExtension(X509* certificate, const X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, crypto::ForReading(issuer), certificate, nullptr, nullptr, 0);
  crypto::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  Check(extension != nullptr, "extension");
  Check(X509_add_ext(certificate, extension.get(), -1) == 1, "extension");
}

crypto::X509NamePtr CommonName(const std::string& cn) {
  crypto::X509NamePtr name(X509_NAME_new());
  // OpenSSL takes 1 to 64 characters for a common name, so an empty or longer one throws here.
  // MakePair appends 17 characters, which leaves 47 for its own commonName.
  Check(name && X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1,
        "name");
  return name;
}

}  // namespace

// The static owns the key: callers borrow the pointer and must not free it. If making the key
// throws, the static stays unset and the next call tries again.
EVP_PKEY* SharedKey() {
  static crypto::EvpPkeyPtr key = NewRsaKey(1024);
  return key.get();
}

crypto::EvpPkeyPtr NewRsaKey(int bits) {
  crypto::EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Check(key != nullptr, "key");
  return key;
}

crypto::X509Ptr MakeCertificate(const CertificateOptions& o) {
  EVP_PKEY* subjectKey = o.subjectKey ? o.subjectKey : SharedKey();
  // An issuer given without issuerKey is signed for with the shared key, which matches only if
  // that issuer was itself made with the shared key as its subject key.
  EVP_PKEY* issuerKey = o.issuerKey ? o.issuerKey : SharedKey();
  crypto::X509Ptr cert(X509_new());
  Check(cert != nullptr, "new");
  X509_set_version(cert.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), o.serial);
  if (o.validity) {
    Check(ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), o.validity->notBefore.c_str()) == 1, "notBefore");
    Check(ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), o.validity->notAfter.c_str()) == 1, "notAfter");
  } else {
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
  }
  X509_set_subject_name(cert.get(), CommonName(o.commonName).get());
  // Without an issuer certificate the new one stands in for it. Its subject must be set by now,
  // since the self-signed case copies that name as the issuer name. A given issuer certificate
  // wins over issuerName.
  const X509* issuer = o.issuer ? o.issuer : cert.get();
  if (o.issuer || o.issuerName.empty())
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  else
    X509_set_issuer_name(cert.get(), CommonName(o.issuerName).get());
  // Must come before the extensions, as the subject key identifier hashes this key.
  X509_set_pubkey(cert.get(), subjectKey);
  AddExtension(cert.get(), issuer, NID_basic_constraints, o.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert.get(), issuer, NID_key_usage,
               !o.ca             ? "critical,digitalSignature"
               : o.codeSigning ? "critical,keyCertSign,cRLSign,digitalSignature"
                               : "critical,keyCertSign,cRLSign");
  if (o.codeSigning) AddExtension(cert.get(), issuer, NID_ext_key_usage, "codeSigning");
  AddExtension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  // Left out when the issuer is known by name alone or is the certificate itself, so the
  // certificates of MakePair carry no authority key identifier.
  if (o.issuer) AddExtension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's length, 128 for a 1024-bit key, hence the test for more than 0.
  Check(X509_sign(cert.get(), issuerKey, o.sha1 ? EVP_sha1() : EVP_sha256()) > 0, "sign");
  return cert;
}

std::vector<std::uint8_t> Der(const X509* x509) {
  auto der = crypto::ToDer(i2d_X509, x509);
  Check(der.has_value(), "DER");
  return std::move(*der);
}

std::string Pem(const X509* x509) {
  crypto::BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), crypto::ForReading(x509)) == 1, "PEM");
  return crypto::MemoryBioText(bio.get());
}

crypto::X509Ptr ReadDerFile(const std::filesystem::path& path) {
  return crypto::X509FromDer(ReadFileBytes(path));
}

// Problems come back as text instead of an exception, so a failed comparison shows them: a name
// with a common name and an organization gives "not one part: 2".
std::string OnlyCommonName(const X509_NAME* name) {
  if (X509_NAME_entry_count(name) != 1) return "not one part: " + std::to_string(X509_NAME_entry_count(name));
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
  if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) return "no common name";
  return crypto::Utf8Text(X509_NAME_ENTRY_get_data(entry)).value_or("unreadable");
}

Pair MakePair(const PairOptions& options) {
  const std::string rootCn = options.commonName + " Root Certificate";
  const std::string userCn = options.commonName + " User Certificate";
  crypto::EvpPkeyPtr rootKey = NewRsaKey();
  // The issuer name equals the subject and one key serves as both, which makes the root
  // self-signed. The key is not stored and is freed on return, so nothing more can be issued under
  // this root.
  crypto::X509Ptr root = MakeCertificate({.commonName = rootCn, .serial = 1, .ca = true, .issuerKey = rootKey.get(),
                                          .subjectKey = rootKey.get(), .issuerName = rootCn,
                                          .validity = Validity{}, .sha1 = true, .codeSigning = true});

  crypto::KeyContainer container = crypto::KeyContainer::CreateUnique();
  container.GenerateKey(crypto::KeySpec::Signature, 1024, options.exportable);
  // Only the public half leaves the container. The certificate needs no more than that, because
  // the root's key signs it.
  crypto::EvpPkeyPtr userPublic = container.PublicKey(crypto::KeySpec::Signature);
  crypto::X509Ptr user = MakeCertificate({.commonName = userCn, .serial = 2, .issuerKey = rootKey.get(),
                                          .subjectKey = userPublic.get(), .issuerName = rootCn,
                                          .validity = options.userValidity, .sha1 = true, .codeSigning = true});
  if (options.breakUserSignature) {
    // Flip a bit of the signature; only the signed part's encoding is cached, so the DER
    // written below carries the broken signature.
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, user.get());
    auto* bytes = const_cast<unsigned char*>(ASN1_STRING_get0_data(signature));
    // With the root's 1024-bit key the signature has 128 bytes, so the lowest bit of byte 64
    // flips.
    bytes[ASN1_STRING_length(signature) / 2] ^= 0x01;
  }

  crypto::CertProperties properties;
  properties.friendlyName = options.friendlyName;
  // The key spec must be the one GenerateKey was given above, or the link would point at a key the
  // container was not asked to make.
  properties.keyProvInfo = crypto::KeyProvInfo{container.Name(), crypto::PROV_RSA_FULL,
                                               crypto::KeySpec::Signature};

  // A root that is not installed is still returned in the pair, but no store is opened for it.
  std::optional<crypto::Certificate> rootStored;
  if (options.installRoot)
    rootStored = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, options.rootStore)
                     ->Add(Der(root.get()));
  else
    rootStored = crypto::Certificate::FromDer(Der(root.get()));
  crypto::Certificate userStored =
      crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, options.userStore)
          ->Add(Der(user.get()), properties);
  return Pair{*rootStored, userStored, container.Name()};
}

std::optional<Pkcs12Contents> OpenPkcs12(std::span<const std::uint8_t> bytes, const std::string& password) {
  // d2i_PKCS12 advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = bytes.data();
  crypto::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12) {
    // Bad input is an expected answer here, so its errors must not linger in OpenSSL's queue for
    // the thread.
    ERR_clear_error();
    return std::nullopt;
  }
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  const int parsed = PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, nullptr);
  // Takes ownership before the result is looked at, so that no return path leaks. Either member
  // may be null on success when the file lacks that part; further certificates are not asked for.
  Pkcs12Contents contents{crypto::EvpPkeyPtr(key), crypto::X509Ptr(certificate)};
  if (parsed != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return contents;
}

std::optional<Pkcs12Contents> OpenPkcs12(std::string_view bytes, const std::string& password) {
  return OpenPkcs12(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), password);
}

}  // namespace testsupport

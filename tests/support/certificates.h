#pragma once
// Certificates and keys made in-process for tests, the root and user certificate pair that a
// creation run makes, and PKCS#12 files opened to see what they hold.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace testsupport {

// One RSA key of 1024 bits, made once per process: certificates differ by subject and serial.
EVP_PKEY* SharedKey();
crypto::EvpPkeyPtr NewRsaKey(int bits = 1024);

// Times as OpenSSL writes them: "YYYYMMDDHHMMSSZ".
struct Validity {
  std::string notBefore = "20240101000000Z";
  std::string notAfter = "20391231235959Z";
};

struct CertificateOptions {
  std::string commonName;
  long serial = 1;
  bool ca = false;
  const X509* issuer = nullptr;    // null: self-signed, or issued by `issuerName`
  EVP_PKEY* issuerKey = nullptr;   // null: the shared key
  EVP_PKEY* subjectKey = nullptr;  // null: the shared key
  std::string issuerName{};        // the issuer's common name when no issuer certificate is given
  std::optional<Validity> validity{};  // none: from an hour ago for a year
  bool sha1 = false;               // signed with SHA-1, as the tool signs; else SHA-256
  // As the tool makes them: code signing as the extended key usage, and an authority's key
  // usage with digital signatures.
  bool codeSigning = false;
};
crypto::X509Ptr MakeCertificate(const CertificateOptions& options);
std::vector<std::uint8_t> Der(const X509* x509);
std::string Pem(const X509* x509);
// The certificate a file holds as DER; null when it holds anything else or cannot be read.
crypto::X509Ptr ReadDerFile(const std::filesystem::path& path);
// The text of a name's one common name as OpenSSL reads it, or what is wrong with the name.
std::string OnlyCommonName(const X509_NAME* name);

struct PairOptions {
  std::string commonName = "ROVava";
  std::u16string userStore = u"My";         // the current user's store for the user certificate
  bool installRoot = true;                  // into the local machine's store `rootStore`
  std::u16string rootStore = u"Root";
  bool exportable = true;
  std::u16string friendlyName = u"ROVava signing";
  Validity userValidity;
  bool breakUserSignature = false;          // flips a bit of the user certificate's signature
};

struct Pair {
  crypto::Certificate root;
  crypto::Certificate user;
  std::u16string keyContainer;  // holds the user certificate's private key
};

// A root and a user certificate issued by it, the user's key in a fresh key container that the
// user certificate's properties link, installed as the options say.
Pair MakePair(const PairOptions& options = {});

// What a PKCS#12 file holds, once opened with its password.
struct Pkcs12Contents {
  crypto::EvpPkeyPtr key;
  crypto::X509Ptr certificate;
};
// Nullopt when the bytes are no PKCS#12 file or the password does not open it.
std::optional<Pkcs12Contents> OpenPkcs12(std::span<const std::uint8_t> bytes, const std::string& password);
std::optional<Pkcs12Contents> OpenPkcs12(std::string_view bytes, const std::string& password);

}  // namespace testsupport

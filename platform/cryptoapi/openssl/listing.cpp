// Reading certificates and keys as far as a list needs them, through OpenSSL's ASN.1 templates:
// a certificate's names, validity and extensions without its public key decoded, and whether a
// private key belongs to a public key by their numbers, without a provider's decoder.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "platform/cryptoapi/openssl/internal.h"

namespace crypto {

namespace {

// A certificate with the same fields as X509's own template, except that the subject's public
// key is kept as its encoding (ASN1_ANY holds a SEQUENCE as its bytes) instead of being decoded
// into a key.
struct ListedTbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serialNumber;
  X509_ALGOR* signature;
  X509_NAME* issuer;
  X509_VAL* validity;
  X509_NAME* subject;
  ASN1_TYPE* publicKeyInfo;
  ASN1_BIT_STRING* issuerUid;
  ASN1_BIT_STRING* subjectUid;
  STACK_OF(X509_EXTENSION)* extensions;
};

ASN1_SEQUENCE(ListedTbs) = {
    ASN1_EXP_OPT(ListedTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(ListedTbs, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(ListedTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(ListedTbs, issuer, X509_NAME),
    ASN1_SIMPLE(ListedTbs, validity, X509_VAL),
    ASN1_SIMPLE(ListedTbs, subject, X509_NAME),
    ASN1_SIMPLE(ListedTbs, publicKeyInfo, ASN1_ANY),
    ASN1_IMP_OPT(ListedTbs, issuerUid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(ListedTbs, subjectUid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(ListedTbs, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END(ListedTbs)

struct ListedX509 {
  ListedTbs* tbs;
  X509_ALGOR* signatureAlgorithm;
  ASN1_BIT_STRING* signatureValue;
};

ASN1_SEQUENCE(ListedX509) = {
    ASN1_SIMPLE(ListedX509, tbs, ListedTbs),
    ASN1_SIMPLE(ListedX509, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(ListedX509, signatureValue, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(ListedX509)

// SubjectPublicKeyInfo, with the key left as its bit string.
struct RawPublicKeyInfo {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};

ASN1_SEQUENCE(RawPublicKeyInfo) = {
    ASN1_SIMPLE(RawPublicKeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(RawPublicKeyInfo, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(RawPublicKeyInfo)

// The contents of the first INTEGERs of a DER SEQUENCE, read in place: of an RSAPublicKey
// (RFC 8017, A.1.1) its modulus and public exponent; of an RSAPrivateKey (A.1.2) its version,
// modulus and public exponent, so that the private numbers after them are never copied.
bool LeadingIntegers(const unsigned char* data, long size, std::span<std::string_view> out) {
  const unsigned char* p = data;
  long length = 0;
  int tag = 0, cls = 0;
  int flags = ASN1_get_object(&p, &length, &tag, &cls, size);
  if ((flags & 0x80) || !(flags & V_ASN1_CONSTRUCTED) || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL)
    return false;
  const unsigned char* end = p + length;
  for (auto& integer : out) {
    flags = ASN1_get_object(&p, &length, &tag, &cls, end - p);
    if ((flags & 0x80) || (flags & V_ASN1_CONSTRUCTED) || tag != V_ASN1_INTEGER || cls != V_ASN1_UNIVERSAL)
      return false;
    integer = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    p += length;
  }
  return true;
}

// Owns a value decoded with one of the templates above.
template <typename T>
struct Decoded {
  const ASN1_ITEM* item;
  T* value = nullptr;
  Decoded(const ASN1_ITEM* it, const unsigned char* data, long size, bool whole = true) : item(it) {
    const unsigned char* p = data;
    value = reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, size, item));
    if (value && whole && p != data + size) {
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), item);
      value = nullptr;
    }
    if (!value) ERR_clear_error();
  }
  ~Decoded() {
    if (value) ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), item);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

bool IsRsa(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return object && OBJ_obj2nid(object) == NID_rsaEncryption;
}

}  // namespace

struct ListedCertificate::Parts {
  ~Parts() {
    if (x509) ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(x509), ASN1_ITEM_rptr(ListedX509));
  }
  ListedX509* x509 = nullptr;
};

std::optional<ListedCertificate> ListedCertificate::FromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  auto* x509 = reinterpret_cast<ListedX509*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(ListedX509)));
  ListedCertificate listed;
  listed.parts_ = std::make_shared<Parts>();
  listed.parts_->x509 = x509;
  if (!x509 || p != der.data() + der.size() ||
      x509->tbs->publicKeyInfo->type != V_ASN1_SEQUENCE) {
    ERR_clear_error();
    return std::nullopt;
  }
  return listed;
}

X509_NAME* ListedCertificate::Subject() const { return parts_->x509->tbs->subject; }
X509_NAME* ListedCertificate::Issuer() const { return parts_->x509->tbs->issuer; }
const ASN1_TIME* ListedCertificate::NotBefore() const { return parts_->x509->tbs->validity->notBefore; }
const ASN1_TIME* ListedCertificate::NotAfter() const { return parts_->x509->tbs->validity->notAfter; }

void* ListedCertificate::Extension(int nid, int* critical) const {
  void* value = X509V3_get_d2i(parts_->x509->tbs->extensions, nid, critical, nullptr);
  if (!value) ERR_clear_error();
  return value;
}

std::span<const std::uint8_t> ListedCertificate::PublicKeyInfo() const {
  const ASN1_STRING* encoded = parts_->x509->tbs->publicKeyInfo->value.sequence;
  return {ASN1_STRING_get0_data(encoded), static_cast<std::size_t>(ASN1_STRING_length(encoded))};
}

std::u16string ListedCertificate::SubjectDisplayName() const { return detail::DisplayName(Subject()); }
std::u16string ListedCertificate::IssuerDisplayName() const { return detail::DisplayName(Issuer()); }
std::string ListedCertificate::SubjectOneLine() const { return detail::OneLine(Subject()); }
std::string ListedCertificate::IssuerOneLine() const { return detail::OneLine(Issuer()); }

namespace detail {

std::optional<std::string> DecodePlainPem(std::string_view text, std::string_view label) {
  const std::size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos || (begin > 0 && text[begin - 1] != '\n')) return std::nullopt;
  std::string_view rest = text.substr(begin + 11);
  if (rest.substr(0, label.size()) != label || rest.substr(label.size(), 6) != "-----\n") return std::nullopt;
  rest.remove_prefix(label.size() + 6);
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t stop = rest.find(end);
  if (stop == std::string_view::npos || (stop > 0 && rest[stop - 1] != '\n')) return std::nullopt;
  std::string base64;
  base64.reserve(stop);
  for (std::string_view lines = rest.substr(0, stop); !lines.empty();) {
    const std::size_t eol = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    base64.append(line);
    lines.remove_prefix(std::min(eol + 1, lines.size()));
  }
  if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
  std::string bytes(base64.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
  const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(base64.data(), base64.size());
    return std::nullopt;
  }
  OPENSSL_cleanse(base64.data(), base64.size());
  bytes.resize(bytes.size() - padding);
  return bytes;
}

std::optional<bool> RsaKeyMatches(std::span<const std::uint8_t> privateKeyInfo,
                                  std::span<const std::uint8_t> publicKeyInfo) {
  const unsigned char* p = privateKeyInfo.data();
  const Pkcs8Ptr pkcs8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(privateKeyInfo.size())));
  if (!pkcs8) {
    ERR_clear_error();
    return std::nullopt;
  }
  const ASN1_OBJECT* algorithmObject = nullptr;
  const unsigned char* privateKey = nullptr;
  int privateKeySize = 0;
  if (PKCS8_pkey_get0(&algorithmObject, &privateKey, &privateKeySize, nullptr, pkcs8.get()) != 1 ||
      OBJ_obj2nid(algorithmObject) != NID_rsaEncryption)
    return std::nullopt;
  std::string_view secret[3];  // version, modulus, public exponent
  if (!LeadingIntegers(privateKey, privateKeySize, secret)) return std::nullopt;

  Decoded<RawPublicKeyInfo> info(ASN1_ITEM_rptr(RawPublicKeyInfo), publicKeyInfo.data(),
                                 static_cast<long>(publicKeyInfo.size()));
  // A certificate whose key is no RSA key is not one of an RSA private key.
  if (!info || !IsRsa(info->algorithm)) return false;
  std::string_view numbers[2];  // modulus, public exponent
  if (!LeadingIntegers(ASN1_STRING_get0_data(info->key), ASN1_STRING_length(info->key), numbers))
    return false;
  // DER integers are minimal, so equal numbers have equal bytes.
  return numbers[0] == secret[1] && numbers[1] == secret[2];
}

}  // namespace detail

}  // namespace crypto

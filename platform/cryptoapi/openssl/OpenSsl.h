#pragma once
// Ownership of OpenSSL's objects: one deleter and one unique_ptr alias for each type we free,
// the encode-then-free pattern of OpenSSL's i2d functions and its counterpart for certificates,
// ASN.1 strings as UTF-8, and OpenSSL's error queue in words.
// OpenSSL and the standard library only; the tool and the tests use this as the layer does.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

// ---- Ownership ----
struct X509Deleter { void operator()(X509* p) const noexcept { X509_free(p); } };
struct EvpPkeyDeleter { void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); } };
struct EvpPkeyCtxDeleter { void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); } };
struct OsslParamDeleter { void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); } };
struct BioDeleter { void operator()(BIO* p) const noexcept { BIO_free(p); } };
struct BignumDeleter { void operator()(BIGNUM* p) const noexcept { BN_free(p); } };
struct Asn1IntegerDeleter { void operator()(ASN1_INTEGER* p) const noexcept { ASN1_INTEGER_free(p); } };
struct Asn1ObjectDeleter { void operator()(ASN1_OBJECT* p) const noexcept { ASN1_OBJECT_free(p); } };
struct X509NameDeleter { void operator()(X509_NAME* p) const noexcept { X509_NAME_free(p); } };
struct X509ExtensionDeleter { void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); } };
struct X509StoreDeleter { void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); } };
struct X509StoreCtxDeleter { void operator()(X509_STORE_CTX* p) const noexcept { X509_STORE_CTX_free(p); } };
struct ExtendedKeyUsageDeleter {
  void operator()(EXTENDED_KEY_USAGE* p) const noexcept { EXTENDED_KEY_USAGE_free(p); }
};
struct Pkcs12Deleter { void operator()(PKCS12* p) const noexcept { PKCS12_free(p); } };
struct Pkcs8Deleter { void operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); } };
// A list of certificates it does not own: the certificates stay with whoever holds them.
struct X509ListDeleter { void operator()(STACK_OF(X509)* p) const noexcept { sk_X509_free(p); } };
// A list that owns its certificates, as X509_STORE_CTX_get1_chain returns one.
struct X509OwningListDeleter {
  void operator()(STACK_OF(X509)* p) const noexcept { sk_X509_pop_free(p, X509_free); }
};
// Memory that OpenSSL allocated for the caller (i2d output, PEM names, UTF-8 conversions).
struct OpenSslFree { void operator()(void* p) const noexcept { OPENSSL_free(p); } };

using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxDeleter>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OsslParamDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, Asn1IntegerDeleter>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Asn1ObjectDeleter>;
using X509NamePtr = std::unique_ptr<X509_NAME, X509NameDeleter>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, X509ExtensionDeleter>;
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, X509StoreCtxDeleter>;
using ExtendedKeyUsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, ExtendedKeyUsageDeleter>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Pkcs12Deleter>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Deleter>;
using X509ListPtr = std::unique_ptr<STACK_OF(X509), X509ListDeleter>;
using X509OwningListPtr = std::unique_ptr<STACK_OF(X509), X509OwningListDeleter>;
template <typename T>
using OpenSslMemory = std::unique_ptr<T, OpenSslFree>;

// OpenSSL 3 still takes some objects that it only reads through non-const pointers
// (X509_STORE_add_cert, X509_STORE_CTX_init, sk_X509_push, X509_subject_name_hash,
// PKCS12_create). A certificate that is shared read-only is handed to them through this, and
// to nothing that changes it.
inline X509* ForReading(const X509* x509) noexcept { return const_cast<X509*>(x509); }

// ---- Encoding ----
// The DER encoding of `object` by its i2d function (i2d_X509, i2d_PKCS12, i2d_PUBKEY, ...);
// nullopt when OpenSSL cannot encode it, with the reason left in its error queue.
template <typename T>
std::optional<std::vector<std::uint8_t>> ToDer(int (*encode)(const T*, unsigned char**),
                                               const T* object) {
  unsigned char* out = nullptr;
  const int size = encode(object, &out);
  OpenSslMemory<unsigned char> owner(out);
  if (size <= 0 || !out) return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

// The certificate that `der` holds, every byte of it; null when the bytes are no DER
// certificate or go on after it. Leaves OpenSSL's error queue empty.
X509Ptr X509FromDer(std::span<const std::uint8_t> der);

// The certificate that a certificate file holds, as a user may give one: one whole DER
// certificate, else the first PEM block of a certificate ("CERTIFICATE" or "X509 CERTIFICATE"),
// blocks of other kinds before it passed over. Null when the bytes hold none. The one loader of
// a given certificate file; the stores read their own files themselves. Leaves OpenSSL's error
// queue empty.
X509Ptr LoadCertificate(std::span<const std::uint8_t> bytes);

// The private key of a PKCS#8 PrivateKeyInfo in DER, decoded by the one decoder for its
// structure and key type (named by its algorithm identifier) rather than by a search of every
// decoder OpenSSL has; null when the bytes are no such key. Leaves OpenSSL's error queue empty.
EvpPkeyPtr PrivateKeyFromPkcs8(std::span<const std::uint8_t> der);

// ---- Text ----
// An ASN.1 string's text (a name entry's value, say) converted to UTF-8 in OpenSSL's memory,
// read in place; `ok` is false when OpenSSL cannot convert it (its error queue is emptied).
class Utf8Conversion {
 public:
  explicit Utf8Conversion(const ASN1_STRING* string);
  bool ok() const noexcept { return length_ >= 0; }
  std::string_view text() const noexcept {
    return length_ > 0 ? std::string_view(reinterpret_cast<const char*>(utf8_.get()), static_cast<std::size_t>(length_))
                       : std::string_view();
  }

 private:
  OpenSslMemory<unsigned char> utf8_;
  int length_ = -1;
};

// The same text as a string of its own; nullopt when OpenSSL cannot convert it.
std::optional<std::string> Utf8Text(const ASN1_STRING* string);

// The bytes written into a memory BIO so far.
inline std::string MemoryBioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 && data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// ---- Errors ----
// Why OpenSSL's last call failed, in its own words: the reason of the first error it queued
// (the cause; later entries are the callers that passed it on), with the detail it attached,
// such as the extension value it could not read. Empties the queue; "no reason given" when it
// was empty.
std::string OpenSslErrorText();

}  // namespace crypto

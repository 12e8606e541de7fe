/*
 * Turns bytes and ASN.1 strings into OpenSSL objects and UTF-8 text, and OpenSSL's error queue
 * into a message. Certificates are tried as DER first and as PEM second, while private keys are
 * read as PKCS#8 DER. Bad input comes back as a null pointer or nullopt, and the errors it left
 * are cleared, so that a later message does not pick up a stale reason. OpenSslErrorText empties
 * the queue as well, so call it once, straight after the call that failed.
 */
#include "platform/cryptoapi/openssl/OpenSsl.h"

#include <openssl/decoder.h>
#include <openssl/pem.h>

#include <cstring>

namespace crypto {

X509Ptr X509FromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509 moves p past what it read; if p stops short of the end, bytes follow the certificate
  // and the input is refused.
  if (x509 && p != der.data() + der.size()) x509.reset();
  return x509;
}

X509Ptr LoadCertificate(std::span<const std::uint8_t> bytes) {
  X509Ptr x509 = X509FromDer(bytes);
  if (!x509) {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio) x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
  }
  return x509;
}

EvpPkeyPtr PrivateKeyFromPkcs8(std::span<const std::uint8_t> der) {
  // The algorithm identifier read through the ASN.1 template alone, to name the key type.
  const unsigned char* p = der.data();
  const Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  const ASN1_OBJECT* algorithm = nullptr;
  char keyType[80];
  // A type name of 79 characters fills the 80-byte buffer and may have been cut, so it is refused
  // too.
  if (!info || p != der.data() + der.size() ||
      !PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) ||
      OBJ_obj2txt(keyType, sizeof keyType, algorithm, 0) <= 0 ||
      std::strlen(keyType) + 1 >= sizeof keyType) {
    ERR_clear_error();
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  const std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "PrivateKeyInfo", keyType, EVP_PKEY_KEYPAIR, nullptr, nullptr),
      OSSL_DECODER_CTX_free);
  p = der.data();
  std::size_t left = der.size();
  const bool decoded = decoder && OSSL_DECODER_from_data(decoder.get(), &p, &left) == 1 && left == 0;
  // Owns the key even when decoding failed, so that a key followed by stray bytes is freed.
  EvpPkeyPtr owner(key);
  ERR_clear_error();
  if (!decoded) owner.reset();
  return owner;
}

Utf8Conversion::Utf8Conversion(const ASN1_STRING* string) {
  unsigned char* utf8 = nullptr;
  length_ = ASN1_STRING_to_UTF8(&utf8, string);
  utf8_.reset(utf8);
  if (length_ < 0) ERR_clear_error();
}

std::optional<std::string> Utf8Text(const ASN1_STRING* string) {
  const Utf8Conversion utf8(string);
  if (!utf8.ok()) return std::nullopt;
  return std::string(utf8.text());
}

std::string OpenSslErrorText() {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long first = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  std::string text;
  if (first == 0) {
    text = "no reason given";
  } else {
    const char* reason = ERR_reason_error_string(first);
    text = reason ? reason : "error " + std::to_string(ERR_GET_REASON(first));
    if ((flags & ERR_TXT_STRING) && data && *data) text += std::string(" (") + data + ")";
  }
  ERR_clear_error();
  return text;
}

}  // namespace crypto

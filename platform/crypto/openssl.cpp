/*
 * Wraps OpenSSL calls so that failures come back as empty results or as text, with OpenSSL's error
 * queue emptied so that a later failure is not blamed on an old error.
 */
#include "platform/crypto/OpenSsl.h"

namespace crypto {

X509Ptr X509FromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  // d2i_X509 moves p past what it parsed, so bytes left after the certificate reject the whole
  // input: 100 bytes holding a 90-byte certificate give null.
  if (x509 && p != der.data() + der.size()) x509.reset();
  return x509;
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

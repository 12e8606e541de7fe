#include "platform/crypto/OpenSsl.h"

namespace crypto {

X509Ptr X509FromDer(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (x509 && p != der.data() + der.size()) x509.reset();
  return x509;
}

std::optional<std::string> Utf8Text(const ASN1_STRING* string) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, string);
  const OpenSslMemory<unsigned char> owner(utf8);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  return length == 0 ? std::string() : std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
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

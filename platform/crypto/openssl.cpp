#include "platform/crypto/OpenSsl.h"

namespace crypto {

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

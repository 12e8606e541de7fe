// The system's own words for its error codes.
#include <cstdio>

#include "platform/kernel/win32/win32.h"

namespace kernel::win32 {

std::u16string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text = length && buffer ? FromWide(buffer, length) : std::u16string();
  if (buffer) ::LocalFree(buffer);
  // The system's texts end in a full stop and a line end; the messages that quote them put
  // their own punctuation after them.
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  if (text.empty()) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "Error 0x%08lX", static_cast<unsigned long>(code));
    text.assign(digits, digits + std::char_traits<char>::length(digits));
  }
  return text;
}

}  // namespace kernel::win32

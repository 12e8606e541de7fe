#pragma once
// What the tool's Windows back end shares: CryptoAPI and file handles held by RAII, paths and
// texts between UTF-8 and the platform's UTF-16, and the system's words for an error.
#include <windows.h>
#include <wincrypt.h>
#include <bcrypt.h>

#include <memory>
#include <string>
#include <string_view>

namespace makecert::win {

// A path or name given in UTF-8, as the wide text the system calls take.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The system's sentence for an error code, without its final full stop ("Access is denied").
std::string ErrorText(DWORD code);

struct HandleCloser {
  void operator()(HANDLE h) const noexcept {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace makecert::win

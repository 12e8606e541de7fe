#pragma once
// What the Win32 code of the kernel layer and of the other layers shares: <windows.h> with
// UTF-16 (W) names, texts handed to the W functions, and the system's words for its error codes.
//
// Only code under platform/*/win32 and the tests of it include this header.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The faces name some entry points after the platform's calls; <windows.h> makes those names
// macros for the calls' W forms, which would rename ours wherever both are seen.
#undef CreateProcess
#undef DeleteFile
#undef FindResource
#undef CryptAcquireContext
#undef CertOpenSystemStore

#include <string>
#include <string_view>
#include <system_error>

namespace kernel::win32 {

// char16_t and wchar_t are both UTF-16 code units on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* Wide(const std::u16string& text) noexcept {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
inline std::wstring WideString(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}
inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}
inline std::u16string FromWide(const wchar_t* text) {
  return text ? FromWide(text, std::char_traits<wchar_t>::length(text)) : std::u16string();
}

// What the system says an error code means ("Access is denied"), from FormatMessageW, without
// its closing line end and full stop; for a code the system has no text for, "Error 0x%08X".
std::u16string SystemErrorText(DWORD code);

// The calling thread's last error as an error code of the system's category.
inline std::error_code LastError() {
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// A path as the W functions take it: false (and ERROR_INVALID_NAME) when it holds U+0000, which
// would cut it short and so name another file.
bool WidePath(std::u16string_view path, std::wstring& wide, std::error_code& error);

}  // namespace kernel::win32

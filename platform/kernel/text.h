#pragma once
// Text conversion: window texts are UTF-16, file names reach the file system as UTF-8, and tool
// output arrives in the locale's character set.
#include <string>
#include <string_view>

namespace kernel {

std::string ToUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string FromUtf8(std::string_view bytes);

// Decodes bytes in the character set of the user's locale (the "ANSI code page" of this
// platform): setlocale(LC_ALL, "") then nl_langinfo(CODESET), read once. Undecodable bytes become
// U+FFFD; nothing is dropped.
std::u16string DecodeAnsi(std::string_view bytes);

}  // namespace kernel

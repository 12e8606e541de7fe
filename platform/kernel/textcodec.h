#pragma once
// The decoders every platform's text conversion shares: UTF-8, ASCII and Latin-1 into UTF-16,
// piece by piece. Each appends to `text` and returns how many bytes it used; unless `last`, an
// incomplete character at the end is left unused for the next piece.
#include <cstddef>
#include <string>
#include <string_view>

namespace kernel {

inline constexpr char16_t kReplacement = u'\uFFFD';

// UTF-8 by the well-formed byte sequences of Unicode's table 3-7; each maximal part of an
// ill-formed sequence becomes one U+FFFD.
std::size_t DecodeUtf8(std::string_view bytes, bool last, std::u16string& text);
// Bytes above 127 become U+FFFD.
std::size_t DecodeAscii(std::string_view bytes, std::u16string& text);
std::size_t DecodeLatin1(std::string_view bytes, std::u16string& text);

// The name of a character set with '-' and '_' dropped and letters upper case: "UTF-8", "utf8"
// and "Utf_8" all give "UTF8".
std::string CanonicalCodeSetName(std::string_view name);

}  // namespace kernel

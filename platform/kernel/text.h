#pragma once
// Text conversion: window texts are UTF-16, file names reach the file system as UTF-8, and tool
// output arrives in the locale's character set.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/bytebuffer.h"

namespace kernel {

// ---- One character at a time ----
// The code point that starts at text[i], with i moved past it; an unpaired surrogate stands for
// itself.
inline char32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  const char32_t unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF)
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00u);
  return unit;
}

// Appends the code point as UTF-8. A surrogate's value takes the same three-byte form, which is
// never valid UTF-8, so it cannot meet the bytes of any text.
inline void AppendUtf8(char32_t cp, std::string& bytes) {
  if (cp < 0x80) {
    bytes += static_cast<char>(cp);
  } else if (cp < 0x800) {
    bytes += static_cast<char>(0xC0 | (cp >> 6));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    bytes += static_cast<char>(0xE0 | (cp >> 12));
    bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    bytes += static_cast<char>(0xF0 | (cp >> 18));
    bytes += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Appends the code point as UTF-16: a surrogate pair above U+FFFF.
inline void AppendUtf16(char32_t cp, std::u16string& text) {
  if (cp < 0x10000) {
    text += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (cp >> 10));
    text += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// ---- Whole texts ----
// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// The same, but an unpaired surrogate keeps its own value (in the form AppendUtf8 gives it), so
// that different texts always give different bytes.
std::string ToUtf8KeepingSurrogates(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string FromUtf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// The bytes with A to Z made lower case and every other byte as it is, whatever the locale: for
// keywords, option names and file endings.
std::string AsciiLower(std::string_view bytes);

// Outside text (names, file names, OpenSSL's reasons) made safe for one line of output: valid
// UTF-8 stays as it is; control characters (C0, DEL, C1, the line and paragraph separators) and
// bytes that are no UTF-8 become \xNN, so nothing reaches a terminal as a command or breaks a
// line. Printable cuts very long text with "..."; Quoted puts the text in double quotes and
// cuts it sooner, at a length enough to know a value by.
std::string Printable(std::string_view bytes);
std::string Quoted(std::string_view bytes);

// The bytes as one word of a POSIX shell: in single quotes, each single quote in them written
// as '\''.
std::string ShellQuoted(std::string_view bytes);

// Decodes bytes in the character set of the user's locale (the "ANSI code page" of this
// platform): setlocale(LC_ALL, "") then nl_langinfo(CODESET), read once. Undecodable bytes become
// U+FFFD; nothing is dropped.
std::u16string DecodeAnsi(std::string_view bytes);

// The same for bytes gathered into a buffer, which is used up: the memory of the bytes already
// decoded goes back to the system while the text grows.
std::u16string DecodeAnsi(ByteBuffer&& bytes);

// The locale's character set as nl_langinfo(CODESET) names it ("UTF-8", "ISO-8859-1", ...).
// Read from the environment without changing the process's locale.
const std::string& AnsiCodeSet();

// Decodes bytes in the named character set; one that this system cannot decode gives U+FFFD
// for every byte above 127.
std::u16string Decode(std::string_view bytes, std::string_view codeSet);

// Decodes a stream of bytes piece by piece; the text is the same as that of decoding all the
// bytes at once, wherever the pieces' borders fall.
class TextDecoder {
 public:
  explicit TextDecoder(std::string_view codeSet);
  ~TextDecoder();
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;

  // Appends the characters of `bytes` to `text` and returns how many bytes it used. Unless
  // `last`, an incomplete character at the end is left unused: the caller hands it in again at
  // the front of the next piece. With `last` every byte is used.
  std::size_t Decode(std::string_view bytes, bool last, std::u16string& text);

  struct Converter;

 private:
  std::unique_ptr<Converter> converter_;
};

}  // namespace kernel

#pragma once
// Text conversion: window texts are UTF-16, file names reach the file system as UTF-8, and tool
// output arrives in the locale's character set.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/bytebuffer.h"

namespace kernel {

// Unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::u16string FromUtf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// Outside text (names, file names, OpenSSL's reasons) made safe for one line of output: valid
// UTF-8 stays as it is; control characters (C0, DEL, C1, the line and paragraph separators) and
// bytes that are no UTF-8 become \xNN, so nothing reaches a terminal as a command or breaks a
// line. Printable cuts very long text with "..."; Quoted puts the text in double quotes and
// cuts it sooner, at a length enough to know a value by.
std::string Printable(std::string_view bytes);
std::string Quoted(std::string_view bytes);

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

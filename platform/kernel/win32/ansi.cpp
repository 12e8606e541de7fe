// Text in the system's ANSI code page on Win32: the code page that GetACP reports, converted
// with MultiByteToWideChar.
#include "platform/kernel/win32/win32.h"

#include <cstdlib>

#include "platform/kernel/text.h"
#include "platform/kernel/textcodec.h"

namespace kernel {

namespace {

// The code page a name stands for: "UTF-8", "CP1252", "1252", "ISO-8859-1" (28591)...; 0 for
// one this system does not know.
UINT CodePageOf(std::string_view name) {
  const std::string canonical = CanonicalCodeSetName(name);
  if (canonical == "UTF-8" || canonical == "UTF8") return CP_UTF8;
  std::string digits = canonical;
  if (digits.rfind("CP", 0) == 0) digits = digits.substr(2);
  else if (digits.rfind("WINDOWS-", 0) == 0) digits = digits.substr(8);
  else if (digits.rfind("ISO-8859-", 0) == 0) digits = std::to_string(28590 + std::atoi(digits.c_str() + 9));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const UINT page = static_cast<UINT>(std::strtoul(digits.c_str(), nullptr, 10));
  return ::IsValidCodePage(page) ? page : 0;
}

std::u16string Convert(UINT page, std::string_view bytes) {
  std::u16string text;
  std::size_t done = 0;
  // In pieces that an int counts; a piece ends before a lead byte whose trail is in the next.
  while (done < bytes.size()) {
    std::size_t length = std::min<std::size_t>(bytes.size() - done, 1u << 28);
    if (done + length < bytes.size() && page != CP_UTF8 && ::IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[done + length - 1])))
      --length;
    const int n = static_cast<int>(length);
    const int units = ::MultiByteToWideChar(page, 0, bytes.data() + done, n, nullptr, 0);
    if (units > 0) {
      const std::size_t at = text.size();
      text.resize(at + static_cast<std::size_t>(units));
      ::MultiByteToWideChar(page, 0, bytes.data() + done, n, reinterpret_cast<wchar_t*>(text.data() + at), units);
    }
    done += length;
  }
  return text;
}

}  // namespace

struct TextDecoder::Converter {
  UINT page = 0;
};

TextDecoder::TextDecoder(std::string_view codeSet) : converter_(std::make_unique<Converter>()) {
  converter_->page = CodePageOf(codeSet);
}
TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

std::size_t TextDecoder::Decode(std::string_view bytes, bool last, std::u16string& text) {
  const UINT page = converter_->page;
  if (page == CP_UTF8) return DecodeUtf8(bytes, last, text);
  if (page == 0) {
    // A character set this system cannot decode: U+FFFD for every byte above 127.
    for (unsigned char byte : bytes) text += byte < 0x80 ? static_cast<char16_t>(byte) : kReplacement;
    return bytes.size();
  }
  std::size_t used = bytes.size();
  // A lead byte at the end waits for its trail byte in the next piece.
  if (!last && used > 0 && ::IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[used - 1]))) {
    std::size_t leads = 0;
    for (std::size_t i = 0; i < used; ++i) {
      if (::IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[i]))) {
        if (i + 1 == used) leads = 1;
        ++i;
      }
    }
    used -= leads;
  }
  text += Convert(page, bytes.substr(0, used));
  return used;
}

const std::string& AnsiCodeSet() {
  static const std::string name = "CP" + std::to_string(::GetACP());
  return name;
}

std::u16string Decode(std::string_view bytes, std::string_view codeSet) {
  TextDecoder decoder(codeSet);
  std::u16string text;
  decoder.Decode(bytes, true, text);
  return text;
}

std::u16string DecodeAnsi(std::string_view bytes) { return Convert(::GetACP(), bytes); }

std::u16string DecodeAnsi(ByteBuffer&& bytes) {
  ByteBuffer gathered = std::move(bytes);
  // All the bytes at once, so a character whose bytes came in two reads comes out whole.
  return Convert(::GetACP(), gathered.View());
}

}  // namespace kernel

// Text in the locale's character set on POSIX systems: the locale read from the environment,
// iconv for the character sets without a decoder of our own.
#include "platform/kernel/text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>

#include "platform/kernel/textcodec.h"

namespace kernel {
namespace {

std::string ReadAnsiCodeSet() {
  // newlocale reads the same environment as setlocale(LC_ALL, "") without changing the locale
  // that the rest of the process runs in.
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!locale) return "ANSI_X3.4-1968";  // the "C" locale's, which an unusable setting leaves
  std::string name = ::nl_langinfo_l(CODESET, locale);
  ::freelocale(locale);
  return name;
}

// A large text is written once, front to back: huge pages spare most of its page faults. Only
// whole huge pages inside the block are advised; the advice changes nothing else about it.
void AdviseHugePages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

struct TextDecoder::Converter {
  enum class Kind { Utf8, Ascii, Latin1, Iconv } kind = Kind::Ascii;
  iconv_t iconv = reinterpret_cast<iconv_t>(-1);

  ~Converter() {
    if (kind == Kind::Iconv) ::iconv_close(iconv);
  }

  std::size_t DecodeWithIconv(std::string_view bytes, bool last, std::u16string& text) {
    char* in = const_cast<char*>(bytes.data());  // iconv takes char** but does not write to it
    std::size_t inLeft = bytes.size();
    char16_t buffer[4096];
    auto flush = [&](char* outEnd) {
      text.append(buffer, static_cast<std::size_t>(reinterpret_cast<char16_t*>(outEnd) - buffer));
    };
    while (inLeft > 0) {
      char* out = reinterpret_cast<char*>(buffer);
      std::size_t outLeft = sizeof buffer;
      std::size_t r = ::iconv(iconv, &in, &inLeft, &out, &outLeft);
      int failure = errno;
      flush(out);
      if (r != static_cast<std::size_t>(-1)) break;
      if (failure == E2BIG) continue;
      if (failure == EINVAL && !last) break;  // an incomplete character waits for the next piece
      // Undecodable (or incomplete at the very end): one U+FFFD for the byte, then go on after it.
      text += kReplacement;
      ++in;
      --inLeft;
      ::iconv(iconv, nullptr, nullptr, nullptr, nullptr);
    }
    if (last) {
      char* out = reinterpret_cast<char*>(buffer);
      std::size_t outLeft = sizeof buffer;
      ::iconv(iconv, nullptr, nullptr, &out, &outLeft);  // what a stateful set still holds
      flush(out);
    }
    return bytes.size() - inLeft;
  }
};

TextDecoder::TextDecoder(std::string_view codeSet) : converter_(std::make_unique<Converter>()) {
  using Kind = Converter::Kind;
  const std::string name = CanonicalCodeSetName(codeSet);
  if (name == "UTF8") {
    converter_->kind = Kind::Utf8;
  } else if (name == "ANSIX3.41968" || name == "ASCII" || name == "USASCII") {
    converter_->kind = Kind::Ascii;
  } else if (name == "ISO88591" || name == "LATIN1") {
    converter_->kind = Kind::Latin1;
  } else {
    const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    converter_->iconv = ::iconv_open(utf16, std::string(codeSet).c_str());
    if (converter_->iconv != reinterpret_cast<iconv_t>(-1)) converter_->kind = Kind::Iconv;
  }
}

TextDecoder::~TextDecoder() = default;
TextDecoder::TextDecoder(TextDecoder&&) noexcept = default;
TextDecoder& TextDecoder::operator=(TextDecoder&&) noexcept = default;

std::size_t TextDecoder::Decode(std::string_view bytes, bool last, std::u16string& text) {
  switch (converter_->kind) {
    case Converter::Kind::Utf8: return DecodeUtf8(bytes, last, text);
    case Converter::Kind::Latin1: return DecodeLatin1(bytes, text);
    case Converter::Kind::Iconv: return converter_->DecodeWithIconv(bytes, last, text);
    case Converter::Kind::Ascii: break;
  }
  return DecodeAscii(bytes, text);
}

const std::string& AnsiCodeSet() {
  static const std::string name = ReadAnsiCodeSet();
  return name;
}

std::u16string Decode(std::string_view bytes, std::string_view codeSet) {
  TextDecoder decoder(codeSet);
  std::u16string text;
  text.reserve(bytes.size());
  decoder.Decode(bytes, true, text);
  return text;
}

std::u16string DecodeAnsi(std::string_view bytes) { return Decode(bytes, AnsiCodeSet()); }

std::u16string DecodeAnsi(ByteBuffer&& bytes) {
  ByteBuffer gathered = std::move(bytes);
  TextDecoder decoder(AnsiCodeSet());
  std::u16string text;
  // Every character set the locale can name gives at most one UTF-16 unit per byte in practice;
  // the reservation is an upper bound whose untouched part costs no memory.
  text.reserve(gathered.size());
  AdviseHugePages(text.data(), text.capacity() * sizeof(char16_t));
  const std::string_view all = gathered.View();
  // Slices far longer than any character, short enough that the bytes go back as the text grows.
  constexpr std::size_t kSlice = std::size_t{64} << 10;
  std::size_t used = 0;
  std::size_t prefaulted = 0;
  while (used < all.size()) {
    std::size_t length = std::min(kSlice, all.size() - used);
    bool last = used + length == all.size();
    // The text's next pages are made present in one call rather than fault by fault, a run
    // that grows with the text.
    if (text.size() >= prefaulted) {
      const std::size_t ahead = std::min(text.capacity() - text.size(), std::clamp(text.size(), kSlice, kSlice * 16));
      PrefaultForWrite(text.data() + text.size(), ahead * sizeof(char16_t));
      prefaulted = text.size() + ahead;
    }
    used += decoder.Decode(all.substr(used, length), last, text);
    gathered.ReleaseFront(used);
  }
  return text;
}

}  // namespace kernel

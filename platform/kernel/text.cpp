#include "platform/kernel/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/kernel/textcodec.h"

namespace kernel {
namespace {

// Bytes below 0x80 stand for themselves in every character set we treat specially; copying
// such runs in one go is what keeps decoding large outputs cheap. Returns where the run ends.
std::size_t AppendAsciiRun(const unsigned char* p, std::size_t i, std::size_t n,
                           std::u16string& text) {
  // Widened through a small local buffer: the text's own memory is written once, by append,
  // and a loop over a local array is one the compiler can make fast.
  constexpr std::size_t kBlock = 2048;
  char16_t block[kBlock];
  while (i < n) {
    std::size_t m = 0;
    const std::size_t limit = std::min(kBlock, n - i);
    // Eight bytes at a time while none of them has its high bit set.
    while (m + 8 <= limit) {
      std::uint64_t word;
      std::memcpy(&word, p + i + m, 8);
      if (word & 0x8080808080808080u) break;
      for (std::size_t b = 0; b < 8; ++b) block[m + b] = p[i + m + b];
      m += 8;
    }
    while (m < limit && p[i + m] < 0x80) {
      block[m] = p[i + m];
      ++m;
    }
    text.append(block, m);
    i += m;
    if (m < limit) break;  // a byte above 127 ends the run
  }
  return i;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view bytes, bool last, std::u16string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char lead = p[i];
    if (lead < 0x80) {
      i = AppendAsciiRun(p, i, n, text);
      continue;
    }
    std::size_t trail;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      text += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool wellFormed = true;
    for (std::size_t k = 0; k < trail; ++k, ++j) {
      if (j == n) {
        if (!last) return i;  // the rest of this character comes with the next piece
        wellFormed = false;
        break;
      }
      unsigned char c = p[j];
      if (c < low || c > high) {
        wellFormed = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    if (wellFormed)
      AppendUtf16(cp, text);
    else
      text += kReplacement;  // the byte that broke the sequence starts the next one
    i = j;
  }
  return n;
}

std::size_t DecodeAscii(std::string_view bytes, std::u16string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      i = AppendAsciiRun(p, i, n, text);
    } else {
      text += kReplacement;
      ++i;
    }
  }
  return n;
}

std::size_t DecodeLatin1(std::string_view bytes, std::u16string& text) {
  std::size_t old = text.size();
  text.resize(old + bytes.size());
  std::transform(bytes.begin(), bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(old),
                 [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
  return bytes.size();
}

// "UTF-8", "utf8", "Utf_8" all name one character set.
std::string CanonicalCodeSetName(std::string_view name) {
  std::string canonical;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    canonical += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return canonical;
}

std::string ToUtf8(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    AppendUtf8(cp >= 0xD800 && cp <= 0xDFFF ? kReplacement : cp, bytes);
  }
  return bytes;
}

std::string ToUtf8KeepingSurrogates(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) AppendUtf8(NextCodePoint(text, i), bytes);
  return bytes;
}

std::u16string FromUtf8(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  DecodeUtf8(bytes, true, text);
  return text;
}

// ---- Escaping outside text for output ----

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` and its code point, or 0.
std::size_t DecodeOne(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void AppendHex(std::string& out, unsigned char byte) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
  out += buffer;
}

}  // namespace

std::string AsciiLower(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  while (!bytes.empty()) {
    char32_t cp = 0;
    const std::size_t n = DecodeOne(bytes, cp);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

namespace {

std::string Escaped(std::string_view bytes, std::size_t maxShown) {
  // Printable ASCII, as most names are, stands as it is.
  if (bytes.size() <= maxShown &&
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
    return std::string(bytes);
  std::string out;
  std::size_t shown = 0;
  while (!bytes.empty()) {
    if (shown >= maxShown) {
      out += "...";
      break;
    }
    char32_t cp = 0;
    const std::size_t n = DecodeOne(bytes, cp);
    if (n == 0 || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 ||
        cp == 0x2029) {
      // A byte that is no UTF-8, or a character that would break or hide the line.
      const std::size_t count = n == 0 ? 1 : n;
      for (std::size_t i = 0; i < count; ++i) AppendHex(out, static_cast<unsigned char>(bytes[i]));
      bytes.remove_prefix(count);
      shown += count;
      continue;
    }
    out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    shown += n;
  }
  return out;
}

}  // namespace

std::string Quoted(std::string_view bytes) {
  return '"' + Escaped(bytes, 240) + '"';  // 240 bytes of a value are enough to know it by
}

std::string Printable(std::string_view bytes) { return Escaped(bytes, 2000); }

std::string ShellQuoted(std::string_view bytes) {
  std::string quoted = "'";
  for (char c : bytes) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace kernel

#include "tools/makecert/text.h"

#include <cstdint>
#include <cstdio>

namespace makecert {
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

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace makecert

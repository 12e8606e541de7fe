/*
 * Reads a distinguished name from left to right in one pass and hands each KEY=value part to the
 * caller's sink as soon as it is decoded. The key is cut at the next "=" and resolved to a dotted
 * OID; the value is then decoded by one of two branches, quoted or backslash-escaped. Both
 * branches leave the position at a separator or at the end of the text, and the end of the loop
 * relies on that. Since parts are delivered while later ones are still unread, the sink may
 * already have taken some attributes when the parse returns false.
 */
#include "tools/makecert/x500name.h"

#include <vector>

#include "tools/makecert/options.h"
#include "tools/makecert/text.h"

namespace makecert {
namespace {

struct Attribute {
  std::string_view key;  // lower case
  std::string_view oid;
};

// Keys must be in lower case here, because AttributeType lowers what was typed before it compares.
// Several keys may share one OID, as "s" and "st" do.
constexpr Attribute kAttributes[] = {
    {"cn", "2.5.4.3"},
    {"o", "2.5.4.10"},
    {"ou", "2.5.4.11"},
    {"l", "2.5.4.7"},
    {"s", "2.5.4.8"},
    {"st", "2.5.4.8"},
    {"c", "2.5.4.6"},
    {"e", "1.2.840.113549.1.9.1"},
    {"email", "1.2.840.113549.1.9.1"},
    {"dc", "0.9.2342.19200300.100.1.25"},
    {"street", "2.5.4.9"},
    {"t", "2.5.4.12"},
    {"title", "2.5.4.12"},
    {"g", "2.5.4.42"},
    {"gn", "2.5.4.42"},
    {"givenname", "2.5.4.42"},
    {"sn", "2.5.4.4"},
    {"i", "2.5.4.43"},
    {"initials", "2.5.4.43"},
    {"serialnumber", "2.5.4.5"},
    {"postalcode", "2.5.4.17"},
    {"description", "2.5.4.13"},
    {"uid", "0.9.2342.19200300.100.1.1"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters a backslash makes plain in a value without quotes.
constexpr char kEscapable[] = ",;+=\"\\<># ";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only for characters IsHexDigit accepts. The 0x20 bit folds upper case to lower: 'B' (0x42)
// becomes 'b' (0x62), and 'b' - 'a' + 10 is 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The attribute type a key names, as a dotted OID: a short name from the table, or a dotted OID
// with or without "OID." before it. Empty when it names none.
std::string AttributeType(std::string_view key) {
  const std::string lower = AsciiLower(key);
  for (const auto& a : kAttributes)
    if (a.key == lower) return std::string(a.oid);
  std::string_view oid = key;
  if (lower.rfind("oid.", 0) == 0) oid.remove_prefix(4);
  return IsDottedOid(oid) ? std::string(oid) : std::string();
}

}  // namespace

bool ParseX500Name(std::string_view text, std::string& error, const AttributeSink& add) {
  std::size_t pos = 0;
  while (true) {
    // key
    const std::size_t eq = text.find('=', pos);
    const std::size_t sep = text.find_first_of(",;", pos);
    // A separator before the next "=" means that this part has none: in "CN=A,B,O=C" the second
    // round meets the comma after B first and reports "B". An empty text, or two separators in a
    // row, gives an empty part.
    if (eq == std::string_view::npos || (sep != std::string_view::npos && sep < eq)) {
      const auto part = Trim(text.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
      error = part.empty() ? "the name has an empty part; separate its parts with single commas or semicolons"
                           : "the part " + Quoted(part) +
                                 " has no \"=\"; write each part as KEY=value, and a comma or semicolon inside a "
                                 "value as \\, or \\;";
      return false;
    }
    const std::string_view key = Trim(text.substr(pos, eq - pos));
    const std::string type = AttributeType(key);
    if (type.empty()) {
      error = "unknown attribute " + Quoted(key) + "; use CN, O, OU, L, S, C, E, DC and the like, or a dotted OID";
      return false;
    }
    // value
    pos = eq + 1;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          // Tested before the closing quote is accepted, or the first of a doubled pair would end
          // the value: "a""b" in quotes gives a"b.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            value += '"';
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        // Between quotes a backslash, a separator or a blank is an ordinary character.
        value += text[pos++];
      }
      if (!closed) {
        error = "the value of " + Quoted(key) + " opens a double quote that is never closed";
        return false;
      }
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      // Only blanks may stand between the closing quote and the separator, so the position is at a
      // separator or the end after this.
      if (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
        error = "the quoted value of " + Quoted(key) + " is followed by more text; separate parts with , or ;";
        return false;
      }
    } else {
      // Up to the first separator that no backslash escapes; blanks around the value are
      // dropped, an escaped blank stays.
      std::size_t kept = 0;  // the length of the value without the blanks after it
      while (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
        const char c = text[pos];
        if (c == '"') {
          error = "the value of " + Quoted(key) +
                  " holds a double quote; write it as \\\", or put the whole value in double quotes and double "
                  "the quote inside";
          return false;
        }
        if (c != '\\') {
          value += c;
          ++pos;
          // Blanks are appended at once but counted only when something other than a blank
          // follows. "A B" with two blanks after it makes a value of 5 characters with kept at 3,
          // and the resize below leaves "A B".
          if (!IsBlank(c)) kept = value.size();
          continue;
        }
        if (pos + 1 < text.size() && std::string_view(kEscapable).find(text[pos + 1]) != std::string_view::npos) {
          value += text[pos + 1];
          pos += 2;
        } else if (pos + 2 < text.size() && IsHexDigit(text[pos + 1]) && IsHexDigit(text[pos + 2])) {
          // \2C gives 2 * 16 + 12 = 44, a comma that belongs to the value and ends nothing.
          value += static_cast<char>(HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]));
          pos += 3;
        } else {
          error = "the value of " + Quoted(key) + " holds a backslash that escapes nothing; write a backslash as " +
                  "\\\\, and put one only before , ; + = \" \\ < > # or a blank, or before two hexadecimal digits";
          return false;
        }
        // Whatever a backslash produced counts as kept, even a blank, so the resize cannot cut it
        // off.
        kept = value.size();
      }
      value.resize(kept);
    }
    // Checked on the whole value, because \XX gives single bytes and one character may need
    // several: \C3\A9 is valid only as a pair.
    if (!IsValidUtf8(value)) {
      error = "the value of " + Quoted(key) + " is no UTF-8 text: " + Quoted(value);
      return false;
    }
    if (const std::string refused = add({std::string(key), type, value}); !refused.empty()) {
      error = "the value " + Quoted(value) + " does not fit attribute " + Quoted(key) + " (" + refused + ")";
      return false;
    }
    if (pos >= text.size()) break;
    ++pos;  // the separator
    // Caught here so that a trailing separator gets its own message; the next round would call it
    // an empty part.
    if (Trim(text.substr(pos)).empty()) {
      error = "the name ends in a separator; remove the last comma or semicolon";
      return false;
    }
  }
  return true;
}

}  // namespace makecert

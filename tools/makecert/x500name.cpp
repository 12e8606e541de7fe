/*
 * Parses the text of an X.500 name into an OpenSSL X509_NAME in one left-to-right pass. For each
 * part, ParseX500Name finds the key, has AttributeType turn it into an object identifier, decodes
 * the quoted or bare value, checks it as UTF-8 and appends the entry, so entries keep the written
 * order. The first problem ends the parse with a null result and a reason in `error`; a successful
 * parse leaves `error` untouched.
 */
#include "tools/makecert/x500name.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <vector>

#include "tools/makecert/text.h"

namespace makecert {
namespace {

struct Attribute {
  std::string_view key;  // lower case
  int nid;
};

// Keys must stay lower case, since AttributeType lowers only the caller's key before comparing.
// Aliases such as "s" and "st" share a NID.
constexpr Attribute kAttributes[] = {
    {"cn", NID_commonName},
    {"o", NID_organizationName},
    {"ou", NID_organizationalUnitName},
    {"l", NID_localityName},
    {"s", NID_stateOrProvinceName},
    {"st", NID_stateOrProvinceName},
    {"c", NID_countryName},
    {"e", NID_pkcs9_emailAddress},
    {"email", NID_pkcs9_emailAddress},
    {"dc", NID_domainComponent},
    {"street", NID_streetAddress},
    {"t", NID_title},
    {"title", NID_title},
    {"g", NID_givenName},
    {"gn", NID_givenName},
    {"givenname", NID_givenName},
    {"sn", NID_surname},
    {"i", NID_initials},
    {"initials", NID_initials},
    {"serialnumber", NID_serialNumber},
    {"postalcode", NID_postalCode},
    {"description", NID_description},
    {"uid", NID_userId},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters a backslash makes plain in a value without quotes.
constexpr char kEscapable[] = ",;+=\"\\<># ";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only for characters that IsHexDigit accepts. Setting bit 0x20 folds upper case to lower,
// so 'B' becomes 'b' and gives 1 + 10 = 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The result is a view into the caller's text, so it lives no longer than that text; blank input
// gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The attribute type a key names: a short name from the table, or a dotted OID with or without
// "OID." before it.
crypto::Asn1ObjectPtr AttributeType(std::string_view key) {
  const std::string lower = AsciiLower(key);
  for (const auto& a : kAttributes)
    if (a.key == lower) return crypto::Asn1ObjectPtr(OBJ_nid2obj(a.nid));
  std::string_view oid = key;
  if (lower.rfind("oid.", 0) == 0) oid.remove_prefix(4);
  // An empty key, as in "=x", ends here. Digits and dots alone do not make an OID: "9.1" passes
  // this test, but OBJ_txt2obj returns null because the first arc must be 0, 1 or 2.
  if (oid.empty() || oid.find_first_not_of("0123456789.") != std::string_view::npos) return nullptr;
  return crypto::Asn1ObjectPtr(OBJ_txt2obj(std::string(oid).c_str(), 1));
}

}  // namespace

X509NamePtr ParseX500Name(std::string_view text, std::string& error) {
  X509NamePtr name(X509_NAME_new());
  if (!name) {
    error = "out of memory";
    return nullptr;
  }
  std::size_t pos = 0;
  while (true) {
    // key
    const std::size_t eq = text.find('=', pos);
    const std::size_t sep = text.find_first_of(",;", pos);
    // A separator ahead of the next '=' means this part has no key. In "CN=a,,O=b" the second part
    // starts at 5, with the separator at 5 and '=' at 7, so it is reported as empty. Empty input
    // takes the same path.
    if (eq == std::string_view::npos || (sep != std::string_view::npos && sep < eq)) {
      const auto part = Trim(text.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos));
      error = part.empty() ? "the name has an empty part; separate its parts with single commas or semicolons"
                           : "the part " + Quoted(part) +
                                 " has no \"=\"; write each part as KEY=value, and a comma or semicolon inside a "
                                 "value as \\, or \\;";
      return nullptr;
    }
    const std::string_view key = Trim(text.substr(pos, eq - pos));
    auto type = AttributeType(key);
    if (!type) {
      error = "unknown attribute " + Quoted(key) + "; use CN, O, OU, L, S, C, E, DC and the like, or a dotted OID";
      return nullptr;
    }
    // value
    pos = eq + 1;
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    std::string value;
    // Inside quotes, separators, blanks and backslashes are literal; only the quote character is
    // special.
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          // A doubled quote must be tested before a closing one: "a""b" in quotes yields a"b, not
          // a value that ends after a.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            value += '"';
            pos += 2;
            continue;
          }
          ++pos;
          closed = true;
          break;
        }
        value += text[pos++];
      }
      if (!closed) {
        error = "the value of " + Quoted(key) + " opens a double quote that is never closed";
        return nullptr;
      }
      while (pos < text.size() && IsBlank(text[pos])) ++pos;
      if (pos < text.size() && text[pos] != ',' && text[pos] != ';') {
        error = "the quoted value of " + Quoted(key) + " is followed by more text; separate parts with , or ;";
        return nullptr;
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
          return nullptr;
        }
        // An unescaped '+' or '=' is ordinary text here, so "CN=a+O=b" is one CN with the value
        // a+O=b.
        if (c != '\\') {
          value += c;
          ++pos;
          if (!IsBlank(c)) kept = value.size();
          continue;
        }
        if (pos + 1 < text.size() && std::string_view(kEscapable).find(text[pos + 1]) != std::string_view::npos) {
          value += text[pos + 1];
          pos += 2;
        } else if (pos + 2 < text.size() && IsHexDigit(text[pos + 1]) && IsHexDigit(text[pos + 2])) {
          // This adds a raw byte, not a character: \C3 gives 12 * 16 + 3 = 195, and \C3\A9
          // together form one UTF-8 character. Validity can therefore be judged only once the
          // value is complete.
          value += static_cast<char>(HexValue(text[pos + 1]) * 16 + HexValue(text[pos + 2]));
          pos += 3;
        } else {
          error = "the value of " + Quoted(key) + " holds a backslash that escapes nothing; write a backslash as " +
                  "\\\\, and put one only before , ; + = \" \\ < > # or a blank, or before two hexadecimal digits";
          return nullptr;
        }
        kept = value.size();
      }
      // Cuts trailing blanks that were not escaped. For a, an escaped blank and a plain blank,
      // `kept` is 2 while the value has 3 characters, so only the escaped blank survives.
      value.resize(kept);
    }
    if (!IsValidUtf8(value)) {
      error = "the value of " + Quoted(key) + " is no UTF-8 text: " + Quoted(value);
      return nullptr;
    }
    // OpenSSL picks the string type the attribute wants and checks its length limits.
    if (!X509_NAME_add_entry_by_OBJ(name.get(), type.get(), MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.data()),
                                    static_cast<int>(value.size()), -1, 0)) {
      // Empties OpenSSL's error queue so that this failure is not picked up by a later, unrelated
      // check.
      ERR_clear_error();
      error = "the value " + Quoted(value) + " does not fit attribute " + Quoted(key) +
              " (too long, or characters it cannot hold; C takes two letters, CN at most 64 characters)";
      return nullptr;
    }
    if (pos >= text.size()) break;
    ++pos;  // the separator
    // Without this test, "CN=a," would go round the loop again and be reported as an empty part
    // instead of a trailing separator.
    if (Trim(text.substr(pos)).empty()) {
      error = "the name ends in a separator; remove the last comma or semicolon";
      return nullptr;
    }
  }
  return name;
}

}  // namespace makecert

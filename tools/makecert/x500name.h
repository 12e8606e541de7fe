#pragma once
// X.500 names as MakeCert's -n takes them: "CN=Test, O=Example; OU=Unit". A value may stand in
// double quotes (a doubled quote inside stands for one), or without them, where a backslash
// makes the next character plain, as in RFC 4514: \, \; \+ \= \" \\ \< \> \# and "\ " (a blank
// that stays at the value's end), and \XX gives the byte of two hexadecimal digits.
#include <functional>
#include <string>
#include <string_view>

namespace makecert {

struct NameAttribute {
  std::string key;    // as written: "CN", "OID.2.5.4.3"
  std::string oid;    // dotted: "2.5.4.3"
  std::string value;  // UTF-8
};

// Takes one attribute into the name being built, in the order written; returns why the value
// cannot stand there (too long, characters the attribute's string type cannot hold), or "".
using AttributeSink = std::function<std::string(const NameAttribute&)>;

// Parses the name, giving each attribute to `add`; false with the reason in `error` (a sentence
// without "Error: "), at the first part that is wrong.
bool ParseX500Name(std::string_view text, std::string& error, const AttributeSink& add);

}  // namespace makecert

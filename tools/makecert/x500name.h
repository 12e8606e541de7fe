#pragma once
// X.500 names as MakeCert's -n takes them: "CN=Test, O=Example; OU=Unit". A value may stand in
// double quotes (a doubled quote inside stands for one), or without them, where a backslash
// makes the next character plain, as in RFC 4514: \, \; \+ \= \" \\ \< \> \# and "\ " (a blank
// that stays at the value's end), and \XX gives the byte of two hexadecimal digits.
#include <string>
#include <string_view>

#include "platform/cryptoapi/openssl/OpenSsl.h"

namespace makecert {

using crypto::X509NamePtr;

// The name, or null with the reason in `error` (a sentence without "Error: ").
X509NamePtr ParseX500Name(std::string_view text, std::string& error);

}  // namespace makecert

#pragma once
// A subject name that -n gives, as OpenSSL's X509_NAME (see tools/makecert/x500name.h).
#include <string>
#include <string_view>

#include "platform/cryptoapi/openssl/OpenSsl.h"

namespace makecert {

using crypto::X509NamePtr;

// The name, or null with the reason in `error` (a sentence without "Error: ").
X509NamePtr ParseX500Name(std::string_view text, std::string& error);

}  // namespace makecert

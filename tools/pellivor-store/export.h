#pragma once
// A certificate written with its private key as PKCS#12: export's pfx format, and pfx.
#include <optional>
#include <string>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace storetool {

// Writes the certificate, its exportable private key and the issuers found in the stores to
// `file` (mode 0600), protected by the password of `passwordFile`, else asked for twice at the
// terminal. A key that is missing or may not leave fails before the password is asked for.
// Raises Failure.
void WritePkcs12(const crypto::Certificate& certificate, const std::string& file,
                 const std::optional<std::string>& passwordFile);

}  // namespace storetool

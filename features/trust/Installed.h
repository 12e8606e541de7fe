#pragma once
// What a certificate creation run installed, taken out again: when the run fails after its root
// was installed, when a new pair takes the place of an earlier one, and when a user asks for
// every certificate of a name to go. Each removal takes the certificate's copies in the system's
// trust and the NSS database with it, and goes through the machine-store helper where this
// process may not write the local machine's stores itself.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/InstalledRoot.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// Takes the certificates out of the store `storeName` at `location`, each with its copies, and
// then the key containers that they linked and no other certificate links. Raises Error.
void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates);

// TakeBackCertificateFile and RetireReplacedRoot: InstalledRoot.h.

// Every certificate whose subject's common name is `commonName`, or is the root or user
// certificate of a pair made under that name ("<name> Root Certificate", "<name> User
// Certificate"), taken out of every store of the current user and the local machine, with its
// copies and the key containers that no other certificate links; the local machine's part at
// one request to the helper. `report` hears a line for each certificate taken out. Returns how
// many were. Raises Error (what was reported until then is done).
std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report);

}  // namespace crypto

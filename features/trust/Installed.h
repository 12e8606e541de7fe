#pragma once
// What a certificate creation run installed, taken out again: when the run fails after its root
// was installed, when a new pair takes the place of earlier ones, and when a user asks for
// every certificate of a name to go. Each removal takes the certificate's copies in the system's
// trust and the NSS database with it, and goes through the machine-store helper where this
// process may not write the local machine's stores itself.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/InstalledRoot.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// Takes the certificates out of the store `storeName` at `location`, each with its copies, and
// then the key containers that they linked and no other certificate links. Raises Error.
void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates);

// Puts `certificate` (with its properties) into the store `storeName` at `location`, with its
// copies, through the helper where needed: in place of `current` when that is given, at one
// change of the system's trust. Raises Error.
void PutInPlaceOf(Location location, std::u16string_view storeName, const Certificate& certificate,
                  const std::optional<Certificate>& current);

// What a repair does for a creation run that was killed while its new root took the place of
// `earlier` (RecordReplacement): where the local machine's store `rootStoreName` holds the root
// in `newRootFile` (of the same subject) and not `earlier`, the earlier root takes its place
// again (through the helper where needed), and the certificates that root issued leave the
// current user's store `personalStoreName`; where it holds neither, the earlier root comes back.
// Raises Error.
void TakeBackReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                         const Certificate& earlier, const std::u16string& newRootFile);

// TakeBackCertificateFile, RootsToRetire, RetireRoots, RecordRootKeyFile, RecordReplacement and
// SystemTrustTakes: InstalledRoot.h.

// Every certificate whose subject's common name is `commonName`, or is the root or user
// certificate of a pair made under that name ("<name> Root Certificate", "<name> User
// Certificate"), taken out of every store of the current user and the local machine, with its
// copies and the key containers that no other certificate links; the local machine's part at
// one request to the helper. `report` hears a line for each certificate taken out. Returns how
// many were. Raises Error (what was reported until then is done).
std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report);

}  // namespace crypto

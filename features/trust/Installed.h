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

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// Takes the certificates out of the store `storeName` at `location`, each with its copies, and
// then the key containers that they linked and no other certificate links. Raises Error.
void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates);

// Takes the certificate held in the file `certificateFile` (DER or PEM) out of the store
// `storeName` at `location`. False when the store does not hold it. Raises Error.
bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile);

// After a run whose new root certificate `newRootFile` took the place of the earlier root in
// `earlierRootFile` (its key file replaced, so nothing can be signed with it any more): the
// earlier root leaves the local machine's store `rootStoreName`, and with it the system's trust
// and the NSS database; the certificates it issued in the current user's store
// `personalStoreName` leave too, with the key containers that no other certificate links.
// Nothing happens when the two files hold the same certificate, or the earlier one is no root of
// the same subject. Returns a line for each certificate taken out. Raises Error.
std::vector<std::string> RetireReplacedRoot(const std::u16string& earlierRootFile, const std::u16string& newRootFile,
                                            std::u16string_view rootStoreName, std::u16string_view personalStoreName);

// Every certificate whose subject's common name is `commonName`, or is the root or user
// certificate of a pair made under that name ("<name> Root Certificate", "<name> User
// Certificate"), taken out of every store of the current user and the local machine, with its
// copies and the key containers that no other certificate links; the local machine's part at
// one request to the helper. `report` hears a line for each certificate taken out. Returns how
// many were. Raises Error (what was reported until then is done).
std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report);

}  // namespace crypto

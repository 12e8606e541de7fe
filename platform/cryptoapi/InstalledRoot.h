#pragma once
// The root certificate that a creation run installs in a store of the local machine: who trusts
// what that store holds, and taking a root out again (when the run fails after installing it, or
// when a new pair takes the place of an earlier one). Standard C++ only. On Windows the local
// machine's "Root" store is the system's trust itself; here features/trust keeps the system's
// trust and the NSS database in step with our stores, and takes a certificate out of them too.
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/CryptoApi.h"

namespace crypto {

// Whether the certificates of the store are trusted by the whole system.
bool FeedsSystemTrust(Location location, std::u16string_view storeName);
// Whether they are trusted as CAs for e-mail and object signing in the user's NSS database.
bool FeedsNssAuthority(Location location, std::u16string_view storeName);

// Takes the certificate held in the file `certificateFile` (DER or PEM) out of the store
// `storeName` at `location`, with everything that trusts it through the store. False when the
// store does not hold it. Raises Error.
bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile);

// After a run whose new root certificate `newRootFile` took the place of the earlier root in
// `earlierRootFile` (its key file replaced, so nothing can be signed with it any more): the
// earlier root leaves the local machine's store `rootStoreName`, and with it everything that
// trusts it through the store; the certificates it issued in the current user's store
// `personalStoreName` leave too, with the key containers that no other certificate links.
// Nothing happens when the two files hold the same certificate, or the earlier one is no root of
// the same subject. Returns a line for each certificate taken out. Raises Error.
std::vector<std::string> RetireReplacedRoot(const std::u16string& earlierRootFile, const std::u16string& newRootFile,
                                            std::u16string_view rootStoreName, std::u16string_view personalStoreName);

}  // namespace crypto

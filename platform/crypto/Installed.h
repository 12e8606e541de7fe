#pragma once
// What a certificate creation run installed, taken out again: when the run fails after its root
// was installed, when a new pair takes the place of an earlier one, and when a user asks for
// every certificate of a name to go. Each removal takes the certificate's copies in the system's
// trust and the NSS database with it, and goes through the machine-store helper where this
// process may not write the local machine's stores itself.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Crypto.h"

namespace crypto {

// Takes the certificates out of the store `storeName` at `location`, each with its copies, and
// then the key containers that they linked and no other certificate links. Raises Error.
void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates);

// Puts `certificate` (with its properties) into the store `storeName` at `location`, with its
// copies, through the helper where needed: in place of `current` when that is given, at one
// change of the system's trust. Raises Error.
void PutInPlaceOf(Location location, std::u16string_view storeName, const Certificate& certificate,
                  const std::optional<Certificate>& current);

// The thumbprint of the certificate held in the file `certificateFile` (DER or PEM) when the
// store `storeName` at `location` holds it; empty when it does not, or the file holds none.
std::string ThumbprintInStore(Location location, std::u16string_view storeName, const std::u16string& certificateFile);

// The name of the variable by which a program tells the certificate tool it starts which
// earlier root (by its thumbprint) the new root takes the place of in the local machine's store:
// the tool then puts it in that place at one change of the system's trust.
inline constexpr const char16_t* kReplacedRootVariable = u"PELLIVOR_REPLACED_ROOT";

// Takes the certificate held in the file `certificateFile` (DER or PEM) out of the store
// `storeName` at `location`. With `earlierFile`, the certificate in that file, of the same
// subject, that the one taken out had taken the place of, takes its place again (at one change
// of the system's trust) when the store no longer holds it. False when the store does not hold
// the certificate of `certificateFile`. Raises Error.
bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile,
                             const std::u16string& earlierFile = {});

// False when the local machine's store `storeName` holds the certificate in the file
// `certificateFile` (DER or PEM) and feeds the system's trust, and the machine has a mechanism,
// but the system's trust does not hold it: it was held back, since the system's trust held the
// most certificates of its subject hash that it takes (Trust.h). True otherwise.
bool SystemTrustTakes(std::u16string_view storeName, const std::u16string& certificateFile);

// What retiring a replaced root took out.
struct Retirement {
  bool root = false;              // the earlier root is out of the local machine's store
  std::size_t userCertificates = 0;  // the user certificates it issued, out of the personal store
  std::vector<std::string> lines;    // a line for each certificate taken out here
};

// After a run whose new root certificate `newRootFile` took the place of the earlier root in
// `earlierRootFile` (its key file replaced, so nothing can be signed with it any more): the
// certificates it issued in the current user's store `personalStoreName` leave, with the key
// containers that no other certificate links, and the earlier root leaves the local machine's
// store `rootStoreName` (with the system's trust and the NSS database) where the run did not
// already put the new root in its place. Nothing happens when the two files hold the same
// certificate, or the earlier one is no root of the same subject. Raises Error.
Retirement RetireReplacedRoot(const std::u16string& earlierRootFile, const std::u16string& newRootFile,
                              std::u16string_view rootStoreName, std::u16string_view personalStoreName);

// Every certificate whose subject's common name is `commonName`, or is the root or user
// certificate of a pair made under that name ("<name> Root Certificate", "<name> User
// Certificate"), taken out of every store of the current user and the local machine, with its
// copies and the key containers that no other certificate links; the local machine's part at
// one request to the helper. `report` hears a line for each certificate taken out. Returns how
// many were. Raises Error (what was reported until then is done).
std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report);

}  // namespace crypto

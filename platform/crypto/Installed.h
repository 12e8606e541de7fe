#pragma once
// What a certificate creation run installed, taken out again: when the run fails after its root
// was installed, when a new pair takes the place of an earlier one, and when a user asks for
// every certificate of a name to go. Each removal takes the certificate's copies in the system's
// trust and the NSS database with it, and goes through the machine-store helper where this
// process may not write the local machine's stores itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/crypto/Pending.h"

namespace crypto {

// Takes the certificates out of the store `storeName` at `location`, each with its copies, and
// then the key containers that they linked and no other certificate links. Raises Error.
void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates);

// Puts `certificate` (with its properties) into the store `storeName` at `location`, with its
// copies, through the helper where needed: in place of `current` when that is given, at one
// change of the system's trust. Raises Error.
void PutInPlaceOf(Location location, std::u16string_view storeName, const Certificate& certificate,
                  const std::optional<Certificate>& current);

// The name of the variable by which a program tells the certificate tool it starts which
// earlier root (by its thumbprint) the new root takes the place of in the local machine's store:
// the tool then puts it in that place at one change of the system's trust.
inline constexpr const char16_t* kReplacedRootVariable = u"PELLIVOR_REPLACED_ROOT";

// An earlier root of the name that a creation run's new root retires.
struct EarlierRoot {
  std::string thumbprint;
  std::vector<std::uint8_t> der;
  bool installed = false;  // the local machine's store held it when the run began
};

// Before a creation run whose new root is "<commonName> Root Certificate" in the local machine's
// store `rootStoreName`: the earlier roots of that name it retires once it succeeds, those whose
// key is gone. First the root in `earlierFile` (the run's folder's earlier certificate file,
// moved aside; empty when there was none), whose key file the run replaces, installed or not;
// then each installed root of the name whose key file, as recorded at its run
// (RecordRootKeyFile), is gone, or now has the certificate of another root of the name beside
// it. A root without a record, or whose key file is still its own, is never among them.
std::vector<EarlierRoot> RootsToRetire(std::u16string_view rootStoreName, std::u16string_view commonName,
                                       const std::u16string& earlierFile);

// After a creation run: notes that the root in `certificateFile` was made with the key file
// `keyFile` (in the current user's data folder). Best effort: a record that cannot be written
// only keeps that root from being retired by a later run.
void RecordRootKeyFile(const std::u16string& certificateFile, const std::u16string& keyFile);

// Takes the certificate held in the file `certificateFile` (DER or PEM) out of the store
// `storeName` at `location`. With `earlier`, the root of the same subject that it had taken the
// place of takes its place again (at one change of the system's trust), when the store no longer
// holds it. False when the store does not hold the certificate of `certificateFile`. Raises
// Error.
bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile,
                             const std::optional<EarlierRoot>& earlier = std::nullopt);

// The record of a creation run's new root taking the place of `earlier` (PendingReplacement),
// made before the root run; null when it cannot be written (the run goes on: only a kill in its
// middle is then not taken back by a repair).
std::unique_ptr<PendingReplacement> RecordReplacement(std::u16string_view rootStoreName,
                                                      std::u16string_view personalStoreName,
                                                      const EarlierRoot& earlier, const std::u16string& newRootFile);

// What a repair does for a creation run that was killed while its new root took the place of
// `earlier` (PendingReplacement): where the local machine's store `rootStoreName` holds the root
// in `newRootFile` (of the same subject) and not `earlier`, the earlier root takes its place
// again (through the helper where needed), and the certificates that root issued leave the
// current user's store `personalStoreName`; where it holds neither, the earlier root comes back.
// Raises Error.
void TakeBackReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                         const Certificate& earlier, const std::u16string& newRootFile);

// False when the local machine's store `storeName` holds the certificate in the file
// `certificateFile` (DER or PEM) and feeds the system's trust, and the machine has a mechanism,
// but the system's trust does not hold it: it was held back, since the system's trust held the
// most certificates of its subject hash that it takes (Trust.h). True otherwise.
bool SystemTrustTakes(std::u16string_view storeName, const std::u16string& certificateFile);

// What retiring earlier roots took out.
struct Retirement {
  std::size_t roots = 0;             // earlier roots now out of the local machine's store
  std::size_t userCertificates = 0;  // the user certificates they issued, out of the personal store
};

// After a successful run whose new root is in `newRootFile`: the `earlier` roots (RootsToRetire)
// of the new root's subject leave: the certificates they issued in the current user's store
// `personalStoreName`, with the key containers that no other certificate links, and those the
// local machine's store `rootStoreName` still holds (the run's tool put the new root in the
// place of the first one already), with the system's trust and the NSS database, at one change.
// Raises Error.
Retirement RetireRoots(const std::vector<EarlierRoot>& earlier, const std::u16string& newRootFile,
                       std::u16string_view rootStoreName, std::u16string_view personalStoreName);

// Every certificate whose subject's common name is `commonName`, or is the root or user
// certificate of a pair made under that name ("<name> Root Certificate", "<name> User
// Certificate"), taken out of every store of the current user and the local machine, with its
// copies and the key containers that no other certificate links; the local machine's part at
// one request to the helper. `report` hears a line for each certificate taken out. Returns how
// many were. Raises Error (what was reported until then is done).
std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report);

}  // namespace crypto

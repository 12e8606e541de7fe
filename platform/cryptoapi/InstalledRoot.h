#pragma once
// The root certificate that a creation run installs in a store of the local machine: who trusts
// what that store holds, and taking a root out again (when the run fails after installing it, or
// when a new pair takes the place of earlier ones). Standard C++ only. On Windows the local
// machine's "Root" store is the system's trust itself; here features/trust keeps the system's
// trust and the NSS database in step with our stores, and takes a certificate out of them too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/CryptoApi.h"

namespace crypto {

// Whether the certificates of the store are trusted by the whole system.
bool FeedsSystemTrust(Location location, std::u16string_view storeName);
// Whether they are trusted as CAs for e-mail and object signing in the user's NSS database.
bool FeedsNssAuthority(Location location, std::u16string_view storeName);

// The command by which the user takes out again what a successful creation run installed: the
// root in `rootCertificateFile` (in the local machine's store `rootStoreName`) and the user
// certificates of the name "<commonName> User Certificate" that it issued (in the current user's
// store `personalStoreName`), with everything that trusts them. Written to be typed as it stands
// (POSIX: pellivor-store uninstall with the name as one shell word; Windows: certutil by the
// certificates' thumbprints, in an administrator's command prompt).
std::u16string UndoCommand(std::u16string_view commonName, std::u16string_view rootStoreName,
                           std::u16string_view personalStoreName, const std::u16string& rootCertificateFile);

// The most roots of one subject that the system's trust takes (on Debian, OpenSSL's rehash of
// /etc/ssl/certs takes 256 certificates of one subject hash).
inline constexpr std::size_t kMostRootsOfOneSubjectHash = 256;

// False when the local machine's store `storeName` holds the certificate in the file
// `certificateFile` (DER or PEM) and feeds the system's trust, and the machine has a mechanism,
// but the system's trust does not hold it: it was held back, since the system's trust held
// kMostRootsOfOneSubjectHash certificates of its subject already. True otherwise.
bool SystemTrustTakes(std::u16string_view storeName, const std::u16string& certificateFile);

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
// it. A root without a record, or whose key file is still its own, is never among them. The
// installed ones come first.
std::vector<EarlierRoot> RootsToRetire(std::u16string_view rootStoreName, std::u16string_view commonName,
                                       const std::u16string& earlierFile);

// After a creation run: notes that the root in `certificateFile` was made with the key file
// `keyFile` (in the current user's data folder). Best effort: a record that cannot be written
// only keeps that root from being retired by a later run.
void RecordRootKeyFile(const std::u16string& certificateFile, const std::u16string& keyFile);

// A creation run's new root standing in the place of an earlier root, on record while the run
// is under way: a repair (pellivor-store check --repair) takes back a run killed meanwhile, the
// earlier root back in its place and what the new root issued out. The record goes with the
// object.
class ReplacementUnderWay {
 public:
  virtual ~ReplacementUnderWay() = default;
  // The run could not take its new root back: the record stays, for a repair.
  virtual void Leave() = 0;
};
// The record, made before the root run for its new root in `newRootFile` taking the place of
// `earlier`; null when it cannot be written (the run goes on: only a kill in its middle is then
// not taken back by a repair).
std::unique_ptr<ReplacementUnderWay> RecordReplacement(std::u16string_view rootStoreName,
                                                       std::u16string_view personalStoreName,
                                                       const EarlierRoot& earlier, const std::u16string& newRootFile);

// Takes the certificate held in the file `certificateFile` (DER or PEM) out of the store
// `storeName` at `location`, with everything that trusts it through the store. With `earlier`,
// the root of the same subject that it had taken the place of takes its place again (at one
// change of the system's trust), when the store no longer holds it. False when the store does
// not hold the certificate of `certificateFile`. Raises Error.
bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile,
                             const std::optional<EarlierRoot>& earlier = std::nullopt);

// What retiring earlier roots took out.
struct Retirement {
  std::size_t roots = 0;             // earlier roots now out of the local machine's store
  std::size_t userCertificates = 0;  // the user certificates they issued, out of the personal store
};

// After a successful run whose new root is in `newRootFile`: the `earlier` roots (RootsToRetire)
// of the new root's subject leave: the certificates they issued in the current user's store
// `personalStoreName`, with the key containers that no other certificate links, and those the
// local machine's store `rootStoreName` still holds (the run's tool put the new root in the
// place of the first one already), with everything that trusts them through the store.
// Raises Error.
Retirement RetireRoots(const std::vector<EarlierRoot>& earlier, const std::u16string& newRootFile,
                       std::u16string_view rootStoreName, std::u16string_view personalStoreName);

}  // namespace crypto

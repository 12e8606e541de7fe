#pragma once
// Where the certificates of our stores reach the rest of the system.
//
// The local machine's "Root" store feeds the distribution's system trust (update-ca-certificates,
// update-ca-trust or p11-kit's trust, found when needed), so that OpenSSL, GnuTLS and every
// program on their default trust accept what it holds. The user's "Root" store (and the machine's,
// for the user on whose behalf we run) feeds the user's NSS database as CAs trusted for e-mail and
// object signing, and the user's "My" store feeds it certificates with their private keys, so
// that NSS-based programs offer them for signing. Our stores stay the source of truth:
// CertStore::Add and CertStore::Remove keep these copies in step, through the mirror
// registered below.
//
// PELLIVOR_STORE_ROOT moves both: the system trust's folders to PELLIVOR_STORE_ROOT/system-trust
// (the distribution's layout below it, e.g. .../system-trust/etc/ssl/certs) and the NSS database
// to PELLIVOR_STORE_ROOT/nssdb.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/InstalledRoot.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// Makes CertStore::Add and CertStore::Remove keep the copies below in step (StoreMirror.h): the
// start-up of every program calls it once, before any store is changed.
void RegisterTrustMirror();

// ---- The rules: which stores feed what ----
// FeedsSystemTrust, and FeedsNssAuthority (a CA trusted for e-mail and object signing in the
// NSS database): InstalledRoot.h.
// A certificate with its private key in the NSS database.
bool FeedsNssIdentity(Location location, std::u16string_view storeName);

// ---- The machine's stores changed for a user by the helper (Elevation.h) ----
// Called by the helper, which runs as root for a user: from then on the machine's stores feed
// the system's trust alone, and no NSS database is touched. The user's NSS database is the
// user's own process's to keep in step (below), never root's.
void FeedNoNssDatabase();
// What CertStore::Add and Remove do to the current user's NSS database, for a certificate that
// the helper added to, or is about to remove from, the local machine's store `storeName`.
// Raises Error.
void NssFollowMachineAdd(std::u16string_view storeName, const Certificate& certificate);
void NssFollowMachineRemove(std::u16string_view storeName, const Certificate& certificate);

// ---- The system's trust ----
enum class SystemTrustKind { None, UpdateCaCertificates, UpdateCaTrust, P11KitTrust };

struct SystemTrust {
  SystemTrustKind kind = SystemTrustKind::None;
  std::filesystem::path tool;     // the distribution's program, by its resolved absolute path
  std::filesystem::path anchors;  // the folder that receives our anchor files
  // Folder standing in for "/" when PELLIVOR_STORE_ROOT moves the trust folders; empty otherwise.
  std::filesystem::path prefix;
  std::string Name() const;  // "update-ca-certificates", ... or "none"
};

// The mechanism of this machine, looked for each time it is needed. A program is only taken when
// it and every folder on the way to it belong to root and nobody else may write to them.
SystemTrust FindSystemTrust();

// Whether the certificate is a trust anchor of the system through our anchor file.
bool IsSystemAnchor(const SystemTrust& trust, const Certificate& certificate);

// Collects the anchors to add and remove and starts the distribution's tool at most once, when
// something is not already as it should be. Raises Error when the tool fails; what this update
// wrote is then taken back.
class SystemTrustUpdate {
 public:
  explicit SystemTrustUpdate(SystemTrust trust);
  ~SystemTrustUpdate();
  SystemTrustUpdate(const SystemTrustUpdate&) = delete;
  SystemTrustUpdate& operator=(const SystemTrustUpdate&) = delete;
  void Add(const Certificate& certificate);
  void Remove(const std::string& sha1Thumbprint);
  // Our anchor files whose certificates are not among `keep` are removed.
  void RemoveAllBut(const std::vector<std::string>& keep);
  // True when anything changed. The system's trust stays locked for this object's life, so that
  // TakeBack finds it as Apply left it.
  // update-ca-certificates takes at most kMostRootsOfOneSubjectHash certificates of one subject
  // hash (the rehash of its folder fails beyond that, and with it the run): a certificate to add
  // where its hash has that many already is left out of the system's trust, never failing the
  // update, and is found in HeldBack() after Apply.
  bool Apply();
  const std::vector<Certificate>& HeldBack() const { return heldBack_; }
  // Puts the system's trust back as it was before Apply: from what Apply noted, byte for byte,
  // where the tool's folders could be read whole; else by taking the added anchors out again
  // through the tool. Raises Error naming what could not be put back.
  void TakeBack();
  const SystemTrust& trust() const { return trust_; }

 private:
  struct Applied;
  std::unique_ptr<Applied> applied_;
  SystemTrust trust_;
  std::vector<Certificate> add_;
  std::vector<Certificate> heldBack_;
  // Moves out of add_ what the system's trust cannot take (see Apply).
  void HoldBackWhatTheTrustCannotTake();
  std::vector<std::string> remove_;
  std::optional<std::vector<std::string>> keepOnly_;
};

// Before several certificates leave the store `storeName` at `location` one by one: where the
// store feeds the system's trust, it lets go of them all at one run of its tool, so that each
// CertStore::Remove then finds its anchor gone and runs it no more. Raises Error (the trust is
// then as it was).
void ReleaseFromSystemTrust(Location location, std::u16string_view storeName, const std::vector<std::string>& thumbprints);

// kMostRootsOfOneSubjectHash (InstalledRoot.h): the most certificates of one subject hash that
// OpenSSL's rehash, and so update-ca-certificates, takes in one folder.

// How long this process has waited for the distribution's tool in all, and how many times it
// started it: where the time of an install goes, and whether the tool ran for nothing.
std::chrono::nanoseconds TimeInSystemTrustTool();
unsigned SystemTrustToolRuns();

// ---- The user's NSS database ----
// The folder of the sql: database: PELLIVOR_STORE_ROOT/nssdb, else ~/.pki/nssdb of the current
// user (the invoking user under sudo or pkexec); nullopt when that user has no known home.
std::optional<std::filesystem::path> NssDatabaseFolder();

struct NssEntry {
  bool present = false;
  bool hasKey = false;
  bool authority = false;  // trusted as a CA for e-mail and object signing, not for TLS servers
  std::string nickname;
};
// What the NSS database holds for the certificate; nothing when there is no database. Looking
// never creates one.
NssEntry NssLookup(const Certificate& certificate);

// ---- Per certificate, as pellivor-store shows it ----
struct TrustState {
  bool feedsSystem = false;
  bool systemTrusted = false;
  std::string systemMechanism;  // "none" when the machine has no mechanism
  bool feedsNss = false;
  NssEntry nss;
  // Why the NSS database could not be read (damaged, unreadable); empty when it could.
  std::string nssProblem;
};
TrustState TrustStateOf(const CertStore& store, const Certificate& certificate);
// The same for certificate after certificate of one store, with the mechanism found and the
// NSS database opened once, for as long as the view lives.
class TrustView {
 public:
  // `expectedCertificates`: how many the caller is about to ask about, so that the NSS database
  // is read whole at once where that is cheaper than a look-up of each.
  explicit TrustView(const CertStore& store, std::size_t expectedCertificates = 1);
  ~TrustView();
  TrustView(const TrustView&) = delete;
  TrustView& operator=(const TrustView&) = delete;
  TrustState Of(const Certificate& certificate);
  // The same for an entry as a listing reads it, with the key state the listing found for it:
  // the certificate is parsed only for the system's trust, and no key is decoded.
  TrustState Of(const StoreEntry& entry, KeyState keyState);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Applies the rules to every certificate of the stores (for those installed before the rules
// were kept): the Root and My stores to the NSS database, then the machine's Root store to the
// system's trust. `report` hears a line for each change; none when all was in place already.
// Raises Error (what was reported until then is done).
void SyncTrust(const std::function<void(const std::string&)>& report);

}  // namespace crypto

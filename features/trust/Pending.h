#pragma once
// What a run of the certificate tool has installed before its files are committed, on record
// until the run ends: a run that is killed in between leaves its record behind, and a repair
// takes back what it names (the certificate from its store, with the system's trust and the NSS
// database, and the key container the run made). A removal of a certificate with its copies is
// on record the same way while it is under way, so that a repair finishes one that was killed.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/repair/Finding.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// A record of a change under way, held by this process: removed when it goes, unless left first.
class HeldRecord {
 public:
  HeldRecord(std::filesystem::path path, int fd) noexcept : path_(std::move(path)), fd_(fd) {}
  ~HeldRecord();
  // The record stays for a repair, unheld.
  void Leave() noexcept;
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The record of one install, held by this process for the object's life and removed with it.
// Made before the certificate goes into its store; a run removes it once its files are committed
// or once it has taken everything back. Raises Error when the record cannot be written: nothing
// is installed then. `replaced`: the certificate that the install takes the place of in the
// store, which a repair puts back.
class PendingInstall {
 public:
  PendingInstall(Location location, std::u16string_view storeName, const Certificate& certificate,
                 std::u16string_view createdContainer, const Certificate* replaced = nullptr);
  // The run could not take everything back: the record stays for a repair, unheld.
  void Leave();
  PendingInstall(const PendingInstall&) = delete;
  PendingInstall& operator=(const PendingInstall&) = delete;

 private:
  HeldRecord record_;
};

// The record of a creation run whose new root takes the place of the earlier root `earlier` in
// the local machine's store `rootStoreName`, held for the object's life (made before the root
// run, removed once the run has succeeded or has taken everything back): a repair takes back
// a run killed in between, putting the earlier root back in the place of the root in
// `newRootFile` and taking the user certificates that root issued out of the current user's
// store `personalStoreName`. Raises Error when the record cannot be written.
class PendingReplacement {
 public:
  PendingReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                     const Certificate& earlier, const std::u16string& newRootFile);
  void Leave();
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;

 private:
  HeldRecord record_;
};

// The records of runs that are gone: found and, with `repair`, taken back and removed. A record
// whose run still lives is passed over.
std::vector<Finding> CheckPendingInstalls(bool repair);

}  // namespace crypto

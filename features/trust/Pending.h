#pragma once
// What a run of the certificate tool has installed before its files are committed, on record
// until the run ends: a run that is killed in between leaves its record behind, and a repair
// takes back what it names (the certificate from its store, with the system's trust and the NSS
// database, and the key container the run made). A removal of a certificate with its copies is
// on record the same way while it is under way, so that a repair finishes one that was killed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// The record of one install, held by this process for the object's life and removed with it.
// Made before the certificate goes into its store; a run removes it once its files are committed
// or once it has taken everything back. Raises Error when the record cannot be written: nothing
// is installed then.
class PendingInstall {
 public:
  PendingInstall(Location location, std::u16string_view storeName, const Certificate& certificate,
                 std::u16string_view createdContainer);
  ~PendingInstall();
  // The run could not take everything back: the record stays for a repair, unheld.
  void Leave();
  PendingInstall(const PendingInstall&) = delete;
  PendingInstall& operator=(const PendingInstall&) = delete;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// The records of runs that are gone: found and, with `repair`, taken back and removed. A record
// whose run still lives is passed over.
std::vector<Finding> CheckPendingInstalls(bool repair);

}  // namespace crypto

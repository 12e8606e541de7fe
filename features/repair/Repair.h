#pragma once
// check and check --repair: what killed writers left in the stores, the key containers and the
// tool's output folders, found and, when asked, mended.
#include <filesystem>
#include <vector>

#include "features/repair/Finding.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// The stores of `location`: leftovers in the location's folder and in each store (CheckStore).
std::vector<Finding> CheckStores(Location location, bool repair);
// What killed writers left in the store's folder, found (and with `repair` mended) while the
// store's lock is held: temporary files, properties without their certificate, and hash links
// that are dangling, misplaced or mis-numbered, or missing. Damaged entries are told, never
// removed: they are the user's to delete.
std::vector<Finding> CheckStore(const CertStore& store, bool repair);
// The current user's key containers: leftovers of writers and of deletions, and containers that
// no certificate of either location links (removed only with `repair`, and only when every store
// could be read).
std::vector<Finding> CheckKeyContainers(bool repair);
// The certificate tool's staged files in `folder` that no writer claims.
std::vector<Finding> CheckStagedFiles(const std::filesystem::path& folder, bool repair);

}  // namespace crypto

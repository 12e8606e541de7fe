#pragma once
// check and check --repair: what killed writers left in the stores, the key containers and the
// tool's output folders, found and, when asked, mended. The findings are the stores' own
// (Finding, CertStore::Check in Crypto.h).
#include <filesystem>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// The stores of `location`: leftovers in the location's folder and in each store (see
// CertStore::Check).
std::vector<Finding> CheckStores(Location location, bool repair);
// The current user's key containers: leftovers of writers and of deletions, and containers that
// no certificate of either location links (removed only with `repair`, and only when every store
// could be read).
std::vector<Finding> CheckKeyContainers(bool repair);
// The certificate tool's staged files in `folder` that no writer claims.
std::vector<Finding> CheckStagedFiles(const std::filesystem::path& folder, bool repair);

}  // namespace crypto

#pragma once
// Where a certificate is trusted or mirrored, in words, and the sync command.
#include <string>
#include <vector>

#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"

namespace storetool {

// "system: ..." and "NSS: ..." for a certificate of a store that feeds them; nothing for other
// stores.
std::vector<std::string> TrustLines(const crypto::CertStore& store, const crypto::Certificate& certificate);
// The same for a store's entry as a listing reads it, with the key state it found, through a
// view kept open over many certificates of one store.
std::vector<std::string> TrustLines(crypto::TrustView& view, const crypto::StoreEntry& entry, crypto::KeyState keyState);

// Brings the system's trust and the NSS database in line with the stores; prints what changed.
int Sync();

}  // namespace storetool

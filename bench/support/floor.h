#pragma once
// The floor the tool's runs are measured against: the cryptographic work of one creation done
// in the measuring process with OpenSSL, with nothing else around it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

#include "platform/cryptoapi/openssl/OpenSsl.h"

namespace benchfloor {

// A certificate as the tool's two command lines make one: version 3, a random serial, the
// common name `cn`, valid from now for ten years, basic constraints, key usage, code signing
// and key identifiers, signed with SHA-1 by `issuerKey` (self-signed with `key` when `issuer`
// is null).
crypto::X509Ptr Certificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca);

// One creation: a root key of 1024 bits and a user key of 2048 bits (or the fixed keys given),
// the root and the user certificate, the root's key written to `pvk` as PVK and its
// certificate to `cer` as DER.
void Creation(const std::filesystem::path& pvk, const std::filesystem::path& cer, EVP_PKEY* fixedRoot = nullptr,
              EVP_PKEY* fixedUser = nullptr);

}  // namespace benchfloor

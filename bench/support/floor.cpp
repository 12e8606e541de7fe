/*
 * Makes X.509 certificates and a PVK key file with direct OpenSSL calls in the calling process.
 * Creation has to work root first: the user certificate takes its issuer name and authority key
 * identifier from the root certificate and is signed with the root's key. Write aborts when a file
 * cannot be opened or written, so such a run ends the process instead of yielding a time.
 */
#include "bench/support/floor.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchfloor {
namespace {

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  crypto::X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  X509_add_ext(cert, extension.get(), -1);
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) std::abort();
}

}  // namespace

crypto::X509Ptr Certificate(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  crypto::X509Ptr cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  crypto::BignumPtr serial(BN_new());
  // At most 127 random bits keep the serial below 2^127, so it fits in 16 bytes with the sign bit
  // clear.
  BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()));
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  // 315,360,000 seconds, or 3650 days: leap days are not counted, so the end falls a few days
  // short of the same date ten years on.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365 * 10);
  X509_set_pubkey(cert.get(), key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
  AddExtension(cert.get(), &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(cert.get(), &ctx, NID_key_usage,
               ca ? "critical,digitalSignature,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(cert.get(), &ctx, NID_ext_key_usage, "1.3.6.1.5.5.7.3.3");
  // Hashed from the public key, so the key has to be set before this.
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  if (issuer) AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
  // Signing comes last because the signature covers the fields and extensions set above.
  X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha1());
  return cert;
}

void Creation(const std::filesystem::path& pvk, const std::filesystem::path& cer, EVP_PKEY* fixedRoot,
              EVP_PKEY* fixedUser) {
  // Stays null when a fixed key is given, which remains the caller's to free.
  crypto::EvpPkeyPtr rootKey(fixedRoot ? nullptr : EVP_RSA_gen(1024));
  EVP_PKEY* root = fixedRoot ? fixedRoot : rootKey.get();
  const crypto::X509Ptr rootCert = Certificate(root, "ROVava Root Certificate", nullptr, nullptr, true);
  const crypto::BioPtr key(BIO_new(BIO_s_mem()));
  // Encryption level 0 writes the key in the clear, so no password callback is needed.
  i2b_PVK_bio(key.get(), root, 0, nullptr, nullptr);
  Write(pvk, crypto::MemoryBioText(key.get()));
  const auto der = crypto::ToDer(i2d_X509, rootCert.get()).value();
  Write(cer, std::string(der.begin(), der.end()));
  crypto::EvpPkeyPtr userKey(fixedUser ? nullptr : EVP_RSA_gen(2048));
  const crypto::X509Ptr user =
      Certificate(fixedUser ? fixedUser : userKey.get(), "ROVava User Certificate", rootCert.get(), root, false);
  if (!user) std::abort();
}

}  // namespace benchfloor

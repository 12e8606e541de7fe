#pragma once
// The user's NSS database, through NSS's own library. Each call (or reader, or writer) opens the database,
// does its work and closes it again, with the identity of the process, which is the user's also
// under sudo or pkexec (see SeparatePrivileges in Elevation.h).
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "features/trust/Trust.h"

namespace crypto::detail {

// The database opened read-only for as long as the reader lives, for many lookups in a row;
// nothing is found when no database is there (none is made). After kLookupsBeforeReadingAll
// look-ups it reads the whole database once and answers from that. One thread at a time.
class NssReader {
 public:
  static constexpr std::size_t kLookupsBeforeReadingAll = 16;

  // `expectedLookups`: how many look-ups the caller is about to make; past
  // kLookupsBeforeReadingAll the whole database is read at the first.
  explicit NssReader(const std::filesystem::path& folder, std::size_t expectedLookups = 1);
  ~NssReader();
  NssReader(const NssReader&) = delete;
  NssReader& operator=(const NssReader&) = delete;
  NssEntry Lookup(const Certificate& certificate) const;
  // The same for a store's entry, which is parsed only while the reader looks up one by one.
  NssEntry Lookup(const StoreEntry& entry) const;

 private:
  struct Open;
  std::unique_ptr<Open> open_;
  // The whole database once it is read (after enough look-ups), else null.
  const std::unordered_map<std::string, NssEntry>* Whole() const;
  // NSS's own look-up of one certificate.
  NssEntry One(const Certificate& certificate) const;
};

// The certificate as a CA trusted for e-mail and object signing (",C,C"). The database is
// created when missing. True when anything changed. Raises Error.
bool NssAddAuthority(const std::filesystem::path& folder, const Certificate& certificate,
                     const std::string& nickname);

// The certificate with its private key; `privateKeyInfo`, when given, is the key's PKCS#8 DER
// as its container holds it, which then goes in as it is. True when anything changed. Raises
// Error.
bool NssAddIdentity(const std::filesystem::path& folder, const Certificate& certificate,
                    const std::string& nickname, EVP_PKEY* key, std::string_view privateKeyInfo = {});

// The database opened for writing for as long as the writer lives, for many additions in a row
// (a sync): NSS is set up once and the writer's lock held throughout. The database is created
// when missing. The additions are those of NssAddAuthority and NssAddIdentity.
class NssWriter {
 public:
  explicit NssWriter(const std::filesystem::path& folder);
  ~NssWriter();
  NssWriter(const NssWriter&) = delete;
  NssWriter& operator=(const NssWriter&) = delete;
  // Whether the database held the certificate already when the writer first asked, as a CA as
  // AddAuthority makes it (`asAuthority`) or with its private key: read whole, once, which costs
  // less for many certificates than the additions' own look-up of each (NSS finds a certificate
  // by its encoding only by reading every certificate it holds).
  bool HeldAlready(const Certificate& certificate, bool asAuthority) const;
  bool AddAuthority(const Certificate& certificate, const std::string& nickname);
  bool AddIdentity(const Certificate& certificate, const std::string& nickname, EVP_PKEY* key,
                   std::string_view privateKeyInfo = {});

 private:
  struct Open;
  std::unique_ptr<Open> open_;
};

// Takes the certificate out: its CA trust unless `keepAuthority`, its private key unless
// `keepIdentity`, and the certificate itself when neither is kept. True when anything changed.
bool NssRemove(const std::filesystem::path& folder, const Certificate& certificate, bool keepAuthority,
               bool keepIdentity);

}  // namespace crypto::detail

// The user's NSS database, through NSS's library: certificates and keys as NSS's own tools
// would import them.
#include "features/trust/nss.h"

#include <cert.h>
#include <certdb.h>
#include <keyhi.h>
#include <nss.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <pk11pub.h>
#include <pkcs11n.h>
#include <prerror.h>
#include <secerr.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/cryptoapi/openssl/internal.h"

namespace crypto::detail {

namespace fs = std::filesystem;

namespace {

struct CertDeleter { void operator()(CERTCertificate* c) const noexcept { CERT_DestroyCertificate(c); } };
using CertPtr = std::unique_ptr<CERTCertificate, CertDeleter>;
struct CertListDeleter { void operator()(CERTCertificateList* l) const noexcept { CERT_DestroyCertificateList(l); } };
struct PrivateKeyDeleter { void operator()(SECKEYPrivateKey* k) const noexcept { SECKEY_DestroyPrivateKey(k); } };
using PrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, PrivateKeyDeleter>;
struct ContextCloser { void operator()(NSSInitContext* c) const noexcept { NSS_ShutdownContext(c); } };
struct SlotDeleter { void operator()(PK11SlotInfo* s) const noexcept { PK11_FreeSlot(s); } };

std::string NssReason() {
  const PRErrorCode code = PR_GetError();
  const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
  const char* name = PR_ErrorToName(code);
  std::string reason = text && *text ? text : "NSS gave no reason";
  if (name) reason += std::string(" (") + name + ")";
  return reason;
}

[[noreturn]] void ThrowNss(const std::string& what, const fs::path& folder) {
  throw Error(kernel::NTE_FAIL, what + " in the NSS database " + folder.string() + ": " + NssReason() + ".");
}

// Each folder on the way made private to its user, as NSS-based programs make ~/.pki/nssdb.
void MakeFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  struct stat st {};
  for (fs::path path = folder; !path.empty() && ::stat(path.c_str(), &st) != 0; path = path.parent_path()) {
    if (errno != ENOENT) ThrowErrno(errno, "Cannot reach the NSS database folder", path, Location::CurrentUser);
    missing.push_back(path);
    if (path == path.root_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      ThrowErrno(errno, "Cannot create the NSS database folder", *it, Location::CurrentUser);
}

bool HasDatabase(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / "cert9.db").c_str(), &st) == 0;
}

// Our writers to one database take turns. NSS's own locking does not keep two of them apart
// when both find the database new: both set up its key store, and one then fails to add its
// key. So a writer holds an exclusive lock on a file of ours in the database's folder from
// before NSS opens the database until NSS has closed it. The file lives there, not beside our
// stores, because it belongs to the database: the user's stores, the machine's Root and a moved
// store root can all lead to the same one.
constexpr char kWriterLock[] = "pellivor.lock";

// One open database: NSS set up for it alone, its key slot, and everything closed again.
class Database {
 public:
  Database(const fs::path& folder, bool writable) : folder_(folder) {
    if (writable) {
      MakeFolders(folder);
      writer_.emplace(folder, Location::CurrentUser, kWriterLock, 0600, "Cannot lock the NSS database at",
                      WaitLimit("PELLIVOR_NSS_LOCK_TIMEOUT", std::chrono::milliseconds(30'000)),
                      "The NSS database at " + folder.string());
    }
    // NSS's SQLite would wait for ever on a FIFO standing in a file's place, or open a device.
    for (const char* file : {"cert9.db", "key4.db", "pkcs11.txt"}) {
      struct stat st {};
      if (::lstat((folder / file).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Error(kernel::NTE_FAIL, "Cannot open the NSS database " + folder.string() + ": its " + file +
                                          " is not a regular file.");
    }
    const std::string config = "sql:" + folder.string();
    PRUint32 flags = NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE;
    if (!writable) flags |= NSS_INIT_READONLY;
    context_.reset(NSS_InitContext(config.c_str(), "", "", SECMOD_DB, nullptr, flags));
    if (!context_) ThrowNss("Cannot open", folder);
    slot_.reset(PK11_GetInternalKeySlot());
    if (!slot_) ThrowNss("Cannot reach the key store", folder);
    // A new database gets the empty password, as `certutil -N --empty-password` gives it.
    if (writable && PK11_NeedUserInit(slot()) && PK11_InitPin(slot(), nullptr, "") != SECSuccess)
      ThrowNss("Cannot set up", folder);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  PK11SlotInfo* slot() const { return slot_.get(); }
  const fs::path& folder() const { return folder_; }

  CertPtr Find(const Certificate& certificate) const {
    std::vector<std::uint8_t> der = certificate.Der();
    SECItem item{siBuffer, der.data(), static_cast<unsigned int>(der.size())};
    return CertPtr(PK11_FindCertFromDERCertItem(slot(), &item, nullptr));
  }

  // The certificate as NSS's temporary copy, ready to be stored.
  CertPtr Decode(const Certificate& certificate) const {
    std::vector<std::uint8_t> der = certificate.Der();
    SECItem item{siBuffer, der.data(), static_cast<unsigned int>(der.size())};
    CertPtr cert(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) ThrowNss("Cannot read the certificate " + certificate.Sha1Thumbprint(), folder_);
    return cert;
  }

  // The nickname people give NSS's tools: NSS names a certificate of a token "token:nickname".
  std::string Nickname(const CERTCertificate* cert) const {
    if (!cert->nickname) return {};
    std::string nickname = cert->nickname;
    const std::string token = std::string(PK11_GetTokenName(slot())) + ":";
    if (nickname.rfind(token, 0) == 0) nickname.erase(0, token.size());
    return nickname;
  }

  // The nickname for a certificate new to the database. NSS keeps one nickname for all the
  // certificates of one subject, so where the database holds the subject already it is theirs;
  // else `wanted`, unless a certificate of another subject bears it. The subject's certificates
  // are found as raw bytes through NSS's index: finding certificates by nickname decodes every
  // one that bears it, and a subject made again at each creation has one more each time.
  std::string NicknameFor(const std::string& wanted, CERTCertificate* cert, const Certificate& certificate) const {
    CERTCertificateList* raw = nullptr;
    if (PK11_FindRawCertsWithSubject(slot(), &cert->derSubject, &raw) != SECSuccess)
      ThrowNss("Cannot look up the subject of the certificate " + certificate.Sha1Thumbprint(), folder_);
    const std::unique_ptr<CERTCertificateList, CertListDeleter> sameSubject(raw);
    for (int i = 0; sameSubject && i < sameSubject->len; ++i) {
      const CertPtr known(PK11_FindCertFromDERCertItem(slot(), &sameSubject->certs[i], nullptr));
      if (std::string nickname = known ? Nickname(known.get()) : std::string(); !nickname.empty()) return nickname;
    }
    CertPtr other(CERT_FindCertByNickname(CERT_GetDefaultCertDB(), wanted.c_str()));
    if (!other || SECITEM_ItemsAreEqual(&other->derSubject, &cert->derSubject)) return wanted;
    return wanted + " (" + certificate.Sha1Thumbprint().substr(0, 8) + ")";
  }

  void Store(CERTCertificate* cert, const std::string& nickname, const Certificate& certificate) const {
    if (PK11_ImportCert(slot(), cert, CK_INVALID_HANDLE, nickname.c_str(), PR_FALSE) != SECSuccess)
      ThrowNss("Cannot add the certificate " + certificate.Sha1Thumbprint(), folder_);
  }

 private:
  fs::path folder_;
  std::optional<DirectoryLock> writer_;  // let go after NSS has closed the database
  // Declared in the order they are set up, so they go in the reverse one, also when the
  // constructor fails part way: the slot, then NSS, then the writer's lock.
  std::unique_ptr<NSSInitContext, ContextCloser> context_;
  std::unique_ptr<PK11SlotInfo, SlotDeleter> slot_;
};

constexpr unsigned kAuthorityFlags = CERTDB_TRUSTED_CA | CERTDB_VALID_CA;

// NSS's trust in a certificate as a CA, for the three uses we look at: as its certificate
// object's flags say it, or as the raw trust object the whole database is read from.
struct CaTrust {
  bool email = false;
  bool codeSigning = false;
  bool server = false;
};

CaTrust CaTrustOf(const CERTCertTrust& trust) {
  return {(trust.emailFlags & CERTDB_TRUSTED_CA) != 0, (trust.objectSigningFlags & CERTDB_TRUSTED_CA) != 0,
          (trust.sslFlags & CERTDB_TRUSTED_CA) != 0};
}

CaTrust CaTrustOf(CK_TRUST email, CK_TRUST codeSigning, CK_TRUST server) {
  return {email == CKT_NSS_TRUSTED_DELEGATOR, codeSigning == CKT_NSS_TRUSTED_DELEGATOR,
          server == CKT_NSS_TRUSTED_DELEGATOR};
}

// An authority as the Root stores put one there (",C,C"): a CA for e-mail and object signing,
// and not for TLS servers. The one definition, whichever way the trust was read.
bool IsAuthority(const CaTrust& ca) { return ca.email && ca.codeSigning && !ca.server; }

bool IsAuthority(const CERTCertTrust& trust) { return IsAuthority(CaTrustOf(trust)); }

// RSA's modulus: NSS names a key by a digest of it, which links the key to its certificate.
std::vector<unsigned char> Modulus(EVP_PKEY* key) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) != 1)
    throw Error(kernel::NTE_BAD_KEY, "Only RSA keys can be added to the NSS database.");
  const BignumPtr n(raw);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(n.get())));
  BN_bn2bin(n.get(), bytes.data());
  return bytes;
}

struct ArenaDeleter {
  void operator()(PLArenaPool* a) const noexcept { PORT_FreeArena(a, PR_FALSE); }
};

struct GenericObjectsDeleter {
  void operator()(PK11GenericObject* o) const noexcept { PK11_DestroyGenericObjects(o); }
};

// The objects of one class in the slot, each with the raw values of the attributes asked for
// (empty where an object has none).
template <std::size_t N, typename F>
void ForEachObject(PK11SlotInfo* slot, CK_OBJECT_CLASS objectClass, const std::array<CK_ATTRIBUTE_TYPE, N>& types, F&& f) {
  const std::unique_ptr<PK11GenericObject, GenericObjectsDeleter> all(PK11_FindGenericObjects(slot, objectClass));
  for (PK11GenericObject* object = all.get(); object; object = PK11_GetNextGenericObject(object)) {
    // All of them in one request: each request is a query of the database.
    const std::unique_ptr<PLArenaPool, ArenaDeleter> arena(PORT_NewArena(DER_DEFAULT_CHUNKSIZE));
    if (!arena) throw std::bad_alloc();
    std::array<CK_ATTRIBUTE, N> wanted{};
    for (std::size_t i = 0; i < N; ++i) wanted[i].type = types[i];
    std::array<std::string, N> values;
    if (PK11_ReadRawAttributes(arena.get(), PK11_TypeGeneric, object, wanted.data(), N) == SECSuccess) {
      for (std::size_t i = 0; i < N; ++i)
        if (wanted[i].pValue && wanted[i].ulValueLen != CK_UNAVAILABLE_INFORMATION)
          values[i].assign(static_cast<const char*>(wanted[i].pValue), wanted[i].ulValueLen);
    } else {
      // An object without one of them: each on its own.
      for (std::size_t i = 0; i < N; ++i) {
        SECItem item{};
        if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, types[i], &item) != SECSuccess) continue;
        if (item.data) values[i].assign(reinterpret_cast<const char*>(item.data), item.len);
        SECITEM_FreeItem(&item, PR_FALSE);
      }
    }
    f(values);
  }
}

CK_TRUST TrustValue(const std::string& raw) {
  CK_TRUST value = 0;
  if (raw.size() == sizeof value) std::memcpy(&value, raw.data(), sizeof value);
  return value;
}

// What the reader finds once it has read the whole database: each certificate by the SHA-1 of
// its encoding, with its nickname, whether a private key has its key ID, and whether its trust
// makes it an authority (IsAuthority).
std::unordered_map<std::string, NssEntry> ReadWhole(PK11SlotInfo* slot) {
  std::unordered_set<std::string> keyIds;
  ForEachObject(slot, CKO_PRIVATE_KEY, std::array<CK_ATTRIBUTE_TYPE, 1>{CKA_ID},
                [&](const auto& values) { keyIds.insert(values[0]); });
  std::unordered_map<std::string, bool> authorities;
  ForEachObject(slot, CKO_NSS_TRUST,
                std::array<CK_ATTRIBUTE_TYPE, 4>{CKA_CERT_SHA1_HASH, CKA_TRUST_EMAIL_PROTECTION, CKA_TRUST_CODE_SIGNING,
                                                 CKA_TRUST_SERVER_AUTH},
                [&](const auto& values) {
                  const auto hash = reinterpret_cast<const unsigned char*>(values[0].data());
                  authorities[HexUpper(hash, values[0].size())] =
                      IsAuthority(CaTrustOf(TrustValue(values[1]), TrustValue(values[2]), TrustValue(values[3])));
                });
  std::unordered_map<std::string, NssEntry> entries;
  ForEachObject(slot, CKO_CERTIFICATE, std::array<CK_ATTRIBUTE_TYPE, 3>{CKA_VALUE, CKA_LABEL, CKA_ID},
                [&](const auto& values) {
                  unsigned char digest[SHA_DIGEST_LENGTH];
                  SHA1(reinterpret_cast<const unsigned char*>(values[0].data()), values[0].size(), digest);
                  const std::string thumbprint = HexUpper(digest, sizeof digest);
                  NssEntry& entry = entries[thumbprint];
                  entry.present = true;
                  entry.nickname = values[1];
                  entry.hasKey = !values[2].empty() && keyIds.count(values[2]) > 0;
                  const auto trust = authorities.find(thumbprint);
                  entry.authority = trust != authorities.end() && trust->second;
                });
  return entries;
}

NssEntry Found(const std::unordered_map<std::string, NssEntry>& whole, const std::string& sha1Thumbprint) {
  const auto found = whole.find(sha1Thumbprint);
  return found == whole.end() ? NssEntry{} : found->second;
}

}  // namespace

struct NssReader::Open {
  explicit Open(const fs::path& folder) : db(folder, false) {}
  Database db;
  std::size_t lookups = 0;
  std::optional<std::unordered_map<std::string, NssEntry>> whole;
};

NssReader::NssReader(const fs::path& folder, std::size_t expectedLookups) {
  if (!HasDatabase(folder)) return;
  open_ = std::make_unique<Open>(folder);
  if (expectedLookups > kLookupsBeforeReadingAll) open_->lookups = kLookupsBeforeReadingAll;
}

NssReader::~NssReader() = default;

const std::unordered_map<std::string, NssEntry>* NssReader::Whole() const {
  // NSS finds a certificate by its encoding only by reading every certificate it holds, so a
  // reader asked many times reads the whole database once instead.
  if (!open_->whole && ++open_->lookups > kLookupsBeforeReadingAll) open_->whole = ReadWhole(open_->db.slot());
  return open_->whole ? &*open_->whole : nullptr;
}

NssEntry NssReader::One(const Certificate& certificate) const {
  NssEntry entry;
  CertPtr cert = open_->db.Find(certificate);
  if (!cert) return entry;
  entry.present = true;
  entry.nickname = open_->db.Nickname(cert.get());
  CERTCertTrust trust{};
  entry.authority = CERT_GetCertTrust(cert.get(), &trust) == SECSuccess && IsAuthority(trust);
  entry.hasKey = PrivateKeyPtr(PK11_FindKeyByDERCert(open_->db.slot(), cert.get(), nullptr)) != nullptr;
  return entry;
}

NssEntry NssReader::Lookup(const Certificate& certificate) const {
  if (!open_) return {};
  if (const auto* whole = Whole()) return Found(*whole, certificate.Sha1Thumbprint());
  return One(certificate);
}

NssEntry NssReader::Lookup(const StoreEntry& entry) const {
  if (!open_) return {};
  if (const auto* whole = Whole()) return Found(*whole, entry.Sha1Thumbprint());
  const std::optional<Certificate> certificate = entry.Load();
  return certificate ? One(*certificate) : NssEntry{};
}

namespace {

bool AddAuthorityTo(const Database& db, const Certificate& certificate, const std::string& nickname) {
  const fs::path& folder = db.folder();
  CERTCertTrust wanted{};
  if (CERT_DecodeTrustString(&wanted, ",C,C") != SECSuccess) ThrowNss("Cannot make the trust flags", folder);
  CertPtr cert = db.Find(certificate);
  CERTCertTrust trust{};
  if (cert) {
    if (CERT_GetCertTrust(cert.get(), &trust) == SECSuccess && IsAuthority(trust)) return false;
    trust.emailFlags |= wanted.emailFlags;
    trust.objectSigningFlags |= wanted.objectSigningFlags;
  } else {
    cert = db.Decode(certificate);
    db.Store(cert.get(), db.NicknameFor(nickname, cert.get(), certificate), certificate);
    trust = wanted;
  }
  if (CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert.get(), &trust) != SECSuccess)
    ThrowNss("Cannot trust the certificate " + certificate.Sha1Thumbprint() + " as a CA", folder);
  return true;
}

bool AddIdentityTo(const Database& db, const Certificate& certificate, const std::string& nickname, EVP_PKEY* key,
                   std::string_view privateKeyInfo) {
  const fs::path& folder = db.folder();
  CertPtr cert = db.Find(certificate);
  if (cert && PrivateKeyPtr(PK11_FindKeyByDERCert(db.slot(), cert.get(), nullptr))) return false;
  if (!cert) cert = db.Decode(certificate);
  const std::string name = cert->isperm && cert->nickname ? std::string(cert->nickname)
                                                          : db.NicknameFor(nickname, cert.get(), certificate);

  if (!PrivateKeyPtr(PK11_FindKeyByAnyCert(cert.get(), nullptr))) {
    // The container's own PKCS#8 bytes where there are any: OpenSSL 3 would encode them again
    // only after gathering every encoder it has.
    unsigned char* der = nullptr;
    int size = -1;
    if (privateKeyInfo.empty()) {
      const Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
      size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der) : -1;
    } else {
      der = static_cast<unsigned char*>(OPENSSL_memdup(privateKeyInfo.data(), privateKeyInfo.size()));
      size = der ? static_cast<int>(privateKeyInfo.size()) : -1;
    }
    const OpenSslMemory<unsigned char> secret(der);
    if (size <= 0) ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the private key for the NSS database");
    std::vector<unsigned char> modulus = Modulus(key);
    SECItem pki{siBuffer, der, static_cast<unsigned int>(size)};
    SECItem nick{siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(name.data())),
                 static_cast<unsigned int>(name.size())};
    SECItem publicValue{siBuffer, modulus.data(), static_cast<unsigned int>(modulus.size())};
    SECKEYPrivateKey* imported = nullptr;
    const SECStatus status = PK11_ImportDERPrivateKeyInfoAndReturnKey(
        db.slot(), &pki, &nick, &publicValue, PR_TRUE, PR_TRUE, KU_ALL, &imported, nullptr);
    OPENSSL_cleanse(der, static_cast<std::size_t>(size));
    if (status != SECSuccess || !imported) ThrowNss("Cannot add the private key of " + certificate.Sha1Thumbprint(), folder);
    SECKEY_DestroyPrivateKey(imported);
  }
  if (!cert->isperm) db.Store(cert.get(), name, certificate);
  return true;
}

}  // namespace

bool NssAddAuthority(const fs::path& folder, const Certificate& certificate, const std::string& nickname) {
  return AddAuthorityTo(Database(folder, true), certificate, nickname);
}

bool NssAddIdentity(const fs::path& folder, const Certificate& certificate, const std::string& nickname,
                    EVP_PKEY* key, std::string_view privateKeyInfo) {
  return AddIdentityTo(Database(folder, true), certificate, nickname, key, privateKeyInfo);
}

struct NssWriter::Open {
  explicit Open(const fs::path& folder) : db(folder, true) {}
  Database db;
  std::optional<std::unordered_map<std::string, NssEntry>> before;  // the database as first read
};

bool NssWriter::HeldAlready(const Certificate& certificate, bool asAuthority) const {
  if (!open_->before) open_->before = ReadWhole(open_->db.slot());
  const NssEntry entry = Found(*open_->before, certificate.Sha1Thumbprint());
  return entry.present && (asAuthority ? entry.authority : entry.hasKey);
}

NssWriter::NssWriter(const fs::path& folder) : open_(std::make_unique<Open>(folder)) {}

NssWriter::~NssWriter() = default;

bool NssWriter::AddAuthority(const Certificate& certificate, const std::string& nickname) {
  return AddAuthorityTo(open_->db, certificate, nickname);
}

bool NssWriter::AddIdentity(const Certificate& certificate, const std::string& nickname, EVP_PKEY* key,
                            std::string_view privateKeyInfo) {
  return AddIdentityTo(open_->db, certificate, nickname, key, privateKeyInfo);
}

bool NssRemove(const fs::path& folder, const Certificate& certificate, bool keepAuthority, bool keepIdentity) {
  if (!HasDatabase(folder)) return false;
  Database db(folder, true);
  CertPtr cert = db.Find(certificate);
  if (!cert) return false;
  PrivateKeyPtr key(PK11_FindKeyByDERCert(db.slot(), cert.get(), nullptr));
  CERTCertTrust trust{};
  // What there is to keep or take back: the CA trust for e-mail that AddAuthority gives, also
  // where more trust was given since (then it is no authority by IsAuthority, but still ours).
  const bool authority = CERT_GetCertTrust(cert.get(), &trust) == SECSuccess && CaTrustOf(trust).email;
  bool changed = false;
  if (!((keepAuthority && authority) || (keepIdentity && key))) {
    if (SEC_DeletePermCertificate(cert.get()) != SECSuccess)
      ThrowNss("Cannot remove the certificate " + certificate.Sha1Thumbprint(), folder);
    changed = true;
  } else if (!keepAuthority && authority) {
    trust.emailFlags &= ~kAuthorityFlags;
    trust.objectSigningFlags &= ~kAuthorityFlags;
    if (CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert.get(), &trust) != SECSuccess)
      ThrowNss("Cannot take the CA trust from the certificate " + certificate.Sha1Thumbprint(), folder);
    changed = true;
  }
  if (keepIdentity) key.reset();
  // Not forced: a key that another certificate there still uses stays.
  if (key && PK11_DeleteTokenPrivateKey(key.release(), PR_FALSE) == SECSuccess) changed = true;
  return changed;
}

}  // namespace crypto::detail

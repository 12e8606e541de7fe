#pragma once
// Our stand-in for CryptoAPI over OpenSSL and the standard library: the face
// (platform/cryptoapi/CryptoApi.h) and, for the tool, pellivor-store and the features, the
// stores, key containers and certificates with their OpenSSL sides. No Qt here; the tool links
// this.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/CryptoApi.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/winerror.h"

namespace crypto {

namespace detail {
struct OpenFolder;
}

// ---- Locations ----

// Where stores and key containers live: PELLIVOR_STORE_ROOT/{user,machine,keys} when that is
// set; otherwise $XDG_DATA_HOME/pellivor/stores/user, /var/lib/pellivor/stores/machine and
// $XDG_DATA_HOME/pellivor/keys. Under sudo or pkexec "the current user" is the invoking user.
std::filesystem::path StoreLocationRoot(Location location);
std::filesystem::path KeyContainerRoot();


// ---- Keys ----
class KeyContainerLock;

// A key container of the current user: a directory 0700 with key files 0600.
class KeyContainer {
 public:
  // Raises Error NTE_BAD_KEYSET when no container of that name exists.
  static KeyContainer Open(std::u16string_view name);
  // Raises Error NTE_EXISTS when one exists already.
  static KeyContainer Create(std::u16string_view name);
  // A new container with a fresh, unique name.
  static KeyContainer CreateUnique();
  // The same, locked (in `lock`) from before it exists, so that no repair takes it for a
  // container that nothing links while its certificate is still being made.
  static KeyContainer CreateUnique(std::optional<KeyContainerLock>& lock);
  static bool Exists(std::u16string_view name);
  // Removes the container and its keys; false when there was none.
  static bool Delete(std::u16string_view name);
  static std::vector<std::u16string> List();

  const std::u16string& Name() const noexcept { return name_; }
  const std::filesystem::path& Directory() const noexcept { return directory_; }

  // Generates an RSA key pair of `bits` as the given key, replacing one there.
  void GenerateKey(KeySpec spec, int bits, bool exportable);
  // Stores an existing key pair (from a PVK file, say) as the given key.
  void ImportKey(KeySpec spec, EVP_PKEY* key, bool exportable);
  bool HasKey(KeySpec spec) const;
  bool IsExportable(KeySpec spec) const;
  // Raises Error NTE_NO_KEY when the container has no such key.
  EvpPkeyPtr PublicKey(KeySpec spec) const;
  // Signs the certificate with the key (X509_sign). Raises Error on failure.
  void SignCertificate(X509* certificate, const EVP_MD* digest, KeySpec spec) const;
  // The private key, only when it was made exportable; otherwise Error NTE_BAD_KEY_STATE.
  EvpPkeyPtr ExportPrivateKey(KeySpec spec) const;

  // What the container holds as the given key, measured against a certificate's public key
  // (its DER SubjectPublicKeyInfo). An RSA key is compared by its numbers as its file encodes
  // them, without a key object built; any other key is decoded in full and compared.
  struct KeyMatch {
    bool present = false;     // a readable key is there
    bool matches = false;     // and it is the private half of `publicKeyInfo`
    bool exportable = false;  // and it may leave the container
  };
  KeyMatch Match(KeySpec spec, std::span<const std::uint8_t> publicKeyInfo) const;

 private:
  KeyContainer(std::u16string name, std::filesystem::path directory);
  std::u16string name_;
  std::filesystem::path directory_;
};

// One process at a time fills or uses a key container through this lock: held from the
// moment a run decides what to do with the container until the certificate naming its key is
// installed, so two runs cannot each put their own key into one container, and a repair (which
// takes it before removing a container that nothing links) leaves a container still being
// filled. The lock file goes with the lock. Blocks until the lock is held. Raises Error when
// the key containers cannot be reached.
class KeyContainerLock {
 public:
  explicit KeyContainerLock(std::u16string_view name);
  // Does not wait: Held() says whether the lock was free and is now held. Raises Error as
  // above when the lock cannot be tried at all.
  struct NoWait {};
  KeyContainerLock(std::u16string_view name, NoWait);
  bool Held() const noexcept { return fd_.valid(); }
  ~KeyContainerLock();
  KeyContainerLock(const KeyContainerLock&) = delete;
  KeyContainerLock& operator=(const KeyContainerLock&) = delete;

 private:
  KeyContainerLock(std::u16string_view name, bool wait);
  std::string leaf_;
  kernel::UniqueFd root_;  // the folder of the key containers
  kernel::UniqueFd fd_;    // the lock file, held
};

// ---- Certificates ----
// The OpenSSL certificate behind a Certificate, shared read-only by every copy of it.
struct CertificateNative {
  static const X509* Of(const Certificate& certificate) noexcept {
    return static_cast<const X509*>(certificate.native_.get());
  }
  // Raises Error NTE_BAD_DATA when `x509` is null.
  static Certificate Make(X509Ptr x509, CertProperties properties);
};
inline const X509* X509Of(const Certificate& certificate) noexcept { return CertificateNative::Of(certificate); }
// An X509 object of the caller's own, for a caller that must change it or hand it over.
X509Ptr CopyX509(const Certificate& certificate);
// A certificate made of an OpenSSL one; raises Error NTE_BAD_DATA when `x509` is null.
inline Certificate CertificateFromX509(X509Ptr x509, CertProperties properties = {}) {
  return CertificateNative::Make(std::move(x509), std::move(properties));
}

// A certificate as a list shows it, decoded without its public key (which stays as its
// encoding): the names, the validity and the extensions. Cheap to copy; shares its parts.
class ListedCertificate {
 public:
  // Nullopt when the bytes are no DER certificate.
  static std::optional<ListedCertificate> FromDer(std::span<const std::uint8_t> der);
  // The same through OpenSSL's ASN.1 templates alone, which FromDer leaves any certificate to
  // that it does not read in place (and which tests hold it to).
  static std::optional<ListedCertificate> FromDerByTemplate(std::span<const std::uint8_t> der);

  X509_NAME* Subject() const;
  X509_NAME* Issuer() const;
  const ASN1_TIME* NotBefore() const;
  const ASN1_TIME* NotAfter() const;
  // The extension of that NID decoded, as X509V3_get_d2i gives it (the caller frees it), or null.
  void* Extension(int nid, int* critical) const;
  // The subject's public key as its DER SubjectPublicKeyInfo.
  std::span<const std::uint8_t> PublicKeyInfo() const;

  std::u16string SubjectDisplayName() const;
  std::u16string IssuerDisplayName() const;
  std::string SubjectOneLine() const;
  std::string IssuerOneLine() const;

 private:
  ListedCertificate() = default;
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

// One certificate of a store as the store's folder lists it: its thumbprint and properties at
// once, the certificate itself only when asked for.
class StoreEntry {
 public:
  const std::string& Sha1Thumbprint() const noexcept { return thumbprint_; }
  const CertProperties& Properties() const noexcept { return properties_; }
  // The certificate as a list shows it, read from its file now; nullopt when the file is gone,
  // damaged, or its bytes do not have the thumbprint that names it, with the reason in
  // `problem` when that is given ("is damaged: ...", "holds no PEM certificate", ...).
  std::optional<ListedCertificate> Read(std::string* problem = nullptr) const;
  // The whole certificate, for viewing, verifying or exporting it; nullopt as for Read.
  std::optional<Certificate> Load() const;

 private:
  friend class CertStore;
  std::shared_ptr<const detail::OpenFolder> folder_;
  std::string thumbprint_;
  CertProperties properties_;
};

// ---- Stores ----
// A system store: a directory of PEM files named by SHA-1 thumbprint, with properties beside
// them, kept as an OpenSSL hashed directory. Writes are atomic and serialised by a lock file.
class CertStore {
 public:
  // Opens the store, creating it when missing. Names match case-insensitively; any name maps
  // to one directory inside the location. Raises Error (ERROR_ACCESS_DENIED and the like).
  static std::unique_ptr<CertStore> OpenSystem(Location location, std::u16string_view name);
  // Opens the store to look at it, without creating it: a store that is not there lists no
  // certificates, and nothing of it is made on disk.
  static std::unique_ptr<CertStore> OpenSystemToRead(Location location, std::u16string_view name);

  Location location() const noexcept { return location_; }
  const std::u16string& Name() const noexcept { return name_; }
  const std::filesystem::path& Directory() const noexcept { return directory_; }

  // An entry of the store that could not be read as a certificate, and why.
  struct SkippedEntry {
    std::string file;    // its file name in the store's folder
    std::string reason;  // "is damaged: ...", "holds no PEM certificate", ...
  };
  // Every certificate in the store. Entries that are no certificate are passed over, and told
  // in `skipped` when it is given.
  std::vector<Certificate> Certificates(std::vector<SkippedEntry>* skipped = nullptr) const;
  // Whether the store has an entry of that thumbprint, readable or not.
  bool HasEntry(std::string_view sha1Thumbprint) const;
  // The properties kept for an entry, readable or not; empty when it has none.
  CertProperties EntryProperties(std::string_view sha1Thumbprint) const;
  // Every certificate file of the store, by thumbprint, with its properties; nothing of the
  // certificates is read yet (see StoreEntry). Files that cannot be entries by their name or
  // kind are told in `skipped` when it is given.
  std::vector<StoreEntry> Entries(std::vector<SkippedEntry>* skipped = nullptr) const;
  std::optional<Certificate> Find(std::string_view sha1Thumbprint) const;
  // Adds a DER certificate; one with the same thumbprint is replaced. Returns it as stored.
  // The copies that a registered StoreMirror keeps follow (StoreMirror.h); when they cannot,
  // the certificate is not added and Error says why.
  Certificate Add(std::span<const std::uint8_t> der, const CertProperties& properties = {});
  // Adds a DER certificate in place of the store's certificate `replacedThumbprint`, which
  // leaves: the system's trust takes both changes at one run of its tool, and the NSS database
  // both beside it. When anything fails, neither change is made (the replaced certificate is
  // back with its properties) and Error says why. Raises Error also when the store does not
  // hold `replacedThumbprint`, or it is the certificate added.
  Certificate Replace(std::span<const std::uint8_t> der, const CertProperties& properties,
                      std::string_view replacedThumbprint);
  void SetProperties(std::string_view sha1Thumbprint, const CertProperties& properties);
  // False when the store holds no such certificate. The copies of a registered StoreMirror
  // let go of it first.
  bool Remove(std::string_view sha1Thumbprint);

 private:
  friend class StoreMirror;
  CertStore(Location location, std::u16string name, std::filesystem::path directory);
  // The store's own files, without the copies elsewhere.
  Certificate AddEntry(const Certificate& certificate, const CertProperties& properties);
  bool RemoveEntry(std::string_view sha1Thumbprint);
  // A store opened to read that was not there: it lists nothing while its folder is missing.
  bool Missing() const;
  Location location_;
  std::u16string name_;
  std::filesystem::path directory_;
  bool mayBeMissing_ = false;
};

// A SHA-1 thumbprint as the stores name their entries (40 upper-case hexadecimal digits) from
// one given in either case; nullopt when `text` is no thumbprint.
std::optional<std::string> NormaliseThumbprint(std::string_view text);

// The names of the stores at a location.
std::vector<std::u16string> ListSystemStores(Location location);

// ---- Key matching: whether a certificate has its private key ----
// Judged by the key itself: the container that the certificate's properties link must hold
// the private key whose public half is the certificate's. A container re-keyed since holds no
// key of this certificate.
enum class KeyState {
  NotLinked,   // the properties link no key container
  Missing,     // the linked container, or that key in it, is not there (or cannot be read)
  Foreign,     // the linked container holds a key, but not this certificate's
  Present,     // the certificate's own key, which may not leave its container
  Exportable,  // the certificate's own key, which may be exported
};
KeyState PrivateKeyState(const Certificate& certificate);
// The same for a certificate known by its properties and public key, as a listing reads it.
KeyState PrivateKeyState(const CertProperties& properties, std::span<const std::uint8_t> publicKeyInfo);
// Present or Exportable.
bool HasPrivateKey(const Certificate& certificate);
// Exportable.
bool PrivateKeyExportable(const Certificate& certificate);

// Whether two key container names name the same container (they match case-insensitively).
bool SameKeyContainer(std::u16string_view a, std::u16string_view b);

// A certificate in a store that links a key container.
struct ContainerLink {
  Location location;
  std::u16string storeName;
  std::filesystem::path storeDirectory;
  std::string thumbprint;
  KeyProvInfo keyProvInfo;
};
// Every certificate in the stores of `location` whose properties link the container `name`,
// damaged entries included (their properties still claim the key). Stores that cannot be read
// are passed over.
std::vector<ContainerLink> CertificatesLinking(Location location, std::u16string_view name);
// Every link from a certificate of `location` to a key container. `complete`, when given, is
// false when a store could not be read.
std::vector<ContainerLink> ContainerLinks(Location location, bool* complete = nullptr);
// Whether a store of that name (matched as OpenSystem matches it) exists, without creating it.
bool SystemStoreExists(Location location, std::u16string_view name);

// A PKCS#12 file of the certificate with its private key, from the container its properties
// link. Raises Error NTE_BAD_KEY_STATE when the key is not exportable, NTE_BAD_KEYSET when no
// key is linked or the container is gone, NTE_BAD_KEY when the container holds another key.
std::vector<std::uint8_t> ExportPkcs12(const Certificate& certificate, const std::string& password);

// The mode of an exported file: a certificate is public; a file with a private key in it is
// its owner's alone, from its first moment.
inline constexpr unsigned PublicFileMode = 0644;
inline constexpr unsigned PrivateFileMode = 0600;

// Saves an exported certificate or PKCS#12 file as the stores save theirs: a private temporary
// file beside `path`, flushed, given `mode`, and renamed over `path`, so an older file is
// replaced whole or not at all. Raises Error.
void SaveExportedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      unsigned mode);

// ---- Entry points after CryptoAPI's, for the store browser (CryptoApi.h) ----
struct ProviderContext {
  KeyContainer container;
};

}  // namespace crypto

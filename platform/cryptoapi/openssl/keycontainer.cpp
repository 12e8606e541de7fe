// Key containers of the current user: one private folder (0700) for each container, one file
// (0600 from its creation) for each of its two keys.
#include <openssl/bio.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr Location kKeys = Location::CurrentUser;
constexpr std::size_t kMaxKeyFile = 1 << 20;
constexpr int kMinBits = 512;
constexpr int kMaxBits = 16384;

const char* KeyFileName(KeySpec spec) {
  return spec == KeySpec::Exchange ? "exchange.key" : "signature.key";
}

const char* SpecWords(KeySpec spec) {
  return spec == KeySpec::Exchange ? "exchange key" : "signature key";
}

std::string Quoted(std::u16string_view name) { return kernel::Quoted(kernel::ToUtf8(name)); }

struct StoredKey {
  bool exportable = false;
  EvpPkeyPtr key;
  SecretString privateKeyInfo;  // the PKCS#8 DER it was decoded from; empty for another form
};

// Whether the lines before the key say that it may leave the container.
bool ExportableIn(std::string_view text) {
  std::size_t begin = text.find("-----BEGIN");
  std::string_view head = text.substr(0, begin);
  return head.find("\nexportable=1\n") != std::string_view::npos || head.rfind("exportable=1\n", 0) == 0;
}

// The key file last decoded, known by its path and the file it was: a run that asks for the
// same key again (its public half, a signature, its export) decodes it once. A key file is only
// ever replaced whole, under a new inode, so a changed file is never taken for the one kept.
struct DecodedKeyFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  bool exportable = false;
  EvpPkeyPtr key;
  SecretString privateKeyInfo;
};

std::mutex lastKeyLock;
// Never destroyed: at exit OpenSSL may be cleaned up before static objects go.
DecodedKeyFile& lastKey = *new DecodedKeyFile;

bool SameFile(const DecodedKeyFile& kept, const std::string& path, const struct stat& st) {
  return kept.key && kept.path == path && kept.device == st.st_dev && kept.inode == st.st_ino &&
         kept.size == st.st_size && kept.modified.tv_sec == st.st_mtim.tv_sec &&
         kept.modified.tv_nsec == st.st_mtim.tv_nsec;
}

StoredKey Shared(const DecodedKeyFile& kept) {
  EVP_PKEY_up_ref(kept.key.get());
  return StoredKey{kept.exportable, EvpPkeyPtr(kept.key.get()), kept.privateKeyInfo};
}

// The private key of a key file's text: the PKCS#8 block it is written with, decoded by the one
// decoder for it (its DER kept in `privateKeyInfo`); any other PEM block through OpenSSL's
// search of all its decoders.
EvpPkeyPtr DecodeKeyText(const std::string& text, SecretString& privateKeyInfo) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return nullptr;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
  if (PEM_read_bio_ex(bio.get(), &name, &header, &data, &size, PEM_FLAG_SECURE) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  const bool pkcs8 = std::strcmp(name, PEM_STRING_PKCS8INF) == 0 && *header == '\0';
  EvpPkeyPtr key;
  if (pkcs8) key = PrivateKeyFromPkcs8({data, static_cast<std::size_t>(size)});
  if (key) privateKeyInfo.text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
  OPENSSL_secure_free(name);
  OPENSSL_secure_free(header);
  OPENSSL_secure_clear_free(data, static_cast<std::size_t>(size));
  if (pkcs8) return key;
  bio.reset(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

// The key file: a few "name=value" lines, then the key as unencrypted PKCS#8 PEM, which
// OpenSSL reads past the lines before it.
std::optional<StoredKey> ReadKey(const fs::path& directory, KeySpec spec) {
  const std::string path = (directory / KeyFileName(spec)).string();
  // Looked at before it is read: what is read is then at least as new as what was looked at.
  struct stat st {};
  const bool known = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (known) {
    std::lock_guard<std::mutex> hold(lastKeyLock);
    if (SameFile(lastKey, path, st)) return Shared(lastKey);
  }
  auto raw = kernel::ReadSmallFile(path, kMaxKeyFile).bytes;
  if (!raw) return std::nullopt;
  SecretString text{std::move(*raw)};
  StoredKey stored;
  stored.exportable = ExportableIn(text.text);
  stored.key = DecodeKeyText(text.text, stored.privateKeyInfo);
  if (!stored.key) return std::nullopt;
  if (known) {
    std::lock_guard<std::mutex> hold(lastKeyLock);
    EVP_PKEY_up_ref(stored.key.get());
    lastKey = DecodedKeyFile{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, stored.exportable,
                             EvpPkeyPtr(stored.key.get()), stored.privateKeyInfo};
  }
  return stored;
}

void WriteKey(const fs::path& directory, KeySpec spec, EVP_PKEY* key, bool exportable) {
  BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!bio) bio.reset(BIO_new(BIO_s_mem()));
  std::string head = "# PELLIVOR key container key\nexportable=" + std::string(exportable ? "1" : "0") +
                     "\nbits=" + std::to_string(EVP_PKEY_get_bits(key)) + "\n";
  if (!bio || BIO_write(bio.get(), head.data(), static_cast<int>(head.size())) <= 0 ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the private key");
  SecretString text{MemoryBioText(bio.get())};
  // 0600 from the moment the file exists (mkstemp), whatever the umask.
  WriteFileAtomic(directory, KeyFileName(spec), text.text, 0600, kKeys);
}

std::u16string RandomGuid() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) ThrowOpenSsl(kernel::NTE_FAIL, "Cannot make a random name");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string hex = HexUpper(bytes, sizeof bytes);
  std::string text = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                     hex.substr(16, 4) + "-" + hex.substr(20) + "}";
  return kernel::FromUtf8(text);
}

}  // namespace

std::optional<ContainerKey> detail::ReadContainerKey(std::u16string_view container, KeySpec spec) {
  const fs::path directory = KeyContainerRoot() / EncodeName(container);
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto stored = ReadKey(directory, spec);
  if (!stored) return std::nullopt;
  return ContainerKey{std::move(stored->key), stored->exportable, std::move(stored->privateKeyInfo)};
}

KeyContainer::KeyContainer(std::u16string name, fs::path directory)
    : name_(std::move(name)), directory_(std::move(directory)) {}

KeyContainer KeyContainer::Open(std::u16string_view name) {
  const fs::path directory = KeyContainerRoot() / EncodeName(name);
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT)
      throw Error(kernel::NTE_BAD_KEYSET, "There is no key container named " + Quoted(name) + ".");
    ThrowErrno(errno, "Cannot open the key container", directory, kKeys);
  }
  if (S_ISLNK(st.st_mode)) ThrowSymlink("Cannot open the key container", directory);
  if (!S_ISDIR(st.st_mode))
    throw Error(kernel::NTE_BAD_KEYSET, "There is no key container named " + Quoted(name) + ".");
  return KeyContainer(std::u16string(name), directory);
}

KeyContainer KeyContainer::Create(std::u16string_view name) {
  const fs::path root = KeyContainerRoot();
  EnsureDirectory(root, 0700, kKeys);
  const fs::path directory = root / EncodeName(name);
  const std::string original = kernel::ToUtf8(name);
  bool created = CreateDirectoryAtomic(directory, kKeys, [&](const fs::path& tmp) {
    WriteFileAtomic(tmp, kNameFile, original, 0600, kKeys);
  });
  if (!created)
    throw Error(kernel::NTE_EXISTS, "A key container named " + Quoted(name) + " exists already.");
  return KeyContainer(std::u16string(name), directory);
}

KeyContainer KeyContainer::CreateUnique() {
  std::optional<KeyContainerLock> lock;
  return CreateUnique(lock);
}

KeyContainer KeyContainer::CreateUnique(std::optional<KeyContainerLock>& lock) {
  for (int attempt = 0;; ++attempt) {
    const std::u16string name = RandomGuid();
    lock.emplace(name);
    try {
      return Create(name);
    } catch (const Error& e) {
      lock.reset();
      if (e.code() != kernel::NTE_EXISTS || attempt >= 8) throw;
    }
  }
}

bool KeyContainer::Exists(std::u16string_view name) {
  struct stat st {};
  const fs::path directory = KeyContainerRoot() / EncodeName(name);
  return ::lstat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool KeyContainer::Delete(std::u16string_view name) {
  const fs::path root = KeyContainerRoot();
  const fs::path directory = root / EncodeName(name);
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Out of sight in one step, then taken apart; claimed meanwhile, so that a repair leaves it
  // to us (kernel::ClaimStaged) and takes it only when we were killed on the way.
  kernel::UniqueFd claim(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (claim) kernel::ClaimStaged(claim.get());
  unsigned char random[8];
  RAND_bytes(random, sizeof random);
  const fs::path doomed = root / (".pellivor-del-" + HexUpper(random, sizeof random));
  if (::rename(directory.c_str(), doomed.c_str()) != 0) {
    if (errno == ENOENT) return false;
    ThrowErrno(errno, "Cannot delete the key container", directory, kKeys);
  }
  std::error_code ec;
  fs::remove_all(doomed, ec);
  if (ec) ThrowErrno(ec.value(), "Cannot delete the key container", directory, kKeys);
  return true;
}

KeyContainerLock::KeyContainerLock(std::u16string_view name) : KeyContainerLock(name, true) {}

KeyContainerLock::KeyContainerLock(std::u16string_view name, NoWait) : KeyContainerLock(name, false) {}

KeyContainerLock::KeyContainerLock(std::u16string_view name, bool wait)
    : leaf_(".lock-" + EncodeName(name)) {
  const fs::path root = KeyContainerRoot();
  EnsureDirectory(root, 0700, kKeys);
  // Beside the container rather than in it: the container may not exist yet, and may be
  // deleted while the lock is held. The leading dot keeps it out of the container list.
  const fs::path path = root / leaf_;
  auto fail = [&](int e) { ThrowErrno(e, "Cannot lock the key container " + Quoted(name) + " with", path, kKeys); };
  root_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root_) fail(errno);
  for (;;) {
    kernel::UniqueFd fd(
        ::openat(root_.get(), leaf_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!fd) fail(errno);
    int result;
    while ((result = ::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      if (!wait && errno == EWOULDBLOCK) return;
      fail(errno);
    }
    // Its holder removes the file as it lets go: a lock taken on a file that no longer has
    // the name is no lock at all, so take it again on the one that has.
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0) fail(errno);
    if (::fstatat(root_.get(), leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      fd_ = std::move(fd);
      return;
    }
  }
}

KeyContainerLock::~KeyContainerLock() {
  if (!fd_) return;
  // Removed while still held, so no lock file stays behind; a waiter on it sees it gone and
  // takes a new one. Closing the descriptor then releases the lock.
  try {
    ::unlinkat(root_.get(), leaf_.c_str(), 0);
  } catch (...) {
  }
}

std::vector<std::u16string> KeyContainer::List() {
  std::vector<std::u16string> names =
      ListNamedFolders(KeyContainerRoot(), "Cannot read the key containers in", kKeys);
  std::sort(names.begin(), names.end());
  return names;
}

void KeyContainer::GenerateKey(KeySpec spec, int bits, bool exportable) {
  if (bits < kMinBits || bits > kMaxBits)
    throw Error(kernel::NTE_BAD_FLAGS, "Cannot make an RSA key of " + std::to_string(bits) +
                                   " bits: the length must be between " + std::to_string(kMinBits) +
                                   " and " + std::to_string(kMaxBits) + " bits.");
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  if (!key) ThrowOpenSsl(kernel::NTE_FAIL, "Cannot generate an RSA key of " + std::to_string(bits) + " bits");
  WriteKey(directory_, spec, key.get(), exportable);
}

void KeyContainer::ImportKey(KeySpec spec, EVP_PKEY* key, bool exportable) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
    throw Error(kernel::NTE_BAD_KEY, "Only RSA key pairs can be kept in a key container.");
  WriteKey(directory_, spec, key, exportable);
}

bool KeyContainer::HasKey(KeySpec spec) const { return ReadKey(directory_, spec).has_value(); }

bool KeyContainer::IsExportable(KeySpec spec) const {
  auto stored = ReadKey(directory_, spec);
  return stored && stored->exportable;
}

EvpPkeyPtr KeyContainer::PublicKey(KeySpec spec) const {
  auto stored = ReadKey(directory_, spec);
  if (!stored)
    throw Error(kernel::NTE_NO_KEY, "The key container " + Quoted(name_) + " has no " + SpecWords(spec) + ".");
  // The public numbers taken over into a key of their own, without encoding them and decoding
  // them again (which would look for a decoder among all the providers').
  OSSL_PARAM* numbers = nullptr;
  if (EVP_PKEY_todata(stored->key.get(), EVP_PKEY_PUBLIC_KEY, &numbers) != 1)
    ThrowOpenSsl(kernel::NTE_FAIL, "Cannot read the public key");
  const OsslParamPtr ownedNumbers(numbers);
  EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, stored->key.get(), nullptr));
  EVP_PKEY* publicKey = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &publicKey, EVP_PKEY_PUBLIC_KEY, numbers) != 1)
    ThrowOpenSsl(kernel::NTE_FAIL, "Cannot read the public key");
  return EvpPkeyPtr(publicKey);
}

void KeyContainer::SignCertificate(X509* certificate, const EVP_MD* digest, KeySpec spec) const {
  auto stored = ReadKey(directory_, spec);
  if (!stored)
    throw Error(kernel::NTE_NO_KEY, "The key container " + Quoted(name_) + " has no " + SpecWords(spec) + ".");
  if (X509_sign(certificate, stored->key.get(), digest) <= 0)
    ThrowOpenSsl(kernel::NTE_FAIL, "Cannot sign the certificate with the " + std::string(SpecWords(spec)) +
                               " of " + Quoted(name_));
}

EvpPkeyPtr KeyContainer::ExportPrivateKey(KeySpec spec) const {
  auto stored = ReadKey(directory_, spec);
  if (!stored)
    throw Error(kernel::NTE_NO_KEY, "The key container " + Quoted(name_) + " has no " + SpecWords(spec) + ".");
  if (!stored->exportable)
    throw Error(kernel::NTE_BAD_KEY_STATE, "The " + std::string(SpecWords(spec)) + " of " + Quoted(name_) +
                                       " was not made exportable.");
  return std::move(stored->key);
}

KeyContainer::KeyMatch KeyContainer::Match(KeySpec spec,
                                           std::span<const std::uint8_t> publicKeyInfo) const {
  KeyMatch match;
  auto raw = kernel::ReadSmallFile(directory_ / KeyFileName(spec), kMaxKeyFile).bytes;
  if (!raw) return match;
  SecretString text{std::move(*raw)};
  // The key as the file encodes it: PKCS#8 below the PEM armour, matched on its numbers.
  std::optional<bool> matches;
  if (auto der = DecodePlainPem(text.text, "PRIVATE KEY")) {
    SecretString secret{std::move(*der)};
    matches = RsaKeyMatches({reinterpret_cast<const std::uint8_t*>(secret.text.data()), secret.text.size()},
                            publicKeyInfo);
  }
  if (matches) {
    match.present = true;
    match.matches = *matches;
    match.exportable = match.matches && ExportableIn(text.text);
    return match;
  }
  // Any other key the file may hold: decoded in full and compared as OpenSSL compares keys.
  auto stored = ReadKey(directory_, spec);
  if (!stored) return match;
  match.present = true;
  const unsigned char* p = publicKeyInfo.data();
  EvpPkeyPtr publicKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKeyInfo.size())));
  match.matches = publicKey && EVP_PKEY_eq(stored->key.get(), publicKey.get()) == 1;
  ERR_clear_error();
  match.exportable = match.matches && stored->exportable;
  return match;
}

}  // namespace crypto

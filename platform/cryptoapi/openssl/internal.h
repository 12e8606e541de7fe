#pragma once
// Pieces shared by the files of the crypto layer: where things live, how names become folder
// names, and how files are written so that no reader ever sees half of one.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/stagedfile.h"

namespace crypto::detail {

// ---- Who "the current user" is ----
// The process's own user: under sudo or pkexec the program has become the invoking user before
// anything here runs (see SeparatePrivileges in Elevation.h).
struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;  // the login name; empty where it was not looked up or there is none
  std::filesystem::path home;
};
UserIdentity CurrentUser();
// The password database's entry of `uid` (its primary group, login name and home); nullopt when
// it has none. Also for root, before it becomes a user (SeparatePrivileges).
std::optional<UserIdentity> PasswordEntry(uid_t uid);

// PELLIVOR_STORE_ROOT, when set: the one folder that everything of ours moves into; else empty.
std::filesystem::path StoreRootOverride();

// Where the records of installs under way are kept (see Pending.h): PELLIVOR_STORE_ROOT/pending,
// else the current user's data folder.
std::filesystem::path PendingInstallFolder();
// The records of the key files that the roots of creation runs were made with (Installed.h):
// PELLIVOR_STORE_ROOT/roots, else the current user's data folder's pellivor/roots.
std::filesystem::path RootRecordFolder();

// ---- Names ----
// The folder name that stands for a store or container name: case-folded, every byte outside
// [a-z0-9_-] of its UTF-8 written as %XX, the empty name as "%empty", and a long result cut
// and completed with "~" and the SHA-256 of the whole, so that it stays a single short name.
std::string EncodeName(std::u16string_view name);
// The simple lower-case form used to match names case-insensitively.
std::u16string FoldCase(std::u16string_view name);

// The file in a store or container folder that keeps the name as it was first given.
inline constexpr const char* kNameFile = ".name";
// The original name kept in `directory`, or a readable stand-in made from the folder's name.
std::u16string ReadOriginalName(const std::filesystem::path& directory);
// The original names of the store or container folders in `root` (links and folders still
// being made are passed over); none when `root` is not there yet. Raises Error naming `what`.
std::vector<std::u16string> ListNamedFolders(const std::filesystem::path& root,
                                             const std::string& what, Location location);
struct NamedFolder {
  std::u16string name;
  std::filesystem::path path;
};
// The same with each folder's path.
std::vector<NamedFolder> ListNamedFolderPaths(const std::filesystem::path& root,
                                              const std::string& what, Location location);

// The key container links that the properties files of a store folder keep, by thumbprint, for
// the entries whose certificate file is there (read or not).
std::vector<std::pair<std::string, KeyProvInfo>> KeyLinksIn(const std::filesystem::path& storeDirectory,
                                                            bool* complete = nullptr);

// ---- Ownership of C handles (OpenSSL's are in OpenSsl.h) ----
struct DirDeleter { void operator()(DIR* d) const noexcept { closedir(d); } };
using DirPtr = std::unique_ptr<DIR, DirDeleter>;

// ---- Keys ----
// Bytes of a secret (a key file's text, a key's encoding), wiped when they go or are written
// over.
struct SecretString {
  std::string text;

  SecretString() = default;
  explicit SecretString(std::string secret) : text(std::move(secret)) {}
  SecretString(const SecretString&) = default;
  SecretString& operator=(const SecretString& other) {
    if (this != &other) {
      Wipe();
      text = other.text;
    }
    return *this;
  }
  ~SecretString() { Wipe(); }

  void Wipe() noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
  }
};

// The private key a container holds for `spec`, whether or not it may be exported, for the
// platform's own copies of it (the NSS database); nullopt when there is none.
struct ContainerKey {
  EvpPkeyPtr key;
  bool exportable = false;
  // The key's PKCS#8 PrivateKeyInfo (DER) as its file holds it; empty when the file holds the
  // key in another form.
  SecretString privateKeyInfo;
};
std::optional<ContainerKey> ReadContainerKey(std::u16string_view container, KeySpec spec);

// ---- Errors ----
// How a person gets administrator rights another way, in words that fit the window and a command
// line alike.
inline constexpr const char* kStartAsRoot =
    "start the program as root, with sudo -E in front of its command (for example sudo -E pellivor)";
// An Error for a failed system call on `path`, with errno's code and words.
[[noreturn]] void ThrowErrno(int errnoValue, const std::string& what, const std::filesystem::path& path,
                             Location location);
// An Error "`what`: <OpenSslErrorText()>" for a failed OpenSSL call.
[[noreturn]] void ThrowOpenSsl(WinError code, const std::string& what);
// A store or container folder that is a symbolic link is never followed: under sudo it could
// lead root's writes anywhere.
[[noreturn]] void ThrowSymlink(const std::string& what, const std::filesystem::path& path);

// How long to wait for something outside our control (the distribution's trust tool, another
// holder of a lock): `fallback`, or in a test layout (PELLIVOR_STORE_ROOT set) the seconds the
// variable `variable` gives. The machine-store helper, which runs as root, clears its
// environment first, so no user's setting reaches it.
std::chrono::milliseconds WaitLimit(const char* variable, std::chrono::milliseconds fallback);
// "2", "0.5": a time in seconds as a message gives it.
std::string SecondsText(std::chrono::milliseconds time);

// ---- Folders and files ----
// What these make belongs to the process's user from its creation.
//
// Creates `directory` and the missing folders on the way to it, each with `mode` exactly
// (umask-proof: made as a private temporary folder, set, and renamed into place). Raises Error.
void EnsureDirectory(const std::filesystem::path& directory, mode_t mode, Location location);

// Writes `bytes` to `directory/name` with the kernel's staged writer: a temporary file in the
// same folder with `mode` from its creation, flushed to disk, then renamed over the target.
// With FolderSync::Later the folder is not flushed here: the caller flushes it once after a
// group of renames (SyncDirectory).
void WriteFileAtomic(const std::filesystem::path& directory, const std::string& name,
                     std::string_view bytes, mode_t mode, Location location,
                     kernel::StagedFile::FolderSync sync = kernel::StagedFile::FolderSync::Now);

// A store folder held open while its entries are read, so that each file is found by its name
// alone.
struct OpenFolder {
  std::filesystem::path path;
  kernel::UniqueFd fd;
};

// Makes a new folder `final` atomically from a temporary one prepared by `fill`; false when
// `final` exists already. The temporary folder is private (0700).
bool CreateDirectoryAtomic(const std::filesystem::path& final, Location location,
                           const std::function<void(const std::filesystem::path& tmp)>& fill);

void SyncDirectory(const std::filesystem::path& directory);

// An exclusive flock on a lock file, held for the object's life: the store's `.lock`, or the
// file `name` in `directory` (made with `mode`), with `failure` leading the message when it
// cannot be opened.
class DirectoryLock {
 public:
  DirectoryLock(const std::filesystem::path& directory, Location location);
  DirectoryLock(const std::filesystem::path& directory, Location location, const char* name, mode_t mode,
                const std::string& failure);
  // The same, waiting at most `limit` for another holder; then raises Error naming `holder`,
  // the thing that is held, and how long it was waited for.
  DirectoryLock(const std::filesystem::path& directory, Location location, const char* name, mode_t mode,
                const std::string& failure, std::chrono::milliseconds limit, const std::string& holder);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// Escaping of property values: backslash, line breaks and control characters as \\ \n \r \t \xHH.
std::string EscapeValue(std::string_view value);
std::optional<std::string> UnescapeValue(std::string_view value);

std::string HexUpper(const unsigned char* data, std::size_t size);

// ---- Names as lists show them ----
// The common name (the last, most specific one), else the first attribute.
std::u16string DisplayName(const X509_NAME* name);
// RFC 2253 order and escaping, UTF-8 kept as it is.
std::string OneLine(const X509_NAME* name);
// Appends a value's bytes as X509_NAME_print_ex writes them under OneLine's flags: RFC 2253's
// escapes (",+\"\\<>;" always, a blank first or last, '#' first, control characters as \XX),
// bytes above 127 kept as they are, or with `latin1` each taken as a character and written as
// UTF-8.
void AppendRfc2253Text(std::string_view bytes, bool latin1, std::string& out);

// The bytes of a PEM file's first block when it is a plain one of that label ("CERTIFICATE",
// "PRIVATE KEY"): its BEGIN line at the start of a line, base64 lines, its END line. Nullopt for
// anything else (another label first, headers, damage), which OpenSSL's reader is left to judge.
// The caller wipes the result when it holds a secret.
std::optional<std::string> DecodePlainPem(std::string_view text, std::string_view label);

// Whether a PKCS#8 PrivateKeyInfo holds the RSA private key of a SubjectPublicKeyInfo, by
// their numbers; nullopt when the private key is not one this can tell (no RSA key in PKCS#8).
std::optional<bool> RsaKeyMatches(std::span<const std::uint8_t> privateKeyInfo,
                                  std::span<const std::uint8_t> publicKeyInfo);

}  // namespace crypto::detail

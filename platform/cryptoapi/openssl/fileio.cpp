// Folders and files of the stores and key containers: created with their final mode from the
// first moment, written whole or not at all, and changed by one process at a time.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/leftovers.h"

namespace crypto::detail {

namespace fs = std::filesystem;

namespace {

// Makes folders and files under a temporary name and then moves them into place, so that readers
// do not meet a half-made one. EnsureDirectory uses CreateOneDirectory for each missing level,
// CreateDirectoryAtomic lets a caller's function fill the folder first, and files go through
// kernel::StagedFile. Losing a race to another process that makes the same folder is an ordinary
// outcome, not an error. The writers here take no DirectoryLock themselves; a caller that reads,
// changes and writes back has to hold one throughout. Failures reach the caller as Error.
std::vector<char> Template(const fs::path& directory, const char* prefix) {
  std::string pattern = (directory / prefix).string() + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return buffer;
}

// A new private temporary folder from the template, claimed by its writer until it has its
// final name (kernel::ClaimStaged). An invalid descriptor, with errno, when none can be made.
kernel::UniqueFd MakeClaimedFolder(std::vector<char>& buffer) {
  // mkdtemp overwrites the six X's in place, so each attempt has to start from the untouched
  // pattern.
  const std::vector<char> pattern = buffer;
  for (int attempt = 0; attempt < 8; ++attempt) {
    buffer = pattern;
    if (!::mkdtemp(buffer.data())) return kernel::UniqueFd();
    kernel::UniqueFd fd(::open(buffer.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Until it is claimed, a repair takes the new folder for one a killed writer left, and may
    // remove it before it could even be opened: make another, as when the claim comes too late.
    if (!fd && errno == ENOENT) continue;
    if (!fd) {
      const int e = errno;
      ::rmdir(buffer.data());
      errno = e;
      return fd;
    }
    if (kernel::ClaimStaged(fd.get())) return fd;
  }
  errno = EAGAIN;
  return kernel::UniqueFd();
}

// Renames a prepared folder into place unless something is there already.
bool RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without RENAME_NOREPLACE: link() cannot do folders, so fall back to a
    // plain rename, which only ever replaces an empty folder.
    struct stat st {};
    // On this path errno does not say that the target exists, which is why both callers look at
    // the destination themselves. lstat also counts a dangling link as something there.
    if (::lstat(to, &st) == 0) return false;
    if (::rename(from, to) == 0) return true;
    if (errno == EEXIST || errno == ENOTEMPTY) return false;
  }
  return false;
}

void CreateOneDirectory(const fs::path& directory, mode_t mode, Location location) {
  auto buffer = Template(directory.parent_path(), ".pellivor-new-");
  kernel::UniqueFd claim = MakeClaimedFolder(buffer);
  if (!claim) ThrowErrno(errno, "Cannot create the folder", directory, location);
  // mkdtemp made it 0700 whatever the umask; a public folder is opened up while still empty.
  if ((mode & 07777) != 0700 && ::chmod(buffer.data(), mode) != 0) {
    int e = errno;
    ::rmdir(buffer.data());
    ThrowErrno(e, "Cannot set the permissions of the folder", directory, location);
  }
  if (RenameNoReplace(buffer.data(), directory.c_str())) return;
  int e = errno;
  ::rmdir(buffer.data());
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;  // another process made it first
    ThrowErrno(ENOTDIR, "Cannot create the folder", directory, location);
  }
  ThrowErrno(e, "Cannot create the folder", directory, location);
}

}  // namespace

// Never returns: callers go on as if the failing case were gone, and CreateDirectoryAtomic ends on
// this call without a return value. Pass an errno saved before any cleanup, since cleanup may
// overwrite it.
void ThrowErrno(int errnoValue, const std::string& what, const fs::path& path, Location location) {
  std::string message = what + " " + path.string() + ": " +
                        kernel::ErrnoText(errnoValue) + ".";
  if (location == Location::LocalMachine && (errnoValue == EACCES || errnoValue == EPERM))
    message +=
        std::string(" Changing the local machine's certificate stores needs administrator rights (root): ") +
        kStartAsRoot + ".";
  throw Error(kernel::WinErrorFromErrno(errnoValue), message);
}

void ThrowSymlink(const std::string& what, const fs::path& path) {
  throw Error(kernel::ERROR_CANT_RESOLVE_FILENAME,
              what + " " + path.string() +
                  ": it is a symbolic link, which is not followed there. Remove the link.");
}

void ThrowOpenSsl(WinError code, const std::string& what) {
  throw Error(code, what + ": " + OpenSslErrorText());
}

// A folder already there keeps its permissions; the mode goes to each folder made here, parents
// included.
void EnsureDirectory(const fs::path& directory, mode_t mode, Location location) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    ThrowErrno(ENOTDIR, "Cannot use the folder", directory, location);
  }
  // Only ENOENT means missing. After EACCES, for one, nothing is known about the folder, so
  // nothing is created.
  if (errno != ENOENT) ThrowErrno(errno, "Cannot reach the folder", directory, location);
  // Find the missing folders, nearest the root first.
  std::vector<fs::path> missing;
  fs::path current = directory;
  // For /a/b/c with only /a present, the list becomes /a/b/c, /a/b, and the loop below creates
  // them in reverse, since a temporary folder needs an existing parent. A relative path ends at an
  // empty parent; the file system's root is its own parent.
  while (!current.empty()) {
    missing.push_back(current);
    fs::path parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    if (::stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) ThrowErrno(ENOTDIR, "Cannot use the folder", parent, location);
      break;
    }
    if (errno != ENOENT) ThrowErrno(errno, "Cannot reach the folder", parent, location);
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    CreateOneDirectory(*it, mode, location);
}

void SyncDirectory(const fs::path& directory) { kernel::SyncFolder(directory); }

void WriteFileAtomic(const fs::path& directory, const std::string& name, std::string_view bytes,
                     mode_t mode, Location location, kernel::StagedFile::FolderSync sync) {
  const fs::path target = directory / name;
  kernel::StageError error;
  kernel::StagedFile file = kernel::StagedFile::Stage(target, bytes, {mode}, error);
  if (!error) file.Commit(error, sync);
  if (error) ThrowErrno(error.code.value(), "Cannot write", target, location);
}

// True means this call made the folder, false that something already had the name and the filled
// copy was thrown away; other failures throw. The folder starts with mkdtemp's 0700, and no other
// mode is set here.
bool CreateDirectoryAtomic(const fs::path& final, Location location,
                           const std::function<void(const fs::path& tmp)>& fill) {
  auto buffer = Template(final.parent_path(), ".pellivor-new-");
  kernel::UniqueFd claim = MakeClaimedFolder(buffer);
  if (!claim) ThrowErrno(errno, "Cannot create the folder", final, location);
  fs::path tmp(buffer.data());
  auto discard = [&] {
    // The error_code overload keeps a failed cleanup from throwing and so hiding the first error.
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
  };
  try {
    fill(tmp);
  } catch (...) {
    discard();
    throw;
  }
  if (RenameNoReplace(buffer.data(), final.c_str())) {
    SyncDirectory(final.parent_path());
    return true;
  }
  int e = errno;
  discard();
  if (e == EEXIST || e == ENOTEMPTY || ::access(final.c_str(), F_OK) == 0) return false;
  ThrowErrno(e, "Cannot create the folder", final, location);
}

DirectoryLock::DirectoryLock(const fs::path& directory, Location location)
    : DirectoryLock(directory, location, ".lock", 0644, "Cannot change the certificate store at") {}

// Waits without limit. The folder must exist, because open creates the lock file alone; O_NOFOLLOW
// makes a symbolic link under that name fail.
DirectoryLock::DirectoryLock(const fs::path& directory, Location location, const char* name, mode_t mode,
                             const std::string& failure) {
  const fs::path path = directory / name;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) ThrowErrno(errno, failure, directory, location);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // The destructor does not run for a constructor that throws, so the descriptor is closed here,
    // with errno saved first.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    ThrowErrno(e, "Cannot lock", path, location);
  }
}

DirectoryLock::DirectoryLock(const fs::path& directory, Location location, const char* name, mode_t mode,
                             const std::string& failure, std::chrono::milliseconds limit, const std::string& holder) {
  const fs::path path = directory / name;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd_ < 0) ThrowErrno(errno, failure, directory, location);
  // LOCK_NB turns the wait into polling every 20 ms; with a limit of 0 the first refusal is final.
  // The steady clock keeps changes of the system time out of the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EWOULDBLOCK && std::chrono::steady_clock::now() < deadline) {
      ::usleep(20'000);
      continue;
    }
    ::close(fd_);
    fd_ = -1;
    if (e == EWOULDBLOCK)
      throw Error(kernel::ERROR_SHARING_VIOLATION,
                  holder + " is held by another program (its lock file " + path.string() + ") for more than " +
                      SecondsText(limit) + " seconds; let that program finish, or end it, and try again.");
    ThrowErrno(e, "Cannot lock", path, location);
  }
}

// Reads seconds from the variable, but only while StoreRootOverride is not empty: "0.25" becomes
// 250 ms. Text such as "5s", zero, negative numbers and values above 3600 give the fallback, and
// the form !(seconds > 0) catches NaN as well.
std::chrono::milliseconds WaitLimit(const char* variable, std::chrono::milliseconds fallback) {
  if (StoreRootOverride().empty()) return fallback;
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (*end != '\0' || !(seconds > 0) || seconds > 3600) return fallback;
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// The %g format drops trailing zeros: 1500 ms reads 1.5 and 2000 ms reads 2.
std::string SecondsText(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000);
  return text;
}

// The lock file stays on disk: if it were removed, a waiter could lock the deleted file while a
// newcomer locks a fresh one of the same name.
DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace crypto::detail

namespace crypto {

void SaveExportedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      unsigned mode) {
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // The location matters only for the error text: CurrentUser keeps ThrowErrno from adding its
  // advice about the local machine's stores.
  detail::WriteFileAtomic(directory, path.filename().string(),
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          static_cast<mode_t>(mode), Location::CurrentUser);
}

}  // namespace crypto

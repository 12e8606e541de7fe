// Folders and files of the stores and key containers: created with their final mode from the
// first moment, written whole or not at all, and changed by one process at a time.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/crypto/internal.h"
#include "platform/kernel/fd.h"

namespace crypto::detail {

namespace fs = std::filesystem;

namespace {

// mkdtemp and mkostemp replace the six X's in place, so they need a writable, NUL-terminated
// buffer; afterwards the same buffer holds the name that was made. Folder /a with prefix .tmp-
// gives /a/.tmp-XXXXXX.
std::vector<char> Template(const fs::path& directory, const char* prefix) {
  std::string pattern = (directory / prefix).string() + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  return buffer;
}

void ChownIfElevated(const char* path, const std::optional<UserIdentity>& chownTo,
                     Location location, const fs::path& shown) {
  if (!chownTo) return;
  if (::lchown(path, chownTo->uid, chownTo->gid) != 0)
    ThrowErrno(errno, "Cannot hand over to the invoking user", shown, location);
}

// Renames a prepared folder into place unless something is there already.
bool RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST || errno == ENOTEMPTY) return false;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without RENAME_NOREPLACE: link() cannot do folders, so fall back to a
    // plain rename, which only ever replaces an empty folder.
    struct stat st {};
    // errno still holds EINVAL or ENOSYS here, not EEXIST, so both callers look at the final path
    // as well before they treat false as an error.
    if (::lstat(to, &st) == 0) return false;
    if (::rename(from, to) == 0) return true;
    if (errno == EEXIST || errno == ENOTEMPTY) return false;
  }
  return false;
}

// Mode and owner are set under a temporary name, so the folder appears under its real name only
// when finished. The parent must exist already. Losing the race to another process counts as
// success if a folder is there.
void CreateOneDirectory(const fs::path& directory, mode_t mode,
                        const std::optional<UserIdentity>& chownTo, Location location) {
  auto buffer = Template(directory.parent_path(), ".pellivor-new-");
  if (!::mkdtemp(buffer.data())) ThrowErrno(errno, "Cannot create the folder", directory, location);
  // mkdtemp made it 0700 whatever the umask; a public folder is opened up while still empty.
  if ((mode & 07777) != 0700 && ::chmod(buffer.data(), mode) != 0) {
    int e = errno;
    ::rmdir(buffer.data());
    ThrowErrno(e, "Cannot set the permissions of the folder", directory, location);
  }
  try {
    ChownIfElevated(buffer.data(), chownTo, location, directory);
  } catch (...) {
    ::rmdir(buffer.data());
    throw;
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

// The error number is an argument so that callers can save it before cleaning up. EACCES for
// "Cannot write" and /a/b reads "Cannot write /a/b: Permission denied.", plus the root hint for
// the local machine.
void ThrowErrno(int errnoValue, const std::string& what, const fs::path& path, Location location) {
  std::string message = what + " " + path.string() + ": " +
                        std::error_code(errnoValue, std::generic_category()).message() + ".";
  if (location == Location::LocalMachine && (errnoValue == EACCES || errnoValue == EPERM))
    message +=
        " Changing the local machine's certificate stores needs administrator rights (root): "
        "start the program as root, for example with sudo -E pellivor.";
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

// A folder that exists already keeps its mode and owner. With /a present and /a/b/c wanted, the
// walk up collects /a/b/c and /a/b, and the reversed loop makes /a/b first, since each creation
// needs its parent.
void EnsureDirectory(const fs::path& directory, mode_t mode,
                     const std::optional<UserIdentity>& chownTo, Location location) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    ThrowErrno(ENOTDIR, "Cannot use the folder", directory, location);
  }
  if (errno != ENOENT) ThrowErrno(errno, "Cannot reach the folder", directory, location);
  // Find the missing folders, nearest the root first.
  std::vector<fs::path> missing;
  fs::path current = directory;
  while (!current.empty()) {
    missing.push_back(current);
    fs::path parent = current.parent_path();
    // The first test stops at the root, the second at the start of a relative path, whose first
    // folder is then made in the working directory.
    if (parent == current || parent.empty()) break;
    if (::stat(parent.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) ThrowErrno(ENOTDIR, "Cannot use the folder", parent, location);
      break;
    }
    if (errno != ENOENT) ThrowErrno(errno, "Cannot reach the folder", parent, location);
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    CreateOneDirectory(*it, mode, chownTo, location);
}

// Syncing the folder makes a finished rename last through a crash. Failure is not reported: by
// then the new entry is already in place.
void SyncDirectory(const fs::path& directory) {
  kernel::UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// The temporary file sits in the target's own folder because rename cannot cross file systems.
// Readers find either the old content or the complete new one, and an existing target, even a
// symbolic link, is replaced rather than written through.
void WriteFileAtomic(const fs::path& directory, const std::string& name, std::string_view bytes,
                     mode_t mode, const std::optional<UserIdentity>& chownTo, Location location) {
  const fs::path target = directory / name;
  auto buffer = Template(directory, ".tmp-");
  // mkostemp creates the file 0600 whatever the umask: a private file is never readable by
  // others, not even for a moment.
  kernel::UniqueFd fd(::mkostemp(buffer.data(), O_CLOEXEC));
  if (!fd) ThrowErrno(errno, "Cannot write", target, location);
  // The error number is passed by value because unlink may change errno. ThrowErrno throws, so no
  // code after a call to fail runs.
  auto fail = [&](int e, const char* what) {
    ::unlink(buffer.data());
    ThrowErrno(e, what, target, location);
  };
  // Public files (certificates) are opened up for every reader before they get their name.
  if ((mode & 07777) != 0600 && ::fchmod(fd.get(), mode) != 0) fail(errno, "Cannot set the permissions of");
  if (chownTo && ::fchown(fd.get(), chownTo->uid, chownTo->gid) != 0)
    fail(errno, "Cannot hand over to the invoking user");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (::fsync(fd.get()) != 0) fail(errno, "Cannot write");
  if (::close(fd.release()) != 0) fail(errno, "Cannot write");
  if (::rename(buffer.data(), target.c_str()) != 0) fail(errno, "Cannot write");
  SyncDirectory(directory);
}

// A missing file, a symbolic link as last component, anything but a regular file, a size above the
// limit and a read error all give no value; an empty file gives an empty string.
std::optional<std::string> ReadSmallFile(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK keeps a FIFO planted in a store from blocking the reader.
  kernel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::nullopt;
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

// The fill callback works in a 0700 temporary folder, so the final name never shows partial
// content. Ownership is handed over for the folder itself, before fill runs, not for entries that
// fill creates. False means that the name was taken and the filled folder discarded.
bool CreateDirectoryAtomic(const fs::path& final, const std::optional<UserIdentity>& chownTo,
                           Location location,
                           const std::function<void(const fs::path& tmp)>& fill) {
  auto buffer = Template(final.parent_path(), ".pellivor-new-");
  if (!::mkdtemp(buffer.data())) ThrowErrno(errno, "Cannot create the folder", final, location);
  fs::path tmp(buffer.data());
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(tmp, ignored);
  };
  try {
    ChownIfElevated(buffer.data(), chownTo, location, final);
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

// Waits until no one else holds the lock. flock belongs to the open file description, so threads
// of one process exclude each other too, and a thread locking the same folder twice would wait
// forever. The .lock file stays behind: deleting it would let two holders lock different files.
DirectoryLock::DirectoryLock(const fs::path& directory, const std::optional<UserIdentity>& chownTo,
                             Location location) {
  const fs::path path = directory / ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) ThrowErrno(errno, "Cannot change the certificate store at", directory, location);
  if (chownTo) (void)::fchown(fd_, chownTo->uid, chownTo->gid);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand, with
    // errno saved first because close may change it.
    int e = errno;
    ::close(fd_);
    fd_ = -1;
    ThrowErrno(e, "Cannot lock", path, location);
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace crypto::detail

namespace crypto {

// A bare name such as key.pfx has no parent path and is written to the working directory. An
// existing file of that name is replaced.
void SaveExportedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      unsigned mode) {
  const std::filesystem::path directory =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  detail::WriteFileAtomic(directory, path.filename().string(),
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          static_cast<mode_t>(mode), std::nullopt, Location::CurrentUser);
}

}  // namespace crypto

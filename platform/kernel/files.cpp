/*
 * Turns UTF-16 paths into UTF-8 for POSIX calls, and manages files that vanish when closed. Each
 * path passes through NativePath first, and a path it rejects never reaches the system.
 * CreateDeleteOnCloseFile hands descriptor and name to an object whose Close needs both: one to
 * identify the file, the other to unlink it.
 */
#include "platform/kernel/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/kernel/text.h"

namespace kernel {

std::string NativePath(std::u16string_view path, std::error_code& error) {
  error.clear();
  if (path.find(u'\0') != std::u16string_view::npos) {
    error.assign(EINVAL, std::generic_category());
    return {};
  }
  return ToUtf8(path);
}

bool FileExists(std::u16string_view path) {
  std::error_code error;
  std::string native = NativePath(path, error);
  struct stat info;
  return !error && ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DeleteFile(std::u16string_view path) {
  std::error_code error;
  std::string native = NativePath(path, error);
  return !error && ::unlink(native.c_str()) == 0;
}

std::u16string CurrentDirectory() {
  struct FreeDeleter {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  // glibc allocates a buffer of the size needed.
  std::unique_ptr<char, FreeDeleter> directory(::getcwd(nullptr, 0));
  if (!directory) return {};
  return FromUtf8(directory.get());
}

DeleteOnCloseFile::DeleteOnCloseFile(DeleteOnCloseFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {}

DeleteOnCloseFile& DeleteOnCloseFile::operator=(DeleteOnCloseFile&& other) noexcept {
  if (this != &other) {
    // Moving the descriptor alone would close the old file but leave its name behind.
    Close();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void DeleteOnCloseFile::Close() noexcept {
  // A moved-from or already closed object stops here, so repeated calls do nothing.
  if (!fd_.valid()) return;
  struct stat ours;
  struct stat named;
  // The comparison must come before the descriptor is closed: while it is open, the inode number
  // cannot be reused for another file. lstat looks at a link itself, so a link put at the name
  // does not match.
  if (::fstat(fd_.get(), &ours) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      ours.st_dev == named.st_dev && ours.st_ino == named.st_ino)
    ::unlink(path_.c_str());
  fd_.reset();
  path_.clear();
}

DeleteOnCloseFile CreateDeleteOnCloseFile(std::u16string_view path, std::error_code& error) {
  DeleteOnCloseFile file;
  std::string native = NativePath(path, error);
  if (error) return file;
  // O_EXCL refuses any existing name, a link (even a dangling one) included.
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is read at once, before another call can overwrite it.
    error.assign(errno, std::generic_category());
    return file;
  }
  file.fd_.reset(fd);
  file.path_ = std::move(native);
  return file;
}

}  // namespace kernel

#include "platform/kernel/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/kernel/posix/fd.h"
#include "platform/kernel/text.h"

namespace kernel {

std::filesystem::path NativePath(std::u16string_view path, std::error_code& error) {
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

bool DeleteFileIfSame(const std::filesystem::path& path, FileId id) {
  struct stat named;
  if (::lstat(path.c_str(), &named) != 0 || FileId{named.st_dev, named.st_ino} != id) return false;
  return ::unlink(path.c_str()) == 0;
}

bool DeleteFileIfSame(std::u16string_view path, FileId id) {
  std::error_code error;
  const std::filesystem::path native = NativePath(path, error);
  return !error && DeleteFileIfSame(native, id);
}

FileContent CompareFile(std::u16string_view path, std::span<const std::byte> bytes, FileId* id) {
  std::error_code error;
  const std::string native = NativePath(path, error);
  if (error) return FileContent::Other;
  struct stat named;
  if (::lstat(native.c_str(), &named) != 0) return errno == ENOENT ? FileContent::Missing : FileContent::Other;
  if (!S_ISREG(named.st_mode) || static_cast<std::uintmax_t>(named.st_size) != bytes.size())
    return FileContent::Other;
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return FileContent::Other;
  std::vector<std::byte> buffer(std::min<std::size_t>(bytes.size() + 1, 1 << 20));
  std::size_t done = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileContent::Other;
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (done + got > bytes.size() || std::memcmp(buffer.data(), bytes.data() + done, got) != 0)
      return FileContent::Other;
    done += got;
  }
  if (done != bytes.size()) return FileContent::Other;
  if (id) *id = {opened.st_dev, opened.st_ino};
  return FileContent::Same;
}

bool RenameFileNoReplace(std::u16string_view from, std::u16string_view to, std::error_code& error) {
  const std::string source = NativePath(from, error);
  if (error) return false;
  const std::string target = NativePath(to, error);
  if (error) return false;
  struct stat info;
  if (::lstat(source.c_str(), &info) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error.assign(EISDIR, std::generic_category());
    return false;
  }
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    error.assign(errno, std::generic_category());
    return false;
  }
  // A file system without RENAME_NOREPLACE: a new link fails as well when the name is taken.
  if (::link(source.c_str(), target.c_str()) != 0 || ::unlink(source.c_str()) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return true;
}

bool RenameFile(std::u16string_view from, std::u16string_view to, std::error_code& error) {
  const std::string source = NativePath(from, error);
  if (error) return false;
  const std::string target = NativePath(to, error);
  if (error) return false;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return true;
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
    : handle_(std::move(other.handle_)), path_(std::move(other.path_)) {}

DeleteOnCloseFile& DeleteOnCloseFile::operator=(DeleteOnCloseFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::move(other.handle_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void DeleteOnCloseFile::Close() noexcept {
  if (!handle_.valid()) return;
  struct stat ours;
  if (::fstat(handle_.get(), &ours) == 0) DeleteFileIfSame(path_, FileId{ours.st_dev, ours.st_ino});
  handle_.reset();
  path_.clear();
}

DeleteOnCloseFile CreateDeleteOnCloseFile(std::u16string_view path, std::error_code& error) {
  DeleteOnCloseFile file;
  std::string native = NativePath(path, error);
  if (error) return file;
  // O_EXCL refuses any existing name, a link (even a dangling one) included.
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error.assign(errno, std::generic_category());
    return file;
  }
  file.handle_.reset(fd);
  file.path_ = std::move(native);
  return file;
}

}  // namespace kernel

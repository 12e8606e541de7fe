#include "tools/makecert/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/crypto/Crypto.h"
#include "platform/kernel/fd.h"
#include "tools/makecert/text.h"

namespace makecert {
namespace {

std::string Reason(int err) { return std::strerror(err); }

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

// Run as root on behalf of a user (sudo, pkexec), the files written into that user's own folder
// are theirs, as their stores and keys are; a folder of anybody else's keeps root's files.
// Gives errno when the file cannot be handed over, else 0.
int HandToTheInvokingUser(int fd, const std::string& folder) {
  const auto user = crypto::ElevatedOnBehalfOf();
  struct stat st {};
  if (!user || ::stat(folder.c_str(), &st) != 0 || st.st_uid != user->uid) return 0;
  return ::fchown(fd, user->uid, user->gid) == 0 ? 0 : errno;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path, const std::string& what,
                                                       std::size_t limit) {
  // O_NONBLOCK so that a FIFO given as the file cannot hold the tool up.
  kernel::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError{"Cannot read " + what + " " + Quoted(path) + ": " + Reason(errno)};
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw FileError{"Cannot read " + what + " " + Quoted(path) + ": " + Reason(errno)};
  if (!S_ISREG(st.st_mode)) throw FileError{"Cannot read " + what + " " + Quoted(path) + ": it is not a regular file"};
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    throw FileError{"Cannot read " + what + " " + Quoted(path) + ": it is too large to be one"};
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError{"Cannot read " + what + " " + Quoted(path) + ": " + Reason(errno)};
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > limit) throw FileError{"Cannot read " + what + " " + Quoted(path) + ": it is too large to be one"};
  }
  return bytes;
}

StagedFile::StagedFile(std::string path, const std::vector<std::uint8_t>& bytes, Kind kind, std::string what)
    : path_(std::move(path)), what_(std::move(what)), kind_(kind) {
  const std::string failure = "Cannot write " + what_ + " " + Quoted(path_) + ": ";
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw FileError{failure + "it is a folder"};

  // A short temporary name, so that a long file name cannot make it too long.
  std::string pattern = FolderOf(path_) + "/.makecert-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp creates the file 0600; the umask can only take bits away, so hold it at 077.
  const mode_t oldMask = ::umask(077);
  kernel::UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  const int createErrno = errno;
  ::umask(oldMask);
  if (!file) throw FileError{failure + Reason(createErrno)};
  temp_ = name.data();

  auto fail = [&](int err) {
    ::unlink(temp_.c_str());
    temp_.clear();
    throw FileError{failure + Reason(err)};
  };
  // A certificate is public: give it the mode a new file gets.
  if (kind_ == Kind::Public && ::fchmod(file.get(), 0666 & ~oldMask) != 0) fail(errno);
  if (const int err = HandToTheInvokingUser(file.get(), FolderOf(path_))) fail(err);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) fail(errno);
  if (::close(file.release()) != 0) fail(errno);
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void StagedFile::Commit() {
  const std::string failure = "Cannot write " + what_ + " " + Quoted(path_) + ": ";
  if (kind_ == Kind::PrivateKey) {
    // Never replace a key file: one that appeared since the tool looked is someone's key.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS)
        throw FileError{failure + (errno == EEXIST ? std::string("a file of that name appeared meanwhile") : Reason(errno))};
      // A file system without RENAME_NOREPLACE: link fails as well when the name is taken.
      if (::link(temp_.c_str(), path_.c_str()) != 0)
        throw FileError{failure + (errno == EEXIST ? std::string("a file of that name appeared meanwhile") : Reason(errno))};
      ::unlink(temp_.c_str());
    }
  } else if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    throw FileError{failure + Reason(errno)};
  }
  temp_.clear();
  committed_ = true;
  // The rename itself reaches the disk only with its folder.
  kernel::UniqueFd folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
}

void StagedFile::Undo() noexcept {
  if (committed_) ::unlink(path_.c_str());
  committed_ = false;
}

}  // namespace makecert

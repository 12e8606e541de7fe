#include "platform/kernel/posix/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/kernel/posix/fd.h"

namespace kernel {

namespace fs = std::filesystem;

bool ClaimStaged(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return true;  // no locks here (an odd file system): nobody takes it away
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

StagedState RemoveUnclaimed(const fs::path& path, bool onlyTell, std::error_code& error) {
  error.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return StagedState::Gone;
    if (errno != ELOOP) {
      error = std::error_code(errno, std::generic_category());
      return StagedState::Gone;
    }
    // A link: nothing to lock, and nothing a writer keeps open.
    if (!onlyTell && ::unlink(path.c_str()) != 0 && errno != ENOENT)
      error = std::error_code(errno, std::generic_category());
    return StagedState::Unclaimed;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return StagedState::Claimed;
    error = std::error_code(errno, std::generic_category());
    return StagedState::Gone;
  }
  // Still the one opened: a writer that made a new temporary under the name keeps it.
  struct stat opened {}, named {};
  if (::fstat(fd.get(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
      opened.st_dev != named.st_dev)
    return StagedState::Gone;
  if (onlyTell) return StagedState::Unclaimed;
  // Removed while the lock is held: a writer that is just taking its claim sees it gone.
  if (S_ISDIR(opened.st_mode)) {
    fs::remove_all(path, error);
  } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = std::error_code(errno, std::generic_category());
  }
  return StagedState::Unclaimed;
}

bool IsToolStagedName(std::string_view name) {
  auto tail = [&](std::string_view prefix, std::size_t length, bool lowerOnly) {
    if (name.size() != prefix.size() + length || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size())) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (!lowerOnly && c >= 'A' && c <= 'Z');
      if (!ok) return false;
    }
    return true;
  };
  // The tool's own staging (mkstemp's six letters), and the kernel's staged writer.
  return tail(".makecert-", 6, false) || tail(".tmp-", 12, true);
}

std::vector<fs::path> RemoveUnclaimedToolFiles(const fs::path& folder, bool onlyTell) {
  std::vector<fs::path> removed;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return removed;
  std::vector<fs::path> candidates;
  while (dirent* entry = ::readdir(dir.get()))
    if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsToolStagedName(entry->d_name))
      candidates.push_back(folder / entry->d_name);
  for (const auto& path : candidates) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code error;
    if (RemoveUnclaimed(path, onlyTell, error) == StagedState::Unclaimed && !error) removed.push_back(path);
  }
  return removed;
}

}  // namespace kernel

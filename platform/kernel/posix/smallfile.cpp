#include "platform/kernel/posix/smallfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/kernel/posix/fd.h"

namespace kernel {

namespace fs = std::filesystem;

namespace {

std::error_code Errno(int value) { return {value, std::generic_category()}; }

}  // namespace

SmallFile ReadSmallFile(const fs::path& path, std::size_t limit, Links links) {
  return ReadSmallFileAt(AT_FDCWD, path.c_str(), limit, links);
}

SmallFile ReadSmallFileAt(int directory, const char* name, std::size_t limit, Links links) {
  auto failure = [](SmallFile::Failure why, int code) {
    SmallFile failed;
    failed.failure = why;
    if (code) failed.code = Errno(code);
    return failed;
  };
  // O_NONBLOCK keeps a FIFO given as the file from blocking the reader.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == Links::NotFollowed) flags |= O_NOFOLLOW;
  UniqueFd fd;
  do {
    fd.reset(::openat(directory, name, flags));
  } while (!fd && errno == EINTR);
  if (!fd) return failure(errno == ENOENT ? SmallFile::Failure::Missing : SmallFile::Failure::System, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(SmallFile::Failure::System, errno);
  if (!S_ISREG(st.st_mode)) return failure(SmallFile::Failure::NotRegular, 0);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return failure(SmallFile::Failure::TooLarge, 0);
  // One byte more than the size: a file that grew meanwhile is seen to be too large.
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t done = 0;
  while (true) {
    if (done == data.size()) {
      if (data.size() > limit) return failure(SmallFile::Failure::TooLarge, 0);
      data.resize(std::min<std::size_t>(data.size() * 2 + 1, limit + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(SmallFile::Failure::System, errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    // A regular file's read stops short of the room only at its end: when that end is where
    // its size said, asking once more would only read nothing.
    if (done < data.size() && done == static_cast<std::size_t>(st.st_size)) break;
  }
  if (done > limit) return failure(SmallFile::Failure::TooLarge, 0);
  data.resize(done);
  SmallFile result;
  result.bytes.emplace(std::move(data));
  return result;
}

}  // namespace kernel

#include "platform/kernel/pipe.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/kernel/posix/fd.h"

namespace kernel {
namespace {

// Moves a descriptor that landed on 0, 1 or 2 (because the process has them closed) above them,
// so that setting up a child's standard streams can never overwrite it.
bool KeepClearOfStandardStreams(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

}  // namespace

Pipe CreatePipe(std::error_code& error) {
  error.clear();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error.assign(errno, std::generic_category());
    return {};
  }
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  if (!KeepClearOfStandardStreams(pipe.readEnd) || !KeepClearOfStandardStreams(pipe.writeEnd)) {
    error.assign(errno, std::generic_category());
    return {};
  }
  return pipe;
}

ReadResult ReadPipe(int fd, std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return {static_cast<std::size_t>(n), {}};
    if (errno != EINTR) return {0, std::error_code(errno, std::generic_category())};
  }
}

bool WaitForInput(int fd, std::chrono::milliseconds timeout) {
  pollfd watched{fd, POLLIN, 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready > 0) return true;  // POLLIN, POLLHUP or POLLERR: the read tells which
  // A failed poll (other than a signal) is left for the read to report.
  return ready < 0 && errno != EINTR;
}

std::string ReadToEnd(int fd, std::error_code& error) {
  error.clear();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ReadResult r = ReadPipe(fd, buffer);
    if (r.error) {
      error = r.error;
      return bytes;
    }
    if (r.AtEnd()) return bytes;
    bytes.append(buffer, r.bytes);
  }
}

}  // namespace kernel

// own_peak PROGRAM [ARGUMENT...]: runs the program and reports its own peak memory, run time and
// processor time on descriptor 4, as three doubles (seconds from its start to its end, ru_maxrss
// in KiB, then the user and system time of all its threads in seconds).
//
// A program started straight from a large process (posix_spawn shares the parent's memory up to
// the exec) is charged the parent's high-water mark: the kernel keeps it across the exec. Started
// from this small process instead, a program's figure is its own (at least this process's few
// hundred KiB). The program gets the other descriptors as they are; descriptor 4 is closed for it.
// Exit status: the program's, or 128 + the signal that ended it; 127 when it cannot start.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kReport = 4;

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::fcntl(kReport, F_SETFD, FD_CLOEXEC) != 0) return 127;
  const double start = Now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 127;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
  }
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  const double figures[3] = {Now() - start, static_cast<double>(usage.ru_maxrss),
                             seconds(usage.ru_utime) + seconds(usage.ru_stime)};
  if (::write(kReport, figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

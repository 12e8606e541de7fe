#pragma once
// Starting programs on POSIX systems with everything they get, and what the system knows of a
// started one.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/posix/fd.h"
#include "platform/kernel/process.h"

namespace kernel {

struct Process::State {
  pid_t pid;
};

// The started program's process id; -1 for an empty Process.
inline pid_t ProcessId(const Process& process) noexcept {
  return process.valid() ? process.state()->pid : -1;
}

// Takes over waiting for the child `pid`, started by other means.
Process AdoptProcess(pid_t pid);

// The one way this process starts a program: what to run and everything it gets. It is never
// run through a shell, and it gets default signal dispositions, an empty signal mask, and of our
// descriptors only its standard streams and the one passed descriptor (below): every other is
// closed before it runs, whether it was opened with close-on-exec or not.
struct StartOptions {
  // The program, used exactly as given: no search along PATH, a relative path is relative to
  // the current directory. Ignored when `image` is set.
  std::string path;
  // A sealed program to run instead of a file.
  const ProgramImage* image = nullptr;
  // Its argument vector, argv[0] first, each passed as it is: no splitting.
  std::vector<std::string> arguments;
  // Its whole environment, "NAME=value" each; unset: this process's own.
  std::optional<std::vector<std::string>> environment;
  // Its current directory; empty: this process's.
  std::string workingDirectory;
  StandardStreams streams{0, 1, 2};
  // The descriptor it gets as kPassedFd: unset, the one PassToChildren chose (if any); -1, none.
  std::optional<int> passed;
  // True: it leads a process group of its own (its id is the program's), so that it can be
  // stopped with everything it starts (kill(-pid, ...)).
  bool ownProcessGroup = false;
};

// Starts the program. When it cannot be started (no such file, not a program, no permission to
// run it, no such working directory), the Process is empty and `error` says why.
Process Start(const StartOptions& options, std::error_code& error);

// Starts the program at `path` with `arguments` as its argument vector, argv[0] first.
Process StartProgram(const std::string& path, std::vector<std::string> arguments,
                     const StandardStreams& streams, std::error_code& error);

// The descriptor that every program this process starts gets besides its standard streams,
// always as its descriptor kPassedFd, unless its StartOptions say otherwise; -1 (the start)
// gives them none. It is meant for the one channel that a program hands on to the programs it
// starts on purpose (the machine-store broker).
inline constexpr int kPassedFd = 3;
void PassToChildren(int fd) noexcept;

}  // namespace kernel

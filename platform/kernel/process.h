#pragma once
// Starting a program and waiting for its end.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <sys/types.h>

#include "platform/kernel/fd.h"

namespace kernel {

// How a program ended: with an exit code, or killed by a signal.
struct ExitStatus {
  bool exited = false;  // true: `code` holds its exit code
  int code = 0;
  int signal = 0;       // the signal that ended it, when it did not exit
};

// A started program. Destroying one that was not waited for waits for its end, so that no
// finished program is left behind unreaped.
class Process {
 public:
  Process() noexcept = default;
  explicit Process(pid_t pid) noexcept : pid_(pid) {}
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }

  // Blocks until the program has ended; retried when a signal interrupts the wait.
  ExitStatus Wait();

 private:
  pid_t pid_ = -1;
};

// The descriptors a program gets as its standard input, output and error.
struct StandardStreams {
  int input;
  int output;
  int error;
};

// The one way this process starts a program: what to run and everything it gets. It is never
// run through a shell, and it gets default signal dispositions, an empty signal mask, and of our
// descriptors only its standard streams and the one passed descriptor (below): every other is
// closed before it runs, whether it was opened with close-on-exec or not.
class ProgramImage;
struct StartOptions {
  // The program, used exactly as given: no search along PATH, a relative path is relative to
  // the current directory. Ignored when `image` is set.
  std::string path;
  // A sealed program to run instead of a file (see ProgramImage below).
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

// Starts the program at `path` with its arguments split from `commandLine` by SplitCommandLine
// (its first word becomes argv[0]), with the process's environment and current directory.
// `environmentAdded` ("NAME=value" each) is set in the program's environment besides (or in
// place of) this process's own variables of those names.
Process CreateProcess(std::u16string_view path, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded = {});

// Starts the program at `path` with `arguments` as its argument vector, argv[0] first.
Process StartProgram(const std::string& path, std::vector<std::string> arguments,
                     const StandardStreams& streams, std::error_code& error);

// The descriptor that every program this process starts gets besides its standard streams,
// always as its descriptor kPassedFd, unless its StartOptions say otherwise; -1 (the start)
// gives them none. It is meant for the one channel that a program hands on to the programs it
// starts on purpose (the machine-store broker, see platform/crypto/Elevation.h).
inline constexpr int kPassedFd = 3;
void PassToChildren(int fd) noexcept;

// A program's bytes, sealed in memory: once made, nothing can change them, and no name in any
// folder leads to them, so a program started from it is exactly these bytes.
class ProgramImage {
 public:
  ProgramImage() noexcept = default;
  // Copies `bytes` into a sealed in-memory file named `name` (a name for people, as /proc shows
  // it). An invalid image and `error` set when that cannot be done.
  static ProgramImage Seal(std::span<const std::byte> bytes, const char* name, std::error_code& error);

  bool valid() const noexcept { return fd_.valid(); }
  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Starts the program held by `image` as CreateProcess above starts one by path. It cannot be a
// script (its interpreter could not read it).
Process CreateProcess(const ProgramImage& image, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded = {});

}  // namespace kernel

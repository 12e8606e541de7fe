#pragma once
// Starting a program and waiting for its end.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/kernel/handle.h"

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
  // What the system keeps of a started program; each platform defines it.
  struct State;

  Process() noexcept;
  explicit Process(std::unique_ptr<State> state) noexcept;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool valid() const noexcept { return state_ != nullptr; }
  const State* state() const noexcept { return state_.get(); }

  // Blocks until the program has ended; retried when a signal interrupts the wait.
  ExitStatus Wait();

 private:
  std::unique_ptr<State> state_;
};

// The handles a program gets as its standard input, output and error.
struct StandardStreams {
  Handle input;
  Handle output;
  Handle error;
};

// Starts the program at `path` with its arguments split from `commandLine` by SplitCommandLine
// (its first word becomes argv[0]), with the process's environment and current directory. It is
// never run through a shell, and of our handles it gets its standard streams and no other, but
// for the one channel a platform hands on to every program on purpose (see its own header).
// When it cannot be started (no such file, not a program, no permission to run it), the
// Process is empty and `error` says why.
// `environmentAdded` ("NAME=value" each) is set in the program's environment besides (or in
// place of) this process's own variables of those names.
Process CreateProcess(std::u16string_view path, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded = {});

// A program's bytes, sealed in memory: once made, nothing can change them, and no name in any
// folder leads to them, so a program started from it is exactly these bytes.
class ProgramImage {
 public:
  ProgramImage() noexcept = default;
  // Copies `bytes` into a sealed in-memory file named `name` (a name for people, as the system
  // shows it). An invalid image and `error` set when that cannot be done (on a system that
  // cannot run such a file, always).
  static ProgramImage Seal(std::span<const std::byte> bytes, const char* name, std::error_code& error);

  bool valid() const noexcept { return handle_.valid(); }
  Handle handle() const noexcept { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

// Starts the program held by `image` as CreateProcess above starts one by path. It cannot be a
// script (its interpreter could not read it).
Process CreateProcess(const ProgramImage& image, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded = {});

}  // namespace kernel

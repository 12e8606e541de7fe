#pragma once
// Anonymous pipes and reading from them.
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <system_error>

#include "platform/kernel/handle.h"

namespace kernel {

// Both ends are close-on-exec, so no program started later inherits them by accident; a program
// gets an end only when it is handed over as one of its standard streams. Neither end ever takes
// the place of standard input, output or error, even when those are closed.
struct Pipe {
  UniqueHandle readEnd;
  UniqueHandle writeEnd;
};

// An empty pipe (both ends invalid) and `error` set when none could be made.
Pipe CreatePipe(std::error_code& error);

// One read of at most buffer.size() bytes, retried when a signal interrupts it. `bytes` 0 with no
// error is the end of the pipe: every write end is closed and nothing is left to read.
struct ReadResult {
  std::size_t bytes = 0;
  std::error_code error;
  bool AtEnd() const noexcept { return bytes == 0 && !error; }
};
ReadResult ReadPipe(Handle readEnd, std::span<char> buffer);

// Waits at most `timeout` for `readEnd` to have something for ReadPipe: bytes, the end of the
// pipe, or a fault that the read will report. False when the time ran out first (or a signal
// came).
bool WaitForInput(Handle readEnd, std::chrono::milliseconds timeout);

// Everything that can still be read from `readEnd`, up to the end of the pipe; on a failed read,
// what was read before it, with `error` set.
std::string ReadToEnd(Handle readEnd, std::error_code& error);

}  // namespace kernel

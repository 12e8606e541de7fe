// The console tool runner: starts the tool with its standard output and error on one pipe,
// gathers everything it writes while it runs, and hands it back as one text.
#include "certjob/RunAndCapture.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <system_error>

#include "platform/kernel/bytebuffer.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Application.h"

namespace {

// One read asks for at most this much: a pipe's whole default capacity, so that one read takes
// all that is waiting and a large output costs few reads and few pumps.
constexpr std::size_t ReadSize = 65536;

// How long one wait for the tool's output lasts before the window gets its turn: short enough that
// it repaints and answers at once while the tool works, printing nothing until it ends.
constexpr std::chrono::milliseconds PumpInterval{20};

// A pipe that fails to read this many times in a row will not read again.
constexpr int MostFailedReads = 3;

const std::u16string PipeReadError = u"Pipe read error, could not execute file";

// Starts the tool with the standard streams given.
using ToolStart = std::function<kernel::Process(const kernel::StandardStreams&, std::error_code&)>;

void RunAndCapture(const ToolStart& start, const std::u16string& toolPath, std::u16string& output);

}  // namespace

void RunAndCapture(const std::u16string& toolPath, const std::u16string& commandLine,
                   std::u16string& output, const std::vector<std::u16string>& environmentAdded) {
  RunAndCapture(
      [&](const kernel::StandardStreams& streams, std::error_code& error) {
        return kernel::CreateProcess(toolPath, commandLine, streams, error, environmentAdded);
      },
      toolPath, output);
}

void RunAndCapture(const kernel::ProgramImage& tool, const std::u16string& toolPath,
                   const std::u16string& commandLine, std::u16string& output,
                   const std::vector<std::u16string>& environmentAdded) {
  RunAndCapture(
      [&](const kernel::StandardStreams& streams, std::error_code& error) {
        return kernel::CreateProcess(tool, commandLine, streams, error, environmentAdded);
      },
      toolPath, output);
}

namespace {

void RunAndCapture(const ToolStart& start, const std::u16string& toolPath, std::u16string& output) {
  // Everything here is this call's own: a run started from inside one of our pumps below gets
  // pipes, bytes and text of its own, and its tool inherits none of ours.
  std::error_code error;
  kernel::Pipe outputPipe = kernel::CreatePipe(error);
  kernel::Pipe inputPipe;
  if (!error) inputPipe = kernel::CreatePipe(error);
  if (error) {
    ShowErrorMessage(PipeReadError);
    output.clear();
    return;
  }

  // Nothing is ever written to the tool's standard input. Closing our end now means a tool that
  // reads it sees the end at once instead of waiting for input that never comes.
  inputPipe.writeEnd.reset();

  kernel::Process tool =
      start({inputPipe.readEnd.get(), outputPipe.writeEnd.get(), outputPipe.writeEnd.get()}, error);

  // The tool holds its own copies of its ends. Once it has ended no write end of the output pipe
  // is left open anywhere, so reading meets the end after its last byte.
  outputPipe.writeEnd.reset();
  inputPipe.readEnd.reset();

  if (!tool.valid()) {
    ShowMessage(u"Unable to run " + toolPath);
    Application->ProcessMessages();
    output.clear();
    return;
  }
  // Destroyed before `tool`, which waits for the tool as it goes: should anything leave this call
  // early, our read end is closed first, so a tool blocked writing into a full pipe can end.
  struct ReadEndClosedFirst {
    kernel::UniqueHandle& readEnd;
    ~ReadEndClosedFirst() { readEnd.reset(); }
  } closeReadEndFirst{outputPipe.readEnd};

  // Read while the tool runs: a tool that writes more than the pipe holds would otherwise block
  // in its write and never end. Between its writes the event loop runs, so the window stays alive.
  kernel::ByteBuffer gathered;
  int failedReads = 0;
  while (failedReads < MostFailedReads) {
    while (!kernel::WaitForInput(outputPipe.readEnd.get(), PumpInterval))
      Application->ProcessMessages();
    std::span<char> room = gathered.Room(ReadSize);
    kernel::ReadResult read;
    if (room.empty())
      read.error = std::make_error_code(std::errc::not_enough_memory);
    else
      read = kernel::ReadPipe(outputPipe.readEnd.get(), room.first(ReadSize));
    if (read.AtEnd()) break;
    if (read.error) {
      ShowErrorMessage(PipeReadError);
      ++failedReads;
    } else {
      gathered.Commit(read.bytes);
      failedReads = 0;
    }
    Application->ProcessMessages();
  }
  // When reading gave up, closing our end lets a tool still writing fail instead of blocking.
  outputPipe.readEnd.reset();

  // A tool killed by a signal has ended all the same; its exit code is not looked at.
  tool.Wait();
  Application->ProcessMessages();

  // All the bytes at once, so a character whose bytes came in two reads comes out whole.
  output = kernel::DecodeAnsi(std::move(gathered));
}

}  // namespace

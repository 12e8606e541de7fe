#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/pipe.h"
#include "platform/kernel/posix/process.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Converted during static initialisation, so it is meant for use inside tests, which run after
// that.
const std::u16string kStandIn = kernel::FromUtf8(PELLIVOR_STANDIN_TOOL);

// A program is started by its path, or from a sealed image of its bytes: both give it the same.
enum class Start { ByPath, FromImage };

// Holds no state; the parameter alone tells a test which way to start the program.
class KernelProcess : public ::testing::TestWithParam<Start> {};

// Both ways report through `error`, and a failed seal returns an empty Process before anything is
// started. The image is local to the call, so the child has to run on after the image object is
// gone.
kernel::Process StartStandIn(Start start, const std::u16string& commandLine,
                             const kernel::StandardStreams& streams, std::error_code& error) {
  if (start == Start::ByPath) return kernel::CreateProcess(kStandIn, commandLine, streams, error);
  // Read once for the whole test run; each call seals a new image from these bytes.
  static const std::vector<std::byte> bytes = testsupport::ReadFileAsBytes(PELLIVOR_STANDIN_TOOL);
  kernel::ProgramImage image = kernel::ProgramImage::Seal(bytes, "standin", error);
  if (error) return {};
  return kernel::CreateProcess(image, commandLine, streams, error);
}

struct StandInRun {
  std::string output;
  // `exited` tells which field counts: `code` after a normal end, `signal` after a kill.
  kernel::ExitStatus status;
};

// Starts the stand-in with `commandLine`, its output and error on one pipe, and reads it all.
StandInRun RunStandIn(const std::u16string& commandLine, Start start = Start::ByPath) {
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  // ASSERT macros return without a value and so cannot be used in this function; EXPECT records
  // the failure and goes on.
  EXPECT_FALSE(error);
  kernel::Pipe input = kernel::CreatePipe(error);
  EXPECT_FALSE(error);
  // With no writer left, a child that reads its standard input meets the end of file at once
  // instead of blocking.
  input.writeEnd.reset();
  kernel::Process process = StartStandIn(
      start, commandLine, {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()}, error);
  EXPECT_FALSE(error) << error.message();
  // The parent's copy of the write end must go before the read. While it is open the pipe has a
  // writer, and ReadToEnd would never see the end.
  output.writeEnd.reset();
  StandInRun run;
  run.output = kernel::ReadToEnd(output.readEnd.get(), error);
  EXPECT_FALSE(error);
  // Waiting comes after reading: a child that writes more than the pipe holds blocks until someone
  // reads, and a parent already waiting for it would hang.
  run.status = process.Wait();
  return run;
}

// Close-on-exec belongs to the descriptor, hence F_GETFD; F_GETFL would give the flags of the open
// file instead.
bool IsCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(KernelPipe, EndsAreCloseOnExecAndClearOfTheStandardStreams) {
  std::error_code error;
  kernel::Pipe pipe = kernel::CreatePipe(error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(IsCloseOnExec(pipe.readEnd.get()));
  EXPECT_TRUE(IsCloseOnExec(pipe.writeEnd.get()));

  // With standard input closed, the next descriptor the system hands out would be 0.
  int savedInput = ::dup(STDIN_FILENO);
  ::close(STDIN_FILENO);
  // Made while descriptor 0 is free, so a plain pipe call would put its read end there and collide
  // with a child's standard input.
  kernel::Pipe another = kernel::CreatePipe(error);
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  // Checked only after standard input is restored, since a failed ASSERT leaves the test at once
  // and would leave descriptor 0 closed for the tests that follow.
  ASSERT_FALSE(error);
  EXPECT_GT(another.readEnd.get(), STDERR_FILENO);
  EXPECT_GT(another.writeEnd.get(), STDERR_FILENO);
  EXPECT_TRUE(IsCloseOnExec(another.readEnd.get()));
}

TEST(KernelPipe, ReadToEndGathersEverythingUntilTheWriteEndCloses) {
  std::error_code error;
  kernel::Pipe pipe = kernel::CreatePipe(error);
  ASSERT_FALSE(error);
  // Five bytes fit in the pipe's buffer, so this write does not block although nobody is reading
  // yet. The CR LF has to come back unchanged.
  ASSERT_EQ(::write(pipe.writeEnd.get(), "abc\r\n", 5), 5);
  pipe.writeEnd.reset();
  EXPECT_EQ(kernel::ReadToEnd(pipe.readEnd.get(), error), "abc\r\n");
  EXPECT_FALSE(error);
}

TEST_P(KernelProcess, ArgumentsArriveSplitAsOnWindows) {
  // The leading blank makes the first word empty, hence "[]". In the last word two backslashes
  // stand before a quote: they become one backslash and the quote opens a group, which gives a\b
  // c.
  StandInRun run = RunStandIn(u" argv \"CN=ROVava Root Certificate\" a\\\\\"b c\"", GetParam());
  EXPECT_EQ(run.output, "[][argv][CN=ROVava Root Certificate][a\\b c]");
}

TEST_P(KernelProcess, ReportsHowTheProgramEnded) {
  StandInRun exited = RunStandIn(u" out:x exit:7", GetParam());
  EXPECT_EQ(exited.output, "x");
  EXPECT_TRUE(exited.status.exited);
  EXPECT_EQ(exited.status.code, 7);

  // The number in the command is the signal's, and 9 is SIGKILL, which a program cannot catch or
  // ignore.
  StandInRun killed = RunStandIn(u" out:y kill:9", GetParam());
  EXPECT_EQ(killed.output, "y");
  EXPECT_FALSE(killed.status.exited);
  EXPECT_EQ(killed.status.signal, SIGKILL);
}

TEST_P(KernelProcess, StandardInputAndOutputAreThePipesGiven) {
  StandInRun run = RunStandIn(u" stdin out:a err:b out:c", GetParam());
  // The error text "b" arrives between "a" and "c", so both output streams reach the same pipe in
  // the order written.
  EXPECT_EQ(run.output, "stdin:0abc");
}

TEST_P(KernelProcess, InheritsNoDescriptorButTheStandardThree) {
  // Descriptors opened without close-on-exec, as a library might leave them.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // F_DUPFD gives the lowest free descriptor from 100 up, without close-on-exec. With one stray
  // low and one high, closing just the first few numbers would not pass.
  int strayHigh = ::fcntl(stray, F_DUPFD, 100);
  ASSERT_GE(strayHigh, 100);
  StandInRun run = RunStandIn(u" fds", GetParam());
  ::close(stray);
  ::close(strayHigh);
  EXPECT_EQ(run.output, "0 1 2");
}

TEST_P(KernelProcess, StartsWithNoSignalBlockedOrIgnored) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldInt {};
  ::sigaction(SIGINT, &ignore, &oldInt);

  // One program for the blocked signal, one for the ignored one, both started meanwhile.
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  ASSERT_FALSE(error);
  const kernel::StandardStreams streams{output.writeEnd.get(), output.writeEnd.get(),
                                        output.writeEnd.get()};
  std::error_code termError;
  std::error_code intError;
  kernel::Process forTerm = StartStandIn(GetParam(), u" sleep:5000", streams, termError);
  kernel::Process forInt = StartStandIn(GetParam(), u" sleep:5000", streams, intError);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ASSERT_FALSE(termError);
  ASSERT_FALSE(intError);
  ::kill(kernel::ProcessId(forTerm), SIGTERM);
  ::kill(kernel::ProcessId(forInt), SIGINT);
  const kernel::ExitStatus terminated = forTerm.Wait();
  const kernel::ExitStatus interrupt = forInt.Wait();
  EXPECT_FALSE(terminated.exited);
  EXPECT_EQ(terminated.signal, SIGTERM);
  EXPECT_FALSE(interrupt.exited);
  EXPECT_EQ(interrupt.signal, SIGINT);
}

// The function supplies the last part of each test name, as in
// ByPathAndFromImage/KernelProcess.ReportsHowTheProgramEnded/ByPath. GoogleTest needs these
// suffixes to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ByPathAndFromImage, KernelProcess, ::testing::Values(Start::ByPath, Start::FromImage),
                         [](const auto& info) { return info.param == Start::ByPath ? "ByPath" : "FromImage"; });

// The bytes that ran are the image's, whatever happens to the file they came from.
TEST(KernelProcessImage, RunsTheSealedBytesAndRefusesWhatIsNoProgram) {
  std::error_code error;
  std::vector<std::byte> bytes = testsupport::ReadFileAsBytes(PELLIVOR_STANDIN_TOOL);
  kernel::ProgramImage image = kernel::ProgramImage::Seal(bytes, "standin", error);
  ASSERT_FALSE(error) << error.message();
  // The image cannot be written to, grown or shrunk any more.
  EXPECT_LT(::pwrite(image.handle(), "x", 1, 0), 0);
  EXPECT_NE(::ftruncate(image.handle(), 1), 0);
  EXPECT_EQ(RunStandIn(u" out:ok", Start::FromImage).output, "ok");

  const std::string text = "#!/bin/sh\necho script\n";
  const std::string garbage = "\x01\x02 not a program\n";
  for (const std::string* content : {&text, &garbage}) {
    kernel::ProgramImage notProgram =
        kernel::ProgramImage::Seal(std::as_bytes(std::span(content->data(), content->size())), "x", error);
    ASSERT_FALSE(error);
    kernel::Process process = kernel::CreateProcess(notProgram, u" x", {0, 1, 2}, error);
    EXPECT_FALSE(process.valid());
    EXPECT_TRUE(error) << *content;
  }
  kernel::Process none = kernel::CreateProcess(kernel::ProgramImage(), u" x", {0, 1, 2}, error);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

TEST(KernelProcessByPath, WhatIsNoProgramDoesNotStart) {
  testsupport::TempDir dir;
  std::ofstream(dir / "plain") << "just text\n";
  // Without an execute bit not even root may run a file, so this case holds for every user.
  fs::permissions(dir / "plain", fs::perms(0644));
  std::ofstream(dir / "garbage") << "\x01\x02 not a program\n";
  // The execute bits get this file past the permission check, so that its content is what fails.
  // It must not be handed to a shell instead, as execvp does with an unknown format.
  fs::permissions(dir / "garbage", fs::perms(0755));
  auto path = [&](const char* name) { return kernel::FromUtf8((dir / name).string()); };
  const std::pair<std::u16string, std::errc> table[] = {
      {path("missing"), std::errc::no_such_file_or_directory},
      {path("plain"), std::errc::permission_denied},
      {kernel::FromUtf8(dir.path().string()), std::errc::permission_denied},
      {path("garbage"), std::errc::executable_format_error},
      {u"", std::errc::no_such_file_or_directory},
      {kStandIn + std::u16string(1, u'\0') + u"x", std::errc::invalid_argument},
  };
  for (const auto& [program, expected] : table) {
    std::error_code error;
    kernel::Process process = kernel::CreateProcess(program, u" out:x", {0, 1, 2}, error);
    EXPECT_FALSE(process.valid());
    EXPECT_EQ(error, expected) << kernel::ToUtf8(program);
  }
}

}  // namespace

TEST(KernelStartProgram, ArgumentsArriveAsGivenWithoutSplitting) {
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  kernel::Pipe input = kernel::CreatePipe(error);
  input.writeEnd.reset();
  // The first element becomes argv[0]. Quotes, backslashes and the empty last argument have to
  // arrive untouched, whereas splitting would halve the two backslashes before the quote.
  kernel::Process process = kernel::StartProgram(
      PELLIVOR_STANDIN_TOOL, {"standin", "argv", "CN=a b", "\"quoted\"", "back\\\\\"slash", ""},
      {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()}, error);
  ASSERT_FALSE(error) << error.message();
  output.writeEnd.reset();
  EXPECT_EQ(kernel::ReadToEnd(output.readEnd.get(), error), "[standin][argv][CN=a b][\"quoted\"][back\\\\\"slash][]");
  EXPECT_TRUE(process.Wait().exited);

  kernel::Process none = kernel::StartProgram("/nonexistent/program", {"x"}, {0, 1, 2}, error);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

namespace {

// What the options give a program, by path and from an image alike: its own environment in
// place of ours, its working directory, a process group of its own, and a passed descriptor as
// kPassedFd with every other one closed.
TEST_P(KernelProcess, GetsTheEnvironmentFolderGroupAndDescriptorItIsGiven) {
  testsupport::TempDir folder;
  std::error_code error;
  static const std::vector<std::byte> bytes = testsupport::ReadFileAsBytes(PELLIVOR_STANDIN_TOOL);
  const kernel::ProgramImage image = kernel::ProgramImage::Seal(bytes, "standin", error);
  ASSERT_FALSE(error);
  int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec, as a library might leave it
  ::setenv("PELLIVOR_PROCESS_TEST", "ours", 1);
  struct Case {
    std::optional<std::vector<std::string>> environment;
    std::string directory;
    std::optional<int> passed;
    bool ownGroup;
    std::string expected;
  } cases[] = {
      {std::nullopt, "", -1, false, "[ours]-" + fs::current_path().string() + "our group0 1 2"},
      {std::vector<std::string>{"ONLY=this"}, folder.path().string(), -1, true,
       "-[this]" + folder.path().string() + "own group0 1 2"},
      {std::vector<std::string>{}, "", stray, false, "--" + fs::current_path().string() + "our group0 1 2 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    kernel::Pipe output = kernel::CreatePipe(error);
    kernel::StartOptions options;
    if (GetParam() == Start::FromImage) options.image = &image;
    else options.path = PELLIVOR_STANDIN_TOOL;
    options.arguments = {"standin", "env:PELLIVOR_PROCESS_TEST", "env:ONLY", "cwd", "group", "fds"};
    options.environment = c.environment;
    options.workingDirectory = c.directory;
    options.streams = {0, output.writeEnd.get(), output.writeEnd.get()};
    options.passed = c.passed;
    options.ownProcessGroup = c.ownGroup;
    kernel::Process process = kernel::Start(options, error);
    ASSERT_TRUE(process.valid()) << error.message();
    output.writeEnd.reset();
    EXPECT_EQ(kernel::ReadToEnd(output.readEnd.get(), error), c.expected);
    EXPECT_TRUE(process.Wait().exited);
  }
  ::unsetenv("PELLIVOR_PROCESS_TEST");
  ::close(stray);

  kernel::StartOptions missing;
  missing.path = PELLIVOR_STANDIN_TOOL;
  missing.arguments = {"standin"};
  missing.workingDirectory = (folder / "missing").string();
  if (GetParam() == Start::FromImage) missing.image = &image;
  EXPECT_FALSE(kernel::Start(missing, error).valid());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace

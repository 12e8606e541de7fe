#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"
#include "platform/kernel/text.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kStandIn = kernel::FromUtf8(PELLIVOR_STANDIN_TOOL);

struct StandInRun {
  std::string output;
  kernel::ExitStatus status;
};

// Starts the stand-in with `commandLine`, its output and error on one pipe, and reads it all.
StandInRun RunStandIn(const std::u16string& commandLine, const std::u16string& path = kStandIn) {
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  EXPECT_FALSE(error);
  kernel::Pipe input = kernel::CreatePipe(error);
  EXPECT_FALSE(error);
  input.writeEnd.reset();
  kernel::Process process = kernel::CreateProcess(
      path, commandLine, {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()}, error);
  EXPECT_FALSE(error) << error.message();
  output.writeEnd.reset();
  StandInRun run;
  run.output = kernel::ReadToEnd(output.readEnd.get(), error);
  EXPECT_FALSE(error);
  run.status = process.Wait();
  return run;
}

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
  kernel::Pipe another = kernel::CreatePipe(error);
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ASSERT_FALSE(error);
  EXPECT_GT(another.readEnd.get(), STDERR_FILENO);
  EXPECT_GT(another.writeEnd.get(), STDERR_FILENO);
  EXPECT_TRUE(IsCloseOnExec(another.readEnd.get()));
}

TEST(KernelPipe, ReadToEndGathersEverythingUntilTheWriteEndCloses) {
  std::error_code error;
  kernel::Pipe pipe = kernel::CreatePipe(error);
  ASSERT_FALSE(error);
  ASSERT_EQ(::write(pipe.writeEnd.get(), "abc\r\n", 5), 5);
  pipe.writeEnd.reset();
  EXPECT_EQ(kernel::ReadToEnd(pipe.readEnd.get(), error), "abc\r\n");
  EXPECT_FALSE(error);
}

TEST(KernelProcess, ArgumentsArriveSplitAsOnWindows) {
  StandInRun run = RunStandIn(u" argv \"CN=ROVava Root Certificate\" a\\\\\"b c\"");
  EXPECT_EQ(run.output, "[][argv][CN=ROVava Root Certificate][a\\b c]");
}

TEST(KernelProcess, ReportsHowTheProgramEnded) {
  StandInRun exited = RunStandIn(u" out:x exit:7");
  EXPECT_EQ(exited.output, "x");
  EXPECT_TRUE(exited.status.exited);
  EXPECT_EQ(exited.status.code, 7);

  StandInRun killed = RunStandIn(u" out:y kill:9");
  EXPECT_EQ(killed.output, "y");
  EXPECT_FALSE(killed.status.exited);
  EXPECT_EQ(killed.status.signal, SIGKILL);
}

TEST(KernelProcess, StandardInputAndOutputAreThePipesGiven) {
  StandInRun run = RunStandIn(u" stdin out:a err:b out:c");
  EXPECT_EQ(run.output, "stdin:0abc");
}

TEST(KernelProcess, InheritsNoDescriptorButTheStandardThree) {
  // Descriptors opened without close-on-exec, as a library might leave them.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  int strayHigh = ::fcntl(stray, F_DUPFD, 100);
  ASSERT_GE(strayHigh, 100);
  StandInRun run = RunStandIn(u" fds");
  ::close(stray);
  ::close(strayHigh);
  EXPECT_EQ(run.output, "0 1 2");
}

TEST(KernelProcess, StartsWithNoSignalBlockedOrIgnored) {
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
  kernel::Process forTerm = kernel::CreateProcess(kStandIn, u" sleep:5000", streams, termError);
  kernel::Process forInt = kernel::CreateProcess(kStandIn, u" sleep:5000", streams, intError);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ASSERT_FALSE(termError);
  ASSERT_FALSE(intError);
  ::kill(forTerm.pid(), SIGTERM);
  ::kill(forInt.pid(), SIGINT);
  const kernel::ExitStatus terminated = forTerm.Wait();
  const kernel::ExitStatus interrupt = forInt.Wait();
  EXPECT_FALSE(terminated.exited);
  EXPECT_EQ(terminated.signal, SIGTERM);
  EXPECT_FALSE(interrupt.exited);
  EXPECT_EQ(interrupt.signal, SIGINT);
}

TEST(KernelProcess, WhatIsNoProgramDoesNotStart) {
  testsupport::TempDir dir;
  std::ofstream(dir / "plain") << "just text\n";
  fs::permissions(dir / "plain", fs::perms(0644));
  std::ofstream(dir / "garbage") << "\x01\x02 not a program\n";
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

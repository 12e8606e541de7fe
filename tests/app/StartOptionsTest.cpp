// pellivor --help and --version: answered on standard output, without a window. The program runs
// on a display platform that does not exist, so any attempt to open the window fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"
#include "platform/kernel/text.h"

namespace {

struct ProgramRun {
  kernel::ExitStatus status;
  std::string output;
};

ProgramRun RunProgram(const std::u16string& commandLine) {
  std::error_code error;
  kernel::Pipe output = kernel::CreatePipe(error);
  EXPECT_FALSE(error) << error.message();
  kernel::Pipe input = kernel::CreatePipe(error);
  input.writeEnd.reset();
  kernel::Process program =
      kernel::CreateProcess(kernel::FromUtf8(PELLIVOR_PROGRAM), commandLine,
                            {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()}, error);
  EXPECT_TRUE(program.valid()) << error.message();
  output.writeEnd.reset();
  ProgramRun run;
  run.output = kernel::ReadToEnd(output.readEnd.get(), error);
  run.status = program.Wait();
  return run;
}

TEST(StartOptions, HelpAndVersionAnswerWithoutAWindow) {
  setenv("QT_QPA_PLATFORM", "no-such-display", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    std::u16string commandLine;
    std::string begins;
    std::string holds;
  };
  for (const Case& c : {Case{u"pellivor --help", "Usage: pellivor [-h | --help | --version]\n",
                             "sudo -E pellivor"},
                        Case{u"pellivor --version", "pellivor " PELLIVOR_VERSION "\n", ""}}) {
    SCOPED_TRACE(kernel::ToUtf8(c.commandLine));
    const ProgramRun run = RunProgram(c.commandLine);
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, c.begins.size()), c.begins);
    EXPECT_NE(run.output.find(c.holds), std::string::npos);
  }
  // Without arguments it starts the window, which cannot open here.
  const ProgramRun window = RunProgram(u"pellivor");
  EXPECT_FALSE(window.status.exited && window.status.code == 0) << window.output;
}

}  // namespace

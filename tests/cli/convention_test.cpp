// pellivor, pellivor-makecert and pellivor-store follow one convention: --help and --version
// answer on standard output with status 0; a command line a program cannot take is told on
// standard error alone, with status 2; "--" ends the options. The window's program runs on a
// display platform that does not exist, so any attempt to open the window fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

struct Streams {
  int status = -1;
  std::string out, err;
};

Streams RunIt(const std::vector<std::string>& argv) {
  testsupport::TempDir folder;
  const auto out = folder / "out";
  const testsupport::ProgramRun run = testsupport::RunProgramOnFiles(argv, "/dev/null", out);
  return {run.exitCode, testsupport::ReadFile(out), run.output};
}

struct Program {
  const char* path;
  const char* name;
  const char* usage;  // how its usage begins
};

const Program kPrograms[] = {
    {PELLIVOR_PROGRAM, "pellivor", "Usage: pellivor "},
    {MAKECERT_TOOL, "pellivor-makecert", "Usage: pellivor-makecert "},
    {PELLIVOR_STORE_TOOL, "pellivor-store", "Usage: pellivor-store "},
};

class Convention : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "no-such-display", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  testsupport::ScopedStoreRoot stores_;
};

TEST_F(Convention, HelpAndVersionAnswerOnStandardOutput) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const Streams help = RunIt({p.path, "--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind(p.usage, 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const Streams version = RunIt({p.path, "--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string(p.name) + " " PELLIVOR_VERSION "\n");
  }
  // -h is help where it is no option of its own; the tool's -h is its tree height.
  EXPECT_EQ(RunIt({PELLIVOR_PROGRAM, "-h"}).out.rfind("Usage: pellivor ", 0), 0u);
  EXPECT_EQ(RunIt({PELLIVOR_STORE_TOOL, "-h"}).out.rfind("Usage: pellivor-store ", 0), 0u);
  const Streams height = RunIt({MAKECERT_TOOL, "-h"});
  EXPECT_EQ(height.status, 2);
  EXPECT_NE(height.err.find("Option -h needs a value (number)"), std::string::npos) << height.err;
}

TEST_F(Convention, WrongUsageIsToldOnStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> wrong = {
      {PELLIVOR_PROGRAM, "--frob"},
      {PELLIVOR_PROGRAM, "-platform"},
      {PELLIVOR_PROGRAM, "file.txt"},
      {MAKECERT_TOOL, "--frob"},
      {MAKECERT_TOOL},
      {MAKECERT_TOOL, "-r", "-len", "12"},
      {PELLIVOR_STORE_TOOL, "--frob"},
      {PELLIVOR_STORE_TOOL},
      {PELLIVOR_STORE_TOOL, "list"},
  };
  for (const auto& argv : wrong) {
    SCOPED_TRACE(testing::PrintToString(argv));
    const Streams run = RunIt(argv);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(Convention, DoubleDashEndsTheOptions) {
  testsupport::TempDir work;
  // The tool's output file may begin with a dash after "--".
  const Streams made = RunIt({MAKECERT_TOOL, "-r", "-n", "CN=Dash", "--", (work / "-dash.cer").string()});
  EXPECT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_TRUE(std::filesystem::exists(work / "-dash.cer"));
  // A store named like an option is a store name after "--".
  const Streams listed = RunIt({PELLIVOR_STORE_TOOL, "list", "--", "--help"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_NE(listed.err.find("no store named \"--help\""), std::string::npos) << listed.err;
  // The window takes no words, not even after "--"; "--" alone opens it, which fails here.
  EXPECT_EQ(RunIt({PELLIVOR_PROGRAM, "--", "--help"}).status, 2);
  const Streams window = RunIt({PELLIVOR_PROGRAM, "--"});
  EXPECT_NE(window.status, 0);
  EXPECT_NE(window.status, 2);
}

}  // namespace

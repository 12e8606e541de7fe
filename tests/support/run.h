#pragma once
// Programs started by tests the way the program starts its tool, and code run in a child.
#include <sys/types.h>

#include "platform/kernel/posix/process.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;   // 128 + the signal when the program was killed
  std::string output;  // standard output and standard error, as they came
};

// The exit code of a program that ended, or 128 + the signal that killed it.
int ExitCodeOf(const kernel::ExitStatus& status);

// Starts `program` (a path, used as given) through kernel::CreateProcess, so `commandLine` is
// split by kernel::SplitCommandLine (a leading blank gives an empty first word); standard output
// and error share one pipe, read to its end by the kernel's pipe reading, and standard input is
// a pipe closed at once. A program that cannot be started gives exit code 127 and says why.
// A line with bytes that are no UTF-8 (which the program's UTF-16 command lines never hold, but
// a shell does) reaches the program byte for byte, split by the same rules.
ProgramRun RunCommandLine(const std::string& program, std::string_view commandLine);

// A command line that SplitCommandLine splits back into exactly these words (UTF-8); the first
// is argv[0].
std::string CommandLineOf(const std::vector<std::string>& words);

// Runs argv[0] with the words after it; a name without a slash is looked for along PATH.
ProgramRun RunProgram(const std::vector<std::string>& argv);

// Runs argv[0] (a path, used as given) with the words after it, each byte for byte, through
// kernel::StartProgram: standard input read from `input`, standard output written to `output`
// (created or truncated, 0600), and only standard error in the run's output.
ProgramRun RunProgramOnFiles(const std::vector<std::string>& argv, const std::filesystem::path& input,
                             const std::filesystem::path& output);

// Starts argv[0] (a path, used as given) through kernel::StartProgram with all three streams on
// /dev/null, and leaves it running: the test may signal it before it waits.
kernel::Process StartQuietly(const std::vector<std::string>& argv);

// RunCommandLine as the user `uid`, with that user's group and no supplementary groups. The
// child must change its user before it starts the program, so it is started from a forked child
// of our own; the words and the streams are those RunCommandLine gives the program.
ProgramRun RunCommandLineAs(uid_t uid, const std::string& program, std::string_view commandLine);

// Runs `body` in a forked child and gives its exit status (128 + signal when it was killed;
// 98 when it threw).
int InChild(const std::function<int()>& body);

}  // namespace testsupport

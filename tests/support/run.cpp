/*
 * Runs programs and functions in child processes and brings back an exit code with the collected
 * output. A command line in valid UTF-8 goes to kernel::CreateProcess, while other bytes, or a
 * change of user, go through a fork that calls execv itself. Output is read to its end before the
 * child is waited for, since a child blocked on a full pipe would never end. A start that the
 * kernel layer refuses comes back as code 127, or as an exception from StartQuietly; pipe and file
 * errors throw.
 */
#include "tests/support/run.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/posix/process.h"
#include "platform/kernel/text.h"

namespace testsupport {

// Killed by signal 9, a program gives 137.
int ExitCodeOf(const kernel::ExitStatus& status) {
  return status.exited ? status.code : 128 + status.signal;
}

namespace {

// The output pipe and an input pipe whose write end is closed at once.
struct Streams {
  kernel::Pipe output;
  kernel::Pipe input;
  Streams() {
    std::error_code error;
    output = kernel::CreatePipe(error);
    if (!error) input = kernel::CreatePipe(error);
    if (error) throw std::system_error(error, "cannot make a pipe");
    // With no writer left, the child's first read of standard input meets end of file instead of
    // waiting.
    input.writeEnd.reset();
  }
};

std::string Collect(Streams& streams) {
  // While this process holds a write end itself, the read below would never see end of file.
  streams.output.writeEnd.reset();
  std::error_code error;
  std::string output = kernel::ReadToEnd(streams.output.readEnd.get(), error);
  if (error) throw std::system_error(error, "cannot read the program's output");
  streams.output.readEnd.reset();
  return output;
}

// Bytes that are no valid UTF-8 do not survive the way to UTF-16 and back, so the comparison finds
// them.
bool IsUtf8(const std::string& text) { return kernel::ToUtf8(kernel::FromUtf8(text)) == text; }

std::string Quote(const std::string& word) {
  // Backslashes alone need no quoting, as they only matter before a quote; an empty word does, or
  // it would vanish from the line.
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    // A run of backslashes is held back until the next character shows how many to write. For the
    // word a\"b one is counted, and 2 * 1 + 1 = 3 are written before the quote, giving "a\\\"b".
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote is escaped.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');  // before the closing quote
  return quoted + "\"";
}

// A name with a slash is returned as it stands, and so is one that is not found as an executable
// along PATH.
std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    // An empty entry, as in /bin::/usr/bin, gives the bare name, which is looked up in the current
    // directory.
    const std::filesystem::path candidate =
        std::filesystem::path(std::string(folders.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
  }
  return name;
}

// The words of a command line by kernel::SplitCommandLine, byte for byte: each byte stands for
// the code unit of its value, which keeps every UTF-8 sequence and every stray byte whole, as
// the rules look at blanks, tabs, quotes and backslashes alone.
std::vector<std::string> Words(std::string_view commandLine) {
  std::u16string units;
  // Read as unsigned, byte 0xE9 becomes unit 0x00E9; a signed char would widen to 0xFFE9.
  for (unsigned char c : commandLine) units += static_cast<char16_t>(c);
  std::vector<std::string> words;
  for (const auto& word : kernel::SplitCommandLine(units)) {
    std::string bytes;
    for (char16_t unit : word) bytes += static_cast<char>(unit);
    words.push_back(bytes);
  }
  return words;
}

// Starts the program from a forked child, for what kernel::CreateProcess cannot do: change the
// user first, or hand over bytes that are no UTF-8 (which the program's UTF-16 command lines
// never hold, but a shell does). The streams are those RunCommandLine sets up.
ProgramRun RunInChild(const std::string& program, std::vector<std::string> argv, std::optional<uid_t> uid) {
  // The user lookup and the word array come before the fork, because neither getpwuid nor an
  // allocation belongs in the child. A uid without a passwd entry uses its own number as the
  // group.
  gid_t gid = 0;
  if (uid) {
    const passwd* user = ::getpwuid(*uid);
    gid = user ? user->pw_gid : static_cast<gid_t>(*uid);
  }
  std::vector<char*> words;
  for (auto& word : argv) words.push_back(word.data());
  words.push_back(nullptr);
  Streams streams;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (::dup2(streams.input.readEnd.get(), 0) < 0 || ::dup2(streams.output.writeEnd.get(), 1) < 0 ||
        ::dup2(streams.output.writeEnd.get(), 2) < 0)
      ::_exit(126);
    // Groups go first: once setuid has given up root, the process could no longer change them. A
    // failed step ends the child with 126, a failed execv with 127.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(*uid) != 0)) ::_exit(126);
    ::execv(program.c_str(), words.data());
    ::_exit(127);
  }
  kernel::Process process = kernel::AdoptProcess(pid);
  streams.input.readEnd.reset();
  ProgramRun run;
  run.output = Collect(streams);
  run.exitCode = ExitCodeOf(process.Wait());
  return run;
}

}  // namespace

ProgramRun RunCommandLine(const std::string& program, std::string_view commandLine) {
  if (!IsUtf8(std::string(commandLine))) return RunInChild(program, Words(commandLine), std::nullopt);
  Streams streams;
  std::error_code error;
  kernel::Process process = kernel::CreateProcess(
      kernel::FromUtf8(program), kernel::FromUtf8(commandLine),
      {streams.input.readEnd.get(), streams.output.writeEnd.get(), streams.output.writeEnd.get()}, error);
  streams.input.readEnd.reset();
  if (!process.valid()) return {127, "cannot start " + program + ": " + error.message() + "\n"};
  ProgramRun run;
  run.output = Collect(streams);
  run.exitCode = ExitCodeOf(process.Wait());
  return run;
}

// The words /opt/my tool, a b and c give "/opt/my tool" "a b" c. The first word has a rule of its
// own because a backslash escapes nothing in it.
std::string CommandLineOf(const std::vector<std::string>& words) {
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!IsUtf8(words[i])) throw std::invalid_argument("a command line word that is no UTF-8");
    if (i == 0) {
      // The program's name: quotes group in it and nothing escapes, so it holds no quote.
      if (words[i].find('"') != std::string::npos) throw std::invalid_argument("a quote in a program name");
      line += words[i].find_first_of(" \t") == std::string::npos ? words[i] : "\"" + words[i] + "\"";
    } else {
      line += " " + Quote(words[i]);
    }
  }
  return line;
}

// Only the path to start is resolved; argv[0] reaches the program as the test wrote it.
ProgramRun RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("no program");
  return RunCommandLine(FindInPath(argv[0]), CommandLineOf(argv));
}

ProgramRun RunProgramOnFiles(const std::vector<std::string>& argv, const std::filesystem::path& input,
                             const std::filesystem::path& output) {
  if (argv.empty()) throw std::invalid_argument("no program");
  // The input is opened first, so a missing one throws before the output file is truncated.
  const kernel::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) throw std::system_error(errno, std::generic_category(), "cannot open " + input.string());
  // The mode applies only when the file is created here; an existing one keeps its own.
  const kernel::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) throw std::system_error(errno, std::generic_category(), "cannot open " + output.string());
  std::error_code error;
  kernel::Pipe errors = kernel::CreatePipe(error);
  if (error) throw std::system_error(error, "cannot make a pipe");
  kernel::Process process = kernel::StartProgram(argv[0], argv, {in.get(), out.get(), errors.writeEnd.get()}, error);
  errors.writeEnd.reset();
  if (!process.valid()) return {127, "cannot start " + argv[0] + ": " + error.message() + "\n"};
  ProgramRun run;
  run.output = kernel::ReadToEnd(errors.readEnd.get(), error);
  if (error) throw std::system_error(error, "cannot read the program's output");
  run.exitCode = ExitCodeOf(process.Wait());
  return run;
}

kernel::Process StartQuietly(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("no program");
  // One descriptor serves all three streams; this copy closes on return, while the program keeps
  // its own.
  const kernel::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) throw std::system_error(errno, std::generic_category(), "cannot open /dev/null");
  std::error_code error;
  kernel::Process process = kernel::StartProgram(argv[0], argv, {null.get(), null.get(), null.get()}, error);
  if (!process.valid()) throw std::system_error(error, "cannot start " + argv[0]);
  return process;
}

// Even a UTF-8 line is split by Words here, since the forked child hands execv separate words.
ProgramRun RunCommandLineAs(uid_t uid, const std::string& program, std::string_view commandLine) {
  return RunInChild(program, Words(commandLine), uid);
}

int InChild(const std::function<int()>& body) {
  // Text still buffered here would be copied into the child and printed twice if `body` flushes
  // it.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    int code = 99;
    try {
      // Only the low eight bits reach the parent: a body returning 256 reads as 0.
      code = body();
    } catch (...) {
      // An exception must not leave this block, or the child would go on as a second copy of the
      // test program.
      code = 98;
    }
    ::_exit(code);
  }
  return ExitCodeOf(kernel::AdoptProcess(pid).Wait());
}

}  // namespace testsupport

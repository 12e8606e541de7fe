/*
 * Splits a command line into words, runs a program with them in a child process, and returns its
 * combined output and exit code. The string overload of RunTool only splits and hands over to the
 * vector overload, which forks, reads the pipe to its end and then collects the child's status.
 * The words become argv as they are, so the first one is the program's name and not an argument.
 */
#include "tests/makecert/toolrun.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace makecerttest {

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // The program's name.
  std::string word;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      break;
    } else {
      word += c;
    }
  }
  words.push_back(word);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    word.clear();
    quoted = false;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          // Backslashes count in pairs only before a quote: three and a quote give one backslash
          // and a literal quote. After an even number the quote stays unread, and the next pass
          // treats it as a delimiter.
          word.append(n / 2, '\\');
          if (n % 2 == 1) {
            word += '"';
            ++i;
          }
        } else {
          word.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if ((c == ' ' || c == '\t') && !quoted) break;
      word += c;
      ++i;
    }
    // Added even when empty, so "" on the command line is passed on as an empty argument.
    words.push_back(word);
  }
  return words;
}

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, std::optional<uid_t> asUser) {
  int out[2], in[2];
  // Close-on-exec keeps the original descriptors out of the tool; the copies dup2 makes on 0, 1
  // and 2 do not carry the flag and survive.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gid_t gid = 0;
  if (asUser) {
    const passwd* pw = getpwuid(*asUser);
    gid = pw ? pw->pw_gid : static_cast<gid_t>(*asUser);
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    dup2(in[0], 0);
    // The groups must change before the user, since setuid away from root gives up the right to
    // change them.
    if (asUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*asUser) != 0)) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds this write end, the read loop below would never see end of file.
  close(out[1]);
  close(in[0]);
  close(in[1]);  // the tool reads nothing: its input ends at once
  ToolRun run;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal is reported as the shell does: signal 9 gives 137.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ToolRun RunTool(const std::string& program, std::string_view commandLine, std::optional<uid_t> asUser) {
  std::vector<std::string> words = SplitWindowsCommandLine(commandLine);
  return RunTool(program, words, asUser);
}

}  // namespace makecerttest

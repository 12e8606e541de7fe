#pragma once
// Runs the tool as the program does: a command line split by the Windows C runtime's rules, the
// tool's standard output and error on one pipe, standard input closed.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace makecerttest {

// The words of a command line, by the Windows C runtime's rules (the first word is the
// program's name: quotes group in it, backslashes are plain).
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

// Runs `program` with the words of `commandLine`, optionally as another user.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                std::optional<uid_t> asUser = std::nullopt);
ToolRun RunTool(const std::string& program, std::string_view commandLine,
                std::optional<uid_t> asUser = std::nullopt);

}  // namespace makecerttest

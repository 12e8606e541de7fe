#pragma once
// One run of the tool: parse, check, make everything in memory, write the files, install.
#include <span>
#include <string>

namespace makecert {

struct RunResult {
  int exitCode = 0;
  // "Succeeded\n" (or what was made, as JSON, with --json), the usage, the version, or
  // "Error: " lines and "Failed\n".
  std::string output;
  // A command line the tool cannot take: told on standard error, with exit status 2.
  bool usageError = false;
};

// `args` are the arguments after the tool's own name.
RunResult Run(std::span<const std::string> args);

}  // namespace makecert

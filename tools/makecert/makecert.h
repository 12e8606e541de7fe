#pragma once
// One run of the tool: parse, check, make everything in memory, write the files, install.
#include <functional>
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

// Writes the run's output where it belongs and gives the process's exit status: standard error
// for wrong usage, else standard output, and a failure to write it is the run's failure, told
// with `errorText` of the C library's error number.
int Finish(const RunResult& result, const std::function<std::string(int)>& errorText);

}  // namespace makecert

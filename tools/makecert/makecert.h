#pragma once
// One run of the tool: parse, check, make everything in memory, write the files, install.
#include <span>
#include <string>

namespace makecert {

struct RunResult {
  int exitCode = 0;
  std::string output;  // "Succeeded\n", the usage, or "Error: " lines and "Failed\n"
};

// `args` are the arguments after the tool's own name.
RunResult Run(std::span<const std::string> args);

}  // namespace makecert

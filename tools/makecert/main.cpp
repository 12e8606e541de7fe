// makecert: makes test certificates with MakeCert's options. argv[0] is the tool's own name
// (empty when the program starts it); the options follow.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/makecert/makecert.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const makecert::RunResult result = makecert::Run(args);
  std::fwrite(result.output.data(), 1, result.output.size(), stdout);
  std::fflush(stdout);
  return result.exitCode;
}

// makecert: makes test certificates with MakeCert's options. argv[0] is the tool's own name
// (empty when the program starts it); the options follow.
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/elevation/Startup.h"
#include "platform/kernel/winerror.h"
#include "tools/makecert/makecert.h"

int main(int argc, char** argv) {
  // Started as root for a user, only the broker stays root; the run is the user's. Started by
  // the window, the tool takes the broker the window kept.
  elevation::StartPlatform("pellivor-makecert");
  // The process ends with the run: OpenSSL's tables are given back with it, not taken down
  // one by one at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const makecert::RunResult result = makecert::Run(args);
  // Output that does not arrive is a failure of the run, whatever the run did: a reader
  // that judges the run by its words would otherwise be told nothing.
  // A command line it cannot take is told on standard error, as every command does.
  if (result.usageError) {
    std::fwrite(result.output.data(), 1, result.output.size(), stderr);
    return result.exitCode;
  }
  errno = 0;
  const bool written = std::fwrite(result.output.data(), 1, result.output.size(), stdout) == result.output.size() &&
                       std::fflush(stdout) == 0;
  const int error = errno;
  if (!written || std::fclose(stdout) != 0) {
    const std::string why = kernel::ErrnoText(error != 0 ? error : errno);
    std::fprintf(stderr, "Error: Cannot write the output: %s\nFailed\n", why.c_str());
    return 1;
  }
  return result.exitCode;
}

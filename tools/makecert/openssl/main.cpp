// makecert: makes test certificates with MakeCert's options. argv[0] is the tool's own name
// (empty when the program starts it); the options follow.
#include <openssl/crypto.h>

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
  return makecert::Finish(makecert::Run(args), [](int e) { return kernel::ErrnoText(e); });
}

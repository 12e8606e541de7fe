// The program's entry: the application object, the one window, the event loop. Asked for its
// usage or version, it answers on standard output and opens no window.
#include <cstdio>
#include <cstring>

#include "app/Uselfsign.h"
#include "platform/crypto/Elevation.h"

namespace {

const char Usage[] =
    "Usage: pellivor [--help | --version]\n"
    "Creates a self-signed test root certificate and a code-signing user certificate issued by\n"
    "it, and installs them: the root into a store of the local machine, the user certificate\n"
    "into one of yours. Started without options it opens its window, where everything is done.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Installing into the local machine's store needs administrator rights: the program asks\n"
    "for them with the system's password prompt (polkit), or start it as root, for example\n"
    "with sudo -E pellivor.\n"
    "The certificate tool on its own: pellivor-makecert --help. The stores: pellivor-store --help.\n";

}  // namespace

int main(int argc, char** argv) {
  // Started as root for a user, only the broker stays root; the window is the user's.
  crypto::SeparatePrivileges("pellivor");
  if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(Usage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("pellivor " PELLIVOR_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  return Application->Run();
}

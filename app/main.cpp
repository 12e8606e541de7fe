// The program's entry: the application object, the one window, the event loop. Asked for its
// usage or version, it answers on standard output and opens no window; any other argument is
// refused on standard error, with no window either.
#include <cstdio>
#include <cstring>

#include "app/Uselfsign.h"
#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"

namespace {

const char Usage[] =
    "Usage: pellivor [-h | --help | --version]\n"
    "Creates a self-signed test root certificate and a code-signing user certificate issued by\n"
    "it, and installs them: the root into a store of the local machine, the user certificate\n"
    "into one of yours. Started without options it opens its window, where everything is done.\n"
    "\n"
    "  -h, --help  show this text and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Installing into the local machine's store needs administrator rights: the program asks\n"
    "for them with the system's password prompt (polkit), or start it as root, for example\n"
    "with sudo -E pellivor.\n"
    "The certificate tool on its own: pellivor-makecert --help. The stores: pellivor-store --help.\n"
    "Exit status: 0 when the window was closed, 2 on wrong usage.\n";

int Answer(const char* text) {
  std::fputs(text, stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Wrong usage: said on standard error, and no window is opened.
int Refuse(const char* why, const char* word) {
  std::fprintf(stderr, "pellivor: %s \"%s\"\nTry 'pellivor --help'.\n", why, word);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Started as root for a user, only the broker stays root; the window is the user's.
  elevation::StartPlatform("pellivor");
  bool onlyWords = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!onlyWords && std::strcmp(arg, "--") == 0) onlyWords = true;
    else if (!onlyWords && (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)) return Answer(Usage);
    else if (!onlyWords && std::strcmp(arg, "--version") == 0) return Answer("pellivor " PELLIVOR_VERSION "\n");
    else if (!onlyWords && arg[0] == '-') return Refuse("unknown option", kernel::Printable(arg).c_str());
    else return Refuse("takes no arguments, but was given", kernel::Printable(arg).c_str());
  }
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  return Application->Run();
}

// uninstall: every certificate of one common name out of every store, with its copies in the
// system's trust and the NSS database and the key containers no other certificate links, as the
// uninstall of a test certificate should be.
#include <iostream>

#include "features/trust/Installed.h"
#include "platform/kernel/text.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {
namespace {

int Uninstall(const Invocation& invocation) {
  const std::u16string name = kernel::FromUtf8(invocation.arguments.at(0));
  const std::size_t removed =
      crypto::RemoveCommonName(name, [](const std::string& line) { std::cout << Shown(line) << "\n"; });
  if (removed == 0)
    std::cout << "No certificate of the name " << kernel::Quoted(kernel::ToUtf8(name)) << " in any store; nothing changed\n";
  else
    std::cout << removed << (removed == 1 ? " certificate" : " certificates") << " removed\n";
  return kOk;
}

}  // namespace

extern const Command kUninstallCommand = {
    .name = "uninstall",
    .arguments = "NAME",
    .help = "take every certificate whose common name is NAME, or that is the pair made under that name (\"NAME Root Certificate\", \"NAME User Certificate\"), out of every store of the current user and the local machine, with its copies in the system's trust and the NSS database and the key containers no other certificate links; the local machine's part asks for administrator rights once",
    .options = {},
    .minArguments = 1,
    .maxArguments = 1,
    .run = Uninstall,
};

}  // namespace storetool

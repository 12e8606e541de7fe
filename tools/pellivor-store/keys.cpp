// keys: the current user's key containers, by name.
#include <iostream>

#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {
namespace {

int Keys(const Invocation&) {
  for (const auto& name : crypto::KeyContainer::List()) std::cout << Shown(name) << "\n";
  return kOk;
}

}  // namespace

extern const Command kKeysCommand = {
    .name = "keys",
    .arguments = "",
    .help = "list the current user's key containers",
    .options = {},
    .minArguments = 0,
    .maxArguments = 0,
    .run = Keys,
};

}  // namespace storetool

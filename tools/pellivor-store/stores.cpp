// stores: the stores of the location, by name.
#include <iostream>

#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {
namespace {

int Stores(const Invocation& invocation) {
  for (const auto& name : crypto::ListSystemStores(invocation.location)) std::cout << Shown(name) << "\n";
  return kOk;
}

}  // namespace

extern const Command kStoresCommand = {
    .name = "stores",
    .arguments = "",
    .help = "list the stores of the location",
    .options = {},
    .minArguments = 0,
    .maxArguments = 0,
    .run = Stores,
};

}  // namespace storetool

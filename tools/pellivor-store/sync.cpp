// sync: the system's trust and the NSS database brought in line with the stores.
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/trust.h"

namespace storetool {
namespace {

int RunSync(const Invocation&) { return Sync(); }

}  // namespace

extern const Command kSyncCommand = {
    .name = "sync",
    .arguments = "",
    .help = "bring the system's trust and the NSS database in line with the stores (the local machine's Root store needs root)",
    .options = {},
    .minArguments = 0,
    .maxArguments = 0,
    .run = RunSync,
};

}  // namespace storetool

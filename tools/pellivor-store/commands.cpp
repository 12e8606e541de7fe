/*
 * Holds the table of pellivor-store's commands, which serves both the listing and the lookup by
 * name, and the options that belong to no single command.
 */
#include "tools/pellivor-store/command.h"

namespace storetool {
namespace {

constexpr OptionSpec kGlobal[] = {
    {"--machine", "", "use the local machine's stores instead of the current user's (changing them needs root: a user is asked for administrator rights through polkit)"},
    {"--help", "", "show this text (after a command: that command's help) and exit"},
    {"--version", "", "show the version and exit"},
};

// A command is listed and found only if its row is named here.
constexpr const Command* kCommands[] = {
    &kStoresCommand, &kListCommand, &kShowCommand, &kExportCommand, &kPfxCommand,
    &kDeleteCommand, &kKeysCommand, &kSyncCommand, &kCheckCommand,
    &kUninstallCommand,
};

}  // namespace

std::span<const OptionSpec> GlobalOptions() { return kGlobal; }

std::span<const Command* const> Commands() { return kCommands; }

// The name must match exactly, case included; null when none does, so the caller must test the
// result.
const Command* FindCommand(std::string_view name) {
  for (const Command* command : kCommands)
    if (command->name == name) return command;
  return nullptr;
}

}  // namespace storetool

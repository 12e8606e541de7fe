#pragma once
// The help texts, made from the table of commands.
#include <string>

#include "tools/pellivor-store/command.h"

namespace storetool {

// The whole usage: every command with its arguments and options, and the options of all.
std::string UsageText();
// One command's usage, as `pellivor-store COMMAND --help` shows it.
std::string CommandUsageText(const Command& command);

}  // namespace storetool

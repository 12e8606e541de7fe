// pellivor-store: lists, shows, exports and deletes the certificates of PELLIVOR's certificate
// stores, and the key containers that hold their private keys. Each command lives in a file of
// its own (command.h); this file reads the command line and hands it to the command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/help.h"

namespace storetool {
namespace {

struct CommandLine {
  bool help = false;
  bool version = false;
  const Command* command = nullptr;
  Invocation invocation;
};

const OptionSpec* OptionIn(std::span<const OptionSpec> options, std::string_view name) {
  for (const OptionSpec& option : options)
    if (option.name == name) return &option;
  return nullptr;
}

// The commands an option belongs to, for the message when it is given to another one.
std::string OwnersOf(std::string_view name) {
  std::string owners;
  for (const Command* command : Commands())
    if (OptionIn(command->options, name)) owners += (owners.empty() ? "" : " and ") + std::string(command->name);
  return owners;
}

// The option of that name in any command's table: an option may come before its command.
const OptionSpec* AnyCommandOption(std::string_view name) {
  for (const Command* command : Commands())
    if (const OptionSpec* option = OptionIn(command->options, name)) return option;
  return nullptr;
}

// Options may stand anywhere, before or after the command and its arguments, and may carry
// their value after "="; "--" ends them.
CommandLine Parse(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string> words;
  bool onlyWords = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (onlyWords || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!line.command) {
        line.command = FindCommand(arg);
        if (!line.command) throw UsageError("unknown command " + QuotedName(arg));
      } else {
        words.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      onlyWords = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg == "--version") {
      line.version = true;
      continue;
    }
    if (arg == "--machine") {
      line.invocation.location = crypto::Location::LocalMachine;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name == "--password")
      throw UsageError("a password is never taken from the command line (others can read it); "
                       "use --password-file or answer the prompt");
    const OptionSpec* option = line.command ? OptionIn(line.command->options, name) : nullptr;
    if (!option) option = AnyCommandOption(name);
    if (!option) throw UsageError("unknown option " + QuotedName(arg));
    std::string value;
    if (option->takesValue()) {
      if (equals != std::string::npos) value = arg.substr(equals + 1);
      else if (i + 1 < argc) value = argv[++i];
      else throw UsageError(QuotedName(name) + " needs a value");
    } else if (equals != std::string::npos) {
      throw UsageError(QuotedName(name) + " takes no value");
    }
    line.invocation.options[name] = value;
  }
  line.invocation.arguments = std::move(words);
  return line;
}

void CheckFits(const CommandLine& line) {
  const Command& command = *line.command;
  for (const auto& [name, value] : line.invocation.options)
    if (!OptionIn(command.options, name)) throw UsageError(name + " belongs to " + OwnersOf(name));
  const std::size_t count = line.invocation.arguments.size();
  if (count >= command.minArguments && count <= command.maxArguments) return;
  auto arguments = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
  const std::string quoted = "\"" + std::string(command.name) + "\"";
  if (command.minArguments == command.maxArguments)
    throw UsageError(quoted + " takes " + arguments(command.minArguments));
  if (count < command.minArguments) throw UsageError(quoted + " takes at least " + arguments(command.minArguments));
  throw UsageError(quoted + " takes at most " + arguments(command.maxArguments));
}

int Run(const CommandLine& line) {
  int status = kOk;
  errno = 0;
  if (line.help) {
    std::cout << (line.command ? CommandUsageText(*line.command) : UsageText());
  } else if (line.version) {
    std::cout << "pellivor-store " PELLIVOR_VERSION "\n";
  } else {
    if (!line.command) throw UsageError("no command given");
    CheckFits(line);
    status = line.command->run(line.invocation);
  }
  FlushOutput();
  // The last of it reaches the file only when it is closed (a file system may say no then).
  if (std::fclose(stdout) != 0)
    throw Failure(std::string("cannot write the output: ") + kernel::ErrnoText(errno));
  return status;
}

}  // namespace
}  // namespace storetool

int main(int argc, char** argv) {
  // Started as root for a user, only the broker stays root; the command is the user's.
  elevation::StartPlatform("pellivor-store");
  try {
    return storetool::Run(storetool::Parse(argc, argv));
  } catch (const storetool::UsageError& e) {
    std::cerr << "pellivor-store: " << kernel::Printable(e.what()) << "\nTry 'pellivor-store --help'.\n";
    return storetool::kUsage;
  } catch (const std::exception& e) {
    std::cerr << "pellivor-store: " << kernel::Printable(e.what()) << "\n";
    return storetool::kFailure;
  }
}

#pragma once
// pellivor-store's commands: each one a table row of its own, with its arguments, its options
// and its help, defined in a file of its own. The usage text, the manual page and the shell
// completion are all made from these rows.
#include <cstddef>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tools/common/failure.h"

namespace storetool {

inline constexpr int kOk = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;

// Wrong usage: told on standard error with a pointer to the help, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A command that could not do what was asked: told on standard error, exit status 1.
using tools::Failure;

// One option, as the tool's option tables write it: its name with its dashes, the name of its
// value (empty for a flag) and its help.
struct OptionSpec {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;
  // The words the value may be, for the shell's completion; empty: any text.
  std::string_view choices = {};
  bool takesValue() const { return !valueName.empty(); }
};

// A command as it was typed: the location, its arguments after its name, the options given.
struct Invocation {
  crypto::Location location = crypto::Location::CurrentUser;
  std::vector<std::string> arguments;
  std::map<std::string, std::string, std::less<>> options;  // name -> value ("" for a flag)

  bool Has(std::string_view option) const { return options.find(option) != options.end(); }
  // The option's value, or null when it was not given.
  const std::string* Value(std::string_view option) const {
    const auto it = options.find(option);
    return it == options.end() ? nullptr : &it->second;
  }
};

struct Command {
  std::string_view name;
  std::string_view arguments;  // as the usage writes them: "STORE THUMBPRINT"
  std::string_view help;       // what it does, one sentence without its full stop
  std::span<const OptionSpec> options;
  std::size_t minArguments = 0;
  std::size_t maxArguments = 0;  // kAny: no limit
  int (*run)(const Invocation&) = nullptr;
  // What its arguments are, word by word, for the shell's completion: "store", "thumbprint",
  // "file", "folder"; the last one stands for the rest.
  std::string_view argumentKinds = {};
};
inline constexpr std::size_t kAny = static_cast<std::size_t>(-1);

// The options that belong to no one command.
std::span<const OptionSpec> GlobalOptions();
// The commands, in the order the help lists them.
std::span<const Command* const> Commands();
const Command* FindCommand(std::string_view name);

extern const Command kStoresCommand;
extern const Command kListCommand;
extern const Command kShowCommand;
extern const Command kExportCommand;
extern const Command kPfxCommand;
extern const Command kDeleteCommand;
extern const Command kKeysCommand;
extern const Command kSyncCommand;
extern const Command kCheckCommand;
extern const Command kUninstallCommand;

}  // namespace storetool

// Writes the bash completion of pellivor, pellivor-makecert and pellivor-store to standard
// output, made from the same tables as their help: the store manager's commands with their
// options and arguments, and the certificate tool's options.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/text.h"
#include "tools/makecert/options.h"
#include "tools/pellivor-store/command.h"

namespace {

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

void Program() {
  std::cout << "_pellivor() {\n"
               "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
               "  COMPREPLY=($(compgen -W '-h --help --version' -- \"$cur\"))\n"
               "}\n"
               "complete -F _pellivor pellivor\n\n";
}

void Tool() {
  std::vector<std::string> all;
  std::cout << "_pellivor_makecert() {\n"
               "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "  case ${prev,,} in\n";
  for (const auto& option : makecert::OptionWords()) {
    all.push_back(option.word);
    if (option.valueName.empty()) continue;
    std::cout << "    " << kernel::ShellQuoted(option.word) << ")";
    if (!option.choices.empty())
      std::cout << " COMPREPLY=($(compgen -W " << kernel::ShellQuoted(Joined(option.choices)) << " -- \"$cur\"))";
    else if (option.valueName.find("File") != std::string::npos)
      std::cout << " COMPREPLY=($(compgen -f -- \"$cur\"))";
    else if (option.valueName == "store")
      std::cout << " local IFS=$'\\n'; COMPREPLY=($(compgen -W \"$(pellivor-store stores 2>/dev/null)\" -- \"$cur\"))";
    std::cout << (option.choices.empty() && option.valueName.find("File") == std::string::npos &&
                          option.valueName != "store"
                      ? " return ;;\n"
                      : "; return ;;\n");
  }
  std::cout << "  esac\n"
               "  if [[ $cur == -* ]]; then\n"
               "    COMPREPLY=($(compgen -W " << kernel::ShellQuoted(Joined(all) + " --") << " -- \"$cur\"))\n"
               "  else\n"
               "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
               "  fi\n"
               "}\n"
               "complete -o filenames -F _pellivor_makecert pellivor-makecert\n\n";
}

void Store() {
  std::vector<std::string> global, valueOptions, commands;
  for (const auto& option : storetool::GlobalOptions()) global.emplace_back(option.name);
  global.push_back("-h");
  std::set<std::string> seen;
  for (const storetool::Command* command : storetool::Commands()) {
    commands.emplace_back(command->name);
    for (const auto& option : command->options)
      if (option.takesValue() && seen.insert(std::string(option.name)).second) valueOptions.emplace_back(option.name);
  }
  std::cout << "_pellivor_store() {\n"
               "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
               "  local i word command='' machine='' args=()\n"
               "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
               "    word=${COMP_WORDS[i]}\n"
               "    case $word in\n"
               "      --machine) machine=--machine ;;\n";
  if (!valueOptions.empty()) {
    std::cout << "      ";
    for (std::size_t i = 0; i < valueOptions.size(); ++i) std::cout << (i ? "|" : "") << valueOptions[i];
    std::cout << ") ((i++)) ;;\n";
  }
  std::cout << "      -*) ;;\n"
               "      *) if [[ -z $command ]]; then command=$word; else args+=(\"$word\"); fi ;;\n"
               "    esac\n"
               "  done\n"
               "  case $prev in\n";
  seen.clear();
  for (const storetool::Command* command : storetool::Commands())
    for (const auto& option : command->options) {
      if (!option.takesValue() || !seen.insert(std::string(option.name)).second) continue;
      std::cout << "    " << option.name << ")";
      if (!option.choices.empty())
        std::cout << " COMPREPLY=($(compgen -W " << kernel::ShellQuoted(option.choices) << " -- \"$cur\"))";
      else if (option.valueName == "PATH")
        std::cout << " COMPREPLY=($(compgen -f -- \"$cur\"))";
      std::cout << (option.choices.empty() && option.valueName != "PATH" ? " return ;;\n" : "; return ;;\n");
    }
  std::cout << "  esac\n"
               "  if [[ -z $command ]]; then\n"
               "    if [[ $cur == -* ]]; then\n"
               "      COMPREPLY=($(compgen -W " << kernel::ShellQuoted(Joined(global)) << " -- \"$cur\"))\n"
               "    else\n"
               "      COMPREPLY=($(compgen -W " << kernel::ShellQuoted(Joined(commands)) << " -- \"$cur\"))\n"
               "    fi\n"
               "    return\n"
               "  fi\n"
               "  local options='' kinds=()\n"
               "  case $command in\n";
  for (const storetool::Command* command : storetool::Commands()) {
    std::vector<std::string> options = {"--help", "--machine"};
    for (const auto& option : command->options) options.emplace_back(option.name);
    std::cout << "    " << command->name << ") options=" << kernel::ShellQuoted(Joined(options)) << "; kinds=("
              << Joined(Words(command->argumentKinds)) << ")"
              << (command->maxArguments == storetool::kAny ? "; rest=1" : "") << " ;;\n";
  }
  std::cout << "  esac\n"
               "  if [[ $cur == -* ]]; then\n"
               "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
               "    return\n"
               "  fi\n"
               "  ((${#kinds[@]})) || return\n"
               "  local kind=${kinds[${#args[@]}]:-}\n"
               "  [[ -n $kind || $rest != 1 ]] || kind=${kinds[-1]}\n"
               "  local IFS=$'\\n' store=${args[0]:-}\n"
               "  store=${store//\\\\/}; store=${store#[\\\"\\']}; store=${store%[\\\"\\']}\n"
               "  case $kind in\n"
               "    store) COMPREPLY=($(compgen -W \"$(pellivor-store $machine stores 2>/dev/null)\" -- \"$cur\")) ;;\n"
               "    thumbprint) COMPREPLY=($(compgen -W \"$(pellivor-store $machine list --thumbprints -- \"$store\" "
               "2>/dev/null)\" -- \"$cur\")) ;;\n"
               "    file) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
               "    folder) COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
               "  esac\n"
               "}\n"
               "complete -o filenames -F _pellivor_store pellivor-store\n";
}

}  // namespace

int main() {
  std::cout << "# bash completion for pellivor, pellivor-makecert and pellivor-store.\n"
               "# Made by the build from the commands' own tables of options; do not edit.\n\n";
  Program();
  Tool();
  Store();
  std::cout.flush();
  return std::cout ? 0 : 1;
}

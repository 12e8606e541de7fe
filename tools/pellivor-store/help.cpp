/*
 * Builds the usage text of the whole tool and that of a single command as strings, which the
 * caller prints. Both walk the option tables: a head is made for each entry, AddEntry sets it in
 * the left column, and Wrap breaks the help beside it into lines. Nothing is kept between calls,
 * so the order of calls does not matter. A command added to Commands(), or an option added to its
 * table, shows up without a change here.
 */
#include "tools/pellivor-store/help.h"

#include <cctype>
#include <string_view>
#include <vector>

namespace storetool {
namespace {

// Help beside a head gets the rest of the line: 79 - 30 = 49 characters.
constexpr std::size_t kHelpColumn = 30;
constexpr std::size_t kWidth = 79;

// The text in lines of at most `width` characters, broken at blanks.
std::vector<std::string> Wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    // The 1 is the blank between the words: at width 9, "key" and "store" just fit (3 + 1 + 5). A
    // word longer than the width is not cut but stands alone on a line that exceeds it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    // Steps over the blank; after the last word this lies past the end of the text, which ends the
    // loop.
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// `head` in the first columns and `help` from the help column on, wrapped; a head that reaches
// the column stands on a line of its own.
void AddEntry(std::string& text, const std::string& head, std::string_view help) {
  std::string line = head;
  // At least one blank must part head and help, so 29 characters is the longest head that shares
  // its line. "  export STORE THUMBPRINT FILE" has 30 and gets its own line.
  if (line.size() + 1 > kHelpColumn) {
    text += line + "\n";
    line.clear();
  }
  for (const std::string& part : Wrap(help, kWidth - kHelpColumn)) {
    // Pads the head on the first round and makes a blank margin on later ones, since the line is
    // cleared after each part. With an empty help there is no round, and a short head would not be
    // printed.
    line.resize(kHelpColumn, ' ');
    text += line + part + "\n";
    line.clear();
  }
}

std::string OptionHead(const OptionSpec& option, std::size_t indent) {
  std::string head(indent, ' ');
  if (option.name == "--help") head += "-h, ";
  head += std::string(option.name);
  if (option.takesValue()) head += " " + std::string(option.valueName);
  return head;
}

std::string CommandHead(const Command& command) {
  std::string head = "  " + std::string(command.name);
  if (!command.arguments.empty()) head += " " + std::string(command.arguments);
  return head;
}

// The paragraphs after the options.
constexpr std::string_view kNotes[] = {
    "THUMBPRINT is the SHA-1 thumbprint of 40 hexadecimal digits, in either case; blanks and "
    "colons in it are ignored. The format of export is taken from FILE's ending (.der, .cer, "
    ".pem, .crt, .pfx, .p12) unless --format is given; otherwise der. Looking at a store never "
    "creates it.",
    "Exit status: 0 on success, 1 on failure, 2 on wrong usage.",
};

}  // namespace

std::string UsageText() {
  std::string text =
      "Usage: pellivor-store [--machine] COMMAND [ARGUMENTS] [OPTIONS]\n"
      "\n"
      "Manages PELLIVOR's certificate stores and key containers.\n"
      "\n"
      "Commands:\n";
  for (const Command* command : Commands()) {
    AddEntry(text, CommandHead(*command), command->help);
    // Indented by 6, the options stand visibly below their command, whose head is indented by 2.
    for (const OptionSpec& option : command->options) AddEntry(text, OptionHead(option, 6), option.help);
  }
  text += "\nOptions:\n";
  for (const OptionSpec& option : GlobalOptions()) AddEntry(text, OptionHead(option, 2), option.help);
  for (std::string_view paragraph : kNotes) {
    text += "\n";
    for (const std::string& line : Wrap(paragraph, kWidth)) text += line + "\n";
  }
  return text;
}

std::string CommandUsageText(const Command& command) {
  std::string text = "Usage: pellivor-store [--machine] " + std::string(command.name);
  if (!command.arguments.empty()) text += " " + std::string(command.arguments);
  if (!command.options.empty()) text += " [OPTIONS]";
  text += "\n\n";
  std::string help(command.help);
  // The table's help starts in lower case and has no full stop; here it becomes a sentence. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  help[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(help[0])));
  for (const std::string& line : Wrap(help + ".", kWidth)) text += line + "\n";
  if (!command.options.empty()) {
    text += "\nOptions:\n";
    for (const OptionSpec& option : command.options) AddEntry(text, OptionHead(option, 2), option.help);
  }
  text += "\npellivor-store --help lists every command.\n";
  return text;
}

}  // namespace storetool

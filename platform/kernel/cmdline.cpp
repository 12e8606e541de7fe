/*
 * Splits a command line in one pass of a single index: a plain loop takes the program name, then
 * each turn of a second loop takes one argument under the backslash and quote rules. Quoting is
 * the reverse and relies on those same rules, so a change to one side needs a matching change to
 * the other.
 */
#include "platform/kernel/cmdline.h"

#include <cstddef>

namespace kernel {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> words;
  std::size_t i = 0;
  const std::size_t n = line.size();

  std::u16string name;
  for (bool quoted = false; i < n; ++i) {
    char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      name += c;
    }
  }
  words.push_back(std::move(name));

  // Blanks are skipped before the end is tested, so trailing blanks add no word, while a bare ""
  // still adds an empty one.
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) break;
    std::u16string word;
    bool quoted = false;
    while (i < n) {
      char16_t c = line[i];
      if (c == u'\\') {
        std::size_t backslashes = 0;
        while (i < n && line[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          word.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            word += u'"';
            ++i;
          }
          // With an even count the quote is looked at again below, as a grouping quote.
        } else {
          word.append(backslashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // The pair leaves the quoted state on, so blanks after it still belong to the word.
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          word += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      word += c;
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::u16string QuoteArgument(std::u16string_view word) {
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (const char16_t c : word) {
    if (c == u'\\') {
      ++backslashes;
      quoted += c;
      continue;
    }
    // The run itself is already written, so adding its length plus one doubles it and escapes the
    // quote: one backslash and a quote come out as three backslashes and a quote.
    if (c == u'"') quoted.append(backslashes + 1, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string ArgumentAsNeeded(std::u16string_view word) {
  if (word.empty() || word.find_first_of(u" \t\"") != std::u16string_view::npos) return QuoteArgument(word);
  return std::u16string(word);
}

}  // namespace kernel

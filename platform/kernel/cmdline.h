#pragma once
// Splitting a command line into a program's arguments, the way the Windows C runtime does, and
// writing words into one so that they split back exactly.
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

// The first word is the program's name: it ends at the first blank or tab outside double quotes,
// the quotes group and are dropped, and backslashes are plain characters in it. A command line
// that begins with a blank therefore has an empty first word, and the result is never empty.
//
// The words after it are separated by runs of blanks and tabs. Double quotes group; inside
// quotes, "" gives one literal quote. 2n backslashes before a quote give n backslashes and the
// quote groups; 2n+1 backslashes before a quote give n backslashes and a literal quote;
// backslashes anywhere else are literal.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The word in double quotes, written so that SplitCommandLine gives it back exactly as one of the
// words after the first: each quote inside is escaped with a backslash, and the backslashes
// before a quote, or before the closing quote, are doubled. Other backslashes stay as they are,
// so a word without quotes only gains the two around it.
std::u16string QuoteArgument(std::u16string_view word);

// The word as it stands, when it splits back as itself (not empty, no blank, tab or quote);
// otherwise QuoteArgument's form.
std::u16string ArgumentAsNeeded(std::u16string_view word);

}  // namespace kernel

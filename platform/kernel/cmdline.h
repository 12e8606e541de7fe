#pragma once
// Splitting a command line into a program's arguments, the way the Windows C runtime does.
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

}  // namespace kernel

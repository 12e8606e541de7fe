#pragma once
// Showing outside text (arguments, file names, OpenSSL's reasons) in messages safely.
#include <string>
#include <string_view>

namespace makecert {

bool IsValidUtf8(std::string_view bytes);

// The value in double quotes, fit for one output line: valid UTF-8 stays as it is; control
// characters and bytes that are no UTF-8 become \xNN; very long values are cut with "...".
std::string Quoted(std::string_view bytes);

// The text with control characters and bytes that are no UTF-8 shown as \xNN, no quotes added.
std::string Printable(std::string_view bytes);

// ASCII lower case, for option names and keywords.
std::string Lower(std::string_view text);

}  // namespace makecert

#pragma once
// Showing outside text (arguments, file names, OpenSSL's reasons) in messages safely: the
// kernel's escaping, under the names the tool's code uses.
#include <string>
#include <string_view>

#include "platform/kernel/text.h"

namespace makecert {

using kernel::IsValidUtf8;
using kernel::Printable;
using kernel::Quoted;

// ASCII lower case, for option names and keywords.
std::string Lower(std::string_view text);

}  // namespace makecert

#pragma once
// Showing outside text (arguments, file names, OpenSSL's reasons) in messages safely: the
// kernel's escaping and its ASCII lower case, under the names the tool's code uses.
#include <string>
#include <string_view>

#include "platform/kernel/text.h"

namespace makecert {

using kernel::AsciiLower;
using kernel::IsValidUtf8;
using kernel::Printable;
using kernel::Quoted;

}  // namespace makecert

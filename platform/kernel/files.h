#pragma once
// Files and folders as the program sees them. Paths are UTF-16 texts, used exactly as given.
#include <string>
#include <string_view>

namespace kernel {

// True when the path names an existing regular file; a link counts when its target is one.
bool FileExists(std::u16string_view path);

// Deletes a file; false when it could not (the program does not look at why).
bool DeleteFile(std::u16string_view path);

// The process's current directory as getcwd gives it: no trailing '/' except for "/" itself.
std::u16string CurrentDirectory();

}  // namespace kernel

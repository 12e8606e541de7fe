#pragma once
#include <string>

// True when a new file can be created in `folder`: creates the probe file "tmp1234.tmp" there
// exclusively, and it vanishes as it is closed. Shows nothing and raises nothing.
bool CanWriteToFolder(const std::u16string& folder);

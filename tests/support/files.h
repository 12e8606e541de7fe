#pragma once
// Whole files read and written by tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
// The same as std::byte, as the kernel's resources and program images take bytes.
std::vector<std::byte> ReadFileAsBytes(const std::filesystem::path& path);
// Creates or truncates the file and writes `bytes` into it; throws when that fails.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// Every entry below `root`, by its path relative to it: a link as "-> target", a folder as
// "folder", a file as its mode and its bytes. Two trees that compare equal hold the same.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& root);
// The names of the entries in which two trees differ ("+name" for one only `after` has).
std::string TreeDifferences(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after);

}  // namespace testsupport

#pragma once
// Whole files read and written by tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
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

}  // namespace testsupport

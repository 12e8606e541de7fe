/*
 * Reads and writes whole files in binary mode, with ReadFile doing the reading for both byte
 * variants. A file that cannot be opened reads as empty, so callers cannot tell it from an empty
 * one.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>

namespace testsupport {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  return {text.begin(), text.end()};
}

std::vector<std::byte> ReadFileAsBytes(const std::filesystem::path& path) {
  const std::string text = ReadFile(path);
  const auto bytes = std::as_bytes(std::span(text));
  return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a late failure such as a full disk shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testsupport

#include "tests/support/files.h"

#include <sys/stat.h>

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

std::map<std::string, std::string> TreeOf(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).string();
    struct stat st {};
    ::lstat(path.c_str(), &st);
    if (S_ISLNK(st.st_mode)) tree[name] = "-> " + fs::read_symlink(path).string();
    else if (S_ISDIR(st.st_mode)) tree[name] = "folder";
    else tree[name] = std::to_string(st.st_mode & 07777) + " " + ReadFile(path);
  }
  return tree;
}

std::string TreeDifferences(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after) {
  std::string differences;
  for (const auto& [name, what] : before)
    if (!after.count(name) || after.at(name) != what) differences += " " + name;
  for (const auto& [name, what] : after)
    if (!before.count(name)) differences += " +" + name;
  return differences;
}

}  // namespace testsupport

#pragma once
// Reading the files the tool is given, and writing its own so that nothing half-written is ever
// left under the name asked for: each file is written in full to a temporary file beside it and
// then renamed into place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace makecert {

// A failure with a whole message (without "Error: ").
struct FileError {
  std::string message;
};

// The bytes of a regular file of at most `limit` bytes. Nullopt with errno ENOENT when the
// file is not there; other failures throw FileError naming `what` and the file.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path, const std::string& what,
                                                       std::size_t limit = 1 << 20);

// A file written in full under a temporary name in its folder, renamed into place by Commit and
// removed again when it is dropped uncommitted.
class StagedFile {
 public:
  enum class Kind { PrivateKey, Public };
  // Private keys are 0600 from their creation; public files get 0666 less the umask.
  // Throws FileError.
  StagedFile(std::string path, const std::vector<std::uint8_t>& bytes, Kind kind, std::string what);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Puts the file in place. A private key never replaces a file that appeared meanwhile.
  // Throws FileError.
  void Commit();
  // Removes a committed file again (when a later step fails).
  void Undo() noexcept;

 private:
  std::string path_, temp_, what_;
  Kind kind_;
  bool committed_ = false;
};

}  // namespace makecert

#pragma once
// Reading the files the tool is given, and writing its own so that nothing half-written is ever
// left under the name asked for, with the kernel's staged writer and small-file reader.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/stagedfile.h"
#include "tools/makecert/failure.h"

namespace makecert {

// The bytes of a regular file of at most `limit` bytes. Nullopt when the file is not there;
// other failures throw Failure naming `what` and the file.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path, const std::string& what,
                                                       std::size_t limit = 1 << 20);

// A file written in full under a temporary name in its folder, renamed into place by Commit and
// removed again when it is dropped uncommitted.
class StagedFile {
 public:
  enum class Kind { PrivateKey, Public };
  // Private keys are 0600 from their creation and never replace a file; public files get 0666
  // less the umask. Throws Failure.
  StagedFile(std::string path, const std::vector<std::uint8_t>& bytes, Kind kind, std::string what);

  // Removes a committed file again (when a later step fails), while its name still names it.
  void Undo() noexcept { file_.Undo(); }

 private:
  friend void CommitFiles(std::span<StagedFile* const> files);
  std::string path_, what_;
  kernel::StagedFile file_;
};

// Puts the files in place, in order, and flushes their folders once. A private key never
// replaces a file that appeared meanwhile. Throws Failure; the files committed before the
// failing one stay committed.
void CommitFiles(std::span<StagedFile* const> files);

}  // namespace makecert

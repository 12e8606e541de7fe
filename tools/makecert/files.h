#pragma once
// The files a run reads and writes, the same rules on every platform: a given file is read
// whole, up to a limit; the run's own files are staged beside their names and put in place
// only when everything else has succeeded, so that nothing half-written ever has the name asked
// for; a private key file never replaces a file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/failure.h"

namespace makecert {

using tools::Failure;

// The bytes of a regular file of at most `limit` bytes. Nullopt when the file is not there;
// other failures throw Failure naming `what` and the file.
std::optional<std::vector<std::uint8_t>> ReadGivenFile(const std::string& path, const std::string& what,
                                                      std::size_t limit = 1 << 20);

// A file as the tool would reach it: the file a path names, through links and other spellings;
// for a name that is not there yet, its folder and its last part. Nullopt when neither can be
// looked at.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::string newName;  // empty when the file exists
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

enum class FileKind { PrivateKey, Public };

// The run's own files, staged in the order given and put in place together. Private keys are
// readable by their owner only from their creation (on POSIX 0600) and never replace a file;
// public files get what a new file gets. What is staged and never committed is taken away.
class StagedFiles {
 public:
  StagedFiles();
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Throws Failure naming `what` and the file.
  void Stage(const std::string& path, const std::vector<std::uint8_t>& bytes, FileKind kind, const std::string& what);
  // Puts every staged file in place, in order. Throws Failure; then a private key file this call
  // put in place is taken away again, and the files before the failing one stay.
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace makecert

#pragma once
// Reading the files the tool is given, and writing its own so that nothing half-written is ever
// left under the name asked for, with the kernel's staged writer and small-file reader.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/posix/stagedfile.h"
#include "tools/makecert/failure.h"

namespace makecert {

// The bytes of a regular file of at most `limit` bytes. Nullopt when the file is not there;
// other failures throw Failure naming `what` and the file.
std::optional<std::vector<std::uint8_t>> ReadGivenFile(const std::string& path, const std::string& what,
                                                      std::size_t limit = 1 << 20);

enum class FileKind { PrivateKey, Public };

// Stages `bytes` for `path` (see kernel::StagedFile): nothing has the name until CommitFiles.
// Private keys are 0600 from their creation and never replace a file; public files get 0666
// less the umask. Throws Failure naming `what` and the file.
kernel::StagedFile StageFile(const std::string& path, const std::vector<std::uint8_t>& bytes, FileKind kind,
                             const std::string& what);

struct FileToCommit {
  kernel::StagedFile* file;
  std::string what;
};

// Puts the files in place, in order, and flushes their folders once. A private key never
// replaces a file that appeared meanwhile. Throws Failure; the files committed before the
// failing one stay committed.
void CommitFiles(std::span<const FileToCommit> files);

}  // namespace makecert

#pragma once
// Files written whole or not at all.
//
// A staged file is written in full in the folder of its final name, flushed to disk, and only
// then given its name (Commit), so a reader finds either the old file or the whole new one,
// never a part. Where the file system can make a file without a name (O_TMPFILE) it has none
// until Commit links it: a writer that is killed leaves nothing, and the system frees the file.
// Elsewhere, and for the moment an existing name is replaced (a rename needs a linked
// temporary), it has a temporary name that its writer knows by its descriptor and claims with a
// lock for as long as the name exists (kernel::ClaimStaged). It is created new (never through a
// link) with its final mode, and it belongs to the process that stages it.
//
// Several files can be committed as a group (CommitGroup): each file is flushed once before its
// rename and each folder once after all of its renames.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/kernel/files.h"
#include "platform/kernel/posix/fd.h"

namespace kernel {

struct StageOptions {
  // The file's permissions from the moment it exists.
  unsigned mode = 0600;
  // True: the umask takes bits away, as from any new file. False: the mode is exact.
  bool applyUmask = false;
  // Never: Commit fails with EEXIST when anything has the name.
  Replace replace = Replace::Allowed;
  // False: the bytes are not flushed before the rename (for files a crash may lose).
  bool syncData = true;
  // False: staged under a temporary name even where the file system could make it unnamed, as
  // on a file system without O_TMPFILE.
  bool unnamed = true;
};

// What failed, and why.
struct StageError {
  enum class Step { None, Create, Write, Commit };
  Step step = Step::None;
  std::error_code code;
  explicit operator bool() const noexcept { return step != Step::None; }
};

class StagedFile {
 public:
  StagedFile() noexcept = default;
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes `bytes` in full to a new file beside `path`, without a name where the file system
  // allows (otherwise under a temporary one). Refused before anything is
  // made when `path` names something that is no regular file: a folder (EISDIR), a symbolic
  // link (ELOOP, it is never followed or replaced), a FIFO or device (ENXIO). An empty
  // StagedFile and `error` set on failure; nothing is left behind then.
  static StagedFile Stage(const std::filesystem::path& path, std::span<const std::byte> bytes,
                          const StageOptions& options, StageError& error);
  static StagedFile Stage(const std::filesystem::path& path, std::string_view bytes,
                          const StageOptions& options, StageError& error);

  bool Staged() const noexcept { return fd_.valid(); }
  // True while the staged file has no name at all (it has one only on a file system that
  // cannot make unnamed files).
  bool Unnamed() const noexcept { return fd_.valid() && temp_.empty(); }
  bool Committed() const noexcept { return committed_; }
  const std::filesystem::path& Path() const noexcept { return path_; }
  // The file written, as the file system knows it.
  FileId Id() const noexcept { return id_; }

  enum class FolderSync { Now, Later };
  // Gives the file its name. With FolderSync::Now the folder is flushed, so the new name
  // itself survives a crash; a group flushes each folder once instead. On failure the
  // staged file is gone and `error` says why.
  bool Commit(StageError& error, FolderSync sync = FolderSync::Now);

  // Removes the committed file again, only while its name still names it. A staged file not
  // yet committed is simply dropped.
  void Undo() noexcept;

 private:
  void Discard() noexcept;
  bool LinkTemporary(std::error_code& error);
  std::filesystem::path path_;
  // The staged file, open for as long as it is staged. It holds the writer's claim (see
  // leftovers.h) while the file has a temporary name, so a repair never takes it.
  UniqueFd fd_;
  // The temporary name, when the file has one.
  std::filesystem::path temp_;
  FileId id_{};
  Replace replace_ = Replace::Allowed;
  bool committed_ = false;
};

// Commits the files in order, then flushes each of their folders once. Stops at the first
// failure (`error` set, its file named by `failed`), leaving the ones before it committed.
bool CommitGroup(std::span<StagedFile* const> files, StageError& error, std::size_t* failed = nullptr);

// Flushes a folder's entries (renames, new and removed names) to disk; false when it cannot.
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace kernel

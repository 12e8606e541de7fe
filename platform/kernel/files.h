#pragma once
// Files and folders as the program sees them. Paths are UTF-16 texts, used exactly as given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/kernel/handle.h"

namespace kernel {

// True when the path names an existing regular file; a link counts when its target is one.
bool FileExists(std::u16string_view path);

// Deletes a file; false when it could not (the program does not look at why).
bool DeleteFile(std::u16string_view path);

// A file as the file system knows it, whatever its names: the device (volume) that holds it and
// its number there (inode, file index).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Deletes `path` only while it names the file `id` (never following a link there), so a file
// put in its place meanwhile is left alone. False when nothing was deleted.
bool DeleteFileIfSame(const std::filesystem::path& path, FileId id);
bool DeleteFileIfSame(std::u16string_view path, FileId id);

// Whether writing a file may replace one that has its name.
enum class Replace {
  Allowed,  // an older regular file of the name is replaced
  Never,    // the write fails with EEXIST when anything has the name
};

// What failed in WriteFileWhole, and why.
struct WriteError {
  enum class Step { None, Create, Write };
  Step step = Step::None;
  std::error_code code;
  explicit operator bool() const noexcept { return step != Step::None; }
};

// Writes `bytes` as the file `path`, whole or not at all: a reader finds the old file or the
// whole new one, never a part, and nothing is left behind when it fails. The new file has
// `mode` less the process's umask from the moment it exists (where the system has modes). A
// link, folder, FIFO or device at `path` is refused, never followed or replaced. The bytes are
// not flushed to disk (a crash may lose the file). The file written, or `error` set.
FileId WriteFileWhole(std::u16string_view path, std::span<const std::byte> bytes, unsigned mode,
                      Replace replace, WriteError& error);

// What a name holds, compared with some bytes (a link there is not followed).
enum class FileContent {
  Missing,  // nothing has the name
  Same,     // a regular file with exactly these bytes
  Other,    // anything else: other bytes, a link, a folder, a file that cannot be read
};
// `id` receives the file compared when it is the same.
FileContent CompareFile(std::u16string_view path, std::span<const std::byte> bytes, FileId* id = nullptr);

// Renames the file or link at `from` to `to`, in the same file system, never replacing anything
// at `to` (EEXIST then) and never moving a folder (EISDIR). `error` says why it did not.
bool RenameFileNoReplace(std::u16string_view from, std::u16string_view to, std::error_code& error);

// Renames the file or link at `from` to `to`, replacing a file at `to`.
bool RenameFile(std::u16string_view from, std::u16string_view to, std::error_code& error);

// The process's current directory as getcwd gives it: no trailing '/' except for "/" itself.
std::u16string CurrentDirectory();

// The delimiter that the paths the program builds put between a folder and a name: '/' on
// POSIX, '\\' on Windows.
#if defined(_WIN32)
inline constexpr char16_t kPathDelimiter = u'\\';
// Every character that ends a folder's part of a path: both slashes, and the colon of a drive.
inline constexpr std::u16string_view kPathSeparators = u"\\/:";
#else
inline constexpr char16_t kPathDelimiter = u'/';
inline constexpr std::u16string_view kPathSeparators = u"/";
#endif

// The path as the file system takes it. A path holding U+0000 would be cut short on its way to
// the system and so name another file: for it `error` is set and the result is empty.
std::filesystem::path NativePath(std::u16string_view path, std::error_code& error);

// A file that exists only while it is open: created new (never an existing file or folder, nor
// through a link), readable and writable by its owner only, and deleted when closed.
class DeleteOnCloseFile {
 public:
  DeleteOnCloseFile() noexcept = default;
  ~DeleteOnCloseFile() { Close(); }
  DeleteOnCloseFile(DeleteOnCloseFile&& other) noexcept;
  DeleteOnCloseFile& operator=(DeleteOnCloseFile&& other) noexcept;
  DeleteOnCloseFile(const DeleteOnCloseFile&) = delete;
  DeleteOnCloseFile& operator=(const DeleteOnCloseFile&) = delete;

  bool IsOpen() const noexcept { return handle_.valid(); }
  Handle handle() const noexcept { return handle_.get(); }

  // Deletes the file and closes it. The name is removed only while it still names this file,
  // so a file put in its place meanwhile is left alone.
  void Close() noexcept;

 private:
  friend DeleteOnCloseFile CreateDeleteOnCloseFile(std::u16string_view, std::error_code&);
  UniqueHandle handle_;
  std::filesystem::path path_;
};

// Creates the file at `path`; an unopened file and `error` set when it cannot (the path exists,
// its folder is missing or may not be written to, the medium is read-only, ...).
DeleteOnCloseFile CreateDeleteOnCloseFile(std::u16string_view path, std::error_code& error);

}  // namespace kernel

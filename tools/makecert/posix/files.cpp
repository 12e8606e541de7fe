// The run's files on POSIX, with the kernel's staged writer and small-file reader.
#include "tools/makecert/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>

#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/posix/stagedfile.h"
#include "platform/kernel/winerror.h"
#include "tools/makecert/text.h"

namespace makecert {

std::optional<std::vector<std::uint8_t>> ReadGivenFile(const std::string& path, const std::string& what,
                                                      std::size_t limit) {
  // The files the tool is given are named by its user: a link there is theirs to follow.
  const kernel::SmallFile read = kernel::ReadSmallFile(path, limit, kernel::Links::Followed);
  const std::string failure = "Cannot read " + what + " " + Quoted(path) + ": ";
  using Read = kernel::SmallFile::Failure;
  switch (read.failure) {
    case Read::None: return std::vector<std::uint8_t>(read.bytes->begin(), read.bytes->end());
    case Read::Missing: return std::nullopt;
    case Read::NotRegular: throw Failure{failure + "it is not a regular file"};
    case Read::TooLarge: throw Failure{failure + "it is too large to be one"};
    case Read::System: break;
  }
  throw Failure{failure + kernel::ErrnoText(read.code.value())};
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return FileIdentity{info.st_dev, info.st_ino, {}};
  if (errno != ENOENT) return std::nullopt;
  const std::filesystem::path name(path);
  const std::string last = name.filename().string();
  const std::string folder = name.parent_path().empty() ? std::string(".") : name.parent_path().string();
  if (last.empty() || ::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, last};
}

struct StagedFiles::Impl {
  struct Entry {
    kernel::StagedFile file;
    FileKind kind;
    std::string what;
  };
  std::vector<Entry> entries;
};

StagedFiles::StagedFiles() : impl_(std::make_unique<Impl>()) {}
StagedFiles::~StagedFiles() = default;

void StagedFiles::Stage(const std::string& path, const std::vector<std::uint8_t>& bytes, FileKind kind,
                        const std::string& what) {
  kernel::StageOptions options;
  if (kind == FileKind::PrivateKey) {
    // Never replace a key file: one that appeared since the tool looked is someone's key.
    options = {0600, false, kernel::Replace::Never};
  } else {
    // A certificate is public: it gets the mode a new file gets.
    options = {0666, true, kernel::Replace::Allowed};
  }
  kernel::StageError error;
  kernel::StagedFile file = kernel::StagedFile::Stage(path, std::as_bytes(std::span(bytes)), options, error);
  if (error) {
    const int e = error.code.value();
    throw Failure{"Cannot write " + what + " " + Quoted(path) + ": " +
                  (e == EISDIR ? std::string("it is a folder") : kernel::ErrnoText(e))};
  }
  impl_->entries.push_back({std::move(file), kind, what});
}

void StagedFiles::Commit() {
  std::vector<kernel::StagedFile*> staged;
  for (Impl::Entry& entry : impl_->entries) staged.push_back(&entry.file);
  kernel::StageError error;
  std::size_t failed = 0;
  if (kernel::CommitGroup(staged, error, &failed)) return;
  // The new key file is taken back: undoing it removes only what this run made.
  for (Impl::Entry& entry : impl_->entries)
    if (entry.kind == FileKind::PrivateKey) entry.file.Undo();
  const Impl::Entry& entry = impl_->entries[failed];
  throw Failure{"Cannot write " + entry.what + " " + Quoted(entry.file.Path().string()) + ": " +
                (error.code.value() == EEXIST ? std::string("a file of that name appeared meanwhile")
                                              : kernel::ErrnoText(error.code.value()))};
}

}  // namespace makecert

#include "tools/makecert/files.h"

#include <cerrno>
#include <system_error>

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

kernel::StagedFile StageFile(const std::string& path, const std::vector<std::uint8_t>& bytes, FileKind kind,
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
  return file;
}

void CommitFiles(std::span<const FileToCommit> files) {
  std::vector<kernel::StagedFile*> staged;
  for (const FileToCommit& file : files) staged.push_back(file.file);
  kernel::StageError error;
  std::size_t failed = 0;
  if (kernel::CommitGroup(staged, error, &failed)) return;
  const FileToCommit& file = files[failed];
  throw Failure{"Cannot write " + file.what + " " + Quoted(file.file->Path().string()) + ": " +
                (error.code.value() == EEXIST ? std::string("a file of that name appeared meanwhile")
                                              : kernel::ErrnoText(error.code.value()))};
}

}  // namespace makecert

#include "platform/kernel/posix/stagedfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/leftovers.h"

namespace kernel {

namespace fs = std::filesystem;

namespace {

std::error_code Errno(int value) { return {value, std::generic_category()}; }

fs::path FolderOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A short random name, so that a long final name cannot make the temporary one too long.
std::string TemporaryName() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[12];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string name = ".tmp-";
  for (unsigned char c : random) name.push_back(kLetters[c % (sizeof kLetters - 1)]);
  return name;
}

// Only a regular file may be replaced; a link is never followed, nor replaced by one of ours.
std::error_code CheckTarget(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : Errno(errno);
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
  if (S_ISLNK(st.st_mode)) return Errno(ELOOP);
  return Errno(ENXIO);
}

bool WriteAll(int fd, const std::byte* data, std::size_t size, std::error_code& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Errno(errno);
      return false;
    }
    if (n == 0) {
      error = Errno(EIO);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to, std::error_code& error) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    error = Errno(errno);
    return false;
  }
  // A file system without RENAME_NOREPLACE: link() fails as well when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) {
    error = Errno(errno);
    return false;
  }
  ::unlink(from.c_str());
  return true;
}

// Gives the open file `fd` the name `to`; EEXIST when something has that name. An unnamed
// file is linked through /proc (as any user may); without /proc, by the descriptor itself,
// which needs CAP_DAC_READ_SEARCH.
bool LinkOpenFile(int fd, const fs::path& to, std::error_code& error) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  const int viaProc = errno;
  if (viaProc == ENOENT && ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
  error = Errno(viaProc == ENOENT && errno != ENOENT ? errno : viaProc);
  return false;
}

// Whether an O_TMPFILE open failed because the file system (or kernel) cannot make unnamed
// files, rather than for a reason that a named file would meet as well.
bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A new file with a temporary name in `folder`, claimed by this writer (see leftovers.h).
UniqueFd CreateNamed(const fs::path& folder, mode_t mode, fs::path& name, int& error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = folder / TemporaryName();
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
      // A repair that found the new file unclaimed took it away: make another.
      if (ClaimStaged(fd.get())) return fd;
    } else if (errno != EEXIST && errno != EINTR) {
      error = errno;
      name.clear();
      return fd;
    }
  }
  name.clear();
  error = EEXIST;
  return UniqueFd();
}

}  // namespace

StagedFile::~StagedFile() { Discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      temp_(std::exchange(other.temp_, {})),
      id_(other.id_),
      replace_(other.replace_),
      committed_(std::exchange(other.committed_, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    temp_ = std::exchange(other.temp_, {});
    id_ = other.id_;
    replace_ = other.replace_;
    committed_ = std::exchange(other.committed_, false);
  }
  return *this;
}

void StagedFile::Discard() noexcept {
  // Only while the name is still our file's; an unnamed file goes with its descriptor.
  if (!temp_.empty()) DeleteFileIfSame(temp_, id_);
  temp_.clear();
  fd_.reset();
}

StagedFile StagedFile::Stage(const fs::path& path, std::string_view bytes, const StageOptions& options,
                             StageError& error) {
  return Stage(path, std::as_bytes(std::span(bytes.data(), bytes.size())), options, error);
}

StagedFile StagedFile::Stage(const fs::path& path, std::span<const std::byte> bytes,
                             const StageOptions& options, StageError& error) {
  error = {};
  StagedFile file;
  auto fail = [&](StageError::Step step, std::error_code code) {
    file.Discard();
    error = {step, code};
    return StagedFile();
  };
  if (std::error_code refused = CheckTarget(path)) return fail(StageError::Step::Create, refused);

  const fs::path folder = FolderOf(path);
  const mode_t wanted = static_cast<mode_t>(options.mode & 07777);
  // An exact mode is made from a private file, opened up before the first byte is written;
  // a mode under the umask is what open() makes of it.
  const mode_t created = options.applyUmask ? wanted : (wanted & 0700);
  UniqueFd fd;
  int failed = EOPNOTSUPP;
  if (options.unnamed) {
    do {
      fd.reset(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, created));
    } while (!fd && errno == EINTR);
    if (!fd) failed = errno;
  }
  if (!fd && UnnamedUnsupported(failed)) fd = CreateNamed(folder, created, file.temp_, failed);
  if (!fd) return fail(StageError::Step::Create, Errno(failed));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(StageError::Step::Create, Errno(errno));
  file.id_ = {st.st_dev, st.st_ino};
  if (!options.applyUmask && (st.st_mode & 07777) != wanted && ::fchmod(fd.get(), wanted) != 0)
    return fail(StageError::Step::Create, Errno(errno));

  std::error_code written;
  if (!WriteAll(fd.get(), bytes.data(), bytes.size(), written)) return fail(StageError::Step::Write, written);
  if (options.syncData && ::fsync(fd.get()) != 0) return fail(StageError::Step::Write, Errno(errno));
  // The file stays open on a second descriptor until it has its name (it holds the claim).
  file.fd_.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!file.fd_) return fail(StageError::Step::Write, Errno(errno));
  // close() reports late write errors of some file systems (NFS); the descriptor is gone either way.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(StageError::Step::Write, Errno(errno));
  file.path_ = path;
  file.replace_ = options.replace;
  return file;
}

// Links the unnamed file under a temporary name beside its final one, claimed before the name
// exists, so that it can be renamed over an older file.
bool StagedFile::LinkTemporary(std::error_code& error) {
  while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  const fs::path folder = FolderOf(path_);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path name = folder / TemporaryName();
    if (LinkOpenFile(fd_.get(), name, error)) {
      temp_ = std::move(name);
      return true;
    }
    if (error.value() != EEXIST) return false;
  }
  return false;
}

bool StagedFile::Commit(StageError& error, FolderSync sync) {
  error = {};
  if (!fd_) {
    error = {StageError::Step::Commit, Errno(committed_ ? EALREADY : EBADF)};
    return false;
  }
  std::error_code failed;
  bool named = false;
  if (replace_ == Replace::Allowed) failed = CheckTarget(path_);
  if (!failed && temp_.empty()) {
    // An unnamed file takes its name by a link, which never replaces anything.
    named = LinkOpenFile(fd_.get(), path_, failed);
    if (!named && failed.value() == EEXIST && replace_ == Replace::Allowed) {
      failed.clear();
      LinkTemporary(failed);
    }
  }
  if (!failed && !named) {
    if (replace_ == Replace::Never) {
      named = RenameNoReplace(temp_, path_, failed);
    } else if (::rename(temp_.c_str(), path_.c_str()) == 0) {
      named = true;
    } else {
      failed = Errno(errno);
    }
  }
  if (!named) {
    Discard();
    error = {StageError::Step::Commit, failed};
    return false;
  }
  temp_.clear();
  fd_.reset();
  committed_ = true;
  if (sync == FolderSync::Now) SyncFolder(FolderOf(path_));
  return true;
}

void StagedFile::Undo() noexcept {
  if (committed_) DeleteFileIfSame(path_, id_);
  committed_ = false;
  Discard();
}

bool CommitGroup(std::span<StagedFile* const> files, StageError& error, std::size_t* failed) {
  std::vector<fs::path> folders;
  bool ok = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->Commit(error, StagedFile::FolderSync::Later)) {
      if (failed) *failed = i;
      ok = false;
      break;
    }
    fs::path folder = FolderOf(files[i]->Path());
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  }
  // What was renamed reaches the disk also when a later file failed.
  for (const auto& folder : folders) SyncFolder(folder);
  return ok;
}

bool SyncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

FileId WriteFileWhole(std::u16string_view path, std::span<const std::byte> bytes, unsigned mode,
                      Replace replace, WriteError& error) {
  error = {};
  const fs::path native = NativePath(path, error.code);
  if (error.code) {
    error.step = WriteError::Step::Create;
    return {};
  }
  StageError staged;
  StagedFile file = StagedFile::Stage(native, bytes, {mode, true, replace, false}, staged);
  if (!staged) file.Commit(staged, StagedFile::FolderSync::Later);
  if (!staged) return file.Id();
  error.step = staged.step == StageError::Step::Create ? WriteError::Step::Create : WriteError::Step::Write;
  error.code = staged.code;
  return {};
}

}  // namespace kernel

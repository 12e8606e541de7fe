#include "platform/vcl/Classes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <system_error>

#include "platform/kernel/fd.h"
#include "platform/kernel/files.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Exceptions.h"

// ---- string lists ----

std::vector<std::u16string> SplitLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF is one line end; a lone CR or a lone LF is one too.
      i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::u16string TStrings::Text() const {
  std::u16string text;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    text += Get(i);
    text += u"\r\n";
  }
  return text;
}

void TStrings::AddStrings(const TStrings& other) {
  // Read the count first: `other` may be this list.
  const int count = other.Count();
  for (int i = 0; i < count; ++i) Add(other.Get(i));
}

int TStringList::Count() const { return static_cast<int>(lines_.size()); }

std::u16string TStringList::Get(int index) const {
  if (index < 0 || index >= Count()) return {};
  return lines_[static_cast<std::size_t>(index)];
}

void TStringList::Clear() { lines_.clear(); }

void TStringList::SetText(std::u16string_view text) { lines_ = SplitLines(text); }

void TStringList::Add(const std::u16string& line) { lines_.push_back(line); }

// ---- the resource stream ----

namespace {

// The system's reason for an errno value, in words a user can act on.
std::u16string Reason(int error) {
  // "Text file busy" says little to a user: it is a program that is running.
  if (error == ETXTBSY) return u"The file is a program that is running at the moment";
  return kernel::DecodeAnsi(std::generic_category().message(error));
}

std::u16string CannotCreate(const std::u16string& fileName, const std::u16string& reason) {
  return u"Cannot create file \"" + fileName + u"\". " + reason;
}

std::u16string CannotWrite(const std::u16string& fileName, const std::u16string& reason) {
  return u"Cannot write file \"" + fileName + u"\". " + reason;
}

// Gives up on a file whose bytes could not all be written.
[[noreturn]] void FailWrite(kernel::UniqueFd& file, const std::string& path,
                            const std::u16string& fileName, const std::u16string& reason) {
  ::close(file.release());
  // A half-written file is of no use to anyone; do not leave it behind.
  ::unlink(path.c_str());
  throw EFCreateError(CannotWrite(fileName, reason));
}

mode_t CurrentUmask() {
  // The program has a single thread, so reading the umask by setting it back is safe here.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

TResourceStream::TResourceStream(std::u16string_view name, kernel::ResourceType type) {
  const auto found = kernel::FindResource(name, type);
  if (!found) throw EResNotFound(u"Resource " + std::u16string(name) + u" not found");
  bytes_ = *found;
}

void TResourceStream::SaveToFile(const std::u16string& fileName, unsigned mode) const {
  std::error_code invalid;
  const std::string path = kernel::NativePath(fileName, invalid);
  if (invalid) throw EFCreateError(CannotCreate(fileName, Reason(invalid.value())));
  const auto fileMode = static_cast<mode_t>(mode & 07777);
  // O_NOFOLLOW: a link planted under this name must not redirect the write elsewhere.
  // O_NONBLOCK: a FIFO of this name must not hang the program; it is refused below.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                fileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw EFCreateError(CannotCreate(fileName, Reason(errno)));
  kernel::UniqueFd file(fd);

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw EFCreateError(CannotCreate(fileName, Reason(errno)));
  if (!S_ISREG(status.st_mode))
    throw EFCreateError(CannotCreate(fileName, u"It is not a regular file"));
  // A file that was already there keeps its old mode through open(); give it the new one.
  const mode_t wanted = fileMode & ~CurrentUmask();
  if ((status.st_mode & 07777) != wanted && ::fchmod(file.get(), wanted) != 0)
    throw EFCreateError(CannotCreate(fileName, Reason(errno)));

  const std::byte* next = bytes_.data();
  std::size_t left = bytes_.size();
  while (left > 0) {
    const std::size_t chunk = std::min<std::size_t>(left, SSIZE_MAX);
    const ssize_t written = ::write(file.get(), next, chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      FailWrite(file, path, fileName, Reason(errno));
    }
    if (written == 0) FailWrite(file, path, fileName, Reason(EIO));
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // close() reports late write errors of some file systems (NFS, full disks); on Linux the
  // descriptor is gone even when it fails, so it is never closed twice.
  if (::close(file.release()) != 0 && errno != EINTR) {
    const int error = errno;
    ::unlink(path.c_str());
    throw EFCreateError(CannotWrite(fileName, Reason(error)));
  }
}

void TResourceStream::Write(std::span<const std::byte> /*data*/) {
  throw EStreamError(u"Can't write to a read-only resource stream");
}

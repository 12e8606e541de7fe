#include "platform/vcl/Classes.h"

#include <algorithm>
#include <climits>
#include <string>
#include <system_error>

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

// The system's reason for a failure, in words a user can act on: the system's own message, in
// the system's character set, whatever the platform's kind of error code.
std::u16string Reason(const std::error_code& error) {
  // "Text file busy" says little to a user: it is a program that is running.
  if (error == std::errc::text_file_busy) return u"The file is a program that is running at the moment";
  return kernel::DecodeAnsi(error.message());
}

std::u16string CannotCreate(const std::u16string& fileName, const std::u16string& reason) {
  return u"Cannot create file \"" + fileName + u"\". " + reason;
}

std::u16string CannotWrite(const std::u16string& fileName, const std::u16string& reason) {
  return u"Cannot write file \"" + fileName + u"\". " + reason;
}

}  // namespace

TResourceStream::TResourceStream(std::u16string_view name, kernel::ResourceType type) {
  const auto found = kernel::FindResource(name, type);
  if (!found) throw EResNotFound(u"Resource " + std::u16string(name) + u" not found");
  bytes_ = *found;
}

kernel::FileId TResourceStream::SaveToFile(const std::u16string& fileName, unsigned mode,
                                           kernel::Replace replace) const {
  // Written whole and then given its name: a file of that name is replaced whole or not at all,
  // and a link or FIFO planted there is refused, not followed.
  kernel::WriteError error;
  const kernel::FileId written = kernel::WriteFileWhole(fileName, bytes_, mode, replace, error);
  if (!error) return written;
  const std::u16string reason = Reason(error.code);
  if (error.step == kernel::WriteError::Step::Create) throw EFCreateError(CannotCreate(fileName, reason));
  throw EFCreateError(CannotWrite(fileName, reason));
}

void TResourceStream::Write(std::span<const std::byte> /*data*/) {
  throw EStreamError(u"Can't write to a read-only resource stream");
}

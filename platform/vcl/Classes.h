#pragma once
// The base classes, string lists and the resource stream.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/kernel/resources.h"
#include "platform/kernel/files.h"

// The root of the class tree: what an event's sender is.
class TObject {
 public:
  virtual ~TObject() = default;
};

// Something a form holds by name.
class TComponent : public TObject {
 public:
  const std::u16string& Name() const noexcept { return name_; }
  void SetName(std::u16string name) { name_ = std::move(name); }

 private:
  std::u16string name_;
};

// A list of text lines, as the memo's lines and TStringList offer it.
class TStrings {
 public:
  virtual ~TStrings() = default;

  virtual int Count() const = 0;
  // Line `index`, counted from 0; a line that is not there reads as an empty text.
  virtual std::u16string Get(int index) const = 0;
  virtual void Clear() = 0;
  // Empties the list, then splits `text` into lines at each CR LF, each lone CR and each lone
  // LF; a last line without a line end is a line; a text ending in a line end gives no empty
  // line after it.
  virtual void SetText(std::u16string_view text) = 0;
  // Every line followed by CR LF, the last included.
  virtual std::u16string Text() const;
  // Appends one line after the last.
  virtual void Add(const std::u16string& line) = 0;
  // Appends every line of `other`, in order.
  virtual void AddStrings(const TStrings& other);
};

// Splits a text into lines by the rule of TStrings::SetText.
std::vector<std::u16string> SplitLines(std::u16string_view text);

// An unsorted list that allows duplicates.
class TStringList : public TStrings {
 public:
  int Count() const override;
  std::u16string Get(int index) const override;
  void Clear() override;
  void SetText(std::u16string_view text) override;
  void Add(const std::u16string& line) override;

 private:
  std::vector<std::u16string> lines_;
};

// A read-only stream over a resource compiled into the program: the bytes are read in place,
// nothing is copied.
class TResourceStream {
 public:
  // Raises EResNotFound "Resource <name> not found" when the program has no such resource.
  TResourceStream(std::u16string_view name, kernel::ResourceType type);

  std::size_t Size() const noexcept { return bytes_.size(); }
  std::span<const std::byte> Memory() const noexcept { return bytes_; }

  // Creates `fileName`, or replaces the regular file of that name (unless `replace` is Never),
  // and writes every byte of the stream: whole or not at all, with the kernel's staged writer.
  // The file gets `mode` (before the umask) from its creation. It is not flushed to disk: what
  // a resource holds can always be written again. Returns the file written, as the file system
  // knows it. Raises EFCreateError "Cannot create file "<path>". <the system's reason>" when
  // the file cannot be created (a link, folder or FIFO of that name is refused), and
  // "Cannot write file ..." when a write falls short or the file cannot be put in place.
  kernel::FileId SaveToFile(const std::u16string& fileName, unsigned mode = 0666,
                            kernel::Replace replace = kernel::Replace::Allowed) const;

  // A resource stream is read-only: raises EStreamError.
  void Write(std::span<const std::byte> data);

 private:
  std::span<const std::byte> bytes_;
};

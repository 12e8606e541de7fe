#pragma once
// Reading a small file whole: the one reader of the files our programs keep and are given.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kernel {

enum class Links { NotFollowed, Followed };

struct SmallFile {
  enum class Failure { None, Missing, NotRegular, TooLarge, System };
  std::optional<std::string> bytes;
  Failure failure = Failure::None;
  std::error_code code;  // the system's reason, for Failure::System (and Missing: ENOENT)
};

// Reads a whole regular file of at most `limit` bytes. A FIFO or device never blocks the
// reader (it is NotRegular); with Links::NotFollowed a symbolic link is not read (System,
// ELOOP).
SmallFile ReadSmallFile(const std::filesystem::path& path, std::size_t limit,
                        Links links = Links::NotFollowed);
// The same for `name` inside the open folder `directory`, found without walking a path.
SmallFile ReadSmallFileAt(int directory, const char* name, std::size_t limit,
                          Links links = Links::NotFollowed);

}  // namespace kernel

#pragma once
// The password that protects an exported private key: asked for twice at the terminal, or read
// from the first line of a file.
#include <optional>
#include <string>

namespace storetool {

// Wipes the password when it goes.
struct Secret {
  std::string text;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  ~Secret();
};

// From the first line of `passwordFile` ("-": standard input) when it is given, else asked for
// twice at the terminal. Raises Failure.
Secret Password(const std::optional<std::string>& passwordFile);

}  // namespace storetool

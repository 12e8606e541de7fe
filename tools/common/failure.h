#pragma once
// The one error type of both command-line tools: a command that could not do what was asked,
// in the words its user is told (makecert's "Error: " line without the prefix).
#include <stdexcept>

namespace tools {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tools

#pragma once
// The one error type of the tool: a failure of the run, its "Error: " line without the prefix.
#include <stdexcept>

namespace makecert {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace makecert

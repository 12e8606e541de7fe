#pragma once
// The asking side of the machine-store broker (see SeparatePrivileges in Elevation.h).
#include <cstdint>
#include <string>
#include <vector>

namespace crypto {

struct BrokerAnswer {
  enum class Kind : std::int32_t {
    Exited = 0,       // the helper ran; `value` is its exit code
    Signalled = 1,    // the helper was ended by signal `value`
    NotStarted = 2,   // the helper could not be started; `value` is the errno
    Refused = 3,      // the request does not have the shape of one the helper takes
    Unreachable = 4,  // the broker could not be asked or did not answer; `value` is the errno
  };
  Kind kind;
  std::int32_t value;
};

// Whether this process reaches a broker: it kept one at its start, or was handed one.
bool HaveBroker();

// Asks the broker to start the helper with `words` (its arguments after its path), with `input`
// as its standard input and `output` as its standard output and error (both pipe ends), and
// waits until the helper has ended.
BrokerAnswer AskBroker(const std::vector<std::string>& words, int input, int output);

}  // namespace crypto

#pragma once
// What a check found that killed writers left behind, and what became of it. Writers claim their
// temporary files and folders while they fill them (platform/kernel/posix/leftovers.h), so what
// nobody claims was left by a writer that is gone, however young it is.
#include <string>

namespace crypto {

struct Finding {
  std::string place;    // "the store \"My\" of the current user", "the key containers", a folder
  std::string problem;  // what is wrong, with the name of the file
  enum class Outcome { Found, Repaired, Kept, Failed } outcome = Outcome::Found;
  std::string note;     // why it was kept, or why the repair failed
};

}  // namespace crypto

#pragma once
// The first call in main() of every program of PELLIVOR: what the platform needs before anything
// else runs. Where the platform itself elevates a program (a manifest asks for it), there is
// nothing to do here; where it does not, this keeps root apart from the rest of the program and
// sets up the copies that the stores keep elsewhere.

namespace elevation {

enum class Privileges {
  // A program that may be started as root for a user: it becomes that user for good, before
  // anything of the user's is touched.
  Separate,
  // The machine-store helper, which root starts for one checked request and which stays root.
  Keep,
};

// `program` names the program in what it says when it must give up.
void StartPlatform(const char* program, Privileges privileges = Privileges::Separate);

}  // namespace elevation

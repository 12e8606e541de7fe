// check: what killed writers left in the stores, the key containers and the folders given,
// found and, with --repair, mended.
#include <iostream>

#include "features/repair/Repair.h"
#include "features/trust/Pending.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--repair", "", "remove and mend what was found (exit 1 while any is left)"},
};

// Collects the findings of all passes first, then prints a line for each and a tally. The repair
// flag goes into every pass, so finding and mending happen in the same call.
int Check(const Invocation& invocation) {
  const bool repair = invocation.Has("--repair");
  // Installs that a killed run left go first: they take their key containers with them.
  std::vector<crypto::Finding> findings;
  // Pending installs and key containers are looked at for the current user only; with --machine
  // just the stores and the folders given are checked.
  if (invocation.location == crypto::Location::CurrentUser) findings = crypto::CheckPendingInstalls(repair);
  for (auto& finding : crypto::CheckStores(invocation.location, repair)) findings.push_back(std::move(finding));
  if (invocation.location == crypto::Location::CurrentUser)
    for (auto& finding : crypto::CheckKeyContainers(repair)) findings.push_back(std::move(finding));
  for (const std::string& folder : invocation.arguments)
    for (auto& finding : crypto::CheckStagedFiles(folder, repair)) findings.push_back(std::move(finding));
  std::size_t repaired = 0, left = 0;
  // Found, Kept and Failed all count as left, since the problem is still there; only Repaired does
  // not.
  for (const auto& finding : findings) {
    const char* word = "found";
    switch (finding.outcome) {
      case crypto::Finding::Outcome::Found: word = "found"; ++left; break;
      case crypto::Finding::Outcome::Repaired: word = "repaired"; ++repaired; break;
      case crypto::Finding::Outcome::Kept: word = "kept"; ++left; break;
      case crypto::Finding::Outcome::Failed: word = "not repaired"; ++left; break;
    }
    std::cout << word << ": " << Shown(finding.place + ": " + finding.problem)
              << (finding.note.empty() ? "" : " (" + Shown(finding.note) + ")") << "\n";
  }
  if (findings.empty()) {
    std::cout << "No problems found\n";
  } else {
    std::cout << findings.size() << (findings.size() == 1 ? " problem" : " problems") << " found";
    if (repair) std::cout << ", " << repaired << " repaired";
    else std::cout << "; pellivor-store" << MachineFlag(invocation.location) << " check --repair mends them";
    std::cout << "\n";
  }
  // A run without --repair fails as soon as it finds anything. With it, three findings of which
  // two are repaired and one is kept print "3 problems found, 2 repaired" and still exit with 1.
  return left == 0 ? kOk : kFailure;
}

}  // namespace

// The initialisers must follow the order in which Command declares its members, as C++ requires.
extern const Command kCheckCommand = {
    .name = "check",
    .arguments = "[FOLDER...]",
    .help = "find what interrupted writers left: certificates a killed certificate tool run installed before its files were committed, temporary files, broken hash links, key containers no certificate links, and the certificate tool's staged files in FOLDER",
    .options = kOptions,
    .minArguments = 0,
    .maxArguments = kAny,
    .run = Check,
    .argumentKinds = "folder",
};

}  // namespace storetool

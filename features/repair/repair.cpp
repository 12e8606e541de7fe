// What killed writers leave in the stores, the key containers and the tool's output folders,
// found and, when asked, mended.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "features/repair/Repair.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;

namespace {

Finding Found(std::string place, std::string problem, bool repair, const std::error_code& error) {
  Finding finding{std::move(place), std::move(problem), Finding::Outcome::Found, {}};
  if (repair) {
    finding.outcome = error ? Finding::Outcome::Failed : Finding::Outcome::Repaired;
    if (error) finding.note = error.message();
  }
  return finding;
}

// The folders that a writer made or a deletion took apart, left in `root` when it was killed.
void CheckRoot(const fs::path& root, const std::string& place, bool repair, std::vector<Finding>& findings) {
  detail::DirPtr dir(::opendir(root.c_str()));
  if (!dir) {
    if (errno != ENOENT)
      findings.push_back({place, "the folder " + kernel::Quoted(root.string()) + " cannot be read (" +
                                     kernel::ErrnoText(errno) + "), so what a writer left there is not known",
                          Finding::Outcome::Kept, {}});
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.rfind(".pellivor-new-", 0) == 0 || name.rfind(".pellivor-del-", 0) == 0 || name.rfind(".tmp-", 0) == 0 ||
        name.rfind(".lock-", 0) == 0)
      names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::error_code error;
    if (kernel::RemoveUnclaimed(root / name, !repair, error) != kernel::StagedState::Unclaimed) continue;
    const std::string what = name.rfind(".pellivor-del-", 0) == 0 ? "the remains of a deletion "
                             : name.rfind(".tmp-", 0) == 0        ? "the temporary file "
                             : name.rfind(".lock-", 0) == 0       ? "the lock file "
                                                                  : "the half-made folder ";
    const char* who = name.rfind(".lock-", 0) == 0 ? ", whose holder is gone" : ", whose writer is gone";
    findings.push_back(Found(place, what + kernel::Quoted(name) + who, repair, error));
  }
}

}  // namespace

std::vector<Finding> CheckStores(Location location, bool repair) {
  std::vector<Finding> findings;
  const fs::path root = StoreLocationRoot(location);
  CheckRoot(root, "the stores of " + detail::LocationWords(location), repair, findings);
  for (const auto& store : detail::ListNamedFolderPaths(root, "Cannot read the certificate stores in", location)) {
    struct stat st {};
    if (::lstat(store.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Only a store whose name leads to its own folder: a damaged name file must not make
    // another store appear.
    if (root / detail::EncodeName(store.name) != store.path) continue;
    auto opened = CertStore::OpenSystem(location, store.name);
    for (auto& finding : opened->Check(repair)) findings.push_back(std::move(finding));
  }
  return findings;
}

namespace {

bool HoldsNoKey(const std::u16string& name) {
  try {
    const KeyContainer container = KeyContainer::Open(name);
    return !container.HasKey(KeySpec::Signature) && !container.HasKey(KeySpec::Exchange);
  } catch (const Error&) {
    return false;  // what cannot be read is told as before
  }
}

}  // namespace

std::vector<Finding> CheckKeyContainers(bool repair) {
  std::vector<Finding> findings;
  const fs::path root = KeyContainerRoot();
  CheckRoot(root, "the key containers", repair, findings);
  const auto containers = detail::ListNamedFolderPaths(root, "Cannot read the key containers in", Location::CurrentUser);

  // Key files being written inside a container, left by a writer that was killed.
  for (const auto& container : containers)
    CheckRoot(container.path, "the key container " + kernel::Quoted(kernel::ToUtf8(container.name)), repair,
              findings);

  // Containers that no certificate links, of either location.
  bool complete = true;
  std::vector<ContainerLink> links;
  for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
    bool read = true;
    auto found = ContainerLinks(location, &read);
    complete = complete && read;
    links.insert(links.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  for (const auto& container : containers) {
    const bool linked = std::any_of(links.begin(), links.end(), [&](const ContainerLink& link) {
      return detail::EncodeName(link.keyProvInfo.containerName) == container.path.filename().string();
    });
    if (linked) continue;
    // An empty container holds nothing to lose or to misuse, so it is no problem: the store
    // browser makes one, named like the personal store, whenever it looks there. --repair
    // still tidies it away (the browser makes it again when it is needed).
    const bool empty = HoldsNoKey(container.name);
    Finding finding{"the key containers",
                    "the key container " + kernel::Quoted(kernel::ToUtf8(container.name)) +
                        " is linked by no certificate of the current user or the local machine",
                    Finding::Outcome::Found, {}};
    // A run of the certificate tool holds the container's lock from before it makes the
    // container until its certificate is installed: a container locked now is no leftover, and
    // once the lock is ours the links are read again.
    std::optional<KeyContainerLock> lock;
    try {
      lock.emplace(container.name, KeyContainerLock::NoWait{});
    } catch (const Error& e) {
      if (empty) continue;
      finding.outcome = repair ? Finding::Outcome::Failed : Finding::Outcome::Found;
      finding.note = e.what();
      findings.push_back(std::move(finding));
      continue;
    }
    if (!lock->Held() || !CertificatesLinking(Location::CurrentUser, container.name).empty() ||
        !CertificatesLinking(Location::LocalMachine, container.name).empty())
      continue;
    if (empty) {
      if (repair && complete && HoldsNoKey(container.name)) {
        try {
          KeyContainer::Delete(container.name);
        } catch (const Error&) {
          // Nothing is lost by keeping it.
        }
      }
      continue;
    }
    if (repair && !complete) {
      finding.outcome = Finding::Outcome::Kept;
      finding.note = "not every store could be read, so a certificate that needs it may have been missed";
    } else if (repair) {
      try {
        KeyContainer::Delete(container.name);
        finding.outcome = Finding::Outcome::Repaired;
      } catch (const Error& e) {
        finding.outcome = Finding::Outcome::Failed;
        finding.note = e.what();
      }
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

std::vector<Finding> CheckStagedFiles(const fs::path& folder, bool repair) {
  std::vector<Finding> findings;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(kernel::ERROR_PATH_NOT_FOUND,
                "Cannot check the folder " + kernel::Quoted(folder.string()) + ": it is not a folder.");
  // A folder that cannot be listed may hold what a killed run left: never "no problems".
  if (detail::DirPtr dir(::opendir(folder.c_str())); !dir) {
    findings.push_back({"the folder " + kernel::Quoted(folder.string()),
                        "it cannot be read (" + kernel::ErrnoText(errno) + "), so what a run left there is not known",
                        Finding::Outcome::Kept, "check it as a user who may read it"});
    return findings;
  }
  for (const auto& path : kernel::RemoveUnclaimedToolFiles(folder, !repair))
    findings.push_back(Found("the folder " + kernel::Quoted(folder.string()),
                             "the staged file " + kernel::Quoted(path.filename().string()) +
                                 " of a certificate tool run that is gone",
                             repair, {}));
  return findings;
}

}  // namespace crypto

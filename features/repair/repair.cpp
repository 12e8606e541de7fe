// What killed writers leave in the stores, the key containers and the tool's output folders,
// found and, when asked, mended.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "features/repair/Repair.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/cryptoapi/openssl/storefolder.h"
#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;

namespace {

// A location's folder or a key container's folder, as the findings name it.
std::string LocationWords(Location location) {
  return location == Location::LocalMachine ? "the local machine" : "the current user";
}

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

std::vector<Finding> CheckStore(const CertStore& store, bool repair) {
  using namespace detail;
  const fs::path& directory = store.Directory();
  const Location location = store.location();
  // A look without repairs also works where the lock file cannot be opened (a machine store
  // seen by a user): it may then see a change still under way.
  std::unique_ptr<DirectoryLock> lock;
  try {
    lock = std::make_unique<DirectoryLock>(directory, location);
  } catch (const Error&) {
    if (repair) throw;
  }
  const std::string place = "the store " + kernel::Quoted(kernel::ToUtf8(store.Name())) + " of " + LocationWords(location);
  std::vector<Finding> findings;
  auto add = [&](std::string problem, bool repairable, const std::error_code& error = {}, std::string keptWhy = {}) {
    Finding finding{place, std::move(problem), Finding::Outcome::Found, {}};
    if (!repairable) {
      finding.outcome = Finding::Outcome::Kept;
      finding.note = std::move(keptWhy);
    } else if (repair) {
      finding.outcome = error ? Finding::Outcome::Failed : Finding::Outcome::Repaired;
      if (error) finding.note = error.message();
    }
    findings.push_back(std::move(finding));
  };

  std::vector<std::string> names;
  {
    DirPtr dir(::opendir(directory.c_str()));
    if (!dir) ThrowErrno(errno, "Cannot read the certificate store", directory, location);
    while (dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());

  // Temporary files: with the lock held no writer of this store is at work, and a writer that
  // is (without the lock) still holds its claim.
  for (const auto& name : names) {
    if (name.rfind(".tmp-", 0) != 0) continue;
    std::error_code error;
    if (kernel::RemoveUnclaimed(directory / name, !repair, error) == kernel::StagedState::Unclaimed)
      add("the temporary file " + kernel::Quoted(name) + ", whose writer is gone", true, error);
  }

  // The entries, and the subject hash of each one that can be read.
  std::map<std::string, std::string> hashOf;  // "<thumbprint>.pem" -> subject hash
  for (const auto& name : names) {
    std::string thumb = ThumbprintOfFile(name, kPemSuffix);
    if (thumb.empty()) continue;
    LoadedEntry loaded = LoadEntry(directory, thumb);
    if (loaded.certificate) {
      hashOf[name] = SubjectHash(X509Of(*loaded.certificate));
    } else {
      add("the entry " + name + " " + loaded.problem, false, {},
          "a damaged entry is yours to delete: pellivor-store" +
              std::string(location == Location::LocalMachine ? " --machine" : "") + " delete " +
              kernel::Quoted(kernel::ToUtf8(store.Name())) + " " + thumb);
    }
  }
  for (const auto& name : names) {
    std::string thumb = ThumbprintOfFile(name, kPropsSuffix);
    if (thumb.empty() || Exists(directory / (thumb + kPemSuffix))) continue;
    std::error_code error;
    if (repair && ::unlink((directory / name).c_str()) != 0 && errno != ENOENT)
      error = std::error_code(errno, std::generic_category());
    add("the properties file " + name + ", whose certificate is not there", true, error);
  }

  // The hash links, bucket by bucket: each readable certificate once, without gaps, in its own
  // subject's bucket; the order of the links that are right is kept.
  std::map<std::string, std::map<unsigned long, std::string>> buckets;  // hash -> N -> target
  for (const auto& name : names) {
    if (!IsHashLinkName(name)) continue;
    struct stat st {};
    if (::lstat((directory / name).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;  // not ours
    auto target = LinkTarget(directory / name);
    buckets[name.substr(0, 8)][std::stoul(name.substr(9))] = target.value_or("");
  }
  std::map<std::string, std::vector<std::string>> wanted;  // hash -> certificates, in hash order
  for (const auto& [file, hash] : hashOf) wanted[hash].push_back(file);
  for (const auto& [hash, files] : wanted) buckets[hash];
  for (auto& [hash, slots] : buckets) {
    std::vector<std::string> desired;
    for (const auto& [n, target] : slots) {
      auto it = hashOf.find(target);
      if (it != hashOf.end() && it->second == hash &&
          std::find(desired.begin(), desired.end(), target) == desired.end())
        desired.push_back(target);
    }
    for (const auto& file : wanted[hash])
      if (std::find(desired.begin(), desired.end(), file) == desired.end()) {
        add("the certificate " + file.substr(0, 40) + " has no hash link, so OpenSSL cannot find it", true);
        desired.push_back(file);
      }
    std::vector<std::string> seen;
    for (const auto& [n, target] : slots) {
      const std::string link = hash + "." + std::to_string(n);
      const bool right = n < desired.size() && desired[n] == target;
      const bool repeated = std::find(seen.begin(), seen.end(), target) != seen.end();
      seen.push_back(target);
      if (right) continue;
      std::string why;
      auto it = hashOf.find(target);
      if (it != hashOf.end() && it->second == hash && !repeated) {
        why = "is out of sequence";
      } else if (repeated && it != hashOf.end()) {
        why = "names " + target + " a second time";
      } else if (it != hashOf.end()) {
        why = "points to " + target + ", a certificate of another subject";
      } else if (!ThumbprintOfFile(target, kPemSuffix).empty() && Exists(directory / target)) {
        why = "points to the damaged entry " + target;
      } else {
        why = "points to " + kernel::Quoted(target) + ", which is not there";
      }
      add("the hash link " + link + " " + why, true);
    }
    if (!repair) continue;
    std::error_code error;
    try {
      for (std::size_t i = 0; i < desired.size(); ++i) {
        auto current = slots.find(i);
        if (current == slots.end() || current->second != desired[i])
          MakeLink(directory, hash + "." + std::to_string(i), desired[i], location);
      }
      for (const auto& [n, target] : slots)
        if (n >= desired.size() && ::unlink((directory / (hash + "." + std::to_string(n))).c_str()) != 0 &&
            errno != ENOENT)
          error = std::error_code(errno, std::generic_category());
    } catch (const Error& e) {
      error = std::make_error_code(std::errc::io_error);
      for (auto& f : findings)
        if (f.outcome == Finding::Outcome::Repaired && f.problem.find(hash) != std::string::npos) {
          f.outcome = Finding::Outcome::Failed;
          f.note = e.what();
        }
    }
    if (error)
      for (auto& f : findings)
        if (f.outcome == Finding::Outcome::Repaired && f.problem.find("hash link " + hash) != std::string::npos) {
          f.outcome = Finding::Outcome::Failed;
          f.note = error.message();
        }
  }
  if (repair && !findings.empty()) SyncDirectory(directory);
  return findings;
}

std::vector<Finding> CheckStores(Location location, bool repair) {
  std::vector<Finding> findings;
  const fs::path root = StoreLocationRoot(location);
  CheckRoot(root, "the stores of " + LocationWords(location), repair, findings);
  for (const auto& store : detail::ListNamedFolderPaths(root, "Cannot read the certificate stores in", location)) {
    struct stat st {};
    if (::lstat(store.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    // Only a store whose name leads to its own folder: a damaged name file must not make
    // another store appear.
    if (root / detail::EncodeName(store.name) != store.path) continue;
    auto opened = CertStore::OpenSystem(location, store.name);
    for (auto& finding : CheckStore(*opened, repair)) findings.push_back(std::move(finding));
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

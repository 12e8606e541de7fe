// Records of installs under way, in the current user's data folder (PELLIVOR_STORE_ROOT/pending
// when that is set): one file for each, named by the certificate's thumbprint, held with an
// exclusive flock by the run that made it.
#include "features/trust/Pending.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "features/trust/Installed.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr const char* kSuffix = ".run";
constexpr const char* kReplacementSuffix = ".replace";
constexpr std::size_t kMaxRecord = 1 << 16;


struct Record {
  Location location = Location::CurrentUser;
  std::u16string store;
  std::u16string container;
  std::optional<Certificate> certificate;
  std::optional<Certificate> replaced;  // the one the install took the place of, to put back
};

// The certificate installed, then (for an install in place of another) the replaced one.
std::string Serialise(Location location, std::u16string_view store, const Certificate& certificate,
                      std::u16string_view container, const Certificate* replaced) {
  std::string text = "# PELLIVOR install under way\n";
  text += std::string("location=") + (location == Location::LocalMachine ? "machine" : "user") + "\n";
  text += "store=" + EscapeValue(kernel::ToUtf8(store)) + "\n";
  if (!container.empty()) text += "container=" + EscapeValue(kernel::ToUtf8(container)) + "\n";
  if (replaced) text += "replaces=" + replaced->Sha1Thumbprint() + "\n";
  text += certificate.Pem();
  if (replaced) text += replaced->Pem();
  return text;
}

std::optional<Certificate> PemCertificate(std::string_view text) {
  auto der = DecodePlainPem(text, "CERTIFICATE");
  if (!der) return std::nullopt;
  try {
    return Certificate::FromDer({reinterpret_cast<const std::uint8_t*>(der->data()), der->size()});
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<Record> Parse(const std::string& text) {
  Record record;
  bool haveStore = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("-----BEGIN", 0) == 0) break;
    const std::size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    auto value = UnescapeValue(std::string_view(line).substr(eq + 1));
    if (!value) return std::nullopt;
    const std::string key = line.substr(0, eq);
    if (key == "location") record.location = *value == "machine" ? Location::LocalMachine : Location::CurrentUser;
    else if (key == "store") record.store = kernel::FromUtf8(*value), haveStore = true;
    else if (key == "container") record.container = kernel::FromUtf8(*value);
  }
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const std::size_t pem = text.find(begin);
  if (!haveStore || pem == std::string::npos) return std::nullopt;
  const std::size_t first = text.find(end, pem);
  if (first == std::string::npos) return std::nullopt;
  record.certificate = PemCertificate(std::string_view(text).substr(pem, first + end.size() - pem));
  if (!record.certificate) return std::nullopt;
  if (const std::size_t second = text.find(begin, first); second != std::string::npos) {
    record.replaced = PemCertificate(std::string_view(text).substr(second));
    if (!record.replaced) return std::nullopt;
  }
  return record;
}

std::string LocationStore(const Record& record) {
  return std::string(record.location == Location::LocalMachine ? "the local machine's" : "the current user's") +
         " store " + kernel::Quoted(kernel::ToUtf8(record.store));
}

}  // namespace

namespace {

// Writes `text` as the record `name` in the records' folder, whole and locked under a temporary
// name and then renamed, so that a repair never meets a record that its run does not hold yet.
// The record, held by the descriptor that holds its lock. Raises Error.
HeldRecord WriteHeldRecord(const std::string& name, const std::string& text) {
  const fs::path folder = PendingInstallFolder();
  EnsureDirectory(folder, 0700, Location::CurrentUser);
  std::random_device random;
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = folder / (".tmp-" + name + "-" + std::to_string(random()));
    fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) ThrowErrno(errno, "Cannot record the install under way in", folder, Location::CurrentUser);
    // Claimed as the stores' temporaries are: a repair takes only what no live run holds.
    if (kernel::ClaimStaged(fd)) break;
    ::close(fd);
    fd = -1;
    if (attempt == 8) ThrowErrno(EAGAIN, "Cannot record the install under way in", folder, Location::CurrentUser);
  }
  auto fail = [&](int e) {
    ::unlink(tmp.c_str());
    ::close(fd);
    ThrowErrno(e, "Cannot record the install under way in", folder, Location::CurrentUser);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  const fs::path path = folder / name;
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail(errno);
  SyncDirectory(folder);
  return HeldRecord(path, fd);
}

}  // namespace

HeldRecord::~HeldRecord() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

void HeldRecord::Leave() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PendingInstall::PendingInstall(Location location, std::u16string_view storeName, const Certificate& certificate,
                               std::u16string_view createdContainer, const Certificate* replaced)
    : record_(WriteHeldRecord(certificate.Sha1Thumbprint() + kSuffix,
                              Serialise(location, storeName, certificate, createdContainer, replaced))) {}

void PendingInstall::Leave() { record_.Leave(); }

namespace {

// The replacement's record: what a repair needs to put the earlier root back in the new one's
// place. Empty when the new root's file has no path on this system.
std::string ReplacementText(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                            const Certificate& earlier, const std::u16string& newRootFile) {
  std::error_code invalid;
  const std::string file = kernel::NativePath(newRootFile, invalid);
  if (invalid) return {};
  std::string text = "# PELLIVOR replacement of a root under way\n";
  text += "store=" + EscapeValue(kernel::ToUtf8(rootStoreName)) + "\n";
  text += "personal=" + EscapeValue(kernel::ToUtf8(personalStoreName)) + "\n";
  text += "new=" + EscapeValue(fs::absolute(file).lexically_normal().string()) + "\n";
  text += earlier.Pem();
  return text;
}

HeldRecord WriteReplacementRecord(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                                  const Certificate& earlier, const std::u16string& newRootFile) {
  const std::string text = ReplacementText(rootStoreName, personalStoreName, earlier, newRootFile);
  if (text.empty()) return HeldRecord({}, -1);
  return WriteHeldRecord(earlier.Sha1Thumbprint() + kReplacementSuffix, text);
}

}  // namespace

PendingReplacement::PendingReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                                       const Certificate& earlier, const std::u16string& newRootFile)
    : record_(WriteReplacementRecord(rootStoreName, personalStoreName, earlier, newRootFile)) {}

void PendingReplacement::Leave() { record_.Leave(); }

std::vector<Finding> CheckPendingInstalls(bool repair) {
  std::vector<Finding> findings;
  const fs::path folder = PendingInstallFolder();
  std::vector<std::string> names, temporaries, replacements;
  {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) {
      if (errno != ENOENT)
        findings.push_back({"the installs under way", "the folder " + kernel::Quoted(folder.string()) +
                                                          " cannot be read: " + kernel::ErrnoText(errno),
                            Finding::Outcome::Kept, "nothing there was looked at"});
      return findings;
    }
    while (dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == kSuffix && name[0] != '.') names.push_back(name);
      if (name.ends_with(kReplacementSuffix) && name[0] != '.') replacements.push_back(name);
      if (name.rfind(".tmp-", 0) == 0) temporaries.push_back(name);
    }
  }
  // Records that a killed run was still writing: nothing was installed under them yet.
  std::sort(temporaries.begin(), temporaries.end());
  for (const auto& name : temporaries) {
    std::error_code error;
    if (kernel::RemoveUnclaimed(folder / name, !repair, error) != kernel::StagedState::Unclaimed) continue;
    Finding finding{"the installs under way", "the half-written record " + kernel::Quoted(name) + ", whose run is gone",
                    Finding::Outcome::Found, {}};
    if (repair) {
      finding.outcome = error ? Finding::Outcome::Failed : Finding::Outcome::Repaired;
      if (error) finding.note = error.message();
    }
    findings.push_back(std::move(finding));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const fs::path path = folder / name;
    kernel::UniqueFd fd;
    {
      fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    }
    if (!fd) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is still at work
    // A run that finished, or another repair, removes the record while it holds the lock: one
    // taken on a file that no longer has the name is over already, and there is nothing to mend.
    struct stat locked {}, named {};
    if (::fstat(fd.get(), &locked) != 0 || ::lstat(path.c_str(), &named) != 0 || locked.st_ino != named.st_ino ||
        locked.st_dev != named.st_dev)
      continue;
    std::optional<Record> record;
    {
      auto text = kernel::ReadSmallFile(path, kMaxRecord).bytes;
      if (text) record = Parse(*text);
    }
    Finding finding{"the installs under way", {}, Finding::Outcome::Found, {}};
    if (!record) {
      finding.problem = "the record " + kernel::Quoted(name) + " of a run that is gone cannot be read";
      if (repair) {
        finding.outcome = ::unlink(path.c_str()) == 0 ? Finding::Outcome::Repaired : Finding::Outcome::Failed;
      }
      findings.push_back(std::move(finding));
      continue;
    }
    finding.problem = "a certificate tool run that was stopped before it finished left " +
                      record->certificate->Sha1Thumbprint() + " " + record->certificate->SubjectOneLine() + " in " +
                      LocationStore(*record) +
                      (record->container.empty() ? "" : ", with the key container " +
                                                            kernel::Quoted(kernel::ToUtf8(record->container))) +
                      (record->replaced ? ", in place of " + record->replaced->Sha1Thumbprint() : "");
    if (repair) {
      try {
        if (SystemStoreExists(record->location, record->store)) {
          auto store = CertStore::OpenSystem(record->location, record->store);
          auto held = store->Find(record->certificate->Sha1Thumbprint());
          // The certificate the install took the place of takes its place again, with its trust:
          // a run killed after the trust changed but before the earlier entry went left both
          // entries, and the trust of the new one alone.
          if (record->replaced)
            PutInPlaceOf(record->location, record->store, *record->replaced, held);
          else if (held)
            RemoveFromStore(record->location, record->store, {*held});
        }
        if (!record->container.empty() && KeyContainer::Exists(record->container) &&
            CertificatesLinking(Location::CurrentUser, record->container).empty() &&
            CertificatesLinking(Location::LocalMachine, record->container).empty())
          KeyContainer::Delete(record->container);
        ::unlink(path.c_str());
        finding.outcome = Finding::Outcome::Repaired;
      } catch (const std::exception& e) {
        finding.outcome = Finding::Outcome::Failed;
        finding.note = e.what();
      }
    }
    findings.push_back(std::move(finding));
  }
  // Replacements of a root by a creation run that was killed: after the installs' records, so
  // that a root run's own record has put back what it can.
  std::sort(replacements.begin(), replacements.end());
  for (const auto& name : replacements) {
    const fs::path path = folder / name;
    kernel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is still at work
    struct stat locked {}, named {};
    if (::fstat(fd.get(), &locked) != 0 || ::lstat(path.c_str(), &named) != 0 || locked.st_ino != named.st_ino ||
        locked.st_dev != named.st_dev)
      continue;
    std::u16string store, personal;
    std::string newFile;
    std::optional<Certificate> earlier;
    if (auto text = kernel::ReadSmallFile(path, kMaxRecord).bytes) {
      for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        const std::size_t eq = line.find('=');
        if (line.rfind("-----BEGIN", 0) == 0) break;
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const auto value = UnescapeValue(std::string_view(line).substr(eq + 1));
        if (!value) continue;
        const std::string key = line.substr(0, eq);
        if (key == "store") store = kernel::FromUtf8(*value);
        else if (key == "personal") personal = kernel::FromUtf8(*value);
        else if (key == "new") newFile = *value;
      }
      if (const std::size_t pem = text->find("-----BEGIN CERTIFICATE-----"); pem != std::string::npos)
        earlier = PemCertificate(std::string_view(*text).substr(pem));
    }
    Finding finding{"the installs under way", {}, Finding::Outcome::Found, {}};
    if (!earlier || store.empty() || newFile.empty()) {
      finding.problem = "the record " + kernel::Quoted(name) + " of a run that is gone cannot be read";
      if (repair) finding.outcome = ::unlink(path.c_str()) == 0 ? Finding::Outcome::Repaired : Finding::Outcome::Failed;
      findings.push_back(std::move(finding));
      continue;
    }
    finding.problem = "a creation run that was stopped before it finished may have put the root in " +
                      kernel::Quoted(newFile) + " in the place of " + earlier->Sha1Thumbprint() + " " +
                      earlier->SubjectOneLine() + " in the local machine's store " + kernel::Quoted(kernel::ToUtf8(store));
    if (repair) {
      try {
        TakeBackReplacement(store, personal, *earlier, kernel::FromUtf8(newFile));
        ::unlink(path.c_str());
        finding.outcome = Finding::Outcome::Repaired;
      } catch (const std::exception& e) {
        finding.outcome = Finding::Outcome::Failed;
        finding.note = e.what();
      }
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

}  // namespace crypto

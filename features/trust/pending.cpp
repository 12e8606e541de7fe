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
constexpr std::size_t kMaxRecord = 1 << 16;


struct Record {
  Location location = Location::CurrentUser;
  std::u16string store;
  std::u16string container;
  std::optional<Certificate> certificate;
};

std::string Serialise(Location location, std::u16string_view store, const Certificate& certificate,
                      std::u16string_view container) {
  std::string text = "# PELLIVOR install under way\n";
  text += std::string("location=") + (location == Location::LocalMachine ? "machine" : "user") + "\n";
  text += "store=" + EscapeValue(kernel::ToUtf8(store)) + "\n";
  if (!container.empty()) text += "container=" + EscapeValue(kernel::ToUtf8(container)) + "\n";
  text += certificate.Pem();
  return text;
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
  const std::size_t pem = text.find("-----BEGIN CERTIFICATE-----");
  if (!haveStore || pem == std::string::npos) return std::nullopt;
  if (auto der = DecodePlainPem(std::string_view(text).substr(pem), "CERTIFICATE")) {
    try {
      record.certificate = Certificate::FromDer({reinterpret_cast<const std::uint8_t*>(der->data()), der->size()});
    } catch (const Error&) {
      return std::nullopt;
    }
  }
  if (!record.certificate) return std::nullopt;
  return record;
}

std::string LocationStore(const Record& record) {
  return std::string(record.location == Location::LocalMachine ? "the local machine's" : "the current user's") +
         " store " + kernel::Quoted(kernel::ToUtf8(record.store));
}

}  // namespace

PendingInstall::PendingInstall(Location location, std::u16string_view storeName, const Certificate& certificate,
                               std::u16string_view createdContainer) {
  const fs::path folder = PendingInstallFolder();
  EnsureDirectory(folder, 0700, Location::CurrentUser);
  const std::string name = certificate.Sha1Thumbprint() + kSuffix;
  // Written whole and locked under a temporary name, then renamed: a repair never meets a
  // record that its run does not hold yet.
  std::random_device random;
  fs::path tmp;
  for (int attempt = 0; fd_ < 0; ++attempt) {
    tmp = folder / (".tmp-" + name + "-" + std::to_string(random()));
    fd_ = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) ThrowErrno(errno, "Cannot record the install under way in", folder, Location::CurrentUser);
    // Claimed as the stores' temporaries are: a repair takes only what no live run holds.
    if (kernel::ClaimStaged(fd_)) break;
    ::close(fd_);
    fd_ = -1;
    if (attempt == 8) ThrowErrno(EAGAIN, "Cannot record the install under way in", folder, Location::CurrentUser);
  }
  const std::string text = Serialise(location, storeName, certificate, createdContainer);
  auto fail = [&](int e) {
    ::unlink(tmp.c_str());
    ::close(fd_);
    fd_ = -1;
    ThrowErrno(e, "Cannot record the install under way in", folder, Location::CurrentUser);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd_) != 0) fail(errno);
  path_ = folder / name;
  if (::rename(tmp.c_str(), path_.c_str()) != 0) fail(errno);
  SyncDirectory(folder);
}

void PendingInstall::Leave() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PendingInstall::~PendingInstall() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::vector<Finding> CheckPendingInstalls(bool repair) {
  std::vector<Finding> findings;
  const fs::path folder = PendingInstallFolder();
  std::vector<std::string> names, temporaries;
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
                                                            kernel::Quoted(kernel::ToUtf8(record->container)));
    if (repair) {
      try {
        if (SystemStoreExists(record->location, record->store)) {
          auto store = CertStore::OpenSystem(record->location, record->store);
          if (auto held = store->Find(record->certificate->Sha1Thumbprint()))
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
  return findings;
}

}  // namespace crypto

// The system's trust: our anchor files in the distribution's folder for local trust anchors, and
// the distribution's own tool, run to bring its trust stores up to date.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/posix/process.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;
using namespace detail;

namespace {

constexpr Location kMachine = Location::LocalMachine;
constexpr std::size_t kMaxAnchorFile = 1 << 20;
constexpr const char* kAnchorPrefix = "pellivor-";

bool IsSafeEntry(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The program at `path` when it, and every folder on the way to it, belongs to root and is
// writable by root alone: then no one else can swap what runs under its name.
std::optional<fs::path> TrustedProgram(const fs::path& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  const fs::path real(resolved);
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsSafeEntry(st) ||
      (st.st_mode & S_IXUSR) == 0)
    return std::nullopt;
  for (fs::path folder = real.parent_path();; folder = folder.parent_path()) {
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !IsSafeEntry(st)) return std::nullopt;
    if (folder == folder.root_path()) break;
  }
  return real;
}

bool IsDirectory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path Under(const fs::path& prefix, const char* absolute) {
  return prefix.empty() ? fs::path(absolute) : prefix / fs::path(absolute).relative_path();
}

std::string AnchorFileName(const SystemTrust& trust, const std::string& thumbprint) {
  return kAnchorPrefix + thumbprint + (trust.kind == SystemTrustKind::UpdateCaCertificates ? ".crt" : ".pem");
}

// update-ca-certificates names its link in /etc/ssl/certs after the file, ".crt" made ".pem".
fs::path DebianLink(const SystemTrust& trust, const std::string& thumbprint) {
  return Under(trust.prefix, "/etc/ssl/certs") / (kAnchorPrefix + thumbprint + ".pem");
}

std::optional<std::string> LinkTarget(const fs::path& link) {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool Exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::time_t ModifiedAt(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// Only update-ca-certificates can be told to work on folders moved under a prefix; there the
// other tools would change the real machine, so they are not run and the anchor file is all.
bool RunsTool(const SystemTrust& trust) {
  return trust.prefix.empty() || trust.kind == SystemTrustKind::UpdateCaCertificates;
}

// Whether the tool has taken the anchor file in, as far as its output shows.
bool TakenIn(const SystemTrust& trust, const fs::path& file, const std::string& thumbprint) {
  if (!RunsTool(trust)) return true;
  switch (trust.kind) {
    case SystemTrustKind::UpdateCaCertificates: {
      auto target = LinkTarget(DebianLink(trust, thumbprint));
      return target && *target == file.string();
    }
    case SystemTrustKind::UpdateCaTrust: {
      const fs::path bundle = Under(trust.prefix, "/etc/pki/ca-trust/extracted/openssl/ca-bundle.trust.crt");
      return ModifiedAt(bundle) >= ModifiedAt(file) && ModifiedAt(bundle) != 0;
    }
    case SystemTrustKind::P11KitTrust:
      return true;  // our copy is written only after `trust anchor` took it
    case SystemTrustKind::None:
      break;
  }
  return false;
}

// What a folder of the distribution's trust holds, every entry of it (links by their target,
// files byte for byte with their mode, folders), so that a failed run of its tool can be taken
// back exactly: whatever the tool did before it failed, and never by running it again.
class TreeSnapshot {
 public:
  static constexpr std::size_t kMaxFile = 64 << 20;

  explicit TreeSnapshot(fs::path root) : root_(std::move(root)) {
    complete_ = Read(root_, "");
  }
  // False when something could not be read: then the snapshot must not be relied on.
  bool complete() const { return complete_; }
  const fs::path& root() const { return root_; }

  // Makes the folder hold again what it held: entries made since go, changed ones are put back.
  // The paths that could not be put back, with why.
  std::vector<std::string> Restore() const {
    std::vector<std::string> failed;
    if (!complete_) return {root_.string() + " (it could not be read in full before the change)"};
    RemoveExtra(root_, "", failed);
    for (const auto& [relative, entry] : entries_) {
      const fs::path path = root_ / relative;
      if (Matches(path, entry)) continue;
      std::error_code error;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && (entry.type != Type::Folder || !S_ISDIR(st.st_mode)))
        fs::remove_all(path, error);
      if (!error) Put(path, entry, error);
      if (error) failed.push_back(path.string() + " (" + error.message() + ")");
    }
    return failed;
  }

 private:
  enum class Type { Folder, Link, File };
  struct Entry {
    Type type = Type::File;
    std::string bytes;  // a file's contents or a link's target
    mode_t mode = 0;
  };

  bool Read(const fs::path& folder, const std::string& prefix) {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return errno == ENOENT && prefix.empty();
    bool ok = true;
    while (dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      const std::string relative = prefix + name;
      const fs::path path = folder / name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        ok = false;
        continue;
      }
      Entry entry;
      entry.mode = st.st_mode & 07777;
      if (S_ISLNK(st.st_mode)) {
        entry.type = Type::Link;
        auto target = LinkTarget(path);
        if (!target) ok = false;
        entry.bytes = target.value_or("");
      } else if (S_ISDIR(st.st_mode)) {
        entry.type = Type::Folder;
        ok = Read(path, relative + "/") && ok;
      } else if (S_ISREG(st.st_mode)) {
        auto text = kernel::ReadSmallFile(path, kMaxFile).bytes;
        if (!text) ok = false;
        entry.bytes = text.value_or("");
      } else {
        continue;  // nothing the tool makes
      }
      entries_.emplace(relative, std::move(entry));
    }
    return ok;
  }

  bool Matches(const fs::path& path, const Entry& entry) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    switch (entry.type) {
      case Type::Folder: return S_ISDIR(st.st_mode);
      case Type::Link: return S_ISLNK(st.st_mode) && LinkTarget(path) == entry.bytes;
      case Type::File: {
        if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != entry.mode ||
            static_cast<std::size_t>(st.st_size) != entry.bytes.size())
          return false;
        auto text = kernel::ReadSmallFile(path, kMaxFile).bytes;
        return text && *text == entry.bytes;
      }
    }
    return false;
  }

  void RemoveExtra(const fs::path& folder, const std::string& prefix, std::vector<std::string>& failed) const {
    DirPtr dir(::opendir(folder.c_str()));
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* item = ::readdir(dir.get())) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    for (const auto& name : names) {
      const std::string relative = prefix + name;
      const fs::path path = folder / name;
      auto it = entries_.find(relative);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (it != entries_.end() && it->second.type == Type::Folder && S_ISDIR(st.st_mode)) {
        RemoveExtra(path, relative + "/", failed);
        continue;
      }
      if (it != entries_.end()) continue;  // put back by Restore when it differs
      std::error_code error;
      fs::remove_all(path, error);
      if (error) failed.push_back(path.string() + " (" + error.message() + ")");
    }
  }

  // The entry in place, made whole under a temporary name and renamed into place; when that
  // cannot be had (a full file system holds no second copy), the old one goes first.
  void Put(const fs::path& path, const Entry& entry, std::error_code& error) const {
    error.clear();
    switch (entry.type) {
      case Type::Folder:
        if (::mkdir(path.c_str(), entry.mode) != 0 && errno != EEXIST) error.assign(errno, std::generic_category());
        else ::chmod(path.c_str(), entry.mode);
        return;
      case Type::Link: {
        const fs::path tmp = path.parent_path() / (".pellivor-restore-" + path.filename().string());
        ::unlink(tmp.c_str());
        if (::symlink(entry.bytes.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0) return;
        ::unlink(tmp.c_str());
        ::unlink(path.c_str());
        if (::symlink(entry.bytes.c_str(), path.c_str()) != 0) error.assign(errno, std::generic_category());
        return;
      }
      case Type::File: {
        try {
          WriteFileAtomic(path.parent_path(), path.filename().string(), entry.bytes, entry.mode, kMachine);
          return;
        } catch (const Error&) {
        }
        ::unlink(path.c_str());
        kernel::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, entry.mode));
        if (!fd) {
          error.assign(errno, std::generic_category());
          return;
        }
        std::size_t done = 0;
        while (done < entry.bytes.size()) {
          const ssize_t n = ::write(fd.get(), entry.bytes.data() + done, entry.bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            error.assign(n < 0 ? errno : ENOSPC, std::generic_category());
            return;
          }
          done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) error.assign(errno, std::generic_category());
        ::fchmod(fd.get(), entry.mode);
        return;
      }
    }
  }

  fs::path root_;
  std::map<std::string, Entry> entries_;
  bool complete_ = true;
};

// How long the distribution's tool may take before it is stopped.
std::chrono::milliseconds ToolTimeLimit() {
  return WaitLimit("PELLIVOR_TRUST_TOOL_TIMEOUT", std::chrono::milliseconds(120'000));
}

// The distribution's tool, with a fixed environment of our own: under sudo the caller's PATH
// would otherwise choose the programs its script runs.
struct ToolRun {
  int status = -1;
  bool timedOut = false;
  std::string output;
};

// A private temporary folder for one run of the tool, removed with all it holds when the run is
// over: update-ca-certificates leaves its temporary files behind when its clean-up fails part
// way (as it does where a folder has taken the name of its new bundle). It lives in our own
// folder `home` (never where the caller's TMPDIR points), claimed by this run while it lasts, so
// that the folder of a run that was killed is found there and taken away by the next one. Where
// `home` cannot be used it is under /tmp; empty when none could be made, and the tool then uses
// /tmp itself.
class ToolTempFolder {
 public:
  explicit ToolTempFolder(const fs::path& home) {
    try {
      EnsureDirectory(home, 0755, kMachine);
      RemoveLeftBehind(home);
      for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
        std::string pattern = (home / kNamePrefix).string() + "XXXXXX";
        if (!::mkdtemp(pattern.data())) break;
        kernel::UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd && errno == ENOENT) continue;  // taken for a killed run's before it was claimed
        if (!fd) {
          ::rmdir(pattern.c_str());
          break;
        }
        if (!kernel::ClaimStaged(fd.get())) continue;
        claim_ = std::move(fd);
        path_ = pattern;
      }
    } catch (const Error&) {
      // Our folder cannot be made here: /tmp below.
    }
    if (path_.empty()) {
      std::string pattern = "/tmp/pellivor-trust-XXXXXX";
      if (::mkdtemp(pattern.data())) path_ = pattern;
    }
  }
  ~ToolTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ToolTempFolder(const ToolTempFolder&) = delete;
  ToolTempFolder& operator=(const ToolTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  static constexpr const char* kNamePrefix = ".pellivor-trust-";

  // The folders of earlier runs that were ended before they could remove them.
  static void RemoveLeftBehind(const fs::path& home) {
    std::error_code error;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(home, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().starts_with(kNamePrefix)) found.push_back(it->path());
    for (const auto& folder : found) kernel::RemoveUnclaimed(folder, false, error);
  }

  std::string path_;
  kernel::UniqueFd claim_;
};

// Kept across threads: stores may be changed from several at once.
std::atomic<std::chrono::nanoseconds::rep> gToolTime{0};
std::atomic<unsigned> gToolRuns{0};

ToolRun RunTool(const fs::path& tool, const std::vector<std::string>& arguments, const ToolTempFolder& temporary) {
  const auto start = std::chrono::steady_clock::now();
  struct Account {
    std::chrono::steady_clock::time_point start;
    ~Account() { gToolTime += (std::chrono::steady_clock::now() - start) / std::chrono::nanoseconds(1); }
  } account{start};
  ++gToolRuns;
  std::error_code error;
  kernel::Pipe pipe = kernel::CreatePipe(error);
  if (error) throw Error(kernel::WinErrorFromErrno(error.value()), "Cannot make a pipe for " + tool.string() + ": " + error.message() + ".");
  kernel::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  kernel::StartOptions options;
  options.path = tool.string();
  options.arguments = {tool.string()};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  options.environment = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
  if (!temporary.path().empty()) options.environment->push_back("TMPDIR=" + temporary.path());
  options.streams = {null.get(), pipe.writeEnd.get(), pipe.writeEnd.get()};
  options.passed = -1;
  // A group of its own, so that a tool that hangs is stopped with everything it started.
  options.ownProcessGroup = true;
  kernel::Process process = kernel::Start(options, error);
  if (!process.valid())
    throw Error(kernel::WinErrorFromErrno(error.value()), "Cannot start " + tool.string() + ": " + error.message() + ".");
  const pid_t pid = kernel::ProcessId(process);
  pipe.writeEnd.reset();
  ToolRun run;
  const auto deadline = start + ToolTimeLimit();
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !kernel::WaitForInput(pipe.readEnd.get(), left)) {
      if (std::chrono::steady_clock::now() < deadline) continue;  // a signal, not the time
      run.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    char buffer[4096];
    const kernel::ReadResult read = kernel::ReadPipe(pipe.readEnd.get(), buffer);
    if (read.bytes == 0) break;
    if (run.output.size() < (1 << 20)) run.output.append(buffer, read.bytes);
  }
  kernel::ExitStatus status = process.Wait();
  run.status = status.exited ? status.code : 128 + status.signal;
  return run;
}


std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::size_t start = text.rfind('\n');
  std::string line = start == std::string::npos ? text : text.substr(start + 1);
  std::string printable;
  for (char c : line) printable.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  return printable;
}

void RunOrThrow(const SystemTrust& trust, const std::vector<std::string>& arguments,
                const ToolTempFolder& temporary) {
  ToolRun run = RunTool(trust.tool, arguments, temporary);
  if (run.timedOut)
    throw Error(kernel::ERROR_GEN_FAILURE,
                "The system's trust store could not be updated: " + trust.tool.string() + " did not finish within " +
                    SecondsText(ToolTimeLimit()) + " seconds and was stopped.");
  if (run.status == 0) return;
  std::string message = "The system's trust store could not be updated: " + trust.tool.string() + " ended with " +
                        (run.status > 128 ? "signal " + std::to_string(run.status - 128)
                                          : "exit code " + std::to_string(run.status));
  const std::string last = LastLine(run.output);
  if (!last.empty()) message += " (" + last + ")";
  throw Error(kernel::ERROR_GEN_FAILURE, message + ".");
}

// update-ca-certificates with its folders moved under the prefix, when one is set. A removed
// anchor's link is taken away by the tool itself, as for a certificate of the distribution that
// is deselected: through a "!" line for it in a copy of the configuration, made in the run's
// temporary folder. Only where that cannot be had (an empty configuration, which the tool
// treats as a fresh start anyway) are the links made afresh.
std::vector<std::string> DebianArguments(const SystemTrust& trust, const std::vector<std::string>& removedNames,
                                         const ToolTempFolder& temporary) {
  std::vector<std::string> arguments;
  const fs::path conf = Under(trust.prefix, "/etc/ca-certificates.conf");
  if (!trust.prefix.empty()) {
    arguments = {"--certsdir",     Under(trust.prefix, "/usr/share/ca-certificates").string(),
                 "--localcertsdir", Under(trust.prefix, "/usr/local/share/ca-certificates").string(),
                 "--etccertsdir",  Under(trust.prefix, "/etc/ssl/certs").string(),
                 "--hooksdir",     Under(trust.prefix, "/etc/ca-certificates/update.d").string()};
  }
  if (removedNames.empty()) {
    arguments.insert(arguments.begin(), {"--certsconf", conf.string()});
    return arguments;
  }
  auto text = kernel::ReadSmallFile(conf, 16 << 20).bytes;
  if (!text || text->empty() || temporary.path().empty()) {
    arguments.insert(arguments.begin(), {"--certsconf", conf.string()});
    arguments.push_back("--fresh");
    return arguments;
  }
  std::string copy = *text;
  if (copy.back() != '\n') copy += '\n';
  for (const auto& name : removedNames) copy += "!" + name + "\n";
  const fs::path local = fs::path(temporary.path()) / "ca-certificates.conf";
  WriteFileAtomic(local.parent_path(), local.filename().string(), copy, 0600, kMachine);
  arguments.insert(arguments.begin(), {"--certsconf", local.string()});
  return arguments;
}

// The folders that the distribution's tool writes, whose state a failed run must leave as it was.
std::vector<fs::path> ToolOutputs(const SystemTrust& trust) {
  switch (trust.kind) {
    case SystemTrustKind::UpdateCaCertificates: return {Under(trust.prefix, "/etc/ssl/certs")};
    case SystemTrustKind::UpdateCaTrust: return {Under(trust.prefix, "/etc/pki/ca-trust/extracted")};
    case SystemTrustKind::P11KitTrust:
    case SystemTrustKind::None: break;
  }
  return {};
}

// The anchors folder goes when nothing of ours is left in it: no empty folder of ours stays in
// the distribution's trust folders. Called with the folder's lock held.
void RemoveAnchorsFolderIfEmpty(const SystemTrust& trust) {
  if (!trust.prefix.empty() && trust.kind != SystemTrustKind::UpdateCaCertificates) return;
  if (trust.kind == SystemTrustKind::UpdateCaTrust) return;  // the distribution's own folder
  DirPtr dir(::opendir(trust.anchors.c_str()));
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != ".lock") return;
  }
  ::unlink((trust.anchors / ".lock").c_str());
  ::rmdir(trust.anchors.c_str());
}

// The folders the tool expects, when they are ours to make (under the prefix).
void PrepareFolders(const SystemTrust& trust) {
  if (trust.prefix.empty()) {
    EnsureDirectory(trust.anchors, 0755, kMachine);
    return;
  }
  EnsureDirectory(trust.anchors, 0755, kMachine);
  if (trust.kind == SystemTrustKind::UpdateCaCertificates) {
    EnsureDirectory(Under(trust.prefix, "/etc/ssl/certs"), 0755, kMachine);
    EnsureDirectory(Under(trust.prefix, "/usr/share/ca-certificates"), 0755, kMachine);
    const fs::path conf = Under(trust.prefix, "/etc/ca-certificates.conf");
    if (!Exists(conf))
      WriteFileAtomic(conf.parent_path(), conf.filename().string(),
                      "# Certificates of the distribution to trust (none in this moved tree).\n", 0644,
                      kMachine);
  }
}

}  // namespace

std::string SystemTrust::Name() const {
  switch (kind) {
    case SystemTrustKind::UpdateCaCertificates: return "update-ca-certificates";
    case SystemTrustKind::UpdateCaTrust: return "update-ca-trust";
    case SystemTrustKind::P11KitTrust: return "trust";
    case SystemTrustKind::None: break;
  }
  return "none";
}

std::chrono::nanoseconds TimeInSystemTrustTool() { return std::chrono::nanoseconds(gToolTime.load()); }

unsigned SystemTrustToolRuns() { return gToolRuns; }

SystemTrust FindSystemTrust() {
  SystemTrust trust;
  if (fs::path root = StoreRootOverride(); !root.empty()) trust.prefix = root / "system-trust";
  if (auto debian = TrustedProgram("/usr/sbin/update-ca-certificates");
      debian && IsDirectory("/usr/share/ca-certificates")) {
    trust.kind = SystemTrustKind::UpdateCaCertificates;
    trust.tool = *debian;
    trust.anchors = Under(trust.prefix, "/usr/local/share/ca-certificates") / "pellivor";
  } else if (auto fedora = TrustedProgram("/usr/bin/update-ca-trust")) {
    trust.kind = SystemTrustKind::UpdateCaTrust;
    trust.tool = *fedora;
    trust.anchors = Under(trust.prefix, "/etc/pki/ca-trust/source/anchors");
  } else if (auto p11kit = TrustedProgram("/usr/bin/trust")) {
    trust.kind = SystemTrustKind::P11KitTrust;
    trust.tool = *p11kit;
    // `trust anchor` keeps the anchor where p11-kit wants it; this copy tells us it is there.
    trust.anchors = Under(trust.prefix, "/var/lib/pellivor/trust-anchors");
  }
  return trust;
}

void ReleaseFromSystemTrust(Location location, std::u16string_view storeName, const std::vector<std::string>& thumbprints) {
  if (thumbprints.size() < 2 || !FeedsSystemTrust(location, storeName)) return;
  SystemTrustUpdate update(FindSystemTrust());
  for (const auto& thumbprint : thumbprints) update.Remove(thumbprint);
  update.Apply();
}

bool IsSystemAnchor(const SystemTrust& trust, const Certificate& certificate) {
  if (trust.kind == SystemTrustKind::None) return false;
  const std::string thumbprint = certificate.Sha1Thumbprint();
  const fs::path file = trust.anchors / AnchorFileName(trust, thumbprint);
  auto text = kernel::ReadSmallFile(file, kMaxAnchorFile).bytes;
  return text && *text == certificate.Pem() && TakenIn(trust, file, thumbprint);
}

// What Apply changed, to be put back exactly: our anchor files as they were and the tool's
// folders as they were, with the lock that keeps anyone else from changing them meanwhile.
struct SystemTrustUpdate::Applied {
  std::unique_ptr<DirectoryLock> lock;
  std::map<fs::path, std::optional<std::string>> before;
  std::vector<TreeSnapshot> snapshots;
  bool exact = false;  // the anchors are ours to write back (not p11-kit's) and every snapshot is whole
};

namespace {

// Puts back the anchor files and the tool's folders; the paths that could not be, with why.
std::vector<std::string> PutBack(const std::map<fs::path, std::optional<std::string>>& before,
                                 const std::vector<TreeSnapshot>& snapshots) {
  std::vector<std::string> left;
  for (const auto& [file, text] : before) {
    try {
      if (text)
        WriteFileAtomic(file.parent_path(), file.filename().string(), *text, 0644, kMachine);
      else if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        left.push_back(file.string() + " (" + kernel::ErrnoText(errno) + ")");
    } catch (const Error& e) {
      left.push_back(file.string() + " (" + e.what() + ")");
    }
  }
  for (const auto& snapshot : snapshots)
    for (auto& path : snapshot.Restore()) left.push_back(std::move(path));
  return left;
}

std::string NotPutBack(const std::vector<std::string>& left, const SystemTrust& trust) {
  std::string list;
  for (std::size_t i = 0; i < left.size() && i < 8; ++i) list += (i ? ", " : "") + left[i];
  if (left.size() > 8) list += " and " + std::to_string(left.size() - 8) + " more";
  return "The system's trust could not be put back as it was: " + list +
         " still differ. Once the cause is mended (for example free space), run " + trust.tool.string() +
         " as root to rebuild the system's trust.";
}

}  // namespace

SystemTrustUpdate::SystemTrustUpdate(SystemTrust trust) : trust_(std::move(trust)) {}

SystemTrustUpdate::~SystemTrustUpdate() = default;

void SystemTrustUpdate::TakeBack() {
  if (!applied_) return;
  if (applied_->exact) {
    const std::vector<std::string> left = PutBack(applied_->before, applied_->snapshots);
    RemoveAnchorsFolderIfEmpty(trust_);
    applied_.reset();
    if (!left.empty()) throw Error(kernel::ERROR_GEN_FAILURE, NotPutBack(left, trust_));
    return;
  }
  applied_.reset();
  SystemTrustUpdate back(trust_);
  for (const auto& certificate : add_) back.Remove(certificate.Sha1Thumbprint());
  back.Apply();
}

void SystemTrustUpdate::Add(const Certificate& certificate) { add_.push_back(certificate); }

void SystemTrustUpdate::Remove(const std::string& sha1Thumbprint) { remove_.push_back(sha1Thumbprint); }

void SystemTrustUpdate::RemoveAllBut(const std::vector<std::string>& keep) { keepOnly_ = keep; }

void SystemTrustUpdate::HoldBackWhatTheTrustCannotTake() {
  if (trust_.kind != SystemTrustKind::UpdateCaCertificates) return;
  // Only certificates that are not in the tool's folder yet add to a hash's count.
  std::vector<const Certificate*> fresh;
  for (const auto& certificate : add_)
    if (!Exists(DebianLink(trust_, certificate.Sha1Thumbprint()))) fresh.push_back(&certificate);
  if (fresh.empty()) return;
  // The hash links of the tool's folder, by hash: the distinct certificates each hash has.
  const fs::path certs = Under(trust_.prefix, "/etc/ssl/certs");
  std::map<unsigned long, std::set<std::string>> held;
  DirPtr dir(::opendir(certs.c_str()));
  while (dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
    const std::string name = entry->d_name;
    if (name.size() < 10 || name[8] != '.' || name.find_first_not_of("0123456789abcdef") != 8 ||
        name.find_first_not_of("0123456789", 9) != std::string::npos)
      continue;
    const unsigned long hash = std::stoul(name.substr(0, 8), nullptr, 16);
    held[hash].insert(LinkTarget(certs / name).value_or(name));
  }
  auto hashOf = [](const Certificate& certificate) { return X509_subject_name_hash(const_cast<X509*>(X509Of(certificate))); };
  // Anchors that this update takes out make room in their hash.
  std::map<unsigned long, std::size_t> leaving;
  for (const auto& thumbprint : remove_) {
    if (!Exists(DebianLink(trust_, thumbprint))) continue;
    auto text = kernel::ReadSmallFile(trust_.anchors / AnchorFileName(trust_, thumbprint), kMaxAnchorFile).bytes;
    auto der = text ? DecodePlainPem(*text, "CERTIFICATE") : std::nullopt;
    if (!der) continue;
    try {
      ++leaving[hashOf(Certificate::FromDer({reinterpret_cast<const std::uint8_t*>(der->data()), der->size()}))];
    } catch (const Error&) {
    }
  }
  std::map<unsigned long, std::size_t> coming;
  std::vector<std::string> doomed;
  for (const Certificate* certificate : fresh) {
    const unsigned long hash = hashOf(*certificate);
    const std::size_t have = held[hash].size() + coming[hash];
    if (have >= kMostRootsOfOneSubjectHash + leaving[hash]) {
      heldBack_.push_back(*certificate);
      doomed.push_back(certificate->Sha1Thumbprint());
    } else {
      ++coming[hash];
    }
  }
  std::erase_if(add_, [&](const Certificate& c) {
    return std::find(doomed.begin(), doomed.end(), c.Sha1Thumbprint()) != doomed.end();
  });
}

bool SystemTrustUpdate::Apply() {
  if (trust_.kind == SystemTrustKind::None) return false;
  heldBack_.clear();
  HoldBackWhatTheTrustCannotTake();
  const bool nothingToRemove = remove_.empty() && !keepOnly_;
  if (nothingToRemove && std::all_of(add_.begin(), add_.end(), [&](const Certificate& c) {
        return IsSystemAnchor(trust_, c);
      }))
    return false;
  if (add_.empty() && !IsDirectory(trust_.anchors)) {
    // Nothing of ours was ever anchored here; only a stale link of update-ca-certificates
    // could be left, and a fresh run takes it away.
    const bool stale = trust_.kind == SystemTrustKind::UpdateCaCertificates &&
                       std::any_of(remove_.begin(), remove_.end(), [&](const std::string& t) {
                         return Exists(DebianLink(trust_, t));
                       });
    if (!stale) return false;
  }
  PrepareFolders(trust_);
  auto lock = std::make_unique<DirectoryLock>(trust_.anchors, kMachine);

  // What was there before each file this update changes, to put back if the tool fails.
  std::map<fs::path, std::optional<std::string>> before;
  std::vector<fs::path> removed;
  bool run = false;
  for (const auto& certificate : add_) {
    const std::string thumbprint = certificate.Sha1Thumbprint();
    const std::string name = AnchorFileName(trust_, thumbprint);
    const fs::path file = trust_.anchors / name;
    auto text = kernel::ReadSmallFile(file, kMaxAnchorFile).bytes;
    if (text && *text == certificate.Pem()) {
      if (!TakenIn(trust_, file, thumbprint)) run = true;
      continue;
    }
    before.emplace(file, text);
    if (trust_.kind != SystemTrustKind::P11KitTrust || !RunsTool(trust_))
      WriteFileAtomic(trust_.anchors, name, certificate.Pem(), 0644, kMachine);
    run = true;
  }
  std::vector<std::string> doomed = remove_;
  if (keepOnly_) {
    DirPtr dir(::opendir(trust_.anchors.c_str()));
    while (dirent* entry = dir ? ::readdir(dir.get()) : nullptr) {
      std::string name = entry->d_name;
      if (name.rfind(kAnchorPrefix, 0) != 0 || name.size() != std::string(kAnchorPrefix).size() + 44) continue;
      std::string thumbprint = name.substr(std::string(kAnchorPrefix).size(), 40);
      if (std::find(keepOnly_->begin(), keepOnly_->end(), thumbprint) == keepOnly_->end())
        doomed.push_back(thumbprint);
    }
  }
  for (const auto& thumbprint : doomed) {
    const fs::path file = trust_.anchors / AnchorFileName(trust_, thumbprint);
    auto text = kernel::ReadSmallFile(file, kMaxAnchorFile).bytes;
    if (text) {
      before.emplace(file, text);
      removed.push_back(file);
      if ((trust_.kind != SystemTrustKind::P11KitTrust || !RunsTool(trust_)) && ::unlink(file.c_str()) != 0)
        ThrowErrno(errno, "Cannot remove the trust anchor", file, kMachine);
      run = true;
    } else if (trust_.kind == SystemTrustKind::UpdateCaCertificates && Exists(DebianLink(trust_, thumbprint))) {
      run = true;
    }
  }
  if (!run) return false;
  if (!RunsTool(trust_)) {
    if (add_.empty()) RemoveAnchorsFolderIfEmpty(trust_);
    applied_ = std::make_unique<Applied>();
    applied_->lock = std::move(lock);
    applied_->before = std::move(before);
    applied_->exact = trust_.kind != SystemTrustKind::P11KitTrust;
    return true;
  }

  // The tool's own folders as they are now, to put back byte for byte when it fails.
  std::vector<TreeSnapshot> snapshots;
  for (const auto& folder : ToolOutputs(trust_)) snapshots.emplace_back(folder);
  const ToolTempFolder temporary(Under(trust_.prefix, "/var/lib/pellivor"));
  try {
    switch (trust_.kind) {
      case SystemTrustKind::UpdateCaCertificates: {
        std::vector<std::string> removedNames;
        for (const auto& file : removed) removedNames.push_back(file.filename().string());
        for (const auto& thumbprint : doomed)
          if (std::none_of(removed.begin(), removed.end(), [&](const fs::path& f) {
                return f.filename().string() == AnchorFileName(trust_, thumbprint);
              }))
            removedNames.push_back(AnchorFileName(trust_, thumbprint));
        RunOrThrow(trust_, DebianArguments(trust_, removedNames, temporary), temporary);
        // With no certificate left at all, update-ca-certificates keeps the old bundle, removed
        // anchors and all: the bundle it would have made is empty.
        const fs::path bundle = Under(trust_.prefix, "/etc/ssl/certs") / "ca-certificates.crt";
        if (auto text = removed.empty() ? std::nullopt : kernel::ReadSmallFile(bundle, 64 << 20).bytes) {
          const bool stale = std::any_of(before.begin(), before.end(), [&](const auto& entry) {
            return entry.second && !Exists(entry.first) && text->find(*entry.second) != std::string::npos;
          });
          if (stale) WriteFileAtomic(bundle.parent_path(), bundle.filename().string(), "", 0644, kMachine);
        }
        break;
      }
      case SystemTrustKind::UpdateCaTrust:
        RunOrThrow(trust_, {"extract"}, temporary);
        break;
      case SystemTrustKind::P11KitTrust:
        for (const auto& file : removed) {
          RunOrThrow(trust_, {"anchor", "--remove", file.string()}, temporary);
          ::unlink(file.c_str());
        }
        for (const auto& certificate : add_) {
          const std::string name = AnchorFileName(trust_, certificate.Sha1Thumbprint());
          if (!before.count(trust_.anchors / name)) continue;
          const std::string staged = "." + name;
          WriteFileAtomic(trust_.anchors, staged, certificate.Pem(), 0644, kMachine);
          const fs::path stagedPath = trust_.anchors / staged;
          try {
            RunOrThrow(trust_, {"anchor", "--store", stagedPath.string()}, temporary);
          } catch (...) {
            ::unlink(stagedPath.c_str());
            throw;
          }
          ::rename(stagedPath.c_str(), (trust_.anchors / name).c_str());
        }
        break;
      case SystemTrustKind::None:
        break;
    }
  } catch (const Error& failure) {
    // Our anchor files as they were, and the tool's folders exactly as the snapshot holds them:
    // the tool is not run again, since a second run can fail as the first did and take more
    // with it. What cannot be put back is named, with how to mend it.
    const std::vector<std::string> left =
        PutBack(trust_.kind == SystemTrustKind::P11KitTrust ? decltype(before){} : before, snapshots);
    if (add_.empty() || std::all_of(before.begin(), before.end(), [](const auto& e) { return !e.second; }))
      RemoveAnchorsFolderIfEmpty(trust_);
    if (left.empty()) throw;
    std::string message = failure.what();
    if (!message.empty() && message.back() == '.') message.pop_back();
    throw Error(failure.code(), message + ". " + NotPutBack(left, trust_));
  }
  if (add_.empty()) RemoveAnchorsFolderIfEmpty(trust_);
  applied_ = std::make_unique<Applied>();
  applied_->lock = std::move(lock);
  applied_->before = std::move(before);
  applied_->exact = trust_.kind != SystemTrustKind::P11KitTrust && !snapshots.empty() &&
                    std::all_of(snapshots.begin(), snapshots.end(), [](const TreeSnapshot& t) { return t.complete(); });
  applied_->snapshots = std::move(snapshots);
  return true;
}

}  // namespace crypto

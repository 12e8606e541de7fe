// The system's trust: our anchor files in the distribution's folder for local trust anchors, and
// the distribution's own tool, run to bring its trust stores up to date.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>

#include "platform/crypto/Trust.h"
#include "platform/crypto/internal.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"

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

// The distribution's tool, with a fixed environment of our own: under sudo the caller's PATH
// would otherwise choose the programs its script runs.
struct ToolRun {
  int status = -1;
  std::string output;
};

// A private temporary folder for one run of the tool, removed with all it holds when the run is
// over: update-ca-certificates leaves its temporary files behind when its clean-up fails part
// way (as it does where a folder has taken the name of its new bundle). Always under /tmp, never
// where the caller's TMPDIR points. Empty when none could be made; the tool then uses /tmp.
class ToolTempFolder {
 public:
  ToolTempFolder() {
    std::string pattern = "/tmp/pellivor-trust-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ToolTempFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ToolTempFolder(const ToolTempFolder&) = delete;
  ToolTempFolder& operator=(const ToolTempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Kept across threads: stores may be changed from several at once.
std::atomic<std::chrono::nanoseconds::rep> gToolTime{0};
std::atomic<unsigned> gToolRuns{0};

ToolRun RunTool(const fs::path& tool, const std::vector<std::string>& arguments) {
  const auto start = std::chrono::steady_clock::now();
  struct Account {
    std::chrono::steady_clock::time_point start;
    ~Account() { gToolTime += (std::chrono::steady_clock::now() - start) / std::chrono::nanoseconds(1); }
  } account{start};
  ++gToolRuns;
  std::vector<std::string> words{tool.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const ToolTempFolder temporary;
  std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", lang = "LC_ALL=C", tmp = "TMPDIR=" + temporary.path();
  char* envp[] = {path.data(), lang.data(), temporary.path().empty() ? nullptr : tmp.data(), nullptr};

  std::error_code error;
  kernel::Pipe pipe = kernel::CreatePipe(error);
  if (error) throw Error(kernel::WinErrorFromErrno(error.value()), "Cannot make a pipe for " + tool.string() + ": " + error.message() + ".");
  kernel::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd.get(), STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int started = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0)
    throw Error(kernel::WinErrorFromErrno(started),
                "Cannot start " + tool.string() + ": " + std::error_code(started, std::generic_category()).message() + ".");
  kernel::Process process(pid);
  pipe.writeEnd.reset();
  ToolRun run;
  run.output = kernel::ReadToEnd(pipe.readEnd.get(), error);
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

void RunOrThrow(const SystemTrust& trust, const std::vector<std::string>& arguments) {
  ToolRun run = RunTool(trust.tool, arguments);
  if (run.status == 0) return;
  std::string message = "The system's trust store could not be updated: " + trust.tool.string() + " ended with " +
                        (run.status > 128 ? "signal " + std::to_string(run.status - 128)
                                          : "exit code " + std::to_string(run.status));
  const std::string last = LastLine(run.output);
  if (!last.empty()) message += " (" + last + ")";
  throw Error(kernel::ERROR_GEN_FAILURE, message + ".");
}

// update-ca-certificates with its folders moved under the prefix, when one is set.
std::vector<std::string> DebianArguments(const SystemTrust& trust, bool fresh) {
  std::vector<std::string> arguments;
  if (!trust.prefix.empty()) {
    arguments = {"--certsconf",    Under(trust.prefix, "/etc/ca-certificates.conf").string(),
                 "--certsdir",     Under(trust.prefix, "/usr/share/ca-certificates").string(),
                 "--localcertsdir", Under(trust.prefix, "/usr/local/share/ca-certificates").string(),
                 "--etccertsdir",  Under(trust.prefix, "/etc/ssl/certs").string(),
                 "--hooksdir",     Under(trust.prefix, "/etc/ca-certificates/update.d").string()};
  }
  // A removed local certificate leaves its links behind unless the links are made afresh.
  if (fresh) arguments.push_back("--fresh");
  return arguments;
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

bool IsSystemAnchor(const SystemTrust& trust, const Certificate& certificate) {
  if (trust.kind == SystemTrustKind::None) return false;
  const std::string thumbprint = certificate.Sha1Thumbprint();
  const fs::path file = trust.anchors / AnchorFileName(trust, thumbprint);
  auto text = ReadSmallFile(file, kMaxAnchorFile);
  return text && *text == certificate.Pem() && TakenIn(trust, file, thumbprint);
}

void SystemTrustUpdate::Add(const Certificate& certificate) { add_.push_back(certificate); }

void SystemTrustUpdate::Remove(const std::string& sha1Thumbprint) { remove_.push_back(sha1Thumbprint); }

void SystemTrustUpdate::RemoveAllBut(const std::vector<std::string>& keep) { keepOnly_ = keep; }

bool SystemTrustUpdate::Apply() {
  if (trust_.kind == SystemTrustKind::None) return false;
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
  DirectoryLock lock(trust_.anchors, kMachine);

  // What was there before each file this update changes, to put back if the tool fails.
  std::map<fs::path, std::optional<std::string>> before;
  std::vector<fs::path> removed;
  bool run = false, fresh = false;
  for (const auto& certificate : add_) {
    const std::string thumbprint = certificate.Sha1Thumbprint();
    const std::string name = AnchorFileName(trust_, thumbprint);
    const fs::path file = trust_.anchors / name;
    auto text = ReadSmallFile(file, kMaxAnchorFile);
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
    auto text = ReadSmallFile(file, kMaxAnchorFile);
    if (text) {
      before.emplace(file, text);
      removed.push_back(file);
      if ((trust_.kind != SystemTrustKind::P11KitTrust || !RunsTool(trust_)) && ::unlink(file.c_str()) != 0)
        ThrowErrno(errno, "Cannot remove the trust anchor", file, kMachine);
      run = fresh = true;
    } else if (trust_.kind == SystemTrustKind::UpdateCaCertificates && Exists(DebianLink(trust_, thumbprint))) {
      run = fresh = true;
    }
  }
  if (!run) return false;
  if (!RunsTool(trust_)) return true;

  try {
    switch (trust_.kind) {
      case SystemTrustKind::UpdateCaCertificates: {
        RunOrThrow(trust_, DebianArguments(trust_, fresh));
        // With no certificate left at all, update-ca-certificates keeps the old bundle, removed
        // anchors and all: the bundle it would have made is empty.
        const fs::path bundle = Under(trust_.prefix, "/etc/ssl/certs") / "ca-certificates.crt";
        if (auto text = removed.empty() ? std::nullopt : ReadSmallFile(bundle, 64 << 20)) {
          const bool stale = std::any_of(before.begin(), before.end(), [&](const auto& entry) {
            return entry.second && !Exists(entry.first) && text->find(*entry.second) != std::string::npos;
          });
          if (stale) WriteFileAtomic(bundle.parent_path(), bundle.filename().string(), "", 0644, kMachine);
        }
        break;
      }
      case SystemTrustKind::UpdateCaTrust:
        RunOrThrow(trust_, {"extract"});
        break;
      case SystemTrustKind::P11KitTrust:
        for (const auto& file : removed) {
          RunOrThrow(trust_, {"anchor", "--remove", file.string()});
          ::unlink(file.c_str());
        }
        for (const auto& certificate : add_) {
          const std::string name = AnchorFileName(trust_, certificate.Sha1Thumbprint());
          if (!before.count(trust_.anchors / name)) continue;
          const std::string staged = "." + name;
          WriteFileAtomic(trust_.anchors, staged, certificate.Pem(), 0644, kMachine);
          const fs::path stagedPath = trust_.anchors / staged;
          try {
            RunOrThrow(trust_, {"anchor", "--store", stagedPath.string()});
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
  } catch (const Error&) {
    // Put the files back as they were and let the tool see them so; the failure that led here
    // is what the caller hears.
    if (trust_.kind != SystemTrustKind::P11KitTrust) {
      for (const auto& [file, text] : before) {
        if (text)
          WriteFileAtomic(file.parent_path(), file.filename().string(), *text, 0644, kMachine);
        else
          ::unlink(file.c_str());
      }
      try {
        RunTool(trust_.tool, trust_.kind == SystemTrustKind::UpdateCaCertificates
                                 ? DebianArguments(trust_, true)
                                 : std::vector<std::string>{"extract"});
      } catch (...) {
      }
    }
    throw;
  }
  return true;
}

}  // namespace crypto

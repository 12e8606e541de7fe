/*
 * Runs one program in a private machine built from Linux namespaces, overlays and tmpfs mounts,
 * and samples /proc to see whether a thread that gave up root gets it back. Run forks a child that
 * enters new namespaces; that child's own child becomes PID 1 there, does the mounts, starts the
 * bus and then the subject. These processes end with _exit and hand their results back as files in
 * the scratch folder: out, err, watch, status and world-error. Run removes those files before it
 * forks and looks at world-error before the rest, so an earlier result cannot pass for a new one.
 * The overlays' upper layers stay in the scratch folder from run to run, while the tmpfs mounts,
 * the bus and polkitd start afresh.
 */
#include "tests/elevation/world.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/process.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace elevationtest {

namespace fs = std::filesystem;

namespace {

// Prepare lays the overlays in this order and may add two more folders: the nearest existing
// ancestor of the helper's folder, and /run.
constexpr const char* kOverlaid[] = {"/etc", "/var/lib", "/usr/local", "/root"};
constexpr const char* kPolkitActions = "/usr/share/polkit-1/actions";
constexpr const char* kPolkitRules = "/etc/polkit-1/rules.d";
constexpr const char* kPolkitPackageRules = "/usr/share/polkit-1/rules.d";
constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kDbusSend = "/usr/bin/dbus-send";
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr int kWorldFailed = 99;

// Inside the world every failure of the set-up is one line in the scratch folder and an exit.
fs::path g_errorFile;

// The message is built first because open and write may change errno. A caller whose failure is no
// system error sets errno to 0 beforehand, or an old error's text would be appended. _exit is used
// because this is a fork of the test process, whose exit handlers and buffered output must not run
// a second time.
[[noreturn]] void Die(const std::string& what) {
  const std::string line = what + (errno ? std::string(": ") + std::strerror(errno) : "") + "\n";
  int fd = ::open(g_errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  }
  ::_exit(kWorldFailed);
}

void Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
           const std::string& options) {
  errno = 0;
  if (::mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0)
    Die(std::string("cannot mount ") + type + " on " + target.string());
}

void Tmpfs(const fs::path& target, const char* mode) { Mount("tmpfs", target, "tmpfs", 0, std::string("mode=") + mode); }

// The deepest folder on the way to `path` that exists.
fs::path ExistingAncestor(fs::path path) {
  while (!fs::exists(path) && path.has_parent_path() && path != path.parent_path()) path = path.parent_path();
  return path;
}

// Compares path text and follows no symbolic links. The check for a slash after the prefix keeps
// siblings apart: /usr/bin is within /usr, but /usrlocal is not, since its character at index 4 is
// 'l'.
bool Within(const fs::path& path, const fs::path& folder) {
  auto p = path.lexically_normal().string(), f = folder.lexically_normal().string();
  return p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/');
}

// Turns /var/lib into var-lib. Prepare and Changes both go through here, which is how a test finds
// the layer that Prepare mounted.
std::string LayerName(const fs::path& folder) {
  std::string name = folder.relative_path().string();
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

uid_t UidOf(const char* user) {
  passwd* entry = ::getpwnam(user);
  if (!entry) Die(std::string("there is no user ") + user);
  return entry->pw_uid;
}

// Runs a program as root inside the world and waits for it; its output goes to `log`.
int RunAndWait(const std::vector<std::string>& argv, const fs::path& log) {
  const kernel::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  const kernel::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!out.valid() || !in.valid()) return 127;
  std::error_code error;
  kernel::Process process = kernel::StartProgram(argv[0], argv, {in.get(), out.get(), out.get()}, error);
  return process.valid() ? testsupport::ExitCodeOf(process.Wait()) : 127;
}

// nobody's entry in the world's password database, with `home` as its home.
void GiveNobodyAHome(const fs::path& home) {
  // Must run after /etc has become an overlay, so that the rewritten file lands in the layer and
  // the machine's own passwd stays as it is.
  std::istringstream in(testsupport::ReadFile("/etc/passwd"));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("nobody:", 0) == 0) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
      if (fields.size() >= 6) {
        // Counting from 0, field 5 of a passwd line is the home folder: name, password, uid, gid,
        // comment, home, shell.
        fields[5] = home.string();
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      }
    }
    out += line + "\n";
  }
  testsupport::WriteFile("/etc/passwd", out);
}

// ---- The watch from outside ----

struct Sighting {
  pid_t pid;
  pid_t ppid;
  pid_t tid;
  std::string comm;
  std::string uids;  // the Uid: line's four numbers
  std::string gids;
  bool root;
};

// Finds `key` only at the start of a line, by searching for it after a newline. Sample therefore
// puts a newline before the status text, so that a first line could match too. The result is the
// rest of the line without the key, or empty when the key is absent.
std::string FieldLine(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key);
  if (at == std::string::npos) return {};
  const auto start = at + 1 + key.size();
  return status.substr(start, status.find('\n', start) - start);
}

// A /proc file's text; empty when the process or thread has gone.
std::string ReadProc(const fs::path& path) {
  const kernel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (fd.valid() && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Takes the four numbers of a Uid: or Gid: line; "65534 65534 0 65534" gives true because of the
// saved id. Text with no numbers also gives true, so a missing line counts as root rather than
// passing unnoticed.
bool AnyZero(const std::string& numbers) {
  std::istringstream in(numbers);
  int count = 0;
  for (long n; in >> n; ++count)
    if (n == 0) return true;
  return count == 0;
}

// Every thread of every process, as /proc shows it now.
void Sample(std::vector<Sighting>& into) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string stat = ReadProc(entry.path() / "stat");
    // The name in /proc's stat stands in parentheses and may itself hold spaces and parentheses,
    // so the last ')' is the one that ends it. For "12 (a) b) S 1" the name is "a) b" and the rest
    // is "S 1", which gives state S and parent 1.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    std::error_code tec;
    for (const auto& task : fs::directory_iterator(entry.path() / "task", tec)) {
      const std::string status = "\n" + ReadProc(task.path() / "status");
      const std::string uids = FieldLine(status, "Uid:"), gids = FieldLine(status, "Gid:");
      // The thread ended between the listing and the read, so there is nothing to judge.
      if (uids.empty()) continue;
      into.push_back({pid, ppid, std::stoi(task.path().filename()), comm, uids, gids, AnyZero(uids) || AnyZero(gids)});
    }
  }
}

// Samples /proc until `program` has ended, and judges what was seen of it and its descendants.
Watch WatchUntilEnd(pid_t program, int& status) {
  // Sampling comes before waitpid in each round: an ended child keeps its /proc entry and its pid
  // until it is reaped, so even a very short run is sampled before it disappears. Sightings are
  // appended in time order, which the judgement per thread below depends on.
  std::vector<Sighting> seen;
  for (;;) {
    Sample(seen);
    const pid_t r = ::waitpid(program, &status, WNOHANG);
    if (r == program || (r < 0 && errno != EINTR)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::map<pid_t, pid_t> parent;
  // Collected over the whole run before anything is judged, so a process that became pkexec later
  // is left out in its earlier sightings too. Linux keeps 15 bytes of a process name, and
  // "pellivor-broker" is exactly 15 long, so it can be compared whole.
  std::set<pid_t> excluded;  // roots of trees that are root's by design
  for (const auto& s : seen) {
    parent[s.pid] = s.ppid;
    if (s.comm == "pellivor-broker" || s.comm == "pkexec") excluded.insert(s.pid);
  }
  // Climbs from a process through its last seen parents. It returns true when the climb reaches
  // the program without passing an excluded process, the program itself included. `broker` reports
  // whether one was passed, so a child of pkexec yields false with broker set. The limit of 64
  // steps ends the climb should reused pids form a circle in the map.
  auto judged = [&](pid_t pid, bool& broker) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      if (excluded.count(pid)) broker = true;
      if (pid == program) return !broker;
      auto it = parent.find(pid);
      if (it == parent.end()) return false;
      pid = it->second;
    }
    return false;
  };
  Watch watch;
  std::map<pid_t, std::vector<const Sighting*>> byThread;
  std::set<std::string> names;
  for (const auto& s : seen) {
    bool broker = false;
    const bool checked = judged(s.pid, broker);
    if (broker && s.comm == "pellivor-broker") ++watch.brokerSamples;
    if (!checked) continue;
    byThread[s.tid].push_back(&s);
    names.insert(s.comm);
    if (s.pid == program && !s.root) ++watch.subjectSamples;
  }
  for (const auto& [tid, sightings] : byThread) {
    bool user = false;
    // Root at the start is allowed, since a program started as by sudo begins that way. Root,
    // user, user is fine; root, user, root is reported at the third sighting, once for the thread.
    for (const Sighting* s : sightings) {
      if (!s->root) user = true;
      if (s->root && user) {
        watch.violations.push_back(s->comm + " (pid " + std::to_string(s->pid) + ", thread " + std::to_string(tid) +
                                   ") was root again: Uid: " + s->uids + ", Gid: " + s->gids);
        break;
      }
    }
    // Covers the thread that never gave root up. One that did and took it back has `user` set and
    // was reported in the loop above, so it does not appear twice.
    if (sightings.back()->root && !user)
      watch.violations.push_back(sightings.back()->comm + " (pid " + std::to_string(sightings.back()->pid) +
                                 ", thread " + std::to_string(tid) + ") was only ever seen as root: Uid: " +
                                 sightings.back()->uids);
  }
  watch.programs.assign(names.begin(), names.end());
  return watch;
}

// Starts the private system bus and returns when it listens (it prints its address then).
void StartBus(const fs::path& log) {
  // The bus writes its address to descriptor 3, which is the pipe's write end. The parent closes
  // its own copy of that end before reading; otherwise a bus that died early would leave the read
  // waiting instead of giving end of file.
  int ready[2];
  if (::pipe(ready) != 0) Die("cannot make a pipe");
  pid_t pid = ::fork();
  if (pid < 0) Die("cannot fork");
  if (pid == 0) {
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) ::_exit(127);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(out, 2), ::dup2(ready[1], 3);
    ::execl(kDbusDaemon, kDbusDaemon, "--system", "--nofork", "--nopidfile", "--print-address=3",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string address;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  ::close(ready[0]);
  // End of file with nothing read means that the daemon ended, or could not be executed, before it
  // was listening.
  if (address.empty()) Die("the private system bus did not start (see " + log.string() + ")");
}

}  // namespace

std::string GrantingRules() {
  return "polkit.addRule(function(action, subject) {\n"
         "  if ((action.id == \"org.pellivor.machine-store.add\" ||\n"
         "       action.id == \"org.pellivor.machine-store.delete\" ||\n"
         "       action.id == \"org.pellivor.machine-store.replace\") && subject.user == \"nobody\")\n"
         "    return polkit.Result.YES;\n"
         "});\n";
}

std::string RefusingRules() {
  return "polkit.addRule(function(action, subject) {\n"
         "  if (action.id.indexOf(\"org.pellivor.\") == 0) return polkit.Result.NO;\n"
         "});\n";
}

// The expression passes through two readers, so it is escaped once more here: a\.b is written as
// a\\.b in the rules file, and JavaScript's string literal turns it back into a\.b for RegExp.
std::string GrantingOnceRules(const std::string& commandLine, const std::string& action) {
  std::string quoted;  // as a JavaScript string literal
  for (char c : commandLine) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  // `asked` lives in polkitd, which is started anew for each run, so the count begins at 0 every
  // time. It goes up before the request is compared, so a first request that does not match is
  // refused and uses up the one chance. The (?:...) group makes ^ and $ hold for the whole
  // expression even when it contains alternatives.
  return "var asked = 0;\n"
         "polkit.addRule(function(action, subject) {\n"
         "  if (action.id.indexOf(\"org.pellivor.\") != 0) return polkit.Result.NOT_HANDLED;\n"
         "  ++asked;\n"
         "  var named = new RegExp(\"^(?:\" + \"" + quoted + "\" + \")$\").test(action.lookup(\"command_line\"));\n"
         "  return asked == 1 && named && action.id == \"org.pellivor.machine-store." + action + "\" &&\n"
         "         subject.user == \"nobody\" ? polkit.Result.YES : polkit.Result.NO;\n"
         "});\n";
}

std::string RegexLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    // strchr also finds the string's terminating zero, so a zero character has to be ruled out
    // first or it would get a backslash.
    if (c != '\0' && std::strchr("\\^$.|?*+()[]{}/", c)) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string WhyNot() {
  if (::geteuid() != 0) return "needs root, to make a private machine with its own system bus and polkit";
  for (const char* program : {kDbusDaemon, kDbusSend, kPkexec, "/usr/lib/polkit-1/polkitd",
                              "/usr/lib/dbus-1.0/dbus-daemon-launch-helper"})
    if (::access(program, X_OK) != 0)
      return std::string(program) + " is missing (scripts/bootstrap installs it)";
  if (!::getpwnam("nobody") || ::getpwnam("nobody")->pw_uid != kNobody) return "there is no user nobody with uid 65534";
  return {};
}

// A folder that cannot be opened sets `ec` at once and gives an empty list. In an overlay's upper
// layer a deleted file is marked by a character device, which is neither a regular file nor a
// link, so deletions do not show up here.
std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() || it->is_symlink()) files.push_back(it->path().lexically_relative(folder).string());
  return files;
}

World::World() : rules_(GrantingRules()) {
  char pattern[] = "/tmp/pellivor-polkit-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  // The test's user must reach its home through this folder.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(Home() / "work");
  for (const fs::path& p : {Home(), Home() / "work"})
    if (::chown(p.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot hand over " + p.string());
}

World::~World() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

fs::path World::Changes(const fs::path& folder) const { return root_ / "layers" / LayerName(folder) / "upper"; }
// Lies under /tmp, which Prepare does not cover, so the same path is valid inside the private
// machine and outside it.
fs::path World::Home() const { return root_ / "home"; }

Outcome World::Run(const Subject& given) {
  for (const char* name : {"out", "err", "status", "world-error", "watch"}) fs::remove(root_ / name);
  // A program of the build runs from a copy here: the build's folder may be one that the test's
  // user cannot enter (a clone in root's home, say).
  Subject subject = given;
  if (!subject.argv.empty() && !Within(subject.argv[0], "/usr")) {
    const fs::path copy = root_ / "programs" / fs::path(subject.argv[0]).filename();
    const fs::path fresh = copy.string() + ".new";
    fs::create_directories(copy.parent_path());
    // Renamed into place: a process of an earlier run that is still ending may run the old one.
    fs::copy_file(subject.argv[0], fresh, fs::copy_options::overwrite_existing);
    fs::permissions(fresh, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::rename(fresh, copy);
    subject.argv[0] = copy.string();
  }
  // So is the leak checker's suppressions file, which the sanitizer build names.
  sanitizerOptions_.clear();
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string options = value;
    const std::string key = "suppressions=";
    if (auto at = options.find(key); at != std::string::npos) {
      // With "suppressions=/a/b.txt:x=1" the key starts at 0 and is 13 long, and the colon is at
      // 21, so the path is the 21 - 0 - 13 = 8 characters from 13 on. Without a colon the path
      // runs to the end of the options.
      const std::size_t end = options.find(':', at);
      const fs::path file = options.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
      const fs::path copy = root_ / (std::string(name) + ".supp");
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
      options.replace(at + key.size(), file.string().size(), copy.string());
    }
    sanitizerOptions_.push_back(std::string(name) + "=" + options);
  }
  // The namespaces are made in a child so that the test process keeps its own mounts. Its exit
  // code is not used: the files read below tell a failed set-up from a subject that itself ended
  // with a failure code.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    // A new PID namespace takes effect for the children: the first one is its init, and when it
    // ends the kernel ends everything else in it (the bus, polkitd).
    g_errorFile = root_ / "world-error";
    if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) Die("cannot make private namespaces");
    pid_t init = ::fork();
    if (init < 0) Die("cannot fork");
    if (init == 0) InsideWorld(subject);
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kWorldFailed);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string failure = testsupport::ReadFile(root_ / "world-error");
  if (!failure.empty()) throw std::runtime_error("the private machine failed: " + failure);
  Outcome outcome;
  outcome.out = testsupport::ReadFile(root_ / "out");
  outcome.err = testsupport::ReadFile(root_ / "err");
  const std::string code = testsupport::ReadFile(root_ / "status");
  // The status file is the last thing the world writes, so without it the run ended early and the
  // other files may be incomplete.
  if (code.empty()) throw std::runtime_error("the subject's status is missing");
  outcome.status = std::stoi(code);
  std::istringstream watch(testsupport::ReadFile(root_ / "watch"));
  for (std::string line; std::getline(watch, line);) {
    if (line.rfind("subject ", 0) == 0) outcome.watch.subjectSamples = std::stoi(line.substr(8));
    else if (line.rfind("broker ", 0) == 0) outcome.watch.brokerSamples = std::stoi(line.substr(7));
    else if (line.rfind("program ", 0) == 0) outcome.watch.programs.push_back(line.substr(8));
    else if (line.rfind("violation ", 0) == 0) outcome.watch.violations.push_back(line.substr(10));
  }
  return outcome;
}

void World::InsideWorld(const Subject& subject) {
  // An exception must not leave this function: the stack is a copy of the test's, and unwinding it
  // would carry on the test program inside the private machine.
  try {
    Prepare();
  } catch (const std::exception& e) {
    errno = 0;
    Die(e.what());
  }
  RunSubject(subject);
}

void World::Prepare() {
  errno = 0;
  // Nothing mounted here reaches the machine's own mount table.
  Mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, "");
  // A new PID namespace still sees the old /proc until one is mounted from within. The watch needs
  // this one, because it compares the pids listed there with the pid that fork returned.
  Mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "");

  std::vector<fs::path> overlaid(std::begin(kOverlaid), std::end(kOverlaid));
  const fs::path helper = HELPER_INSTALLED;
  // An overlay needs a folder that exists. If the helper belonged in /opt/a/b and only /opt were
  // there, /opt would be covered and a/b then created in its layer.
  const fs::path helperRoot = ExistingAncestor(helper.parent_path());
  bool covered = false;
  for (const auto& folder : overlaid) covered = covered || Within(helperRoot, folder);
  if (!covered) {
    if (helperRoot == "/") Die("the helper's folder " + helper.parent_path().string() + " has no parent folder to cover");
    overlaid.push_back(helperRoot);
  }
  // A machine whose system bus never ran may have no /run/dbus: the bus's folder is made in a
  // layer over /run, never in the machine's own.
  if (!fs::is_directory("/run/dbus")) overlaid.push_back("/run");
  // The folder is its own lower layer, so its present contents show through. The upper and work
  // folders share one parent because overlayfs wants them on the same file system. On a later run
  // they exist already, and the earlier changes appear again.
  for (const auto& folder : overlaid) {
    const fs::path layer = root_ / "layers" / LayerName(folder);
    fs::create_directories(layer / "upper");
    fs::create_directories(layer / "work");
    Mount("overlay", folder, "overlay", 0,
          "lowerdir=" + folder.string() + ",upperdir=" + (layer / "upper").string() + ",workdir=" +
              (layer / "work").string());
  }
  std::error_code made;
  fs::create_directories("/run/dbus", made);
  // The built helper where the program starts it from.
  fs::create_directories(helper.parent_path(), made);
  if (helper_) {
    // A file can be bind-mounted only over an existing file, so an empty one is made as the mount
    // point. It stays in the layer after the run, which is one reason the other branch has to
    // remove it.
    if (!fs::exists(helper)) testsupport::WriteFile(helper, "");
    Mount(HELPER_BUILT, helper, nullptr, MS_BIND, "");
  } else {
    fs::remove(helper, made);  // an installed one is hidden in the layer
  }

  // These mounts come after the overlays: the rules folder is below /etc, and an overlay mounted
  // later would hide it. Being empty at first, they also keep the machine's own polkit actions and
  // rules out of the test.
  Tmpfs("/run/dbus", "0755");
  Tmpfs(kPolkitActions, "0755");
  Tmpfs(kPolkitRules, "0755");
  Tmpfs(kPolkitPackageRules, "0755");
  testsupport::WriteFile(fs::path(kPolkitActions) / "org.pellivor.machine-store.policy", testsupport::ReadFile(POLICY_FILE));
  testsupport::WriteFile(fs::path(kPolkitRules) / "50-pellivor-test.rules", rules_);
  GiveNobodyAHome(Home());
  const uid_t polkitd = UidOf("polkitd");
  if (::chown(kPolkitRules, polkitd, 0) != 0) Die("cannot hand the rules folder to polkitd");

  const fs::path log = root_ / "daemons.log";
  // Without this step /run/dbus stays an empty tmpfs, so a client finds no system bus socket
  // there.
  if (bus_) {
    StartBus(log);
    // Activation starts polkitd and answers once it owns its name on the bus.
    if (RunAndWait({kDbusSend, "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.StartServiceByName", "string:org.freedesktop.PolicyKit1", "uint32:0"},
                   log) != 0)
      Die("polkitd did not start on the private bus (see " + log.string() + ")");
  }
}

void World::RunSubject(const Subject& subject) {
  pid_t pid = ::fork();
  if (pid < 0) Die("cannot fork");
  if (pid == 0) {
    // The environment is built from nothing, so variables of the test process do not reach the
    // subject, apart from the sanitizer options added below.
    std::vector<std::string> env = {"HOME=" + Home().string(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                    "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "TZ=UTC"};
    if (subject.start == Start::Sudo)
      env.insert(env.end(), {"SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody",
                             "SUDO_COMMAND=" + subject.argv[0], "USER=root", "LOGNAME=root"});
    if (subject.start == Start::Pkexec) env.insert(env.end(), {"PKEXEC_UID=65534", "USER=root", "LOGNAME=root"});
    env.insert(env.end(), sanitizerOptions_.begin(), sanitizerOptions_.end());
    for (const auto& given : subject.env) {
      // The name keeps its '=' so that a given HOME=/x replaces HOME= but would leave a variable
      // such as HOMEPAGE= alone.
      const std::string name = given.substr(0, given.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(given);
    }
    const fs::path input = subject.input.empty() ? fs::path("/dev/null") : subject.input;
    // Opened while the process is still root: the scratch folder belongs to root, and uid 65534
    // could not create files in it. The open descriptors stay usable after the change of user.
    int in = ::open(input.c_str(), O_RDONLY);
    int out = ::open((root_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((root_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
    ::setsid();  // no controlling terminal: nothing can ask for a password there
    if (::chdir((Home() / "work").c_str()) != 0) ::_exit(126);
    // Opened early for the same reason, since this process writes the report after it may have
    // become nobody. Close-on-exec keeps the subject from inheriting it.
    const kernel::UniqueFd watchFile(::open((root_ / "watch").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The order matters: after setuid the process would lack the right to change its groups. For a
    // process of root, setuid sets the real, effective and saved ids together. With the Sudo and
    // Pkexec starts it stays root, and giving that up is left to the subject.
    if (subject.start == Start::AsUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      ::_exit(126);
    // The arrays point into the strings of subject.argv and env, so neither may change before
    // execve.
    std::vector<char*> args, envp;
    for (const auto& a : subject.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // pkexec refuses a caller whose parent is init, so the subject runs one level further down.
    pid_t program = ::fork();
    if (program < 0) ::_exit(126);
    if (program == 0) {
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    // Also reaps the program and fills in `status`. Exit code 126 stands for a failure before the
    // program was started and 127 for a failed execve.
    const Watch watch = WatchUntilEnd(program, status);
    std::string report = "subject " + std::to_string(watch.subjectSamples) + "\nbroker " +
                         std::to_string(watch.brokerSamples) + "\n";
    for (const auto& name : watch.programs) report += "program " + name + "\n";
    for (const auto& line : watch.violations) report += "violation " + line + "\n";
    (void)!::write(watchFile.get(), report.data(), report.size());
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A subject ended by signal 11 makes the watching process exit with 128 + 11 = 139; that is an
  // ordinary exit code here, so 139 is what gets written.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  testsupport::WriteFile(root_ / "status", std::to_string(code));
  ::_exit(0);
}

}  // namespace elevationtest

#pragma once
// A private machine for polkit tests, made of the real pieces: a mount and PID namespace of its
// own in which /etc, /var/lib, /usr/local and /root are overlays whose changes land in a temporary
// folder, a system bus of its own (dbus-daemon --system on a tmpfs at /run/dbus), the real polkitd
// started by that bus, our policy file and a rules file of the test's on tmpfs over polkit's
// folders, and the built helper where the program looks for it. Nothing outside the temporary
// folder changes; when the run ends, the namespace and every process in it are gone.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace elevationtest {

inline constexpr uid_t kNobody = 65534;

// A rule that lets uid 65534 ("nobody") have our two actions without any prompt, and nothing
// else; and one that refuses them.
std::string GrantingRules();
std::string RefusingRules();
// A rule that lets uid 65534 ask for `action` (add, delete, replace) on a machine store once in a run of the private
// machine, when pkexec's command line (which the prompt's message shows) matches the regular
// expression `commandLine` whole; it refuses every other request of ours, and any after the first.
std::string GrantingOnceRules(const std::string& commandLine, const std::string& action = "add");
// `text` as a regular expression that matches it alone.
std::string RegexLiteral(const std::string& text);

// How the subject is started: by uid 65534 itself, or by root on its behalf as sudo starts a
// program (SUDO_UID, SUDO_GID and SUDO_USER naming it) or as pkexec does (PKEXEC_UID).
enum class Start { AsUser, Sudo, Pkexec };

// What runs for uid 65534 in the world.
struct Subject {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::filesystem::path input;    // its standard input; empty: /dev/null
  Start start = Start::AsUser;
  std::vector<std::string> env;   // NAME=VALUE added to (or replacing) the small environment
};

// What a watch of /proc from outside saw of the subject and everything it started, while it ran:
// each thread's four uids (real, effective, saved, file system) and gids, sampled over and over.
struct Watch {
  // One line per thread that had a uid or gid 0 after it was seen without one, or at its last
  // sighting; the broker's (pellivor-broker) and pkexec's process trees are left out, for they
  // are root's by design.
  std::vector<std::string> violations;
  int subjectSamples = 0;  // sightings of the subject itself with no uid 0, over all its threads
  int brokerSamples = 0;   // sightings of a broker
  std::vector<std::string> programs;  // the names (comm) of the processes that were checked
};

struct Outcome {
  int status = -1;  // exit code, or 128 + the signal that ended it
  std::string out;  // what it wrote on standard output
  std::string err;  // ... and on standard error
  Watch watch;
};

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  void SetRules(std::string rules) { rules_ = std::move(rules); }
  // Without a system bus, pkexec cannot reach polkit at all.
  void SetBus(bool bus) { bus_ = bus; }
  // Without the helper at its installed path (as when PELLIVOR was never installed).
  void SetHelperInstalled(bool installed) { helper_ = installed; }

  // Runs the subject in a fresh private machine; what the runs change stays for the next run.
  // The subject runs in Home()/work, in a session of its own, with a small environment: HOME,
  // the C.UTF-8 locale, Qt's offscreen platform, and the sanitizers' options when set. In the
  // world, the password database gives uid 65534 ("nobody") Home() as its home.
  Outcome Run(const Subject& given);

  // Where the machine's writes into `folder` (/etc, /var/lib, /usr/local, /root) land; the
  // machine's stores in /var/lib's.
  std::filesystem::path Changes(const std::filesystem::path& folder) const;
  std::filesystem::path VarLibChanges() const { return Changes("/var/lib"); }
  std::filesystem::path MachineStores() const { return VarLibChanges() / "pellivor/stores/machine"; }
  // The home of the test's user, owned by it, with a folder "work" in it.
  std::filesystem::path Home() const;
  std::filesystem::path UserStores() const { return Home() / ".local/share/pellivor/stores/user"; }
  std::filesystem::path KeyContainers() const { return Home() / ".local/share/pellivor/keys"; }
  std::filesystem::path NssDatabase() const { return Home() / ".pki/nssdb"; }
  const std::filesystem::path& Scratch() const { return root_; }

 private:
  [[noreturn]] void InsideWorld(const Subject& subject);
  void Prepare();
  [[noreturn]] void RunSubject(const Subject& subject);

  std::filesystem::path root_;
  std::string rules_;
  bool bus_ = true;
  bool helper_ = true;
  std::vector<std::string> sanitizerOptions_;  // the subject's, with files it can read
};

// Why these tests cannot run here (not root, a program missing), or empty when they can.
std::string WhyNot();

// Skips the test, saying why, where the world cannot be made.
#define REQUIRE_WORLD()                                         \
  if (std::string why = elevationtest::WhyNot(); !why.empty()) \
  GTEST_SKIP() << why

// The regular files below `folder`, as paths relative to it; none when it does not exist.
std::vector<std::string> FilesBelow(const std::filesystem::path& folder);

}  // namespace elevationtest

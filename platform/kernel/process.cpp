#include "platform/kernel/process.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <utility>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"

extern char** environ;

namespace kernel {
namespace {

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool ready = posix_spawn_file_actions_init(&actions) == 0;
  ~FileActions() {
    if (ready) posix_spawn_file_actions_destroy(&actions);
  }
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  bool ready = posix_spawnattr_init(&attributes) == 0;
  ~SpawnAttributes() {
    if (ready) posix_spawnattr_destroy(&attributes);
  }
};

int SetUpStreams(posix_spawn_file_actions_t& actions, const StandardStreams& streams) {
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO)) return e;
  // Close-on-exec guards only the descriptors we make; libraries may open others without it.
  // Closing everything above the standard three keeps every one of them from the program.
  return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

int ResetSignals(posix_spawnattr_t& attributes) {
  // The program starts as from a fresh session, not with whatever this process blocks or ignores.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int e = posix_spawnattr_setsigmask(&attributes, &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(&attributes, &all)) return e;
  return posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// A NUL would cut the text short on its way to the system, and so change what it names.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

Process::~Process() {
  if (valid()) Wait();
}

Process::Process(Process&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (valid()) Wait();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

ExitStatus Process::Wait() {
  ExitStatus status;
  if (!valid()) return status;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  if (r < 0) return status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

Process CreateProcess(std::u16string_view path, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error) {
  error.clear();
  std::string program = ToUtf8(path);
  std::vector<std::string> arguments;
  for (const auto& word : SplitCommandLine(commandLine)) arguments.push_back(ToUtf8(word));

  if (program.empty()) {
    error.assign(ENOENT, std::generic_category());
    return {};
  }
  if (HoldsNul(program)) {
    error.assign(EINVAL, std::generic_category());
    return {};
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) {
    if (HoldsNul(argument)) {
      error.assign(EINVAL, std::generic_category());
      return {};
    }
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ready || !attributes.ready) {
    error.assign(ENOMEM, std::generic_category());
    return {};
  }
  if (int e = SetUpStreams(actions.actions, streams)) {
    error.assign(e, std::generic_category());
    return {};
  }
  if (int e = ResetSignals(attributes.attributes)) {
    error.assign(e, std::generic_category());
    return {};
  }
  // glibc reports a failed exec (missing file, not a program, no permission) as the result here.
  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attributes,
                            argv.data(), environ)) {
    error.assign(e, std::generic_category());
    return {};
  }
  return Process(pid);
}

}  // namespace kernel

#include "platform/kernel/posix/process.h"

#include <cerrno>
#include <csignal>
#include <memory>
#include <spawn.h>
#include <utility>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/posix/fd.h"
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

int passedToChildren = -1;

int SetUpStreams(posix_spawn_file_actions_t& actions, const StandardStreams& streams, int passed) {
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO)) return e;
  // The streams are in place before the passed descriptor takes its number, which one of them
  // may have had here (dup2 onto the same number clears close-on-exec).
  int firstClosed = STDERR_FILENO + 1;
  if (passed >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&actions, passed, kPassedFd)) return e;
    firstClosed = kPassedFd + 1;
  }
  // Close-on-exec guards only the descriptors we make; libraries may open others without it.
  // Closing everything above keeps every one of them from the program.
  return posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
}

int ResetSignals(posix_spawnattr_t& attributes, bool ownProcessGroup) {
  // The program starts as from a fresh session, not with whatever this process blocks or ignores.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int e = posix_spawnattr_setsigmask(&attributes, &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(&attributes, &all)) return e;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownProcessGroup) {
    if (int e = posix_spawnattr_setpgroup(&attributes, 0)) return e;
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  return posix_spawnattr_setflags(&attributes, flags);
}

// A NUL would cut the text short on its way to the system, and so change what it names.
bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The words as a null-ended vector for exec. False when one holds a NUL.
bool MakeVector(std::vector<std::string>& words, std::vector<char*>& vector) {
  for (auto& word : words) {
    if (HoldsNul(word)) return false;
    vector.push_back(word.data());
  }
  vector.push_back(nullptr);
  return true;
}

// Between fork and exec the child may only make async-signal-safe calls: these are system calls.
[[noreturn]] void StartInChild(int program, const StandardStreams& streams, int passed, int report,
                               char* const* argv, char* const* envp, const char* directory,
                               bool ownProcessGroup, int highestFd) {
  // Every descriptor needed is moved above the standard three (and the passed one) first, so
  // that putting them in place cannot overwrite one of them.
  const int image = ::fcntl(program, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int input = ::fcntl(streams.input, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int output = ::fcntl(streams.output, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int error = ::fcntl(streams.error, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int reportFd = ::fcntl(report, F_DUPFD_CLOEXEC, kPassedFd + 1);
  const int passedFd = passed >= 0 ? ::fcntl(passed, F_DUPFD_CLOEXEC, kPassedFd + 1) : -1;
  int failure = 0;
  if (image < 0 || input < 0 || output < 0 || error < 0 || reportFd < 0 || (passed >= 0 && passedFd < 0) ||
      ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(error, STDERR_FILENO) < 0 || (passed >= 0 && ::dup2(passedFd, kPassedFd) < 0) ||
      (directory && ::chdir(directory) != 0) || (ownProcessGroup && ::setpgid(0, 0) != 0))
    failure = errno;
  // Nothing above the standard three (and the passed one) reaches the program: what this
  // process or its libraries opened without close-on-exec is closed at the exec.
  const unsigned firstClosed = passed >= 0 ? kPassedFd + 1 : 3;
  if (!failure && ::syscall(SYS_close_range, firstClosed, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = static_cast<int>(firstClosed); fd <= highestFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  if (!failure) {
    // The program starts as from a fresh session, not with what this process ignores or blocks
    // (handlers that catch a signal are reset by the exec itself).
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal == SIGKILL || signal == SIGSTOP) continue;
      struct sigaction current {};
      if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(signal, &byDefault, nullptr);
      }
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    char empty[] = "";
    ::syscall(SYS_execveat, image, empty, argv, envp, AT_EMPTY_PATH);
    failure = errno;
  }
  // Tell the parent why; it reaps us.
  while (::write(reportFd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

Process::Process() noexcept = default;

Process::Process(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

Process::~Process() {
  if (valid()) Wait();
}

Process::Process(Process&& other) noexcept : state_(std::move(other.state_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (valid()) Wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

Process AdoptProcess(pid_t pid) {
  return pid > 0 ? Process(std::make_unique<Process::State>(Process::State{pid})) : Process();
}

ExitStatus Process::Wait() {
  ExitStatus status;
  if (!valid()) return status;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(state_->pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  state_.reset();
  if (r < 0) return status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

namespace {

std::error_code Errno(int value) { return {value, std::generic_category()}; }

// A program file: posix_spawn, which reports a failed exec (missing file, not a program, no
// permission) as its result.
Process SpawnFile(const StartOptions& options, char* const* argv, char* const* envp, int passed,
                  std::error_code& error) {
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ready || !attributes.ready) {
    error = Errno(ENOMEM);
    return {};
  }
  int e = SetUpStreams(actions.actions, options.streams, passed);
  if (!e && !options.workingDirectory.empty())
    e = posix_spawn_file_actions_addchdir_np(&actions.actions, options.workingDirectory.c_str());
  if (!e) e = ResetSignals(attributes.attributes, options.ownProcessGroup);
  pid_t pid = -1;
  if (!e) e = ::posix_spawn(&pid, options.path.c_str(), &actions.actions, &attributes.attributes, argv, envp);
  if (e) {
    error = Errno(e);
    return {};
  }
  return AdoptProcess(pid);
}

// A sealed image: posix_spawn cannot run a descriptor, so a child of our own execs it
// (execveat), and tells a failure through a pipe that a successful exec closes.
Process SpawnImage(const StartOptions& options, char* const* argv, char* const* envp, int passed,
                   std::error_code& error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = Errno(errno);
    return {};
  }
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int highestFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) - 1 : 65535;
  const char* directory = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  // No handler of ours may run in the child before its signals are put back to their defaults.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0)
    StartInChild(options.image->handle(), options.streams, passed, reportWrite.get(), argv, envp, directory,
                 options.ownProcessGroup, highestFd);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error = Errno(forkError);
    return {};
  }
  reportWrite.reset();
  Process process = AdoptProcess(pid);
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    process.Wait();
    error = Errno(failure ? failure : ENOEXEC);
    return {};
  }
  return process;
}

}  // namespace

void PassToChildren(int fd) noexcept { passedToChildren = fd; }

Process Start(const StartOptions& options, std::error_code& error) {
  error.clear();
  if (options.image ? !options.image->valid() : options.path.empty()) {
    error = Errno(options.image ? EBADF : ENOENT);
    return {};
  }
  std::vector<std::string> arguments = options.arguments;
  std::vector<std::string> environment;
  if (options.environment) environment = *options.environment;
  std::vector<char*> argv, envp;
  if (HoldsNul(options.path) || HoldsNul(options.workingDirectory) || !MakeVector(arguments, argv) ||
      !MakeVector(environment, envp)) {
    error = Errno(EINVAL);
    return {};
  }
  char* const* env = options.environment ? envp.data() : environ;
  const int passed = options.passed.value_or(passedToChildren);
  return options.image ? SpawnImage(options, argv.data(), env, passed, error)
                       : SpawnFile(options, argv.data(), env, passed, error);
}

namespace {

// This process's environment with `added` set in it; unset when nothing is added.
std::optional<std::vector<std::string>> EnvironmentWith(const std::vector<std::u16string>& added) {
  if (added.empty()) return std::nullopt;
  std::vector<std::string> environment;
  std::vector<std::string> names;
  for (const auto& variable : added) {
    std::string text = ToUtf8(variable);
    names.push_back(text.substr(0, text.find('=') + 1));
    environment.push_back(std::move(text));
  }
  for (char** variable = environ; variable && *variable; ++variable) {
    const std::string_view text(*variable);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return text.starts_with(name); }))
      environment.emplace_back(text);
  }
  return environment;
}

}  // namespace

Process CreateProcess(std::u16string_view path, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded) {
  StartOptions options;
  options.environment = EnvironmentWith(environmentAdded);
  options.path = ToUtf8(path);
  for (const auto& word : SplitCommandLine(commandLine)) options.arguments.push_back(ToUtf8(word));
  options.streams = streams;
  return Start(options, error);
}

Process StartProgram(const std::string& path, std::vector<std::string> arguments,
                     const StandardStreams& streams, std::error_code& error) {
  StartOptions options;
  options.path = path;
  options.arguments = std::move(arguments);
  options.streams = streams;
  return Start(options, error);
}

ProgramImage ProgramImage::Seal(std::span<const std::byte> bytes, const char* name, std::error_code& error) {
  error.clear();
  ProgramImage image;
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif
  // Systems that can refuse to run in-memory files are asked for an executable one; older ones
  // do not know the flag and run them anyway.
  int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    error.assign(errno, std::generic_category());
    return image;
  }
  UniqueFd file(fd);
  const std::byte* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(file.get(), next, std::min<std::size_t>(left, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR) continue;
      error.assign(errno, std::generic_category());
      return image;
    }
    next += n;
    left -= static_cast<std::size_t>(n);
  }
  // From here on the bytes can neither change, grow nor shrink, and the seals cannot be lifted.
  if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    error.assign(errno, std::generic_category());
    return image;
  }
  image.handle_ = std::move(file);
  return image;
}

Process CreateProcess(const ProgramImage& image, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error,
                      const std::vector<std::u16string>& environmentAdded) {
  StartOptions options;
  options.environment = EnvironmentWith(environmentAdded);
  options.image = &image;
  for (const auto& word : SplitCommandLine(commandLine)) options.arguments.push_back(ToUtf8(word));
  options.streams = streams;
  return Start(options, error);
}

}  // namespace kernel

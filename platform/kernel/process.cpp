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

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <algorithm>
#include <climits>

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

int passedToChildren = -1;

int SetUpStreams(posix_spawn_file_actions_t& actions, const StandardStreams& streams) {
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.input, STDIN_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.output, STDOUT_FILENO)) return e;
  if (int e = posix_spawn_file_actions_adddup2(&actions, streams.error, STDERR_FILENO)) return e;
  // The streams are in place before the passed descriptor takes its number, which one of them
  // may have had here (dup2 onto the same number clears close-on-exec).
  int firstClosed = STDERR_FILENO + 1;
  if (passedToChildren >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&actions, passedToChildren, kPassedFd)) return e;
    firstClosed = kPassedFd + 1;
  }
  // Close-on-exec guards only the descriptors we make; libraries may open others without it.
  // Closing everything above keeps every one of them from the program.
  return posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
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

// The command line as the program's argv: the words, then a null. Empty when a word holds a NUL.
struct Arguments {
  std::vector<std::string> words;
  std::vector<char*> argv;
};

bool MakeArguments(std::u16string_view commandLine, Arguments& arguments) {
  for (const auto& word : SplitCommandLine(commandLine)) arguments.words.push_back(ToUtf8(word));
  for (auto& word : arguments.words) {
    if (HoldsNul(word)) return false;
    arguments.argv.push_back(word.data());
  }
  arguments.argv.push_back(nullptr);
  return true;
}

// Between fork and exec the child may only make async-signal-safe calls: these are system calls.
[[noreturn]] void StartInChild(int program, const StandardStreams& streams, int report,
                               char* const* argv, int highestFd) {
  // Every descriptor needed is moved above the standard three first, so that putting the
  // streams in place cannot overwrite one of them.
  const int image = ::fcntl(program, F_DUPFD_CLOEXEC, 3);
  const int input = ::fcntl(streams.input, F_DUPFD_CLOEXEC, 3);
  const int output = ::fcntl(streams.output, F_DUPFD_CLOEXEC, 3);
  const int error = ::fcntl(streams.error, F_DUPFD_CLOEXEC, 3);
  const int reportFd = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
  int failure = 0;
  if (image < 0 || input < 0 || output < 0 || error < 0 || reportFd < 0 ||
      ::dup2(input, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 ||
      ::dup2(error, STDERR_FILENO) < 0)
    failure = errno;
  // Nothing above the standard three reaches the program: what this process or its libraries
  // opened without close-on-exec is closed at the exec.
  if (!failure && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= highestFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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
    ::syscall(SYS_execveat, image, empty, argv, environ, AT_EMPTY_PATH);
    failure = errno;
  }
  // Tell the parent why; it reaps us.
  while (::write(reportFd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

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

namespace {

// Starts `program` with `arguments` as its argv (argv[0] first), the three streams given, and this
// process's environment.
Process Spawn(const std::string& program, std::vector<std::string> arguments,
              const StandardStreams& streams, std::error_code& error) {
  error.clear();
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

}  // namespace

void PassToChildren(int fd) noexcept { passedToChildren = fd; }

Process CreateProcess(std::u16string_view path, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error) {
  std::vector<std::string> arguments;
  for (const auto& word : SplitCommandLine(commandLine)) arguments.push_back(ToUtf8(word));
  return Spawn(ToUtf8(path), std::move(arguments), streams, error);
}

Process StartProgram(const std::string& path, std::vector<std::string> arguments,
                     const StandardStreams& streams, std::error_code& error) {
  return Spawn(path, std::move(arguments), streams, error);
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
  image.fd_ = std::move(file);
  return image;
}

Process CreateProcess(const ProgramImage& image, std::u16string_view commandLine,
                      const StandardStreams& streams, std::error_code& error) {
  error.clear();
  if (!image.valid()) {
    error.assign(EBADF, std::generic_category());
    return {};
  }
  Arguments arguments;
  if (!MakeArguments(commandLine, arguments)) {
    error.assign(EINVAL, std::generic_category());
    return {};
  }
  // The child reports a failed start through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error.assign(errno, std::generic_category());
    return {};
  }
  UniqueFd reportRead(report[0]);
  UniqueFd reportWrite(report[1]);
  const long openMax = ::sysconf(_SC_OPEN_MAX);
  const int highestFd = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) - 1 : 65535;

  // No handler of ours may run in the child before its signals are put back to their defaults.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) StartInChild(image.fd(), streams, reportWrite.get(), arguments.argv.data(), highestFd);
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    error.assign(forkError, std::generic_category());
    return {};
  }
  reportWrite.reset();
  Process process(pid);
  int failure = 0;
  ssize_t n;
  do {
    n = ::read(reportRead.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    process.Wait();
    error.assign(failure ? failure : ENOEXEC, std::generic_category());
    return {};
  }
  return process;
}

}  // namespace kernel

// A program started as root for a user (sudo, pkexec) keeps one small root process, the broker,
// and then becomes that user for good. The broker's one ability is to start the machine-store
// helper with a request that has its shape, on pipes the asker gives, and to say how the helper
// ended; it is reached only through the socket it was forked with, which the program and the
// programs it starts hold. See Elevation.h.
//
// Everything here runs before the program has touched Qt, OpenSSL or the user's files, and the
// broker never gets to them: it clears its environment, closes every descriptor but its socket,
// and execs nothing but the helper.
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/elevation/polkit/broker.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/elevation/polkit/Elevation.h"
#include "platform/kernel/posix/fd.h"
#include "platform/kernel/posix/process.h"

namespace crypto {

namespace {

constexpr const char* kBrokerVariable = "PELLIVOR_BROKER_FD";
constexpr const char* kBrokerName = "pellivor-broker";
constexpr const char* kSafePath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
// A request is the helper's words, each ended by a NUL; far more than any real one needs.
constexpr std::size_t kMaxRequest = 16 * 1024;
constexpr std::size_t kMaxWord = 4096;
// The descriptors that come with a request: where the answer goes, the helper's standard input,
// and its standard output and error.
constexpr int kRequestFds = 3;

// The broker this process reaches, or -1.
int brokerSocket = -1;

std::optional<unsigned> ParseId(const char* text) {
  if (!text || !*text) return std::nullopt;
  unsigned value = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value == static_cast<unsigned>(-1)) return std::nullopt;
  return value;
}

[[noreturn]] void GiveUp(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: cannot drop root's rights for the user who started it: %s\n", program, why.c_str());
  std::fflush(stderr);
  ::_exit(1);
}

void SendAnswer(int socket, BrokerAnswer answer) {
  std::int32_t words[2] = {static_cast<std::int32_t>(answer.kind), answer.value};
  (void)!::send(socket, words, sizeof words, MSG_NOSIGNAL);
}

bool IsPipe(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The helper's words as the request carries them, or nullopt when the request does not have
// the shape of one: "add STORE THUMBPRINT SUBJECT [CONTAINER SPEC]", "delete STORE THUMBPRINT
// SUBJECT [THUMBPRINT SUBJECT...]" or "replace STORE THUMBPRINT SUBJECT EARLIER-THUMBPRINT
// [CONTAINER SPEC]". What the words say is the helper's to judge.
std::optional<std::vector<std::string>> RequestWords(const char* bytes, std::size_t size) {
  if (size == 0 || bytes[size - 1] != '\0') return std::nullopt;
  std::vector<std::string> words;
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = std::strlen(bytes + at);
    if (length > kMaxWord) return std::nullopt;
    words.emplace_back(bytes + at, length);
    at += length + 1;
  }
  const bool add = words[0] == "add" && (words.size() == 4 || words.size() == 6);
  // delete STORE THUMBPRINT SUBJECT, and more pairs of thumbprint and subject for one store.
  bool remove = words[0] == "delete" && words.size() >= 4 && words.size() % 2 == 0 &&
                words.size() <= 2 + 2 * kMaxHelperDeletes;
  for (std::size_t i = 2; remove && i < words.size(); i += 2)
    remove = words[i].size() == 40 && words[i].find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
  // replace STORE THUMBPRINT SUBJECT EARLIER-THUMBPRINT [KEY-CONTAINER KEY-SPEC]: an add that
  // takes the place of one earlier certificate.
  const auto isThumbprint = [](const std::string& word) {
    return word.size() == 40 && word.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
  };
  const bool replace = words[0] == "replace" && (words.size() == 5 || words.size() == 7) && isThumbprint(words[2]) &&
                       isThumbprint(words[4]);
  if (!add && !remove && !replace) return std::nullopt;
  return words;
}

// One request: the helper runs on the asker's pipes, with nothing of the broker's but root's
// identity, and its end goes back on the answer socket. The broker lets go of the pipes before
// it waits, so that the asker sees the end of the output when the helper ends.
void Serve(const std::vector<std::string>& words, int answer, int input, int output) {
  kernel::StartOptions options;
  options.path = MachineStoreHelperPath();
  options.arguments = {options.path};
  options.arguments.insert(options.arguments.end(), words.begin(), words.end());
  options.environment = std::vector<std::string>{kSafePath};
  options.streams = {input, output, output};
  options.passed = -1;
  std::error_code error;
  kernel::Process helper = kernel::Start(options, error);
  ::close(input);
  ::close(output);
  if (!helper.valid()) {
    SendAnswer(answer, {BrokerAnswer::Kind::NotStarted, error.value()});
    return;
  }
  const kernel::ExitStatus status = helper.Wait();
  if (status.exited) SendAnswer(answer, {BrokerAnswer::Kind::Exited, status.code});
  else SendAnswer(answer, {BrokerAnswer::Kind::Signalled, status.signal});
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

// The broker: waits for requests on `socket` and serves them one after another, until every
// holder of the other end has closed it.
[[noreturn]] void RunBroker(int socket) {
  ::prctl(PR_SET_NAME, kBrokerName);
  ::clearenv();
  ::putenv(const_cast<char*>(kSafePath));
  ::umask(022);
  if (::chdir("/") != 0) ::_exit(1);
  // The terminal and whatever else the program was given stay with the program: the socket
  // alone is kept, as descriptor 3, and the standard streams lead nowhere.
  const int moved = ::fcntl(socket, F_DUPFD, 3);
  const int null = ::open("/dev/null", O_RDWR);
  if (moved < 0 || null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(1);
  if (moved != 3 && ::dup2(moved, 3) < 0) ::_exit(1);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  socket = 3;
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ended by the program's terminal (Ctrl+C reaches the whole group), it would leave a request
  // unanswered; the end of the socket is its one way out.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  for (;;) {
    char bytes[kMaxRequest];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRequestFds)];
    iovec io{bytes, sizeof bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::_exit(0);
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    // Nothing read and nothing handed over: the end of the socket, once every holder of the
    // other end has closed it, or an empty message, which asks for nothing. (An empty message
    // with descriptors is a request, refused below.)
    if (n == 0 && fds.empty()) {
      pollfd state{socket, POLLIN, 0};
      if (::poll(&state, 1, 0) < 0 || (state.revents & POLLHUP) != 0) ::_exit(0);
      continue;
    }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || fds.size() != kRequestFds) {
      if (!fds.empty()) SendAnswer(fds[0], {BrokerAnswer::Kind::Refused, 0});
      CloseAll(fds);
      continue;
    }
    const std::optional<std::vector<std::string>> words = RequestWords(bytes, static_cast<std::size_t>(n));
    if (!words || !IsPipe(fds[1]) || !IsPipe(fds[2])) {
      SendAnswer(fds[0], {BrokerAnswer::Kind::Refused, 0});
      CloseAll(fds);
      continue;
    }
    // One request at a time: at most one helper runs for a broker.
    Serve(*words, fds[0], fds[1], fds[2]);
    ::close(fds[0]);
  }
}

using detail::UserIdentity;

// The user to become: their password entry, else (sudo for a uid without one) the uid with the
// group sudo names, no name and no home.
UserIdentity AccountOf(uid_t uid, const char* program) {
  if (std::optional<UserIdentity> entry = detail::PasswordEntry(uid)) return *entry;
  UserIdentity account;
  account.uid = uid;
  const std::optional<unsigned> gid = ParseId(std::getenv("SUDO_UID") ? std::getenv("SUDO_GID") : nullptr);
  if (!gid) GiveUp(program, "user " + std::to_string(uid) + " has no entry in the password database and no group");
  account.gid = static_cast<gid_t>(*gid);
  return account;
}

bool HasRootInAnyForm() {
  uid_t r, e, s;
  gid_t gr, ge, gs;
  if (::getresuid(&r, &e, &s) != 0 || ::getresgid(&gr, &ge, &gs) != 0) return true;
  if (r == 0 || e == 0 || s == 0 || static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == 0) return true;
  // No capability is left, in any set the process could raise one from.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return true;
  for (const auto& set : data)
    if (set.effective != 0 || set.permitted != 0) return true;
  // Every way back must be closed now.
  if (::setuid(0) == 0 || ::seteuid(0) == 0 || ::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0)
    return true;
  return false;
}

// Becomes `account` for good: its groups, its group, then its uid in all three places (and so
// the file-system one), with no capability left.
void BecomeUser(const UserIdentity& account, const char* program) {
  const std::string who = account.name.empty() ? "user " + std::to_string(account.uid) : account.name;
  const bool groupsSet = account.name.empty() ? ::setgroups(1, &account.gid) == 0
                                              : ::initgroups(account.name.c_str(), account.gid) == 0;
  if (!groupsSet) GiveUp(program, "cannot take on the groups of " + who + ": " + std::strerror(errno));
  if (::setresgid(account.gid, account.gid, account.gid) != 0)
    GiveUp(program, "cannot take on the group of " + who + ": " + std::strerror(errno));
  if (::setresuid(account.uid, account.uid, account.uid) != 0)
    GiveUp(program, "cannot become " + who + ": " + std::strerror(errno));
  if (HasRootInAnyForm()) GiveUp(program, "root's rights could be taken back after becoming " + who);
}

// Root's own folders are not the user's: a variable that still names one (sudo -E from a root
// shell) would only lead the user's run into folders it cannot write.
void SetUserEnvironment(const UserIdentity& account) {
  if (!account.home.empty()) ::setenv("HOME", account.home.c_str(), 1);
  if (!account.name.empty()) {
    ::setenv("USER", account.name.c_str(), 1);
    ::setenv("LOGNAME", account.name.c_str(), 1);
  }
  std::string rootHome = "/root";
  if (passwd* root = ::getpwuid(0); root && root->pw_dir) rootHome = root->pw_dir;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    const std::string v = value;
    if (v == rootHome || v.rfind(rootHome + "/", 0) == 0 || v.rfind("/run/user/0", 0) == 0) ::unsetenv(name);
  }
}

// A broker handed down by the program that started this one: descriptor kPassedFd, when the
// variable names it and it is what a broker's socket is (a Unix packet socket made by root).
void AdoptInheritedBroker() {
  const char* named = std::getenv(kBrokerVariable);
  if (!named) return;
  ::unsetenv(kBrokerVariable);
  const std::optional<unsigned> fd = ParseId(named);
  if (!fd || *fd != static_cast<unsigned>(kernel::kPassedFd)) return;
  int type = 0, domain = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kernel::kPassedFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) return;
  length = sizeof domain;
  if (::getsockopt(kernel::kPassedFd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX) return;
  ucred peer{};
  length = sizeof peer;
  if (::getsockopt(kernel::kPassedFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != 0) return;
  ::fcntl(kernel::kPassedFd, F_SETFD, FD_CLOEXEC);
  brokerSocket = kernel::kPassedFd;
}

void KeepBroker(int socket) {
  brokerSocket = socket;
  kernel::PassToChildren(socket);
  ::setenv(kBrokerVariable, std::to_string(kernel::kPassedFd).c_str(), 1);
}

}  // namespace

void SeparatePrivileges(const char* program) {
  if (::geteuid() != 0) {
    AdoptInheritedBroker();
    if (brokerSocket >= 0) KeepBroker(brokerSocket);
    return;
  }
  // A broker of an earlier program means nothing to root.
  ::unsetenv(kBrokerVariable);
  std::optional<unsigned> uid = ParseId(std::getenv("SUDO_UID"));
  if (!uid) uid = ParseId(std::getenv("PKEXEC_UID"));
  if (!uid || *uid == 0) return;  // root for root: root's own places
  const UserIdentity account = AccountOf(static_cast<uid_t>(*uid), program);

  // A closed standard stream would otherwise be taken by the socket.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && ::open("/dev/null", O_RDWR) != fd)
      GiveUp(program, "cannot open /dev/null for a closed standard stream");
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    GiveUp(program, std::string("cannot make the broker's socket: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) GiveUp(program, std::string("cannot start the broker: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(ends[0]);
    RunBroker(ends[1]);
  }
  ::close(ends[1]);
  BecomeUser(account, program);
  SetUserEnvironment(account);
  KeepBroker(ends[0]);
}

bool HaveBroker() { return brokerSocket >= 0; }

BrokerAnswer AskBroker(const std::vector<std::string>& words, int input, int output) {
  std::string request;
  for (const auto& word : words) {
    if (word.find('\0') != std::string::npos) return {BrokerAnswer::Kind::Refused, 0};
    request += word;
    request.push_back('\0');
  }
  if (request.size() > kMaxRequest) return {BrokerAnswer::Kind::Refused, 0};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
    return {BrokerAnswer::Kind::Unreachable, errno};
  kernel::UniqueFd mine(ends[0]);
  kernel::UniqueFd theirs(ends[1]);
  const int fds[kRequestFds] = {theirs.get(), input, output};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  iovec io{request.data(), request.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t sent;
  do {
    sent = ::sendmsg(brokerSocket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return {BrokerAnswer::Kind::Unreachable, errno};
  theirs.reset();
  std::int32_t answer[2] = {0, 0};
  ssize_t n;
  do {
    n = ::recv(mine.get(), answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof answer)) return {BrokerAnswer::Kind::Unreachable, n < 0 ? errno : EPIPE};
  return {static_cast<BrokerAnswer::Kind>(answer[0]), answer[1]};
}

}  // namespace crypto

#include "tools/pellivor-store/password.h"

#include <openssl/crypto.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "platform/kernel/posix/fd.h"
#include "platform/kernel/winerror.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {

Secret::Secret(Secret&& other) noexcept : text(std::move(other.text)) { other.text.clear(); }

Secret::~Secret() {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

namespace {

// A password is one line of text; a longer first line is no password but the wrong file.
constexpr std::size_t kMaxPassword = 1024;

// Refuses what cannot protect a key: an empty password, or one cut short at a NUL byte.
void CheckPassword(const Secret& password, const std::string& where) {
  if (password.text.empty())
    throw Failure("the password " + where + " is empty; an empty password does not protect the private key");
  if (password.text.find('\0') != std::string::npos)
    throw Failure("the password " + where + " holds a NUL byte, which a password cannot hold");
}

// One line from the terminal with the echo off.
Secret Prompt(const char* question) {
  if (!isatty(STDIN_FILENO))
    throw Failure("there is no terminal to ask for the password; use --password-file PATH");
  termios old {};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cerr << question << std::flush;
  Secret line;
  bool ok = static_cast<bool>(std::getline(std::cin, line.text));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n";
  if (!ok) throw Failure("no password was given");
  if (line.text.size() > kMaxPassword)
    throw Failure("the password is longer than " + std::to_string(kMaxPassword) + " bytes");
  CheckPassword(line, "typed");
  return line;
}

// The first line of the password file, read a piece at a time: no more of the file is read
// than the line and a little beyond, however large the file is.
Secret ReadPasswordFile(const std::string& path) {
  const bool fromStdin = path == "-";
  const std::string shown = fromStdin ? "standard input" : "the password file " + QuotedName(path);
  kernel::UniqueFd owned;
  int fd = STDIN_FILENO;
  if (!fromStdin) {
    // O_NONBLOCK: a FIFO given as the file cannot hold the command up at its opening.
    owned.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!owned) throw Failure("cannot read " + shown + ": " + kernel::ErrnoText(errno));
    fd = owned.get();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Failure("cannot read " + shown + ": " + kernel::ErrnoText(errno));
  // Standard input may be a pipe; a named file must be a plain file (not a folder, a device
  // such as /dev/null, or a FIFO).
  const bool usable = S_ISREG(st.st_mode) || (fromStdin && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)));
  if (!usable) throw Failure("cannot read " + shown + ": it is not a regular file");
  Secret password;
  password.text.reserve(kMaxPassword + 2);
  char piece[256];
  while (password.text.find('\n') == std::string::npos && password.text.size() <= kMaxPassword + 1) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      OPENSSL_cleanse(piece, sizeof piece);
      throw Failure("cannot read " + shown + ": " + kernel::ErrnoText(e));
    }
    if (n == 0) break;
    password.text.append(piece, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(piece, sizeof piece);
  const std::size_t end = password.text.find('\n');
  if (end != std::string::npos) {
    OPENSSL_cleanse(password.text.data() + end, password.text.size() - end);
    password.text.resize(end);
  }
  if (!password.text.empty() && password.text.back() == '\r') password.text.pop_back();
  if (password.text.size() > kMaxPassword)
    throw Failure("the first line of " + shown + " is longer than " + std::to_string(kMaxPassword) +
                  " bytes; it holds no password");
  CheckPassword(password, "in " + shown);
  return password;
}

}  // namespace

Secret Password(const std::optional<std::string>& passwordFile) {
  if (passwordFile) return ReadPasswordFile(*passwordFile);
  Secret password = Prompt("Password for the PKCS#12 file: ");
  Secret again = Prompt("The same password again: ");
  if (again.text != password.text) throw Failure("the two passwords differ");
  return password;
}

}  // namespace storetool

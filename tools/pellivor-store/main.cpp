// pellivor-store: lists, shows, exports and deletes the certificates of PELLIVOR's certificate
// stores, and the key containers that hold their private keys.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/crypto/Installed.h"
#include "platform/crypto/Pending.h"
#include "platform/crypto/Trust.h"
#include "platform/kernel/fd.h"
#include "platform/crypto/Elevation.h"
#include "platform/kernel/identity.h"
#include "platform/kernel/parallel.h"
#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"
#include "tools/pellivor-store/trust.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "Usage: pellivor-store [--machine] COMMAND [ARGUMENTS]\n"
    "\n"
    "Manages PELLIVOR's certificate stores and key containers.\n"
    "\n"
    "Commands:\n"
    "  stores                      list the stores of the location\n"
    "  list STORE                  list the certificates of a store: thumbprint, subject,\n"
    "                              issuer, expiry, whether a private key is linked, and for\n"
    "                              Root and My stores where it is trusted (system, NSS)\n"
    "  show STORE THUMBPRINT       show one certificate and its properties\n"
    "  export STORE THUMBPRINT FILE [--format der|pem|pfx] [--password-file PATH]\n"
    "                              write the certificate to FILE (\"-\": standard output, for\n"
    "                              der and pem); pfx adds its private key when that is\n"
    "                              exportable, protected by a password asked for at the\n"
    "                              terminal or read from the first line of PATH\n"
    "  delete STORE THUMBPRINT [--with-key]\n"
    "                              remove the certificate; --with-key also deletes the key\n"
    "                              container linked to it\n"
    "  keys                        list the current user's key containers\n"
    "  uninstall NAME              take every certificate whose common name is NAME, or the\n"
    "                              pair made under that name (\"NAME Root Certificate\",\n"
    "                              \"NAME User Certificate\"), out of every store of the\n"
    "                              current user and the local machine, with its copies in the\n"
    "                              system's trust and the NSS database and the key containers\n"
    "                              no other certificate links (the local machine's part asks\n"
    "                              for administrator rights once)\n"
    "  sync                        bring the system's trust and the NSS database in line\n"
    "                              with the stores (the local machine's Root store needs root)\n"
    "  check [--repair] [FOLDER...]\n"
    "                              find what interrupted writers left: temporary files,\n"
    "                              broken hash links, key containers no certificate links,\n"
    "                              and the certificate tool's staged files in FOLDER;\n"
    "                              --repair removes and mends them (exit 1 while any is left)\n"
    "\n"
    "Options:\n"
    "  --machine                   use the local machine's stores instead of the current\n"
    "                              user's (changing them needs root: a user is asked for\n"
    "                              administrator rights through polkit)\n"
    "  --help                      show this text\n"
    "\n"
    "THUMBPRINT is the SHA-1 thumbprint of 40 hexadecimal digits, in either case; blanks and\n"
    "colons in it are ignored. The format of export is taken from FILE's ending (.der, .cer,\n"
    ".pem, .crt, .pfx, .p12) unless --format is given; otherwise der.\n"
    "Exit status: 0 on success, 1 on failure, 2 on wrong usage.\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Wipes the password when it goes.
struct Secret {
  std::string text;
  ~Secret() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// Names and other outside text as they are shown: control characters and bytes that are no
// UTF-8 escaped, so a name can neither drive the terminal nor fake a line.
std::string Shown(const std::u16string& text) { return kernel::Printable(kernel::ToUtf8(text)); }
std::string Shown(const std::string& text) { return kernel::Printable(text); }
std::string QuotedName(const std::u16string& text) { return kernel::Quoted(kernel::ToUtf8(text)); }
std::string QuotedName(const std::string& text) { return kernel::Quoted(text); }

struct Options {
  crypto::Location location = crypto::Location::CurrentUser;
  std::vector<std::string> words;
  std::optional<std::string> format;
  std::optional<std::string> passwordFile;
  bool withKey = false;
  bool repair = false;
  bool help = false;
};

Options Parse(int argc, char** argv) {
  Options options;
  bool onlyWords = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (onlyWords || arg.empty() || arg[0] != '-' || arg == "-") {
      options.words.push_back(arg);
    } else if (arg == "--") {
      onlyWords = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--machine") {
      options.location = crypto::Location::LocalMachine;
    } else if (arg == "--with-key") {
      options.withKey = true;
    } else if (arg == "--repair") {
      options.repair = true;
    } else if (arg == "--format" || arg == "--password-file") {
      if (i + 1 >= argc) throw UsageError(QuotedName(arg) + " needs a value");
      (arg == "--format" ? options.format : options.passwordFile) = argv[++i];
    } else if (arg.rfind("--format=", 0) == 0) {
      options.format = arg.substr(9);
    } else if (arg.rfind("--password-file=", 0) == 0) {
      options.passwordFile = arg.substr(16);
    } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      throw UsageError("a password is never taken from the command line (others can read it); "
                       "use --password-file or answer the prompt");
    } else {
      throw UsageError("unknown option " + QuotedName(arg));
    }
  }
  return options;
}


std::string Thumbprint(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != ':') out.push_back(c);
  if (out.size() != 40 || out.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError(QuotedName(text) + " is not a thumbprint of 40 hexadecimal digits");
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string LocationWords(crypto::Location location) {
  return location == crypto::Location::LocalMachine ? "the local machine" : "the current user";
}

// A name typed as an argument: names are UTF-8 text, and a name that is none would be folded
// into another one.
std::u16string NameArgument(const std::string& name, const char* what) {
  if (!kernel::IsValidUtf8(name))
    throw UsageError(std::string("the ") + what + " " + QuotedName(name) + " is not UTF-8 text");
  return kernel::FromUtf8(name);
}

std::string MachineFlag(crypto::Location location) {
  return location == crypto::Location::LocalMachine ? " --machine" : "";
}

// The store, which must exist: looking at a store never creates it.
std::unique_ptr<crypto::CertStore> ExistingStore(const Options& options, const std::string& name) {
  std::u16string wide = NameArgument(name, "store name");
  if (!crypto::SystemStoreExists(options.location, wide))
    throw Failure("there is no store named " + QuotedName(name) + " for " + LocationWords(options.location) +
                  " (see: pellivor-store" + MachineFlag(options.location) + " stores)");
  return crypto::CertStore::OpenSystem(options.location, wide);
}

crypto::Certificate FindIn(const crypto::CertStore& store, const std::string& thumbprint) {
  auto certificate = store.Find(thumbprint);
  if (!certificate) {
    if (store.HasEntry(thumbprint))
      throw Failure("the entry " + thumbprint + " of the store " + QuotedName(store.Name()) +
                    " is damaged and cannot be read as a certificate; it can still be deleted");
    throw Failure("the store " + QuotedName(store.Name()) + " has no certificate with the thumbprint " +
                  thumbprint);
  }
  return *certificate;
}

std::string Time(const ASN1_TIME* time) {
  struct tm tm {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// "yes" when the linked container holds the certificate's own key, "no" when none is linked,
// "missing" when the link leads to no key or to another one.
std::string KeyWord(crypto::KeyState state) {
  switch (state) {
    case crypto::KeyState::NotLinked: return "no";
    case crypto::KeyState::Present:
    case crypto::KeyState::Exportable: return "yes";
    case crypto::KeyState::Missing:
    case crypto::KeyState::Foreign: return "missing";
  }
  return "missing";
}

void ExpectWords(const Options& options, std::size_t count) {
  if (options.words.size() != count)
    throw UsageError("\"" + options.words[0] + "\" takes " + std::to_string(count - 1) +
                     (count == 2 ? " argument" : " arguments"));
}

int Stores(const Options& options) {
  ExpectWords(options, 1);
  for (const auto& name : crypto::ListSystemStores(options.location)) std::cout << Shown(name) << "\n";
  return kOk;
}

int List(const Options& options) {
  ExpectWords(options, 2);
  auto store = ExistingStore(options, options.words[1]);
  std::vector<crypto::CertStore::SkippedEntry> skipped;
  const std::vector<crypto::StoreEntry> entries = store->Entries(&skipped);
  // Each certificate is read as far as the list shows it, on every processor, and printed in
  // the store's order.
  struct Listed {
    std::string text;     // the certificate's lines
    std::string problem;  // or why it cannot be read
    crypto::KeyState keyState = crypto::KeyState::NotLinked;
  };
  const bool feedsTrust = crypto::FeedsSystemTrust(store->location(), store->Name()) ||
                          crypto::FeedsNssAuthority(store->location(), store->Name()) ||
                          crypto::FeedsNssIdentity(store->location(), store->Name());
  std::optional<crypto::TrustView> trust;
  if (feedsTrust) trust.emplace(*store, entries.size());
  std::size_t count = 0;
  kernel::ProduceInOrder(
      entries.size(),
      [&](std::size_t i) {
        const crypto::StoreEntry& entry = entries[i];
        Listed listed;
        const auto c = entry.Read(&listed.problem);
        if (!c) return listed;
        listed.keyState = crypto::PrivateKeyState(entry.Properties(), c->PublicKeyInfo());
        listed.text = entry.Sha1Thumbprint() + "  " + Time(c->NotAfter()) + "  key: " + KeyWord(listed.keyState) +
                      "\n    subject: " + Shown(c->SubjectOneLine()) + "\n    issuer:  " + Shown(c->IssuerOneLine()) +
                      "\n";
        return listed;
      },
      [&](std::size_t i, Listed listed) {
        if (!listed.text.empty()) {
          ++count;
          std::cout << listed.text;
          if (trust)
            for (const auto& line : storetool::TrustLines(*trust, entries[i], listed.keyState))
              std::cout << "    " << line << "\n";
        } else {
          skipped.push_back({entries[i].Sha1Thumbprint() + ".pem", std::move(listed.problem)});
        }
      });
  std::sort(skipped.begin(), skipped.end(),
            [](const auto& a, const auto& b) { return a.file < b.file; });
  std::cout << count << (count == 1 ? " certificate" : " certificates") << " in " << QuotedName(store->Name());
  if (!skipped.empty())
    std::cout << "; " << skipped.size() << (skipped.size() == 1 ? " entry" : " entries")
              << " skipped because " << (skipped.size() == 1 ? "it cannot" : "they cannot") << " be read:";
  std::cout << "\n";
  for (const auto& entry : skipped) std::cout << "  " << Shown(entry.file) << " " << Shown(entry.reason) << "\n";
  return kOk;
}

// The key state in words for `show`, with what is wrong when the key is not at hand.
std::string KeyLine(crypto::KeyState state, const std::optional<crypto::KeyProvInfo>& link) {
  const std::string container = link ? "the key container " + QuotedName(link->containerName) : "";
  switch (state) {
    case crypto::KeyState::NotLinked: return "no";
    case crypto::KeyState::Present:
    case crypto::KeyState::Exportable: return "yes";
    case crypto::KeyState::Missing: return "missing (" + container + " does not hold it)";
    case crypto::KeyState::Foreign:
      return "missing (" + container + " holds another key than this certificate's)";
  }
  return "missing";
}

int Show(const Options& options) {
  ExpectWords(options, 3);
  auto store = ExistingStore(options, options.words[1]);
  auto c = FindIn(*store, Thumbprint(options.words[2]));
  const auto& properties = c.Properties();
  const crypto::KeyState state = crypto::PrivateKeyState(c);
  std::cout << "Subject:       " << Shown(c.SubjectOneLine()) << "\n"
            << "Issuer:        " << Shown(c.IssuerOneLine()) << "\n"
            << "Valid from:    " << Time(X509_get0_notBefore(c.x509())) << "\n"
            << "Valid to:      " << Time(X509_get0_notAfter(c.x509())) << "\n"
            << "SHA-1:         " << c.Sha1Thumbprint() << "\n"
            << "SHA-256:       " << c.Sha256Thumbprint() << "\n"
            << "Friendly name: " << Shown(properties.friendlyName) << "\n"
            << "Private key:   " << KeyLine(state, properties.keyProvInfo) << "\n";
  if (const auto& info = properties.keyProvInfo) {
    std::cout << "Key container: " << Shown(info->containerName) << "\n"
              << "Key:           " << (info->keySpec == crypto::KeySpec::Exchange ? "exchange" : "signature")
              << (state == crypto::KeyState::Exportable ? ", exportable"
                  : state == crypto::KeyState::Present  ? ", not exportable"
                                                        : "")
              << "\n";
  }
  for (const auto& line : storetool::TrustLines(*store, c)) {
    const std::size_t colon = line.find(": ");
    std::cout << (line.substr(0, colon) == "system" ? "System trust:  " : "NSS database:  ") << line.substr(colon + 2)
              << "\n";
  }
  std::cout << "File:          " << Shown((store->Directory() / (c.Sha1Thumbprint() + ".pem")).string()) << "\n";
  return kOk;
}

std::string FormatFor(const Options& options, const std::string& file) {
  if (options.format) {
    std::string f = *options.format;
    if (f == "p12") f = "pfx";
    if (f != "der" && f != "pem" && f != "pfx")
      throw UsageError("unknown format \"" + *options.format + "\" (der, pem or pfx)");
    return f;
  }
  auto dot = file.rfind('.');
  const std::string ending = kernel::AsciiLower(dot == std::string::npos ? "" : file.substr(dot + 1));
  if (ending == "pem" || ending == "crt") return "pem";
  if (ending == "pfx" || ending == "p12") return "pfx";
  return "der";
}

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
    // Run as root for a user, the file they name is opened as them: a link or a swapped file
    // can give only a line that they could read themselves.
    kernel::ActAsUser asUser;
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

Secret Password(const Options& options) {
  if (options.passwordFile) return ReadPasswordFile(*options.passwordFile);
  Secret password = Prompt("Password for the PKCS#12 file: ");
  Secret again = Prompt("The same password again: ");
  if (again.text != password.text) throw Failure("the two passwords differ");
  return password;
}

// Everything written to standard output so far has reached it; a full disk or a closed pipe is
// a failure of the command, never a success. Raises Failure.
void FlushOutput() {
  errno = 0;
  std::cout.flush();
  const int coutError = errno;
  if (std::fflush(stdout) != 0 || !std::cout || std::ferror(stdout)) {
    const int error = errno != 0 ? errno : coutError;
    throw Failure("cannot write the output" + (error != 0 ? std::string(": ") + kernel::ErrnoText(error) : std::string()));
  }
}

void WriteOut(const std::string& file, const void* data, std::size_t size, bool secret) {
  if (file == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    FlushOutput();
    return;
  }
  crypto::SaveExportedFile(file,
                           std::span(static_cast<const std::uint8_t*>(data), size),
                           secret ? crypto::PrivateFileMode : crypto::PublicFileMode);
}

int Export(const Options& options) {
  ExpectWords(options, 4);
  const std::string& file = options.words[3];
  const std::string format = FormatFor(options, file);
  auto store = ExistingStore(options, options.words[1]);
  auto c = FindIn(*store, Thumbprint(options.words[2]));
  if (format == "pem") {
    std::string pem = c.Pem();
    WriteOut(file, pem.data(), pem.size(), false);
  } else if (format == "der") {
    auto der = c.Der();
    WriteOut(file, der.data(), der.size(), false);
  } else {
    if (file == "-") throw UsageError("a PKCS#12 file is not written to standard output");
    // Before the password is asked for: a key that is not there or may not leave fails at once.
    const auto& info = c.Properties().keyProvInfo;
    const std::string container = info ? " (in the key container " + QuotedName(info->containerName) + ")" : "";
    switch (crypto::PrivateKeyState(c)) {
      case crypto::KeyState::NotLinked:
        throw Failure("the certificate " + c.Sha1Thumbprint() + " is not linked to a private key");
      case crypto::KeyState::Missing:
        throw Failure("the private key of " + c.Sha1Thumbprint() + container + " is missing");
      case crypto::KeyState::Foreign:
        throw Failure("the private key of " + c.Sha1Thumbprint() + container +
                      " is missing: the container holds another key than this certificate's");
      case crypto::KeyState::Present:
        throw Failure("the private key of " + c.Sha1Thumbprint() + container + " is not exportable");
      case crypto::KeyState::Exportable:
        break;
    }
    Secret password = Password(options);
    auto p12 = crypto::ExportPkcs12(c, password.text);
    WriteOut(file, p12.data(), p12.size(), true);
  }
  if (file != "-") std::cerr << "Wrote " << Shown(file) << " (" << format << ")\n";
  return kOk;
}

// The other certificates, in the stores of both locations, that link the key container.
std::vector<crypto::ContainerLink> OthersLinking(const crypto::CertStore& store, const std::string& thumbprint,
                                                 const std::u16string& container) {
  std::vector<crypto::ContainerLink> others;
  for (crypto::Location location : {crypto::Location::CurrentUser, crypto::Location::LocalMachine})
    for (auto& link : crypto::CertificatesLinking(location, container))
      if (link.storeDirectory != store.Directory() || link.thumbprint != thumbprint) others.push_back(std::move(link));
  return others;
}

int Delete(const Options& options) {
  ExpectWords(options, 3);
  auto store = ExistingStore(options, options.words[1]);
  const std::string thumbprint = Thumbprint(options.words[2]);
  if (!store->HasEntry(thumbprint))
    throw Failure("the store " + QuotedName(store->Name()) + " has no certificate with the thumbprint " +
                  thumbprint);
  // A damaged entry goes by the thumbprint in its file name; its properties still say which
  // key container it claims.
  const bool damaged = !store->Find(thumbprint);
  const std::optional<crypto::KeyProvInfo> link = store->EntryProperties(thumbprint).keyProvInfo;
  // Held until the container is gone: a run of the certificate tool that is linking another
  // certificate to it finishes first, and none starts meanwhile.
  std::optional<crypto::KeyContainerLock> keyLock;
  if (options.withKey && link) keyLock.emplace(link->containerName);
  if (options.withKey && link) {
    const auto others = OthersLinking(*store, thumbprint, link->containerName);
    if (!others.empty()) {
      std::cerr << "pellivor-store: the key container " << QuotedName(link->containerName) << " is the key of "
                << others.size() << (others.size() == 1 ? " other certificate" : " other certificates")
                << " as well, so nothing was deleted:\n";
      for (const auto& other : others)
        std::cerr << "  " << other.thumbprint << " in " << QuotedName(other.storeName) << " of "
                  << LocationWords(other.location) << "\n";
      std::cerr << "Delete those first, or delete this certificate without --with-key.\n";
      return kFailure;
    }
  }
  if (options.location == crypto::Location::LocalMachine && crypto::MachineStoresNeedHelper())
    crypto::RemoveFromMachineStoreThroughHelper(store->Name(), thumbprint, store->Find(thumbprint));
  else
    store->Remove(thumbprint);
  std::cout << "Deleted " << (damaged ? "the damaged entry " : "") << thumbprint << " from "
            << QuotedName(store->Name()) << "\n";
  if (options.withKey) {
    if (link) {
      if (crypto::KeyContainer::Delete(link->containerName))
        std::cout << "Deleted the key container " << QuotedName(link->containerName) << "\n";
      else
        std::cout << "The key container " << QuotedName(link->containerName) << " was already gone\n";
    } else {
      std::cout << "No key container was linked to it\n";
    }
  }
  return kOk;
}

int Sync(const Options& options) {
  ExpectWords(options, 1);
  return storetool::Sync();
}

int Keys(const Options& options) {
  ExpectWords(options, 1);
  for (const auto& name : crypto::KeyContainer::List()) std::cout << Shown(name) << "\n";
  return kOk;
}

// Every certificate of one common name out of every store, its trust and its keys, as the
// uninstall of a test certificate should be.
int Uninstall(const Options& options) {
  ExpectWords(options, 2);
  const std::u16string name = kernel::FromUtf8(options.words[1]);
  const std::size_t removed =
      crypto::RemoveCommonName(name, [](const std::string& line) { std::cout << Shown(line) << "\n"; });
  if (removed == 0)
    std::cout << "No certificate of the name " << QuotedName(name) << " in any store; nothing changed\n";
  else
    std::cout << removed << (removed == 1 ? " certificate" : " certificates") << " removed\n";
  return kOk;
}

// What killed writers left: in the stores of the location, the key containers (of the current
// user) and the folders given, found and, with --repair, mended.
int Check(const Options& options) {
  // Installs that a killed run left go first: they take their key containers with them.
  std::vector<crypto::Finding> findings;
  if (options.location == crypto::Location::CurrentUser) findings = crypto::CheckPendingInstalls(options.repair);
  for (auto& finding : crypto::CheckStores(options.location, options.repair)) findings.push_back(std::move(finding));
  if (options.location == crypto::Location::CurrentUser)
    for (auto& finding : crypto::CheckKeyContainers(options.repair)) findings.push_back(std::move(finding));
  for (std::size_t i = 1; i < options.words.size(); ++i)
    for (auto& finding : crypto::CheckStagedFiles(options.words[i], options.repair))
      findings.push_back(std::move(finding));
  std::size_t repaired = 0, left = 0;
  for (const auto& finding : findings) {
    const char* word = "found";
    switch (finding.outcome) {
      case crypto::Finding::Outcome::Found: word = "found"; ++left; break;
      case crypto::Finding::Outcome::Repaired: word = "repaired"; ++repaired; break;
      case crypto::Finding::Outcome::Kept: word = "kept"; ++left; break;
      case crypto::Finding::Outcome::Failed: word = "not repaired"; ++left; break;
    }
    std::cout << word << ": " << Shown(finding.place + ": " + finding.problem)
              << (finding.note.empty() ? "" : " (" + Shown(finding.note) + ")") << "\n";
  }
  if (findings.empty()) {
    std::cout << "No problems found\n";
  } else {
    std::cout << findings.size() << (findings.size() == 1 ? " problem" : " problems") << " found";
    if (options.repair) std::cout << ", " << repaired << " repaired";
    else std::cout << "; pellivor-store" << MachineFlag(options.location) << " check --repair mends them";
    std::cout << "\n";
  }
  return left == 0 ? kOk : kFailure;
}

// The commands, each a function of its own; the options that belong to one command only.
struct Command {
  const char* name;
  int (*run)(const Options&);
};
constexpr Command kCommands[] = {
    {"stores", Stores}, {"list", List},     {"show", Show},
    {"export", Export}, {"delete", Delete}, {"keys", Keys}, {"sync", Sync},
    {"check", Check}, {"uninstall", Uninstall},
};

int Dispatch(const Options& options) {
  if (options.help) {
    std::cout << kUsageText;
    return kOk;
  }
  if (options.words.empty()) throw UsageError("no command given");
  const std::string& command = options.words[0];
  if (command != "export" && options.format)
    throw UsageError("--format belongs to export");
  if (command != "export" && options.passwordFile) throw UsageError("--password-file belongs to export");
  if (command != "delete" && options.withKey) throw UsageError("--with-key belongs to delete");
  if (command != "check" && options.repair) throw UsageError("--repair belongs to check");
  for (const Command& c : kCommands)
    if (command == c.name) return c.run(options);
  throw UsageError("unknown command " + QuotedName(command));
}

int Run(const Options& options) {
  const int status = Dispatch(options);
  FlushOutput();
  // The last of it reaches the file only when it is closed (a file system may say no then).
  if (std::fclose(stdout) != 0)
    throw Failure(std::string("cannot write the output: ") + kernel::ErrnoText(errno));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(Parse(argc, argv));
  } catch (const UsageError& e) {
    std::cerr << "pellivor-store: " << kernel::Printable(e.what()) << "\nTry 'pellivor-store --help'.\n";
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "pellivor-store: " << kernel::Printable(e.what()) << "\n";
    return kFailure;
  }
}

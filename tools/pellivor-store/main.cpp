// pellivor-store: lists, shows, exports and deletes the certificates of PELLIVOR's certificate
// stores, and the key containers that hold their private keys.
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/kernel/text.h"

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
    "                              issuer, expiry, and whether a private key is linked\n"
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
    "\n"
    "Options:\n"
    "  --machine                   use the local machine's stores instead of the current\n"
    "                              user's (changing them needs root)\n"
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

struct Options {
  crypto::Location location = crypto::Location::CurrentUser;
  std::vector<std::string> words;
  std::optional<std::string> format;
  std::optional<std::string> passwordFile;
  bool withKey = false;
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
    } else if (arg == "--format" || arg == "--password-file") {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      (arg == "--format" ? options.format : options.passwordFile) = argv[++i];
    } else if (arg.rfind("--format=", 0) == 0) {
      options.format = arg.substr(9);
    } else if (arg.rfind("--password-file=", 0) == 0) {
      options.passwordFile = arg.substr(16);
    } else if (arg == "--password" || arg.rfind("--password=", 0) == 0) {
      throw UsageError("a password is never taken from the command line (others can read it); "
                       "use --password-file or answer the prompt");
    } else {
      throw UsageError("unknown option " + arg);
    }
  }
  return options;
}

std::string Utf8(const std::u16string& text) { return kernel::ToUtf8(text); }

std::string Thumbprint(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != ':') out.push_back(c);
  if (out.size() != 40 || out.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("\"" + text + "\" is not a thumbprint of 40 hexadecimal digits");
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string LocationWords(crypto::Location location) {
  return location == crypto::Location::LocalMachine ? "the local machine" : "the current user";
}

// The store, which must exist: looking at a store never creates one.
std::unique_ptr<crypto::CertStore> ExistingStore(const Options& options, const std::string& name) {
  std::u16string wide = kernel::FromUtf8(name);
  if (!crypto::SystemStoreExists(options.location, wide))
    throw Failure("there is no store named \"" + name + "\" for " + LocationWords(options.location) +
                  " (see: pellivor-store" +
                  (options.location == crypto::Location::LocalMachine ? " --machine" : "") + " stores)");
  return crypto::CertStore::OpenSystem(options.location, wide);
}

crypto::Certificate FindIn(const crypto::CertStore& store, const std::string& thumbprint) {
  auto certificate = store.Find(thumbprint);
  if (!certificate)
    throw Failure("the store \"" + Utf8(store.Name()) + "\" has no certificate with the thumbprint " +
                  thumbprint);
  return *certificate;
}

std::string Time(const ASN1_TIME* time) {
  struct tm tm {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// "yes" when a linked key is there, "no" when none is linked, "missing" when the link leads
// nowhere.
std::string KeyState(const crypto::Certificate& certificate) {
  const auto& info = certificate.Properties().keyProvInfo;
  if (!info) return "no";
  try {
    if (crypto::KeyContainer::Open(info->containerName).HasKey(info->keySpec)) return "yes";
  } catch (const crypto::Error&) {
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
  for (const auto& name : crypto::ListSystemStores(options.location)) std::cout << Utf8(name) << "\n";
  return kOk;
}

int List(const Options& options) {
  ExpectWords(options, 2);
  auto store = ExistingStore(options, options.words[1]);
  auto certificates = store->Certificates();
  for (const auto& c : certificates) {
    std::cout << c.Sha1Thumbprint() << "  " << Time(X509_get0_notAfter(c.x509())) << "  key: " << KeyState(c)
              << "\n    subject: " << c.SubjectOneLine() << "\n    issuer:  " << c.IssuerOneLine() << "\n";
  }
  std::cout << certificates.size() << (certificates.size() == 1 ? " certificate" : " certificates")
            << " in \"" << Utf8(store->Name()) << "\"\n";
  return kOk;
}

int Show(const Options& options) {
  ExpectWords(options, 3);
  auto store = ExistingStore(options, options.words[1]);
  auto c = FindIn(*store, Thumbprint(options.words[2]));
  const auto& properties = c.Properties();
  std::cout << "Subject:       " << c.SubjectOneLine() << "\n"
            << "Issuer:        " << c.IssuerOneLine() << "\n"
            << "Valid from:    " << Time(X509_get0_notBefore(c.x509())) << "\n"
            << "Valid to:      " << Time(X509_get0_notAfter(c.x509())) << "\n"
            << "SHA-1:         " << c.Sha1Thumbprint() << "\n"
            << "SHA-256:       " << c.Sha256Thumbprint() << "\n"
            << "Friendly name: " << Utf8(properties.friendlyName) << "\n"
            << "Private key:   " << KeyState(c) << "\n";
  if (const auto& info = properties.keyProvInfo) {
    bool exportable = false;
    try {
      exportable = crypto::KeyContainer::Open(info->containerName).IsExportable(info->keySpec);
    } catch (const crypto::Error&) {
    }
    std::cout << "Key container: " << Utf8(info->containerName) << "\n"
              << "Key:           "
              << (info->keySpec == crypto::KeySpec::Exchange ? "exchange" : "signature")
              << (exportable ? ", exportable" : ", not exportable") << "\n";
  }
  std::cout << "File:          " << (store->Directory() / (c.Sha1Thumbprint() + ".pem")).string() << "\n";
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
  std::string ending = dot == std::string::npos ? "" : file.substr(dot + 1);
  for (char& ch : ending) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ending == "pem" || ending == "crt") return "pem";
  if (ending == "pfx" || ending == "p12") return "pfx";
  return "der";
}

// One line from the terminal with the echo off.
std::string Prompt(const char* question) {
  if (!isatty(STDIN_FILENO))
    throw Failure("there is no terminal to ask for the password; use --password-file PATH");
  termios old {};
  tcgetattr(STDIN_FILENO, &old);
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::cerr << question << std::flush;
  std::string line;
  bool ok = static_cast<bool>(std::getline(std::cin, line));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n";
  if (!ok) throw Failure("no password was given");
  return line;
}

Secret Password(const Options& options) {
  Secret password;
  if (options.passwordFile) {
    std::ifstream in(*options.passwordFile == "-" ? "/dev/stdin" : *options.passwordFile);
    if (!in) throw Failure("cannot read the password file " + *options.passwordFile + ": " + std::strerror(errno));
    std::getline(in, password.text);
    if (!password.text.empty() && password.text.back() == '\r') password.text.pop_back();
    return password;
  }
  password.text = Prompt("Password for the PKCS#12 file: ");
  Secret again{Prompt("The same password again: ")};
  if (again.text != password.text) throw Failure("the two passwords differ");
  return password;
}

void WriteOut(const std::string& file, const void* data, std::size_t size, bool secret) {
  if (file == "-") {
    std::cout.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    std::cout.flush();
    if (!std::cout) throw Failure("cannot write to standard output");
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
    if (!c.Properties().keyProvInfo)
      throw Failure("the certificate " + c.Sha1Thumbprint() + " is not linked to a private key");
    // Before the password is asked for: a key that may not leave fails at once.
    const auto& info = *c.Properties().keyProvInfo;
    crypto::KeyContainer container = crypto::KeyContainer::Open(info.containerName);
    if (!container.IsExportable(info.keySpec))
      throw Failure("the private key of " + c.Sha1Thumbprint() + " (in the key container \"" +
                    Utf8(info.containerName) + "\") is not exportable");
    Secret password = Password(options);
    auto p12 = crypto::ExportPkcs12(c, password.text);
    WriteOut(file, p12.data(), p12.size(), true);
  }
  if (file != "-") std::cerr << "Wrote " << file << " (" << format << ")\n";
  return kOk;
}

int Delete(const Options& options) {
  ExpectWords(options, 3);
  auto store = ExistingStore(options, options.words[1]);
  auto c = FindIn(*store, Thumbprint(options.words[2]));
  store->Remove(c.Sha1Thumbprint());
  std::cout << "Deleted " << c.Sha1Thumbprint() << " from \"" << Utf8(store->Name()) << "\"\n";
  if (options.withKey) {
    if (const auto& info = c.Properties().keyProvInfo) {
      if (crypto::KeyContainer::Delete(info->containerName))
        std::cout << "Deleted the key container \"" << Utf8(info->containerName) << "\"\n";
      else
        std::cout << "The key container \"" << Utf8(info->containerName) << "\" was already gone\n";
    } else {
      std::cout << "No key container was linked to it\n";
    }
  }
  return kOk;
}

int Keys(const Options& options) {
  ExpectWords(options, 1);
  for (const auto& name : crypto::KeyContainer::List()) std::cout << Utf8(name) << "\n";
  return kOk;
}

int Run(const Options& options) {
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
  if (command == "stores") return Stores(options);
  if (command == "list") return List(options);
  if (command == "show") return Show(options);
  if (command == "export") return Export(options);
  if (command == "delete") return Delete(options);
  if (command == "keys") return Keys(options);
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(Parse(argc, argv));
  } catch (const UsageError& e) {
    std::cerr << "pellivor-store: " << e.what() << "\nTry 'pellivor-store --help'.\n";
    return kUsage;
  } catch (const std::exception& e) {
    std::cerr << "pellivor-store: " << e.what() << "\n";
    return kFailure;
  }
}

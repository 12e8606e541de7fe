// pellivor-machine-store: the privileged helper that writes the local machine's certificate
// stores for a user who is not root. pkexec starts it as root under our polkit action; it takes
// one certificate on its standard input, checks everything it is given, and adds it to (or
// removes it from) one store of the machine, with root's identity, and does nothing else.
//
//   pellivor-machine-store add STORE THUMBPRINT SUBJECT [KEY-CONTAINER KEY-SPEC] < certificate.der
//   pellivor-machine-store delete STORE THUMBPRINT SUBJECT [THUMBPRINT SUBJECT...]
//   pellivor-machine-store replace STORE THUMBPRINT SUBJECT EARLIER-THUMBPRINT [KEY-CONTAINER KEY-SPEC] < certificate.der
//
// replace adds the root certificate in place of the earlier root EARLIER-THUMBPRINT of the same
// store, which leaves it: both of the same subject, both self-issued, and the system's trust takes
// both changes at one run of its tool. When anything fails, neither change is made.
//
// THUMBPRINT (the SHA-1 of the DER) and SUBJECT (its one-line subject; empty to delete a damaged
// entry, which has none) must be those of the certificate, so the polkit prompt, which shows this command line, says truly which
// certificate goes into or out of which store. It writes no file its caller names, reads no
// variable of its caller's environment, and starts no program but the distribution's trust tool
// that the machine's stores keep up to date.
#include <fcntl.h>
#include <poll.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/elevation/polkit/Elevation.h"
#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"

namespace {

constexpr int kOk = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

struct Refusal {
  std::string message;
};

// The standard streams are open, so no file this helper opens can take their place.
bool HaveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

// Every caller of ours writes the whole certificate before the helper starts and closes the
// pipe behind it; an input that is still open after this long is not one of theirs.
constexpr int kInputSeconds = 5;

std::string ReadCertificateInput() {
  std::string bytes;
  char buffer[8192];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kInputSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&input, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw Refusal{"cannot wait for the certificate on standard input: " + kernel::ErrnoText(errno)};
    if (ready == 0)
      throw Refusal{"refused: standard input did not end within " + std::to_string(kInputSeconds) +
                    " seconds; the certificate must be given whole, and the input closed"};
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Refusal{"cannot read the certificate from standard input: " + kernel::ErrnoText(errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > crypto::kMaxHelperCertificateSize)
      throw Refusal{"refused: the input is larger than " + std::to_string(crypto::kMaxHelperCertificateSize) +
                    " bytes, more than any certificate this helper installs"};
  }
  return bytes;
}

// Exactly one DER certificate, every byte of it, in its one encoding.
crypto::Certificate OneCertificate(const std::string& bytes) {
  crypto::X509Ptr x509 = crypto::X509FromDer({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!x509) throw Refusal{"refused: the input is not one DER certificate and nothing else"};
  crypto::Certificate certificate = crypto::CertificateFromX509(std::move(x509));
  const std::vector<std::uint8_t> der = certificate.Der();
  if (std::string(der.begin(), der.end()) != bytes)
    throw Refusal{"refused: the input is not one DER certificate in its distinguished encoding"};
  return certificate;
}

void CheckStoreName(const std::string& name) {
  if (auto problem = crypto::MachineStoreNameProblem(name)) throw Refusal{"refused: " + *problem};
}

void CheckNamesCertificate(const crypto::Certificate& certificate, const std::string& thumbprint,
                           const std::string& subject) {
  if (auto problem = crypto::PromptTextProblem(subject, "the subject")) throw Refusal{"refused: " + *problem};
  if (certificate.Sha1Thumbprint() != thumbprint)
    throw Refusal{"refused: the certificate's SHA-1 thumbprint is " + certificate.Sha1Thumbprint() +
                  ", not the " + thumbprint + " that the command line names"};
  if (certificate.SubjectOneLine() != subject)
    throw Refusal{"refused: the certificate's subject is not the one that the command line names"};
}

std::string Thumbprint(const std::string& text) {
  std::optional<std::string> thumbprint = crypto::NormaliseThumbprint(text);
  if (!thumbprint) throw Refusal{"refused: the thumbprint is not 40 hexadecimal digits"};
  return std::move(*thumbprint);
}

std::optional<crypto::KeyProvInfo> KeyLink(const std::string& container, const std::string& spec) {
  const std::string clean = kernel::ToUtf8(kernel::FromUtf8(container));
  if (container.empty() || clean != container || container.size() > 1024)
    throw Refusal{"refused: the key container name is empty, too long or not valid UTF-8"};
  for (unsigned char c : container)
    if (c < 0x20 || c == 0x7F) throw Refusal{"refused: the key container name holds a control character"};
  if (auto problem = crypto::PromptTextProblem(container, "the key container name"))
    throw Refusal{"refused: " + *problem};
  if (spec != "1" && spec != "2") throw Refusal{"refused: the key spec is neither 1 (exchange) nor 2 (signature)"};
  return crypto::KeyProvInfo{kernel::FromUtf8(container), crypto::PROV_RSA_FULL,
                             spec == "1" ? crypto::KeySpec::Exchange : crypto::KeySpec::Signature};
}

int Add(const std::vector<std::string>& words) {
  CheckStoreName(words[1]);
  const std::string thumbprint = Thumbprint(words[2]);
  std::optional<crypto::KeyProvInfo> link;
  if (words.size() == 6) link = KeyLink(words[4], words[5]);
  const crypto::Certificate certificate = OneCertificate(ReadCertificateInput());
  CheckNamesCertificate(certificate, thumbprint, words[3]);
  crypto::CertProperties properties;
  properties.keyProvInfo = link;
  const std::vector<std::uint8_t> der = certificate.Der();
  auto store = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, kernel::FromUtf8(words[1]));
  store->Add(der, properties);
  std::cout << "Installed " << thumbprint << " in the local machine's store \"" << words[1] << "\"\n";
  return kOk;
}

bool SelfIssued(const crypto::Certificate& certificate) {
  return X509_NAME_cmp(X509_get_issuer_name(X509Of(certificate)), X509_get_subject_name(X509Of(certificate))) == 0;
}

// Everything is checked before the store changes: the earlier root is in this store, of the same
// subject as the new one, and both are roots.
int Replace(const std::vector<std::string>& words) {
  CheckStoreName(words[1]);
  const std::string thumbprint = Thumbprint(words[2]);
  const std::string earlierThumbprint = Thumbprint(words[4]);
  if (earlierThumbprint == thumbprint) throw Refusal{"refused: a certificate cannot take its own place"};
  std::optional<crypto::KeyProvInfo> link;
  if (words.size() == 7) link = KeyLink(words[5], words[6]);
  const crypto::Certificate certificate = OneCertificate(ReadCertificateInput());
  CheckNamesCertificate(certificate, thumbprint, words[3]);
  const std::u16string name = kernel::FromUtf8(words[1]);
  if (!crypto::SystemStoreExists(crypto::Location::LocalMachine, name))
    throw Refusal{"the local machine has no store named \"" + words[1] + "\""};
  auto store = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, name);
  const std::optional<crypto::Certificate> earlier = store->Find(earlierThumbprint);
  if (!earlier)
    throw Refusal{"the local machine's store \"" + words[1] + "\" has no certificate with the thumbprint " +
                  earlierThumbprint};
  if (X509_NAME_cmp(X509_get_subject_name(X509Of(*earlier)), X509_get_subject_name(X509Of(certificate))) != 0)
    throw Refusal{"refused: the certificate " + earlierThumbprint + " has another subject than the one that takes its place"};
  if (!SelfIssued(certificate) || !SelfIssued(*earlier))
    throw Refusal{"refused: only a root certificate takes the place of a root certificate"};
  crypto::CertProperties properties;
  properties.keyProvInfo = link;
  const std::vector<std::uint8_t> der = certificate.Der();
  store->Replace(der, properties, earlierThumbprint);
  std::cout << "Installed " << thumbprint << " in the local machine's store \"" << words[1] << "\" in place of "
            << earlierThumbprint << "\n";
  return kOk;
}

// Each entry named is checked before any goes: a refused one leaves the store as it was.
int Delete(const std::vector<std::string>& words) {
  CheckStoreName(words[1]);
  const std::u16string name = kernel::FromUtf8(words[1]);
  // A store is never made for a delete.
  if (!crypto::SystemStoreExists(crypto::Location::LocalMachine, name))
    throw Refusal{"the local machine has no store named \"" + words[1] + "\""};
  auto store = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, name);
  std::vector<std::string> thumbprints;
  for (std::size_t i = 2; i + 1 < words.size(); i += 2) {
    const std::string thumbprint = Thumbprint(words[i]);
    if (!store->HasEntry(thumbprint))
      throw Refusal{"the local machine's store \"" + words[1] + "\" has no certificate with the thumbprint " + thumbprint};
    // A damaged entry holds no certificate to name: the command line names none (an empty subject).
    if (auto certificate = store->Find(thumbprint))
      CheckNamesCertificate(*certificate, thumbprint, words[i + 1]);
    else if (!words[i + 1].empty())
      throw Refusal{"refused: the entry " + thumbprint + " is damaged and has no subject, but the command line names one"};
    thumbprints.push_back(thumbprint);
  }
  crypto::ReleaseFromSystemTrust(crypto::Location::LocalMachine, name, thumbprints);
  for (const auto& thumbprint : thumbprints) {
    store->Remove(thumbprint);
    std::cout << "Deleted " << thumbprint << " from the local machine's store \"" << words[1] << "\"\n";
  }
  return kOk;
}

int Run(const std::vector<std::string>& words) {
  if (::geteuid() != 0 || ::getuid() != 0)
    throw Refusal{"refused: this helper changes the local machine's certificate stores and runs only as root, "
                  "started through pkexec (it was started by user " + std::to_string(::getuid()) + ")"};
  if (!words.empty() && words[0] == "add" && (words.size() == 4 || words.size() == 6)) return Add(words);
  if (!words.empty() && words[0] == "delete" && words.size() >= 4 && words.size() % 2 == 0 && words.size() <= 2 + 2 * crypto::kMaxHelperDeletes)
    return Delete(words);
  if (!words.empty() && words[0] == "replace" && (words.size() == 5 || words.size() == 7)) return Replace(words);
  std::cerr << "Usage: pellivor-machine-store add STORE THUMBPRINT SUBJECT [KEY-CONTAINER KEY-SPEC] < CERTIFICATE.der\n"
               "       pellivor-machine-store delete STORE THUMBPRINT SUBJECT [THUMBPRINT SUBJECT...]\n"
               "       pellivor-machine-store replace STORE THUMBPRINT SUBJECT EARLIER-THUMBPRINT [KEY-CONTAINER KEY-SPEC]"
               " < CERTIFICATE.der\n"
               "PELLIVOR starts this helper through pkexec; it is not meant to be run by hand.\n";
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the caller's environment is used: pkexec passes on only a few variables, and the
  // ones it keeps (or PELLIVOR_STORE_ROOT, had it kept it) must not steer root's writes.
  ::clearenv();
  ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
  ::umask(022);
  // Root stays root here, for this one checked request.
  elevation::StartPlatform("pellivor-machine-store", elevation::Privileges::Keep);
  // Root writes the machine's stores and the system's trust, and no user's NSS database: that is
  // the user's own process's to update.
  crypto::FeedNoNssDatabase();
  if (!HaveStandardStreams()) return kRefused;
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return Run(words);
  } catch (const Refusal& r) {
    std::cerr << "pellivor-machine-store: " << r.message << "\n";
  } catch (const std::exception& e) {
    std::cerr << "pellivor-machine-store: " << e.what() << "\n";
  }
  return kRefused;
}

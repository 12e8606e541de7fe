// The local machine's stores for a user who is not root: pkexec starts the helper, which does the
// one write that needs root. Here is the caller's side: what it hands over and what it makes of
// the answer.
#include "platform/elevation/polkit/Elevation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/cryptoapi/openssl/StoreMirror.h"
#include "platform/elevation/polkit/broker.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/posix/process.h"
#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"

namespace crypto {

namespace {

// The helper's or pkexec's words, on one line: control characters and line breaks go.
std::string OneLine(const std::string& output) {
  std::string text = kernel::ToUtf8(kernel::FromUtf8(output));
  std::string out;
  std::string line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out += (out.empty() ? "" : "; ") + line;
    line.clear();
  };
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      flush();
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      line.push_back(' ');
    } else if (!(c == ' ' && line.empty())) {
      line.push_back(c);
    }
  }
  flush();
  return out;
}

bool IsProgram(const char* path) { return ::access(path, X_OK) == 0; }

// pkexec (unless a broker starts the helper) and the helper are there to be started.
void RequireHelper() {
  if (!HaveBroker() && !IsProgram(kPkexecPath))
    throw Error(kernel::ERROR_ACCESS_DENIED,
                std::string("this needs administrator rights, and pkexec, which asks the system for "
                            "them, is not installed (") +
                    kPkexecPath + "); install the package pkexec, or " + detail::kStartAsRoot);
  const char* helper = MachineStoreHelperPath();
  if (!IsProgram(helper))
    throw Error(kernel::ERROR_ACCESS_DENIED,
                std::string("this needs administrator rights, and the helper that does it as root "
                            "is not installed (") +
                    helper + "); install PELLIVOR with cmake --install, or " + detail::kStartAsRoot);
}

// Runs pkexec with the helper and `arguments`, handing it `input` on its standard input.
void RunHelper(const std::vector<std::string>& arguments, const std::vector<std::uint8_t>& input) {
  RequireHelper();
  const char* helper = MachineStoreHelperPath();
  std::error_code error;
  kernel::Pipe in = kernel::CreatePipe(error);
  if (error) throw Error(kernel::WinErrorFromErrno(error.value()), "cannot make a pipe for pkexec: " + error.message());
  // The whole input goes into the pipe before the helper starts, and the pipe is closed behind it:
  // the helper reads it at its pace, and an early end of the helper cannot stop us on a write.
  if (!input.empty()) {
    const int capacity = ::fcntl(in.writeEnd.get(), F_GETPIPE_SZ);
    if (capacity < static_cast<int>(input.size()) &&
        ::fcntl(in.writeEnd.get(), F_SETPIPE_SZ, static_cast<int>(input.size())) < 0)
      throw Error(kernel::ERROR_NOT_ENOUGH_MEMORY, "cannot make a pipe large enough for the certificate");
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in.writeEnd.get(), input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw Error(kernel::WinErrorFromErrno(errno),
                    "cannot hand the certificate to pkexec: " + kernel::ErrnoText(errno));
      done += static_cast<std::size_t>(n);
    }
  }
  in.writeEnd.reset();
  kernel::Pipe out = kernel::CreatePipe(error);
  if (error) throw Error(kernel::WinErrorFromErrno(error.value()), "cannot make a pipe for pkexec: " + error.message());

  if (HaveBroker()) {
    const BrokerAnswer answer = AskBroker(arguments, in.readEnd.get(), out.writeEnd.get());
    in.readEnd.reset();
    out.writeEnd.reset();
    std::error_code readError;
    const std::string said = OneLine(kernel::ReadToEnd(out.readEnd.get(), readError));
    switch (answer.kind) {
      case BrokerAnswer::Kind::Exited:
        if (answer.value == 0) return;
        throw Error(kernel::ERROR_ACCESS_DENIED,
                    said.empty() ? "the helper that changes the machine's stores failed with exit code " +
                                       std::to_string(answer.value)
                                 : said);
      case BrokerAnswer::Kind::Signalled:
        throw Error(kernel::ERROR_GEN_FAILURE, "the helper that changes the machine's stores was ended by signal " +
                                                   std::to_string(answer.value) + (said.empty() ? "" : " (" + said + ")"));
      case BrokerAnswer::Kind::NotStarted:
        throw Error(kernel::ERROR_ACCESS_DENIED, std::string("the helper that changes the machine's stores (") + helper +
                                                     ") could not be started as root: " +
                                                     kernel::ErrnoText(answer.value));
      case BrokerAnswer::Kind::Refused:
        throw Error(kernel::ERROR_INVALID_PARAMETER,
                    "the root process kept for the machine's stores refused the request as malformed");
      case BrokerAnswer::Kind::Unreachable:
        break;
    }
    throw Error(kernel::ERROR_ACCESS_DENIED,
                "the root process kept for the machine's stores, started with the program, cannot be reached (" +
                    kernel::ErrnoText(answer.value) + "); start the program again");
  }
  std::vector<std::string> argv = {"pkexec", helper};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  kernel::Process process = kernel::StartProgram(
      kPkexecPath, argv, {in.readEnd.get(), out.writeEnd.get(), out.writeEnd.get()}, error);
  in.readEnd.reset();
  out.writeEnd.reset();
  if (!process.valid())
    throw Error(kernel::WinErrorFromErrno(error.value()),
                std::string("cannot start pkexec (") + kPkexecPath + "): " + error.message());
  std::error_code readError;
  const std::string said = OneLine(kernel::ReadToEnd(out.readEnd.get(), readError));
  const kernel::ExitStatus status = process.Wait();

  if (status.exited && status.code == 0) return;
  if (!status.exited)
    throw Error(kernel::ERROR_GEN_FAILURE,
                "the request for administrator rights (pkexec), or the helper it started, was ended by signal " +
                    std::to_string(status.signal) +
                    (said.empty() ? "" : " (" + said + ")"));
  // pkexec's own answers: 126 when the person dismissed the prompt, 127 when polkit did not
  // authorise it or could not be asked. The helper never uses either.
  if (status.code == 126)
    throw Error(kernel::ERROR_ACCESS_DENIED,
                std::string("this needs administrator rights, and the request for them was dismissed; "
                            "run it again and authenticate, or ") + detail::kStartAsRoot);
  if (status.code == 127)
    throw Error(kernel::ERROR_ACCESS_DENIED,
                "this needs administrator rights, and polkit did not grant them" +
                    (said.empty() ? std::string() : " (pkexec: " + said + ")") + "; " + detail::kStartAsRoot);
  throw Error(kernel::ERROR_ACCESS_DENIED,
              said.empty() ? "the helper that changes the machine's stores failed with exit code " +
                                 std::to_string(status.code)
                           : said);
}

// The command line that the prompt shows: the store, the thumbprint and the subject (empty for
// a damaged entry, which has none).
std::vector<std::string> Arguments(const char* command, std::u16string_view storeName,
                                   const std::string& thumbprint, const std::string& subject) {
  const std::string store = kernel::ToUtf8(storeName);
  if (auto problem = MachineStoreNameProblem(store)) throw Error(kernel::ERROR_INVALID_NAME, *problem);
  if (auto problem = PromptTextProblem(subject, "the certificate's subject"))
    throw Error(kernel::ERROR_INVALID_PARAMETER, *problem);
  return {command, store, thumbprint, subject};
}

}  // namespace

const char* MachineStoreHelperPath() { return PELLIVOR_MACHINE_STORE_HELPER; }

bool MachineStoresNeedHelper() { return ::geteuid() != 0 && detail::StoreRootOverride().empty(); }

std::optional<std::string> PromptTextProblem(std::string_view text, const std::string& what) {
  for (char16_t c : kernel::FromUtf8(text)) {
    const bool c1 = c >= 0x80 && c <= 0x9F;
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    const bool separator = c == 0x2028 || c == 0x2029;
    if (!c1 && !bidi && !separator) continue;
    char code[8];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    return what + " holds the character " + code + " (" +
           (c1 ? "a control character" : bidi ? "a bidirectional control" : "a line or paragraph separator") +
           "), which the helper refuses: the administrator prompt would not show the text as it is";
  }
  return std::nullopt;
}

std::optional<std::string> MachineStoreNameProblem(std::string_view name) {
  if (name.empty()) return "the helper takes no empty store name";
  if (kernel::ToUtf8(kernel::FromUtf8(name)) != name)
    return "the store name is not valid UTF-8, which the helper requires";
  if (auto problem = PromptTextProblem(name, "the store name")) return problem;
  const std::string quoted = "\"" + std::string(name) + "\"";
  std::size_t characters = 0;
  for (unsigned char c : name) {
    if ((c & 0xC0) != 0x80) ++characters;
    if (c < 0x20 || c == 0x7F) return "the store name holds a control character, which the helper refuses";
  }
  if (characters > 128) return "the store name " + quoted + " is longer than the 128 characters the helper takes";
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return "the store name " + quoted + " holds a '/' or '\\', which the helper refuses";
  if (name.find("..") != std::string_view::npos)
    return "the store name " + quoted + " holds \"..\", which the helper refuses";
  return std::nullopt;
}

namespace {

// An add, or a replace when `replaced` is given.
void AddThroughHelper(std::u16string_view storeName, const Certificate& certificate,
                      const std::optional<KeyProvInfo>& link, const Certificate* replaced) {
  std::vector<std::string> arguments =
      Arguments(replaced ? "replace" : "add", storeName, certificate.Sha1Thumbprint(), certificate.SubjectOneLine());
  if (replaced) arguments.push_back(replaced->Sha1Thumbprint());
  if (link) {
    arguments.push_back(kernel::ToUtf8(link->containerName));
    arguments.push_back(std::to_string(static_cast<std::uint32_t>(link->keySpec)));
  }
  const std::vector<std::uint8_t> der = certificate.Der();
  if (der.size() > kMaxHelperCertificateSize)
    throw Error(kernel::NTE_BAD_DATA, "the certificate is larger than the " +
                                          std::to_string(kMaxHelperCertificateSize) +
                                          " bytes that the helper takes");
  RequireHelper();
  // Whether the store had it before: a failure below takes back only what this call added.
  const bool existed = SystemStoreExists(Location::LocalMachine, storeName) &&
                       CertStore::OpenSystem(Location::LocalMachine, storeName)->HasEntry(certificate.Sha1Thumbprint());
  // The user's NSS database takes the root as it does for an install as root, in the user's own
  // process, and before the helper: when it cannot, nothing has been asked of the system yet. The
  // helper's install is the last step, so an install asks for administrator rights once, and a
  // refusal or a failed helper is taken back in the user's own places alone.
  MirrorMachineAdd(storeName, certificate);
  bool replacedOut = false;
  try {
    if (replaced) {
      MirrorMachineRemove(storeName, *replaced);
      replacedOut = true;
    }
    RunHelper(arguments, der);
  } catch (...) {
    // Best effort; the failure that led here is what the caller hears.
    if (!existed) {
      try {
        MirrorMachineRemove(storeName, certificate);
      } catch (...) {
      }
    }
    if (replacedOut) {
      try {
        MirrorMachineAdd(storeName, *replaced);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

void AddToMachineStoreThroughHelper(std::u16string_view storeName, const Certificate& certificate,
                                    const std::optional<KeyProvInfo>& link) {
  AddThroughHelper(storeName, certificate, link, nullptr);
}

void ReplaceInMachineStoreThroughHelper(std::u16string_view storeName, const Certificate& certificate,
                                        const std::optional<KeyProvInfo>& link, const Certificate& replaced) {
  AddThroughHelper(storeName, certificate, link, &replaced);
}

void RemoveFromMachineStoreThroughHelper(std::u16string_view storeName, const std::string& sha1Thumbprint,
                                         const std::optional<Certificate>& certificate) {
  const std::vector<std::string> arguments =
      Arguments("delete", storeName, sha1Thumbprint, certificate ? certificate->SubjectOneLine() : "");
  RequireHelper();
  // The copies go first, as CertStore::Remove takes them: the user's NSS database, in the user's
  // own process; then the helper takes the certificate and the system's trust. When the prompt is
  // refused or the helper fails, the store still holds the certificate, and the user's copy
  // comes back.
  if (certificate) MirrorMachineRemove(storeName, *certificate);
  try {
    RunHelper(arguments, {});
  } catch (...) {
    if (certificate) {
      try {
        MirrorMachineAdd(storeName, *certificate);
      } catch (...) {
        // Best effort; the failure that led here is what the caller hears.
      }
    }
    throw;
  }
}

void RemoveFromMachineStoreThroughHelper(std::u16string_view storeName, const std::vector<MachineEntry>& all) {
  if (all.size() > kMaxHelperDeletes) {
    for (std::size_t at = 0; at < all.size(); at += kMaxHelperDeletes)
      RemoveFromMachineStoreThroughHelper(
          storeName, std::vector<MachineEntry>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                               all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + kMaxHelperDeletes))));
    return;
  }
  const std::vector<MachineEntry>& entries = all;
  if (entries.empty()) return;
  if (entries.size() == 1) return RemoveFromMachineStoreThroughHelper(storeName, entries[0].thumbprint, entries[0].certificate);
  std::vector<std::string> arguments =
      Arguments("delete", storeName, entries[0].thumbprint,
                entries[0].certificate ? entries[0].certificate->SubjectOneLine() : "");
  for (std::size_t i = 1; i < entries.size(); ++i) {
    arguments.push_back(entries[i].thumbprint);
    arguments.push_back(entries[i].certificate ? entries[i].certificate->SubjectOneLine() : "");
  }
  RequireHelper();
  for (const auto& entry : entries)
    if (entry.certificate) MirrorMachineRemove(storeName, *entry.certificate);
  try {
    RunHelper(arguments, {});
  } catch (...) {
    // The helper takes every entry or, at its first refusal, stops: the user's copies of those
    // still in the store come back.
    for (const auto& entry : entries) {
      if (!entry.certificate) continue;
      try {
        if (CertStore::OpenSystem(Location::LocalMachine, storeName)->HasEntry(entry.thumbprint))
          MirrorMachineAdd(storeName, *entry.certificate);
      } catch (...) {
        // Best effort; the failure that led here is what the caller hears.
      }
    }
    throw;
  }
}

}  // namespace crypto

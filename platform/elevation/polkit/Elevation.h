#pragma once
// Changing the local machine's stores for a user who is not root: the one step that needs root
// is done by our helper, which checks what it is given and writes the machine store with root's
// identity; nothing else runs as root. A program the user started asks polkit for it through
// pkexec; a program started as root for the user (sudo, pkexec) asks the broker it kept.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

// Called first in main() of every program that may be started as root for a user, before Qt,
// OpenSSL or any file of the user's is touched. Started as root for a user (SUDO_UID, else
// PKEXEC_UID, not 0), it forks the broker, a root process with a cleared environment whose one
// ability is to start the helper (below) for whoever holds the other end of its socket, and then
// becomes that user for good: their groups, their gid and their uid, real, effective and saved,
// with a check that root cannot be taken back; HOME, USER and LOGNAME become theirs. The broker
// ends when the last holder of its socket has closed it. The programs this one starts by
// kernel::StartProgram or CreateProcess are handed the socket (descriptor 3, named by
// PELLIVOR_BROKER_FD); started as a user, a program adopts a broker handed to it that way.
// Started as root for root, nothing changes. When the broker cannot be made or root cannot be
// given up, the program says why on standard error and ends with exit code 1: it never goes on
// as root for a user.
void SeparatePrivileges(const char* program);

// pkexec, where the distribution installs it, and the helper, where cmake --install puts it.
// Both are started by these absolute paths alone.
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";
const char* MachineStoreHelperPath();

// The largest certificate the helper takes: far above any real certificate, far below anything
// that could tire it.
inline constexpr std::size_t kMaxHelperCertificateSize = 64 * 1024;

// True when this process may not write the local machine's stores itself and must go through the
// helper: it is not root, and the machine stores are the machine's own (PELLIVOR_STORE_ROOT
// moves them into a folder of the caller's, which the caller writes directly as before).
bool MachineStoresNeedHelper();

// Why the helper refuses a store name, or nullopt when it takes it. Besides what any store name
// may hold, the helper takes only 1 to 128 characters of valid UTF-8 with no control character,
// none of the characters that PromptTextProblem refuses, no '/', no '\' and no "..".
std::optional<std::string> MachineStoreNameProblem(std::string_view utf8Name);

// Why the helper refuses `utf8Text` (`what` names it: "the subject", ...) on its command line,
// which the polkit prompt shows, or nullopt when it takes it: C1 control characters
// (U+0080-U+009F), the bidirectional controls (U+202A-U+202E, U+2066-U+2069) and the line and
// paragraph separators (U+2028, U+2029), which would make the prompt show other words, or other
// lines, than the ones it is given.
std::optional<std::string> PromptTextProblem(std::string_view utf8Text, const std::string& what);

// Installs the certificate (its DER, no more) into the local machine's store `storeName` through
// pkexec and the helper, with the link to its key container when `link` is given. Raises Error
// with a message that says what happened: no pkexec or no helper installed, the prompt dismissed,
// administrator rights refused or not to be had through polkit, or the helper's own refusal;
// each also says how to do it as root instead.
void AddToMachineStoreThroughHelper(std::u16string_view storeName, const Certificate& certificate,
                                    const std::optional<KeyProvInfo>& link);

// The same for a root certificate that takes the place of the earlier root `replaced` (of the
// same subject) in that store, as CertStore::Replace does: one request, one run of the system's
// trust tool, and when anything fails neither change is made. Raises Error as above.
void ReplaceInMachineStoreThroughHelper(std::u16string_view storeName, const Certificate& certificate,
                                        const std::optional<KeyProvInfo>& link, const Certificate& replaced);

// Removes the entry `sha1Thumbprint` from the local machine's store `storeName` the same way:
// `certificate` is the certificate it holds, or nullopt for a damaged entry that holds none.
// Raises Error as above.
void RemoveFromMachineStoreThroughHelper(std::u16string_view storeName, const std::string& sha1Thumbprint,
                                         const std::optional<Certificate>& certificate);

// The same for several entries of one store, at one request for administrator rights for each
// kMaxHelperDeletes of them.
inline constexpr std::size_t kMaxHelperDeletes = 64;
struct MachineEntry {
  std::string thumbprint;
  std::optional<Certificate> certificate;
};
void RemoveFromMachineStoreThroughHelper(std::u16string_view storeName, const std::vector<MachineEntry>& entries);

}  // namespace crypto

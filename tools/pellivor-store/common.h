#pragma once
// What the commands share: names as they are shown, the store and certificate a command names,
// times and key states in words, and the output's last check.
#include <openssl/asn1.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tools/pellivor-store/command.h"

namespace storetool {

// Names and other outside text as they are shown: control characters and bytes that are no
// UTF-8 escaped, so a name can neither drive the terminal nor fake a line.
std::string Shown(const std::u16string& text);
std::string Shown(const std::string& text);
std::string QuotedName(const std::u16string& text);
std::string QuotedName(const std::string& text);

// "the local machine" or "the current user".
std::string LocationWords(crypto::Location location);
// " --machine" for the local machine, to repeat in a command the user is pointed to.
std::string MachineFlag(crypto::Location location);

// A name typed as an argument: names are UTF-8 text, and a name that is none would be folded
// into another one. Raises UsageError.
std::u16string NameArgument(const std::string& name, const char* what);

// The store, which must exist: looking at a store never creates it. Raises Failure.
std::unique_ptr<crypto::CertStore> ExistingStore(crypto::Location location, const std::string& name);

// The certificate of that thumbprint in the store. Raises Failure.
crypto::Certificate FindIn(const crypto::CertStore& store, const std::string& thumbprint);

// The thumbprint a user typed, in upper case; blanks and colons are dropped. Raises UsageError.
std::string Thumbprint(const std::string& text);

// "2039-12-31 23:59:59 UTC"; "?" for a time that cannot be read.
std::string Time(const ASN1_TIME* time);
// The same for a time already read (ValidityOf), without reading it again.
std::string Time(std::optional<std::time_t> time);

// "yes" when the linked container holds the certificate's own key, "no" when none is linked,
// "missing" when the link leads to no key or to another one.
std::string KeyWord(crypto::KeyState state);

// When a certificate's validity stands at a moment: its start and end as the certificate gives
// them, nullopt for a time that cannot be read.
struct Validity {
  std::optional<std::time_t> notBefore, notAfter;
};
Validity ValidityOf(const ASN1_TIME* notBefore, const ASN1_TIME* notAfter);
// " (expired)", " (not yet valid)", " (expires in N days)" within 30 days, else nothing: what
// the human listing adds after the end date.
std::string ExpiryNote(const Validity& validity, std::time_t now);

// A certificate of a store as the JSON output describes it: its facts, its friendly name, its
// key and where it is trusted (the lines of TrustLines), and its file.
nlohmann::ordered_json CertificateJson(const crypto::Certificate& certificate, const crypto::CertProperties& properties,
                                       crypto::KeyState keyState, const std::vector<std::string>& trustLines,
                                       const std::filesystem::path& file, std::time_t now);

// Everything written to standard output so far has reached it; a full disk or a closed pipe is
// a failure of the command, never a success. Raises Failure.
void FlushOutput();

}  // namespace storetool

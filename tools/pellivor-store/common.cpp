/*
 * Turns typed arguments into names, thumbprints and open stores for the commands, and turns
 * certificates, times and key states into the text and JSON they print. A malformed argument ends
 * in UsageError, while a missing store, a missing or damaged certificate or a failed write ends in
 * Failure, so the two give different exit statuses. The functions keep no state between calls;
 * FlushOutput alone works on the process's standard output, and belongs after the output it is to
 * judge.
 */
#include "tools/pellivor-store/common.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"
#include "tools/common/describe.h"

namespace storetool {

std::string Shown(const std::u16string& text) { return kernel::Printable(kernel::ToUtf8(text)); }
std::string Shown(const std::string& text) { return kernel::Printable(text); }
std::string QuotedName(const std::u16string& text) { return kernel::Quoted(kernel::ToUtf8(text)); }
std::string QuotedName(const std::string& text) { return kernel::Quoted(text); }

std::string LocationWords(crypto::Location location) {
  return location == crypto::Location::LocalMachine ? "the local machine" : "the current user";
}

// Starts with a blank so that it can follow the tool's name directly in a hint: "pellivor-store
// --machine stores".
std::string MachineFlag(crypto::Location location) {
  return location == crypto::Location::LocalMachine ? " --machine" : "";
}

std::u16string NameArgument(const std::string& name, const char* what) {
  if (!kernel::IsValidUtf8(name))
    throw UsageError(std::string("the ") + what + " " + QuotedName(name) + " is not UTF-8 text");
  return kernel::FromUtf8(name);
}

// Existence is tested before the store is opened, so a mistyped name ends in a hint at the list of
// stores.
std::unique_ptr<crypto::CertStore> ExistingStore(crypto::Location location, const std::string& name) {
  std::u16string wide = NameArgument(name, "store name");
  if (!crypto::SystemStoreExists(location, wide))
    throw Failure("there is no store named " + QuotedName(name) + " for " + LocationWords(location) +
                  " (see: pellivor-store" + MachineFlag(location) + " stores)");
  return crypto::CertStore::OpenSystem(location, wide);
}

crypto::Certificate FindIn(const crypto::CertStore& store, const std::string& thumbprint) {
  auto certificate = store.Find(thumbprint);
  if (!certificate) {
    // Find gives nothing both for an absent entry and for a damaged one; HasEntry tells them
    // apart.
    if (store.HasEntry(thumbprint))
      throw Failure("the entry " + thumbprint + " of the store " + QuotedName(store.Name()) +
                    " is damaged and cannot be read as a certificate; it can still be deleted");
    throw Failure("the store " + QuotedName(store.Name()) + " has no certificate with the thumbprint " +
                  thumbprint);
  }
  return *certificate;
}

std::string Thumbprint(const std::string& text) {
  std::string digits;
  // Blanks and colons go wherever they stand, so "AB:CD" and "AB CD" both become "ABCD"; other
  // characters stay for NormaliseThumbprint to judge.
  for (char c : text)
    if (c != ' ' && c != ':') digits.push_back(c);
  std::optional<std::string> thumbprint = crypto::NormaliseThumbprint(digits);
  if (!thumbprint) throw UsageError(QuotedName(text) + " is not a thumbprint of 40 hexadecimal digits");
  return std::move(*thumbprint);
}

std::string Time(const ASN1_TIME* time) {
  struct tm tm {};
  // The null test must come first: ASN1_TIME_to_tm takes a null pointer to mean the current time,
  // which would then be shown as the certificate's.
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string Time(std::optional<std::time_t> time) {
  struct tm tm {};
  if (!time || !gmtime_r(&*time, &tm)) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

// Joins states that CertificateJson keeps apart: an exportable key is just "yes", and a foreign
// one counts as "missing".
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

Validity ValidityOf(const ASN1_TIME* notBefore, const ASN1_TIME* notAfter) {
  auto seconds = [](const ASN1_TIME* time) -> std::optional<std::time_t> {
    struct tm tm {};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone. A
    // bound that cannot be read stays empty, and ExpiryNote skips its tests.
    return timegm(&tm);
  };
  return {seconds(notBefore), seconds(notAfter)};
}

std::string ExpiryNote(const Validity& validity, std::time_t now) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  // Expiry is tested first, so the subtraction below never sees an end that has passed.
  if (validity.notAfter && *validity.notAfter < now) return " (expired)";
  if (validity.notBefore && *validity.notBefore > now) return " (not yet valid)";
  if (validity.notAfter && *validity.notAfter - now < 30 * kDay) {
    // The division rounds down: 47 hours left give "expires in 1 day", and anything under 24 hours
    // gives 0, which has its own wording.
    const long long days = static_cast<long long>((*validity.notAfter - now) / kDay);
    if (days == 0) return " (expires within a day)";
    return " (expires in " + std::to_string(days) + (days == 1 ? " day)" : " days)");
  }
  return "";
}

nlohmann::ordered_json CertificateJson(const crypto::Certificate& certificate, const crypto::CertProperties& properties,
                                       crypto::KeyState keyState, const std::vector<std::string>& trustLines,
                                       const std::filesystem::path& file, std::time_t now) {
  nlohmann::ordered_json json = tools::ToJson(
      tools::FactsOf(X509Of(certificate), certificate.SubjectOneLine(), certificate.IssuerOneLine()), now);
  json["friendlyName"] = kernel::ToUtf8(properties.friendlyName);
  nlohmann::ordered_json key;
  switch (keyState) {
    case crypto::KeyState::NotLinked: key["state"] = "none"; break;
    case crypto::KeyState::Present: key["state"] = "present"; break;
    case crypto::KeyState::Exportable: key["state"] = "exportable"; break;
    case crypto::KeyState::Missing: key["state"] = "missing"; break;
    case crypto::KeyState::Foreign: key["state"] = "another key"; break;
  }
  if (const auto& info = properties.keyProvInfo) {
    key["container"] = kernel::ToUtf8(info->containerName);
    key["spec"] = info->keySpec == crypto::KeySpec::Exchange ? "exchange" : "signature";
  } else {
    // Written as null, so both keys are present whether or not a container is linked.
    key["container"] = nullptr;
    key["spec"] = nullptr;
  }
  json["key"] = key;
  // "system: ..." and "NSS: ..." become {"system": "...", "nss": "..."}.
  nlohmann::ordered_json trust = nlohmann::ordered_json::object();
  for (const std::string& line : trustLines) {
    // Only the first ": " splits, so later ones stay in the value. A line without one is left out,
    // and of two lines with the same label the later wins.
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    trust[kernel::AsciiLower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  json["trust"] = trust;
  json["file"] = file.string();
  return json;
}

void FlushOutput() {
  // A write that failed before now (a long text fills the buffer more than once) left its reason.
  if (std::cout && !std::ferror(stdout)) errno = 0;
  std::cout.flush();
  // Saved because fflush may change errno before the reason is read.
  const int coutError = errno;
  // The stream states are tested as well as the result of fflush, so a write that failed earlier
  // is still reported when this last flush succeeds.
  if (std::fflush(stdout) != 0 || !std::cout || std::ferror(stdout)) {
    const int error = errno != 0 ? errno : coutError;
    throw Failure("cannot write the output" + (error != 0 ? std::string(": ") + kernel::ErrnoText(error) : std::string()));
  }
}

}  // namespace storetool

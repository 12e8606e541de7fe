// list: the certificates of a store, each with its thumbprint, expiry, key state, names and,
// for the stores that feed them, where it is trusted; all of them or those a filter keeps, as
// text for people, as JSON for scripts, or as bare thumbprints.
#include <algorithm>
#include <charconv>
#include <ctime>
#include <iostream>
#include <optional>

#include "features/trust/Trust.h"
#include "platform/kernel/parallel.h"
#include "platform/kernel/text.h"
#include "tools/common/describe.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/trust.h"

namespace storetool {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--subject", "NAME", "only the certificates whose subject's common name, or whole subject (as "
                          "\"CN=...,O=...\"), is NAME, in any case"},
    {"--expired", "", "only the certificates whose validity has ended"},
    {"--expiring", "DAYS", "only the certificates still valid that end within DAYS days"},
    {"--json", "", "print the store and its certificates as one JSON object"},
    {"--thumbprints", "", "print only the thumbprints, one a line"},
};

// What the filters keep.
struct Filter {
  std::optional<std::string> subject;  // lower case
  bool expired = false;
  std::optional<std::time_t> endsBefore;
  std::time_t now = 0;

  // For a crypto::ListedCertificate or a whole crypto::Certificate.
  template <typename Read>
  bool Keeps(const Read& c, const Validity& validity) const {
    if (subject && kernel::AsciiLower(kernel::ToUtf8(c.SubjectDisplayName())) != *subject &&
        kernel::AsciiLower(c.SubjectOneLine()) != *subject)
      return false;
    if (expired && !(validity.notAfter && *validity.notAfter < now)) return false;
    if (endsBefore) {
      if (!validity.notAfter || *validity.notAfter < now || *validity.notAfter > *endsBefore) return false;
      if (validity.notBefore && *validity.notBefore > now) return false;
    }
    return true;
  }
};

Filter FilterOf(const Invocation& invocation) {
  Filter filter;
  filter.now = std::time(nullptr);
  if (const std::string* subject = invocation.Value("--subject")) {
    NameArgument(*subject, "subject");
    filter.subject = kernel::AsciiLower(*subject);
  }
  filter.expired = invocation.Has("--expired");
  if (const std::string* days = invocation.Value("--expiring")) {
    long long count = -1;
    const auto [end, error] = std::from_chars(days->data(), days->data() + days->size(), count);
    if (days->empty() || error != std::errc() || end != days->data() + days->size() || count < 0 || count > 36500)
      throw UsageError("--expiring takes a number of days from 0 to 36500, not " + QuotedName(*days));
    filter.endsBefore = filter.now + static_cast<std::time_t>(count) * 24 * 60 * 60;
  }
  if (filter.expired && filter.endsBefore)
    throw UsageError("--expired and --expiring exclude each other: a certificate that is still valid has not expired");
  return filter;
}

enum class Form { Text, Json, Thumbprints };

// A list's work is mostly the system's: opening and reading each certificate's files. Beyond
// four threads those calls contend for the store's folder and the process's table of open
// files, and a list is no faster for them, only dearer in processor time.
constexpr unsigned kListThreads = 4;

int List(const Invocation& invocation) {
  const Form form = invocation.Has("--json")          ? Form::Json
                    : invocation.Has("--thumbprints") ? Form::Thumbprints
                                                      : Form::Text;
  if (invocation.Has("--json") && invocation.Has("--thumbprints"))
    throw UsageError("--json and --thumbprints exclude each other");
  const Filter filter = FilterOf(invocation);
  auto store = ExistingStore(invocation.location, invocation.arguments[0]);
  std::vector<crypto::CertStore::SkippedEntry> skipped;
  const std::vector<crypto::StoreEntry> entries = store->Entries(&skipped);
  // Each certificate is read as far as the list shows it, on every processor, and printed in
  // the store's order.
  struct Listed {
    bool read = false;
    bool kept = false;
    std::string text;                    // the certificate's lines
    std::optional<crypto::Certificate> whole;  // for JSON
    std::string problem;                 // or why it cannot be read
    crypto::KeyState keyState = crypto::KeyState::NotLinked;
  };
  const bool feedsTrust = crypto::FeedsSystemTrust(store->location(), store->Name()) ||
                          crypto::FeedsNssAuthority(store->location(), store->Name()) ||
                          crypto::FeedsNssIdentity(store->location(), store->Name());
  std::optional<crypto::TrustView> trust;
  if (feedsTrust && form != Form::Thumbprints) trust.emplace(*store, entries.size());
  nlohmann::ordered_json certificates = nlohmann::ordered_json::array();
  std::size_t count = 0, read = 0;
  kernel::ProduceInOrder(
      entries.size(),
      [&](std::size_t i) {
        const crypto::StoreEntry& entry = entries[i];
        Listed listed;
        if (form == Form::Json) {
          // JSON shows the whole certificate: it is decoded once, in full, and filtered as that.
          listed.whole = entry.Load();
          if (listed.whole) {
            listed.read = true;
            const X509* x509 = X509Of(*listed.whole);
            listed.kept = filter.Keeps(*listed.whole, ValidityOf(X509_get0_notBefore(x509), X509_get0_notAfter(x509)));
            if (listed.kept)
              listed.keyState = crypto::PrivateKeyState(entry.Properties(), listed.whole->PublicKeyInfo());
            return listed;
          }
          // Why not, as a list reads it: damaged, or not whole where the list is content.
        }
        const auto c = entry.Read(&listed.problem);
        if (!c) return listed;
        listed.read = true;
        // The times are read once, for the filter and for the line.
        const Validity validity = ValidityOf(c->NotBefore(), c->NotAfter());
        listed.kept = filter.Keeps(*c, validity);
        if (!listed.kept || form == Form::Thumbprints) return listed;
        if (form == Form::Json) {
          listed.read = false;
          listed.problem = "cannot be read as a whole certificate";
          return listed;
        }
        listed.keyState = crypto::PrivateKeyState(entry.Properties(), c->PublicKeyInfo());
        listed.text = entry.Sha1Thumbprint() + "  " + Time(validity.notAfter) + ExpiryNote(validity, filter.now) +
                      "  key: " + KeyWord(listed.keyState) + "\n    subject: " + Shown(c->SubjectOneLine()) +
                      "\n    issuer:  " + Shown(c->IssuerOneLine()) + "\n";
        return listed;
      },
      [&](std::size_t i, Listed listed) {
        if (!listed.read) {
          skipped.push_back({entries[i].Sha1Thumbprint() + ".pem", std::move(listed.problem)});
          return;
        }
        ++read;
        if (!listed.kept) return;
        ++count;
        std::vector<std::string> trustLines;
        if (trust) trustLines = TrustLines(*trust, entries[i], listed.keyState);
        switch (form) {
          case Form::Thumbprints:
            std::cout << entries[i].Sha1Thumbprint() << "\n";
            break;
          case Form::Json:
            certificates.push_back(CertificateJson(*listed.whole, entries[i].Properties(), listed.keyState, trustLines,
                                                   store->Directory() / (entries[i].Sha1Thumbprint() + ".pem"),
                                                   filter.now));
            break;
          case Form::Text:
            std::cout << listed.text;
            for (const auto& line : trustLines) std::cout << "    " << line << "\n";
            break;
        }
      },
      kListThreads);
  std::sort(skipped.begin(), skipped.end(),
            [](const auto& a, const auto& b) { return a.file < b.file; });
  if (form == Form::Thumbprints) return kOk;
  if (form == Form::Json) {
    nlohmann::ordered_json json;
    json["store"] = kernel::ToUtf8(store->Name());
    json["location"] = invocation.location == crypto::Location::LocalMachine ? "LocalMachine" : "CurrentUser";
    json["certificates"] = std::move(certificates);
    nlohmann::ordered_json unread = nlohmann::ordered_json::array();
    for (const auto& entry : skipped) unread.push_back({{"file", entry.file}, {"reason", entry.reason}});
    json["skipped"] = std::move(unread);
    std::cout << tools::JsonText(json) << "\n";
    return kOk;
  }
  std::cout << count << (count == 1 ? " certificate" : " certificates");
  if (count != read) std::cout << " of " << read;
  std::cout << " in " << QuotedName(store->Name());
  if (!skipped.empty())
    std::cout << "; " << skipped.size() << (skipped.size() == 1 ? " entry" : " entries")
              << " skipped because " << (skipped.size() == 1 ? "it cannot" : "they cannot") << " be read:";
  std::cout << "\n";
  for (const auto& entry : skipped) std::cout << "  " << Shown(entry.file) << " " << Shown(entry.reason) << "\n";
  return kOk;
}

}  // namespace

extern const Command kListCommand = {
    .name = "list",
    .arguments = "STORE",
    .help = "list the certificates of a store: thumbprint, expiry, whether a private key is linked, "
            "subject, issuer, and for Root and My stores where it is trusted (system, NSS)",
    .options = kOptions,
    .minArguments = 1,
    .maxArguments = 1,
    .run = List,
    .argumentKinds = "store",
};

}  // namespace storetool

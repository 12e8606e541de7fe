// list: the certificates of a store, each with its thumbprint, expiry, key state, names and,
// for the stores that feed them, where it is trusted.
#include <algorithm>
#include <iostream>
#include <optional>

#include "platform/crypto/Trust.h"
#include "platform/kernel/parallel.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/trust.h"

namespace storetool {
namespace {

int List(const Invocation& invocation) {
  auto store = ExistingStore(invocation.location, invocation.arguments[0]);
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
            for (const auto& line : TrustLines(*trust, entries[i], listed.keyState))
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

}  // namespace

extern const Command kListCommand = {
    .name = "list",
    .arguments = "STORE",
    .help = "list the certificates of a store: thumbprint, subject, issuer, expiry, whether a private key is linked, and for Root and My stores where it is trusted (system, NSS)",
    .options = {},
    .minArguments = 1,
    .maxArguments = 1,
    .run = List,
    .argumentKinds = "store",
};

}  // namespace storetool

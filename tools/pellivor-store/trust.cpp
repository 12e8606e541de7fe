/*
 * Turns the trust state of a certificate into lines of text, and runs the sync that reports its
 * changes. Both TrustLines forms obtain a state, one from a store and certificate, the other
 * through a view the caller keeps, and pass it to Lines, so the wording is the same. The "system:
 * " and "NSS: " prefixes matter to callers that split the lines at the first colon.
 */
#include "tools/pellivor-store/trust.h"

#include <iostream>

#include "features/trust/Trust.h"
#include "platform/kernel/text.h"

namespace storetool {

namespace {

std::vector<std::string> Lines(const crypto::TrustState& state) {
  std::vector<std::string> lines;
  if (state.feedsSystem) {
    if (state.systemTrusted)
      lines.push_back("system: trusted by the system (" + state.systemMechanism + ")");
    else if (state.systemMechanism == "none")
      lines.push_back("system: not trusted by the system: it has none of update-ca-certificates, update-ca-trust "
                      "and trust");
    else
      lines.push_back("system: not trusted by the system (pellivor-store sync makes it so)");
  }
  if (state.feedsNss) {
    const std::string as = state.nss.nickname.empty() ? "" : " as " + kernel::Quoted(state.nss.nickname);
    // The order decides the answer: a read problem comes first, so an unreadable database is not
    // reported as lacking the certificate, and an authority that also has a key is described as an
    // authority.
    if (!state.nssProblem.empty())
      lines.push_back("NSS: not known, the NSS database cannot be read (" + kernel::Printable(state.nssProblem) + ")");
    else if (!state.nss.present)
      lines.push_back("NSS: not in the NSS database (pellivor-store sync adds it)");
    else if (state.nss.authority)
      lines.push_back("NSS: a CA trusted for e-mail and object signing" + as);
    else if (state.nss.hasKey)
      lines.push_back("NSS: with its private key" + as);
    else
      lines.push_back("NSS: present" + as + ", without CA trust or private key");
  }
  return lines;
}

}  // namespace

std::vector<std::string> TrustLines(const crypto::CertStore& store, const crypto::Certificate& certificate) {
  return Lines(crypto::TrustStateOf(store, certificate));
}

std::vector<std::string> TrustLines(crypto::TrustView& view, const crypto::StoreEntry& entry, crypto::KeyState keyState) {
  return Lines(view.Of(entry, keyState));
}

int Sync() {
  bool changed = false;
  // The callback sets the flag by reference, so a single reported line is enough to hold back the
  // closing message.
  crypto::SyncTrust([&](const std::string& line) {
    std::cout << kernel::Printable(line) << "\n";
    changed = true;
  });
  if (!changed) std::cout << "Everything is in place; nothing changed.\n";
  return 0;
}

}  // namespace storetool

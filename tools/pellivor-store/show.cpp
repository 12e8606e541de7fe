// show: one certificate of a store and its properties.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>

#include <iostream>

#include "tools/common/describe.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/trust.h"

namespace storetool {
namespace {

// The key state in words, with what is wrong when the key is not at hand.
std::string KeyLine(crypto::KeyState state, const std::optional<crypto::KeyProvInfo>& link) {
  // Empty without a link; only the Missing and Foreign answers below use it.
  const std::string container = link ? "the key container " + QuotedName(link->containerName) : "";
  switch (state) {
    case crypto::KeyState::NotLinked: return "no";
    // Both count as "yes" here; Show tells them apart later, on its "Key:" line.
    case crypto::KeyState::Present:
    case crypto::KeyState::Exportable: return "yes";
    case crypto::KeyState::Missing: return "missing (" + container + " does not hold it)";
    case crypto::KeyState::Foreign:
      return "missing (" + container + " holds another key than this certificate's)";
  }
  // Reached only by a state that matches none of the cases above, since the switch has no default.
  return "missing";
}

constexpr OptionSpec kOptions[] = {
    {"--json", "", "print the certificate as one JSON object"},
};

// The lines after the names, as the text shows them: the extended key usages by name where
// OpenSSL knows it.
std::string EkuLine(const std::vector<std::string>& ekus) {
  // A certificate without the extension is not restricted to particular purposes, so the empty
  // list reads as "any" rather than as a blank.
  if (ekus.empty()) return "any (no extended key usage)";
  std::string line;
  for (const std::string& oid : ekus) {
    // An OID that OpenSSL does not know gives NID_undef and is printed bare. A known one gets its
    // long name in front: 1.3.6.1.5.5.7.3.3 becomes "Code Signing (1.3.6.1.5.5.7.3.3)".
    const int nid = OBJ_txt2nid(oid.c_str());
    const char* name = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
    line += (line.empty() ? "" : ", ") + (name ? std::string(name) + " (" + oid + ")" : oid);
  }
  return line;
}

int Show(const Invocation& invocation) {
  auto store = ExistingStore(invocation.location, invocation.arguments[0]);
  auto c = FindIn(*store, Thumbprint(invocation.arguments[1]));
  const auto& properties = c.Properties();
  // Worked out once, so that the JSON form, the "Private key:" line and the exportable note all
  // rest on the same answer.
  const crypto::KeyState state = crypto::PrivateKeyState(c);
  // The path is put together from the store's directory and the SHA-1 thumbprint; nothing here
  // checks that the file exists.
  const std::filesystem::path file = store->Directory() / (c.Sha1Thumbprint() + ".pem");
  // The JSON form returns before any text is printed, so standard output holds one object and
  // nothing else.
  if (invocation.Has("--json")) {
    std::cout << tools::JsonText(CertificateJson(c, properties, state, TrustLines(*store, c), file, std::time(nullptr)))
              << "\n";
    return kOk;
  }
  const tools::CertificateFacts facts = tools::FactsOf(X509Of(c), c.SubjectOneLine(), c.IssuerOneLine());
  std::cout << "Subject:       " << Shown(c.SubjectOneLine()) << "\n"
            << "Issuer:        " << Shown(c.IssuerOneLine()) << "\n"
            << "Valid from:    " << Time(X509_get0_notBefore(X509Of(c))) << "\n"
            << "Valid to:      " << Time(X509_get0_notAfter(X509Of(c)))
            << ExpiryNote(ValidityOf(X509_get0_notBefore(X509Of(c)), X509_get0_notAfter(X509Of(c))), std::time(nullptr))
            << "\n"
            << "Serial number: " << facts.serial << "\n"
            << "Purposes:      " << EkuLine(facts.ekus) << "\n"
            << "Public key:    " << facts.keyAlgorithm << ", " << facts.keyBits << " bits\n"
            << "Signature:     " << facts.signatureAlgorithm << "\n"
            << "SHA-1:         " << c.Sha1Thumbprint() << "\n"
            << "SHA-256:       " << c.Sha256Thumbprint() << "\n"
            << "Friendly name: " << Shown(properties.friendlyName) << "\n"
            << "Private key:   " << KeyLine(state, properties.keyProvInfo) << "\n";
  // Without a key link both lines are left out. With one, the exportable note appears only for
  // Exportable and Present; a missing or foreign key gets no note, as "Private key:" already tells
  // what is wrong.
  if (const auto& info = properties.keyProvInfo) {
    std::cout << "Key container: " << Shown(info->containerName) << "\n"
              << "Key:           " << (info->keySpec == crypto::KeySpec::Exchange ? "exchange" : "signature")
              << (state == crypto::KeyState::Exportable ? ", exportable"
                  : state == crypto::KeyState::Present  ? ", not exportable"
                                                        : "")
              << "\n";
  }
  // Each line from TrustLines starts with "system: " or "NSS: ", so the search succeeds. The first
  // ": " is the one to split at, because the text may hold another: "NSS: with its private key"
  // has its colon at 3, and the text from 5 on follows the label.
  for (const auto& line : TrustLines(*store, c)) {
    const std::size_t colon = line.find(": ");
    std::cout << (line.substr(0, colon) == "system" ? "System trust:  " : "NSS database:  ") << line.substr(colon + 2)
              << "\n";
  }
  std::cout << "File:          " << Shown(file.string()) << "\n";
  return kOk;
}

}  // namespace

// Show reads arguments 0 and 1 without a check of its own, so the minimum of 2 must stay in step
// with it. A const object has internal linkage by default; extern lets other sources refer to this
// one.
extern const Command kShowCommand = {
    .name = "show",
    .arguments = "STORE THUMBPRINT",
    .help = "show one certificate and its properties",
    .options = kOptions,
    .minArguments = 2,
    .maxArguments = 2,
    .run = Show,
    .argumentKinds = "store thumbprint",
};

}  // namespace storetool

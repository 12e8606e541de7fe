// pfx: the signing identity of a common name, as one PKCS#12 file: from the name the window was
// given (or a certificate's own common name) to a file that holds the certificate, its private
// key and its issuers.
#include <iostream>
#include <vector>

#include "platform/kernel/text.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"
#include "tools/pellivor-store/export.h"

namespace storetool {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--store", "STORE", "the store to look in (default: My)"},
    {"--password-file", "PATH", "read the password from the first line of PATH (\"-\": standard input) "
                                "instead of asking for it twice"},
};

// The certificates of the store whose common name is `name`, in any case.
std::vector<crypto::Certificate> Named(const crypto::CertStore& store, const std::string& name) {
  std::vector<crypto::Certificate> found;
  const std::string wanted = kernel::AsciiLower(name);
  for (const auto& entry : store.Entries()) {
    const auto listed = entry.Read();
    if (!listed || kernel::AsciiLower(kernel::ToUtf8(listed->SubjectDisplayName())) != wanted) continue;
    if (auto whole = entry.Load()) found.push_back(*std::move(whole));
  }
  return found;
}

int Pfx(const Invocation& invocation) {
  const std::string& name = invocation.arguments[0];
  const std::string& file = invocation.arguments[1];
  NameArgument(name, "common name");
  if (file == "-") throw UsageError("a PKCS#12 file is not written to standard output");
  const std::string* storeName = invocation.Value("--store");
  auto store = ExistingStore(invocation.location, storeName ? *storeName : std::string("My"));
  // The name as the certificate has it, else as the window was given it.
  std::vector<crypto::Certificate> found = Named(*store, name);
  if (found.empty()) found = Named(*store, name + " User Certificate");
  if (found.empty())
    throw Failure("the store " + QuotedName(store->Name()) + " has no certificate named " + QuotedName(name) +
                  " or " + QuotedName(name + " User Certificate") + " (see: pellivor-store" +
                  MachineFlag(invocation.location) + " list " + kernel::Quoted(kernel::ToUtf8(store->Name())) + ")");
  if (found.size() > 1) {
    std::string which;
    for (const auto& c : found) which += "\n  " + c.Sha1Thumbprint() + "  " + Shown(c.SubjectOneLine());
    throw Failure(std::to_string(found.size()) + " certificates of " + QuotedName(store->Name()) +
                  " have that name; export the one you mean by its thumbprint (pellivor-store export), or delete "
                  "the others:" + which);
  }
  const std::string* passwordFile = invocation.Value("--password-file");
  WritePkcs12(found[0], file, passwordFile ? std::optional<std::string>(*passwordFile) : std::nullopt);
  std::cerr << "Wrote " << Shown(file) << " (pfx) with " << found[0].Sha1Thumbprint() << " "
            << Shown(found[0].SubjectOneLine()) << "\n";
  return kOk;
}

}  // namespace

extern const Command kPfxCommand = {
    .name = "pfx",
    .arguments = "NAME FILE",
    .help = "write the certificate whose common name is NAME, or \"NAME User Certificate\" as the window "
            "names it, with its private key and its issuers to FILE as PKCS#12, in one step; the password is "
            "asked for twice at the terminal or read from the first line of a file",
    .options = kOptions,
    .minArguments = 2,
    .maxArguments = 2,
    .run = Pfx,
    .argumentKinds = "name file",
};

}  // namespace storetool

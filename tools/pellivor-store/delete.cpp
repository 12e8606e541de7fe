// delete: a certificate removed from its store, and with --with-key the key container linked
// to it.
#include <iostream>
#include <optional>

#include "platform/elevation/polkit/Elevation.h"
#include "tools/pellivor-store/command.h"
#include "tools/pellivor-store/common.h"

namespace storetool {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--with-key", "", "also delete the key container linked to the certificate"},
};

// The other certificates, in the stores of both locations, that link the key container.
std::vector<crypto::ContainerLink> OthersLinking(const crypto::CertStore& store, const std::string& thumbprint,
                                                 const std::u16string& container) {
  std::vector<crypto::ContainerLink> others;
  for (crypto::Location location : {crypto::Location::CurrentUser, crypto::Location::LocalMachine})
    for (auto& link : crypto::CertificatesLinking(location, container))
      if (link.storeDirectory != store.Directory() || link.thumbprint != thumbprint) others.push_back(std::move(link));
  return others;
}

int Delete(const Invocation& invocation) {
  const bool withKey = invocation.Has("--with-key");
  auto store = ExistingStore(invocation.location, invocation.arguments[0]);
  const std::string thumbprint = Thumbprint(invocation.arguments[1]);
  if (!store->HasEntry(thumbprint))
    throw Failure("the store " + QuotedName(store->Name()) + " has no certificate with the thumbprint " +
                  thumbprint);
  // A damaged entry goes by the thumbprint in its file name; its properties still say which
  // key container it claims.
  const bool damaged = !store->Find(thumbprint);
  const std::optional<crypto::KeyProvInfo> link = store->EntryProperties(thumbprint).keyProvInfo;
  // Held until the container is gone: a run of the certificate tool that is linking another
  // certificate to it finishes first, and none starts meanwhile.
  std::optional<crypto::KeyContainerLock> keyLock;
  if (withKey && link) keyLock.emplace(link->containerName);
  if (withKey && link) {
    const auto others = OthersLinking(*store, thumbprint, link->containerName);
    if (!others.empty()) {
      std::cerr << "pellivor-store: the key container " << QuotedName(link->containerName) << " is the key of "
                << others.size() << (others.size() == 1 ? " other certificate" : " other certificates")
                << " as well, so nothing was deleted:\n";
      for (const auto& other : others)
        std::cerr << "  " << other.thumbprint << " in " << QuotedName(other.storeName) << " of "
                  << LocationWords(other.location) << "\n";
      std::cerr << "Delete those first, or delete this certificate without --with-key.\n";
      return kFailure;
    }
  }
  if (invocation.location == crypto::Location::LocalMachine && crypto::MachineStoresNeedHelper())
    crypto::RemoveFromMachineStoreThroughHelper(store->Name(), thumbprint, store->Find(thumbprint));
  else
    store->Remove(thumbprint);
  std::cout << "Deleted " << (damaged ? "the damaged entry " : "") << thumbprint << " from "
            << QuotedName(store->Name()) << "\n";
  if (withKey) {
    if (link) {
      if (crypto::KeyContainer::Delete(link->containerName))
        std::cout << "Deleted the key container " << QuotedName(link->containerName) << "\n";
      else
        std::cout << "The key container " << QuotedName(link->containerName) << " was already gone\n";
    } else {
      std::cout << "No key container was linked to it\n";
    }
  }
  return kOk;
}

}  // namespace

extern const Command kDeleteCommand = {
    .name = "delete",
    .arguments = "STORE THUMBPRINT",
    .help = "remove the certificate from the store",
    .options = kOptions,
    .minArguments = 2,
    .maxArguments = 2,
    .run = Delete,
    .argumentKinds = "store thumbprint",
};

}  // namespace storetool

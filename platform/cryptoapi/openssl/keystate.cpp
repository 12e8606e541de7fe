// Whether a certificate has its private key, judged by the key itself, and which certificates
// of a location link a key container.
#include <openssl/x509.h>

#include "platform/cryptoapi/openssl/internal.h"

namespace crypto {

KeyState PrivateKeyState(const Certificate& certificate) {
  if (!certificate.Properties().keyProvInfo) return KeyState::NotLinked;
  return PrivateKeyState(certificate.Properties(), certificate.PublicKeyInfo());
}

KeyState PrivateKeyState(const CertProperties& properties, std::span<const std::uint8_t> publicKeyInfo) {
  const auto& link = properties.keyProvInfo;
  if (!link) return KeyState::NotLinked;
  try {
    // A container that is not there raises Error: the key is missing.
    const KeyContainer::KeyMatch match =
        KeyContainer::Open(link->containerName).Match(link->keySpec, publicKeyInfo);
    if (!match.present) return KeyState::Missing;
    if (!match.matches) return KeyState::Foreign;
    return match.exportable ? KeyState::Exportable : KeyState::Present;
  } catch (const Error&) {
    return KeyState::Missing;
  }
}

bool HasPrivateKey(const Certificate& certificate) {
  const KeyState state = PrivateKeyState(certificate);
  return state == KeyState::Present || state == KeyState::Exportable;
}

bool PrivateKeyExportable(const Certificate& certificate) {
  return PrivateKeyState(certificate) == KeyState::Exportable;
}

bool SameKeyContainer(std::u16string_view a, std::u16string_view b) {
  return detail::EncodeName(a) == detail::EncodeName(b);
}

std::vector<ContainerLink> ContainerLinks(Location location, bool* complete) {
  std::vector<ContainerLink> links;
  std::vector<detail::NamedFolder> stores;
  if (complete) *complete = true;
  try {
    stores = detail::ListNamedFolderPaths(StoreLocationRoot(location),
                                          "Cannot read the certificate stores in", location);
  } catch (const Error&) {
    if (complete) *complete = false;
    return links;
  }
  for (const auto& store : stores)
    for (auto& [thumbprint, info] : detail::KeyLinksIn(store.path, complete))
      links.push_back({location, store.name, store.path, std::move(thumbprint), std::move(info)});
  return links;
}

std::vector<ContainerLink> CertificatesLinking(Location location, std::u16string_view name) {
  std::vector<ContainerLink> linking;
  const std::string folder = detail::EncodeName(name);
  for (auto& link : ContainerLinks(location))
    if (detail::EncodeName(link.keyProvInfo.containerName) == folder) linking.push_back(std::move(link));
  return linking;
}

}  // namespace crypto

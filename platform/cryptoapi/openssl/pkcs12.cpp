// A certificate with its private key as a PKCS#12 file, for the keys that may leave their
// container: with the certificate's friendly name and the issuers the stores hold, so that
// signers embed the whole chain.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "platform/cryptoapi/openssl/Chain.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace {

std::string ContainerWords(const KeyProvInfo& info) {
  return "the key container " + kernel::Quoted(kernel::ToUtf8(info.containerName));
}
}  // namespace

std::vector<std::uint8_t> ExportPkcs12(const Certificate& certificate, const std::string& password) {
  const std::string thumbprint = certificate.Sha1Thumbprint();
  const auto& info = certificate.Properties().keyProvInfo;
  switch (PrivateKeyState(certificate)) {
    case KeyState::NotLinked:
      throw Error(kernel::NTE_BAD_KEYSET, "The certificate " + thumbprint + " is not linked to a private key.");
    case KeyState::Missing:
      throw Error(kernel::NTE_BAD_KEYSET, "The private key of the certificate " + thumbprint + " is missing: " +
                                              ContainerWords(*info) + " does not hold it.");
    case KeyState::Foreign:
      throw Error(kernel::NTE_BAD_KEY, "The key in " + ContainerWords(*info) +
                                           " does not belong to the certificate " + thumbprint + ".");
    case KeyState::Present:
      throw Error(kernel::NTE_BAD_KEY_STATE, "The private key of the certificate " + thumbprint + " (in " +
                                                 ContainerWords(*info) + ") is not exportable.");
    case KeyState::Exportable:
      break;
  }
  KeyContainer container = KeyContainer::Open(info->containerName);
  EvpPkeyPtr key = container.ExportPrivateKey(info->keySpec);
  if (X509_check_private_key(X509Of(certificate), key.get()) != 1) {
    ERR_clear_error();
    throw Error(kernel::NTE_BAD_KEY, "The key in " + ContainerWords(*info) +
                                         " does not belong to the certificate " + thumbprint + ".");
  }
  // The name a key store shows for the entry: the certificate's own, else its subject's.
  std::u16string friendlyName = certificate.Properties().friendlyName;
  if (friendlyName.empty()) friendlyName = certificate.SubjectDisplayName();
  const std::string friendly = kernel::ToUtf8(friendlyName);

  // The issuers, as far as the stores hold them (the certificate itself is the chain's last).
  const CertificateChain chain = BuildChain(certificate);
  X509ListPtr issuers(sk_X509_new_null());
  if (!issuers) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot make the PKCS#12 file");
  for (std::size_t i = 0; i + 1 < chain.elements.size(); ++i)
    if (!sk_X509_push(issuers.get(), ForReading(X509Of(chain.elements[i]))))
      detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot make the PKCS#12 file");

  // OpenSSL's defaults: AES-256-CBC with PBKDF2 for the key and the certificates, SHA-256 MAC.
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), friendly.empty() ? nullptr : friendly.c_str(),
                              key.get(), ForReading(X509Of(certificate)), issuers.get(), 0, 0, 0, 0, 0));
  if (!p12) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot make the PKCS#12 file");
  auto der = ToDer(i2d_PKCS12, p12.get());
  if (!der) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the PKCS#12 file");
  return std::move(*der);
}

}  // namespace crypto

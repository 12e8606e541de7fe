// A certificate with its private key as a PKCS#12 file, for the keys that may leave their
// container.
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "platform/crypto/internal.h"
#include "platform/kernel/text.h"

namespace crypto {

std::vector<std::uint8_t> ExportPkcs12(const Certificate& certificate, const std::string& password) {
  const auto& info = certificate.Properties().keyProvInfo;
  if (!info)
    throw Error(kernel::NTE_BAD_KEYSET, "The certificate " + certificate.Sha1Thumbprint() +
                                    " is not linked to a private key.");
  KeyContainer container = KeyContainer::Open(info->containerName);
  EvpPkeyPtr key = container.ExportPrivateKey(info->keySpec);
  if (X509_check_private_key(certificate.x509(), key.get()) != 1) {
    ERR_clear_error();
    throw Error(kernel::NTE_BAD_KEY, "The key in the container \"" + kernel::ToUtf8(info->containerName) +
                                 "\" does not belong to the certificate " +
                                 certificate.Sha1Thumbprint() + ".");
  }
  const std::string friendly = kernel::ToUtf8(certificate.Properties().friendlyName);
  // OpenSSL's defaults: AES-256-CBC with PBKDF2 for the key and the certificate, SHA-256 MAC.
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), friendly.empty() ? nullptr : friendly.c_str(),
                              key.get(), ForReading(certificate.x509()), nullptr, 0, 0, 0, 0, 0));
  if (!p12) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot make the PKCS#12 file");
  auto der = ToDer(i2d_PKCS12, p12.get());
  if (!der) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the PKCS#12 file");
  return std::move(*der);
}

}  // namespace crypto

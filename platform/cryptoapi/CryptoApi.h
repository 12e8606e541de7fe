#pragma once
// The CryptoAPI subset that the program uses, with the Windows names: key containers acquired
// through a provider context, the current user's system stores, and certificates with the
// properties their stores keep. Standard C++ only: the platform's certificate sits behind an
// opaque handle. platform/cryptoapi/openssl stands in for it over OpenSSL (and adds what the
// tool and pellivor-store use of it there); platform/cryptoapi/windows is CryptoAPI itself.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/winerror.h"

namespace crypto {

using kernel::WinError;
using DWORD = std::uint32_t;

// What failed, on what, and why, with the Windows code that stands for it.
class Error : public std::runtime_error {
 public:
  Error(WinError code, const std::string& message) : std::runtime_error(message), code_(code) {}
  WinError code() const noexcept { return code_; }

 private:
  WinError code_;
};

// The two places of system stores: the current user's and the local machine's.
enum class Location { CurrentUser, LocalMachine };

// ---- Keys ----
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD CRYPT_NEWKEYSET = 0x8;

// Which of a container's two key pairs: AT_KEYEXCHANGE (1) or AT_SIGNATURE (2).
enum class KeySpec : std::uint32_t { Exchange = 1, Signature = 2 };

// ---- Certificates ----
// The link from a certificate to the key container of its private key.
struct KeyProvInfo {
  std::u16string containerName;
  DWORD provType = PROV_RSA_FULL;
  KeySpec keySpec = KeySpec::Signature;
  bool operator==(const KeyProvInfo&) const = default;
};

struct CertProperties {
  std::u16string friendlyName;
  std::optional<KeyProvInfo> keyProvInfo;
  bool operator==(const CertProperties&) const = default;
};

struct CertificateNative;

// A certificate with the properties its store keeps for it (a certificate context). Copies
// share the one read-only certificate of the platform.
class Certificate {
 public:
  // Raises Error NTE_BAD_DATA when the bytes are no DER certificate.
  static Certificate FromDer(std::span<const std::uint8_t> der);

  // This certificate with other properties; both share the one certificate.
  Certificate WithProperties(CertProperties properties) const;
  std::vector<std::uint8_t> Der() const;
  std::string Pem() const;
  // Upper-case hexadecimal digests of the DER encoding.
  std::string Sha1Thumbprint() const;
  std::string Sha256Thumbprint() const;
  // The subject's public key as its DER SubjectPublicKeyInfo.
  std::vector<std::uint8_t> PublicKeyInfo() const;
  const CertProperties& Properties() const noexcept { return properties_; }

  // The names as a certificate list shows them: the common name, else the first attribute.
  std::u16string SubjectDisplayName() const;
  std::u16string IssuerDisplayName() const;
  // RFC 2253-style one-line names.
  std::string SubjectOneLine() const;
  std::string IssuerOneLine() const;

 private:
  // The platform's own access (the openssl room's X509Of, ...).
  friend struct CertificateNative;
  Certificate(std::shared_ptr<const void> native, CertProperties properties);
  std::shared_ptr<const void> native_;  // the platform's certificate, read-only
  CertProperties properties_;
};

// ---- Entry points after CryptoAPI's, for the store browser ----
// An acquired provider context: the key container it opened. Released when the handle goes.
struct ProviderContext;
struct ProviderRelease {
  void operator()(ProviderContext* context) const noexcept;
};
using ProviderHandle = std::unique_ptr<ProviderContext, ProviderRelease>;

// An opened system store; closed when the handle goes.
class CertStore;
struct StoreClose {
  void operator()(CertStore* store) const noexcept;
};
using StoreHandle = std::unique_ptr<CertStore, StoreClose>;

// CryptAcquireContextW with the default provider: flags 0 opens the container, CRYPT_NEWKEYSET
// creates it. False on failure, with the reason in GetLastError().
bool CryptAcquireContext(ProviderHandle& provider, std::u16string_view container, DWORD provType,
                         DWORD flags);
// The calling thread's last error, as the entry points here set it.
DWORD GetLastError();
// CertOpenSystemStoreW: the current user's system store of that name, to look at: one that is
// not there is shown empty and is not created. Null on failure, with the reason in
// GetLastError().
StoreHandle CertOpenSystemStore(const ProviderHandle& provider, std::u16string_view name);

}  // namespace crypto

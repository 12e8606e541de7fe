#pragma once
// CryptoAPI's own objects behind the neutral certificate and store, for the other Windows code of
// the program (the CryptUI dialogs take the store and the certificate contexts themselves).
// The faces first: <windows.h> makes their error codes' names macros.
#include "platform/cryptoapi/CryptoApi.h"
#include "platform/kernel/win32/win32.h"

#include <wincrypt.h>
// As <windows.h> does, <wincrypt.h> makes these names macros for the W calls; ours keep theirs.
#undef CryptAcquireContext
#undef CertOpenSystemStore

namespace crypto {

// An opened system store.
class CertStore {
 public:
  explicit CertStore(HCERTSTORE handle) noexcept : handle_(handle) {}
  ~CertStore();
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;
  HCERTSTORE Handle() const noexcept { return handle_; }

 private:
  HCERTSTORE handle_;
};

struct ProviderContext {
  HCRYPTPROV handle = 0;
};

// The certificate context behind a Certificate, and a Certificate made from one.
struct CertificateNative {
  // Takes over the reference of `context`; the certificate's properties are read from it.
  static Certificate Adopt(PCCERT_CONTEXT context);
  static PCCERT_CONTEXT Context(const Certificate& certificate);
};

namespace windows {

inline HCERTSTORE StoreHandle(const CertStore& store) { return store.Handle(); }
inline PCCERT_CONTEXT CertificateContext(const Certificate& certificate) {
  return CertificateNative::Context(certificate);
}
inline Certificate AdoptCertificate(PCCERT_CONTEXT context) { return CertificateNative::Adopt(context); }

}  // namespace windows
}  // namespace crypto

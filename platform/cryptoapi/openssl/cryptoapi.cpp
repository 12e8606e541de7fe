// Entry points named after CryptoAPI's, for the store browser: they report failure by their
// result and leave the reason in the thread's last error.
#include <new>

#include "platform/cryptoapi/openssl/internal.h"

namespace crypto {

namespace {

thread_local DWORD lastError = kernel::ERROR_SUCCESS;

// Runs `body`; any failure becomes the thread's last error and a false result.
template <typename Body>
bool Capture(Body&& body) {
  try {
    body();
    return true;
  } catch (const Error& e) {
    lastError = e.code();
  } catch (const std::bad_alloc&) {
    lastError = kernel::ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception&) {
    lastError = kernel::NTE_FAIL;
  }
  return false;
}

}  // namespace

bool CryptAcquireContext(ProviderHandle& provider, std::u16string_view container, DWORD provType,
                         DWORD flags) {
  if (provType != PROV_RSA_FULL) {
    lastError = kernel::NTE_BAD_PROV_TYPE;
    return false;
  }
  if ((flags & ~CRYPT_NEWKEYSET) != 0) {
    lastError = kernel::NTE_BAD_FLAGS;
    return false;
  }
  return Capture([&] {
    KeyContainer opened = (flags & CRYPT_NEWKEYSET) ? KeyContainer::Create(container)
                                                    : KeyContainer::Open(container);
    provider = ProviderHandle(new ProviderContext{std::move(opened)});
  });
}

DWORD GetLastError() { return lastError; }

void ProviderRelease::operator()(ProviderContext* context) const noexcept { delete context; }

void StoreClose::operator()(CertStore* store) const noexcept { delete store; }

StoreHandle CertOpenSystemStore(const ProviderHandle& /*provider: unused, as on Windows*/,
                                std::u16string_view name) {
  StoreHandle store;
  Capture([&] { store = StoreHandle(CertStore::OpenSystemToRead(Location::CurrentUser, name).release()); });
  return store;
}

}  // namespace crypto

// The registered mirror of the stores, and CertStore::Add and Remove through it.
#include "platform/cryptoapi/openssl/StoreMirror.h"

#include <atomic>
#include <optional>
#include <string>

#include "platform/kernel/text.h"
#include "platform/kernel/winerror.h"

namespace crypto {

namespace {
// Not owned: whoever registers a mirror keeps it alive until it is replaced or cleared with a null
// pointer and no call is still using it.
std::atomic<StoreMirror*> g_mirror{nullptr};
}

void RegisterStoreMirror(StoreMirror* mirror) { g_mirror.store(mirror); }

StoreMirror* RegisteredStoreMirror() { return g_mirror.load(); }

// Writes to the store itself. A mirror uses this instead of CertStore::Add, which would lead
// straight back to the mirror.
Certificate StoreMirror::AddEntry(CertStore& store, const Certificate& certificate, const CertProperties& properties) {
  return store.AddEntry(certificate, properties);
}

bool StoreMirror::RemoveEntry(CertStore& store, std::string_view sha1Thumbprint) {
  return store.RemoveEntry(sha1Thumbprint);
}

// Does nothing when no mirror is registered.
void MirrorMachineAdd(std::u16string_view storeName, const Certificate& certificate) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) mirror->FollowMachineAdd(storeName, certificate);
}

void MirrorMachineRemove(std::u16string_view storeName, const Certificate& certificate) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) mirror->FollowMachineRemove(storeName, certificate);
}

// A registered mirror takes over the whole call, including parsing the DER; without one the entry
// goes straight into this store.
Certificate CertStore::Add(std::span<const std::uint8_t> der, const CertProperties& properties) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) return mirror->Add(*this, der, properties);
  return AddEntry(Certificate::FromDer(der), properties);
}

Certificate CertStore::Replace(std::span<const std::uint8_t> der, const CertProperties& properties,
                               std::string_view replacedThumbprint) {
  std::optional<Certificate> replaced = Find(replacedThumbprint);
  if (!replaced)
    throw Error(kernel::ERROR_FILE_NOT_FOUND, "The store " + kernel::Quoted(kernel::ToUtf8(name_)) +
                                                  " holds no certificate " + std::string(replacedThumbprint) +
                                                  " to put the new one in place of");
  // Without this check the steps below would add the certificate and then remove it again by the
  // same thumbprint.
  if (replaced->Sha1Thumbprint() == Certificate::FromDer(der).Sha1Thumbprint())
    throw Error(kernel::ERROR_INVALID_PARAMETER, "A certificate cannot take its own place in the store " +
                                                     kernel::Quoted(kernel::ToUtf8(name_)));
  if (StoreMirror* mirror = RegisteredStoreMirror()) return mirror->Replace(*this, der, properties, *replaced);
  // Adds before removing, so that a failed add leaves the old certificate in place. The result of
  // the removal is not looked at, so an old entry that has gone meanwhile is no error.
  Certificate stored = AddEntry(Certificate::FromDer(der), properties);
  RemoveEntry(replaced->Sha1Thumbprint());
  return stored;
}

bool CertStore::Remove(std::string_view sha1Thumbprint) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) return mirror->Remove(*this, sha1Thumbprint);
  return RemoveEntry(sha1Thumbprint);
}

}  // namespace crypto

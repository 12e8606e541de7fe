// The registered mirror of the stores, and CertStore::Add and Remove through it.
#include "platform/cryptoapi/openssl/StoreMirror.h"

#include <atomic>

namespace crypto {

namespace {
std::atomic<StoreMirror*> g_mirror{nullptr};
}

void RegisterStoreMirror(StoreMirror* mirror) { g_mirror.store(mirror); }

StoreMirror* RegisteredStoreMirror() { return g_mirror.load(); }

Certificate StoreMirror::AddEntry(CertStore& store, const Certificate& certificate, const CertProperties& properties) {
  return store.AddEntry(certificate, properties);
}

bool StoreMirror::RemoveEntry(CertStore& store, std::string_view sha1Thumbprint) {
  return store.RemoveEntry(sha1Thumbprint);
}

void MirrorMachineAdd(std::u16string_view storeName, const Certificate& certificate) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) mirror->FollowMachineAdd(storeName, certificate);
}

void MirrorMachineRemove(std::u16string_view storeName, const Certificate& certificate) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) mirror->FollowMachineRemove(storeName, certificate);
}

Certificate CertStore::Add(std::span<const std::uint8_t> der, const CertProperties& properties) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) return mirror->Add(*this, der, properties);
  return AddEntry(Certificate::FromDer(der), properties);
}

bool CertStore::Remove(std::string_view sha1Thumbprint) {
  if (StoreMirror* mirror = RegisteredStoreMirror()) return mirror->Remove(*this, sha1Thumbprint);
  return RemoveEntry(sha1Thumbprint);
}

}  // namespace crypto

#pragma once
// Where a change to a store reaches copies of it outside the stores. The stand-in keeps its
// stores alone; a program that keeps copies elsewhere (PELLIVOR's system trust and NSS database,
// features/trust) registers its mirror at start-up, and from then on CertStore::Add,
// CertStore::Replace and CertStore::Remove go through it. With none registered they change the store alone.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace crypto {

class StoreMirror {
 public:
  virtual ~StoreMirror() = default;
  // CertStore::Add and CertStore::Remove of `store`, with its copies in step. The store's own
  // files are written by AddEntry and RemoveEntry below.
  virtual Certificate Add(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties) = 0;
  virtual bool Remove(CertStore& store, std::string_view sha1Thumbprint) = 0;
  // CertStore::Replace: the certificate added in place of `replaced`, which the store holds, with
  // the copies of both in step at once.
  virtual Certificate Replace(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties,
                              const Certificate& replaced) = 0;
  // The local machine's store `storeName` changed by a process of more rights for this one (the
  // machine-store helper): the copies that are this process's own to keep follow, before an
  // addition is asked for and before a removal, and again when either is refused. Raises Error.
  virtual void FollowMachineAdd(std::u16string_view storeName, const Certificate& certificate) = 0;
  virtual void FollowMachineRemove(std::u16string_view storeName, const Certificate& certificate) = 0;

 protected:
  // The store's own files, without any copy.
  static Certificate AddEntry(CertStore& store, const Certificate& certificate, const CertProperties& properties);
  static bool RemoveEntry(CertStore& store, std::string_view sha1Thumbprint);
};

// Set once, at start-up, before any store is changed; the mirror lives as long as the process.
void RegisterStoreMirror(StoreMirror* mirror);
// The mirror registered, or null.
StoreMirror* RegisteredStoreMirror();

// StoreMirror::FollowMachineAdd and FollowMachineRemove of the registered mirror; nothing when
// none is registered.
void MirrorMachineAdd(std::u16string_view storeName, const Certificate& certificate);
void MirrorMachineRemove(std::u16string_view storeName, const Certificate& certificate);

}  // namespace crypto

// Adding to and removing from a store, with the system's trust and the NSS database kept in
// step; and the same rules applied to every certificate at once (sync).
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <exception>
#include <future>
#include <optional>
#include <system_error>

#include "features/trust/nss.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/cryptoapi/openssl/StoreMirror.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;
using namespace detail;

namespace {

bool Named(std::u16string_view name, std::u16string_view folded) { return FoldCase(name) == folded; }

// The name the NSS database shows: the friendly name, else the subject's common name, else the
// whole subject.
std::string Nickname(const Certificate& certificate) {
  if (!certificate.Properties().friendlyName.empty()) return kernel::ToUtf8(certificate.Properties().friendlyName);
  X509_NAME* subject = X509_get_subject_name(X509Of(certificate));
  int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at >= 0) {
    std::optional<std::string> name = Utf8Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (name && !name->empty()) return *name;
  }
  return certificate.SubjectOneLine();
}

std::optional<ContainerKey> LinkedKey(const Certificate& certificate) {
  const auto& info = certificate.Properties().keyProvInfo;
  if (!info) return std::nullopt;
  return ReadContainerKey(info->containerName, info->keySpec);
}

// Whether a certificate of a store that feeds the NSS database with identities goes there: with
// its own key (a container that holds another would give NSS a key that is not the
// certificate's), made exportable. One that was not stays in its container: NSS's own tools
// (pk12util) would export it from there.
bool IsMirroredIdentity(KeyState state) { return state == KeyState::Exportable; }

// The key that goes into the NSS database with its certificate.
std::optional<ContainerKey> MirroredKey(const Certificate& certificate) {
  if (!IsMirroredIdentity(PrivateKeyState(certificate))) return std::nullopt;
  auto key = LinkedKey(certificate);
  if (!key || !key->exportable) return std::nullopt;
  return key;
}

// Whether another store that feeds the NSS database in the same way still holds the certificate.
bool HeldElsewhere(Location location, std::u16string_view storeName, const std::string& thumbprint,
                   bool asAuthority) {
  struct Feeder {
    Location location;
    std::u16string name;
  };
  std::vector<Feeder> feeders;
  if (asAuthority) {
    feeders = {{Location::CurrentUser, u"Root"}, {Location::LocalMachine, u"Root"}};
  } else {
    feeders = {{Location::CurrentUser, u"My"}};
  }
  for (const auto& feeder : feeders) {
    if (feeder.location == location && Named(storeName, FoldCase(feeder.name))) continue;
    if (asAuthority ? !FeedsNssAuthority(feeder.location, feeder.name) : !FeedsNssIdentity(feeder.location, feeder.name))
      continue;
    if (!SystemStoreExists(feeder.location, feeder.name)) continue;
    auto held = CertStore::OpenSystem(feeder.location, feeder.name)->Find(thumbprint);
    if (held && (asAuthority || MirroredKey(*held))) return true;
  }
  return false;
}

std::string Describe(const Certificate& certificate) {
  return certificate.Sha1Thumbprint() + " " + certificate.SubjectOneLine();
}

bool g_noNssDatabase = false;

}  // namespace

void FeedNoNssDatabase() { g_noNssDatabase = true; }

void NssFollowMachineAdd(std::u16string_view storeName, const Certificate& certificate) {
  if (!FeedsNssAuthority(Location::LocalMachine, storeName)) return;
  if (auto folder = NssDatabaseFolder()) NssAddAuthority(*folder, certificate, Nickname(certificate));
}

void NssFollowMachineRemove(std::u16string_view storeName, const Certificate& certificate) {
  if (!FeedsNssAuthority(Location::LocalMachine, storeName)) return;
  if (auto folder = NssDatabaseFolder())
    NssRemove(*folder, certificate,
              HeldElsewhere(Location::LocalMachine, storeName, certificate.Sha1Thumbprint(), true), true);
}

bool FeedsSystemTrust(Location location, std::u16string_view storeName) {
  return location == Location::LocalMachine && Named(storeName, u"root");
}

bool FeedsNssAuthority(Location location, std::u16string_view storeName) {
  if (g_noNssDatabase || !Named(storeName, u"root")) return false;
  return location == Location::CurrentUser || NssDatabaseFolder().has_value();
}

bool FeedsNssIdentity(Location location, std::u16string_view storeName) {
  return !g_noNssDatabase && location == Location::CurrentUser && Named(storeName, u"my");
}

std::optional<fs::path> NssDatabaseFolder() {
  if (fs::path root = StoreRootOverride(); !root.empty()) return root / "nssdb";
  const UserIdentity user = CurrentUser();
  if (user.home.empty()) return std::nullopt;
  return user.home / ".pki" / "nssdb";
}

NssEntry NssLookup(const Certificate& certificate) {
  auto folder = NssDatabaseFolder();
  if (!folder) return {};
  return NssReader(*folder).Lookup(certificate);
}

namespace {

// CertStore::Add and Remove with the system's trust and the NSS database kept in step.
class TrustMirror final : public StoreMirror {
 public:
  Certificate Add(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties) override;
  bool Remove(CertStore& store, std::string_view sha1Thumbprint) override;
  Certificate Replace(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties,
                      const Certificate& replaced) override;
  void FollowMachineAdd(std::u16string_view storeName, const Certificate& certificate) override {
    NssFollowMachineAdd(storeName, certificate);
  }
  void FollowMachineRemove(std::u16string_view storeName, const Certificate& certificate) override {
    NssFollowMachineRemove(storeName, certificate);
  }
 private:
  // Add, and Replace when `replaced` is given: the replaced certificate as the store holds it.
  Certificate AddInPlaceOf(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties,
                           const std::optional<Certificate>& replaced);
};

}  // namespace

void RegisterTrustMirror() {
  static TrustMirror mirror;
  RegisterStoreMirror(&mirror);
}

Certificate TrustMirror::Add(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties) {
  return AddInPlaceOf(store, der, properties, std::nullopt);
}

Certificate TrustMirror::Replace(CertStore& store, std::span<const std::uint8_t> der, const CertProperties& properties,
                                 const Certificate& replaced) {
  return AddInPlaceOf(store, der, properties, replaced);
}

Certificate TrustMirror::AddInPlaceOf(CertStore& store, std::span<const std::uint8_t> der,
                                      const CertProperties& properties, const std::optional<Certificate>& replaced) {
  const bool system = FeedsSystemTrust(store.location(), store.Name());
  const bool authority = FeedsNssAuthority(store.location(), store.Name());
  const bool identity = FeedsNssIdentity(store.location(), store.Name()) && properties.keyProvInfo;
  const bool replacedIdentity = replaced && FeedsNssIdentity(store.location(), store.Name());
  if (!system && !authority && !identity && !replacedIdentity) {
    Certificate stored = AddEntry(store, Certificate::FromDer(der), properties);
    if (replaced) RemoveEntry(store, replaced->Sha1Thumbprint());
    return stored;
  }

  const Certificate incoming = Certificate::FromDer(der).WithProperties(properties);
  const std::string thumbprint = incoming.Sha1Thumbprint();
  const bool existed = store.Find(thumbprint).has_value();
  const auto folder = NssDatabaseFolder();
  const std::optional<ContainerKey> key = identity ? MirroredKey(incoming) : std::nullopt;
  const bool nss = folder && (authority || key || replacedIdentity);
  const std::string replacedThumbprint = replaced ? replaced->Sha1Thumbprint() : std::string();
  // What the NSS database holds of the replaced certificate now, so that only that goes and comes
  // back: its authority unless another store keeps it there, its identity where it was mirrored.
  const bool dropAuthority = replaced && authority && !HeldElsewhere(store.location(), store.Name(), replacedThumbprint, true);
  const bool dropIdentity = replaced && FeedsNssIdentity(store.location(), store.Name()) && MirroredKey(*replaced) &&
                            !HeldElsewhere(store.location(), store.Name(), replacedThumbprint, false);
  const std::optional<ContainerKey> replacedKey = dropIdentity ? MirroredKey(*replaced) : std::nullopt;

  // The NSS database is brought in step beside the store and the system's trust (its own
  // database writes overlap with the distribution's tool); then everything is waited for, and
  // what was done is taken back when anything failed: installed everywhere or nowhere.
  // What the NSS step has done, so that only that is taken back.
  std::atomic<bool> nssAuthority{false}, nssIdentity{false}, nssReplacedOut{false};
  auto nssStep = [&] {
    if (authority) {
      NssAddAuthority(*folder, incoming, Nickname(incoming));
      nssAuthority = true;
    }
    if (key) {
      NssAddIdentity(*folder, incoming, Nickname(incoming), key->key.get(), key->privateKeyInfo.text);
      nssIdentity = true;
    }
    if (dropAuthority || dropIdentity) {
      NssRemove(*folder, *replaced, !dropAuthority, !dropIdentity);
      nssReplacedOut = true;
    }
  };
  std::exception_ptr failure;
  std::future<void> nssDone;
  if (nss) {
    try {
      nssDone = std::async(std::launch::async, nssStep);
    } catch (const std::system_error&) {
      // No thread to be had: the same work in this one.
      try {
        nssStep();
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  bool added = false, anchored = false, replacedOut = false;
  std::optional<Certificate> stored;
  // Kept until the end: what it changed is taken back from what it noted, byte for byte.
  std::optional<SystemTrustUpdate> update;
  if (!failure) {
    try {
      stored = AddEntry(store, incoming, properties);
      added = true;
      if (system) {
        update.emplace(FindSystemTrust());
        update->Add(*stored);
        // The replaced certificate leaves the system's trust at the same run of the tool.
        if (replaced) update->Remove(replacedThumbprint);
        anchored = update->Apply();
      }
      if (replaced) replacedOut = RemoveEntry(store, replacedThumbprint);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (nssDone.valid()) {
    try {
      nssDone.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!failure) return *stored;
  if (existed && !replaced) std::rethrow_exception(failure);

  // Each step is taken back whatever became of the others; one that cannot be is told.
  std::vector<std::string> left;
  auto undo = [&](const std::string& place, const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) {
      left.push_back(place + " (" + e.what() + ")");
    }
  };
  if ((nssAuthority || nssIdentity) && !existed)
    undo("the NSS database " + folder->string(), [&] {
      NssRemove(*folder, incoming, !nssAuthority || HeldElsewhere(store.location(), store.Name(), thumbprint, true),
                !nssIdentity || HeldElsewhere(store.location(), store.Name(), thumbprint, false));
    });
  if (nssReplacedOut)
    undo("the NSS database " + folder->string() + ", for " + Describe(*replaced), [&] {
      if (dropAuthority) NssAddAuthority(*folder, *replaced, Nickname(*replaced));
      if (replacedKey)
        NssAddIdentity(*folder, *replaced, Nickname(*replaced), replacedKey->key.get(),
                       replacedKey->privateKeyInfo.text);
    });
  if (anchored) undo("the system's trust", [&] { update->TakeBack(); });
  if (replacedOut)
    undo("the store " + kernel::ToUtf8(store.Name()) + ", for " + Describe(*replaced),
         [&] { AddEntry(store, *replaced, replaced->Properties()); });
  if (added && !existed) undo("the store " + kernel::ToUtf8(store.Name()), [&] { RemoveEntry(store, thumbprint); });
  if (left.empty()) std::rethrow_exception(failure);
  std::string message = "The change could not be made";
  WinError code = kernel::ERROR_GEN_FAILURE;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    message = e.what();
    code = e.code();
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (!message.empty() && message.back() == '.') message.pop_back();
  std::string places;
  for (std::size_t i = 0; i < left.size(); ++i) places += (i ? "; " : "") + left[i];
  throw Error(code, message + ". The certificate " + Describe(incoming) + " could not be taken back out of " +
                        places + ": remove it with pellivor-store" +
                        (store.location() == Location::LocalMachine ? " --machine" : "") + " delete " +
                        kernel::Quoted(kernel::ToUtf8(store.Name())) + " " + thumbprint + ".");
}

bool TrustMirror::Remove(CertStore& store, std::string_view sha1Thumbprint) {
  const bool system = FeedsSystemTrust(store.location(), store.Name());
  const bool authority = FeedsNssAuthority(store.location(), store.Name());
  const bool identity = FeedsNssIdentity(store.location(), store.Name());
  if (!system && !authority && !identity) return RemoveEntry(store, sha1Thumbprint);

  auto certificate = store.Find(sha1Thumbprint);
  if (!certificate) return RemoveEntry(store, sha1Thumbprint);
  const std::string thumbprint = certificate->Sha1Thumbprint();
  // The copies go first: when one cannot be taken back, the store still holds the certificate
  // and the caller hears why.
  if (system) {
    SystemTrustUpdate update(FindSystemTrust());
    update.Remove(thumbprint);
    update.Apply();
  }
  auto folder = NssDatabaseFolder();
  if (folder && (authority || identity)) {
    const bool keepAuthority = !authority || HeldElsewhere(store.location(), store.Name(), thumbprint, true);
    const bool keepIdentity = !identity || HeldElsewhere(store.location(), store.Name(), thumbprint, false);
    NssRemove(*folder, *certificate, keepAuthority, keepIdentity);
  }
  return RemoveEntry(store, thumbprint);
}

struct TrustView::Parts {
  bool system = false, authority = false, identity = false;
  SystemTrust trust;
  std::optional<NssReader> nss;
  std::string nssProblem;  // a database that cannot be read costs the NSS lines, never the list

  void Look(TrustState& state, const std::function<NssEntry(const NssReader&)>& lookup) {
    if (!state.feedsNss) return;
    if (nss && nssProblem.empty()) {
      try {
        state.nss = lookup(*nss);
      } catch (const Error& e) {
        nssProblem = e.what();
      }
    }
    state.nssProblem = nssProblem;
  }
};

TrustView::TrustView(const CertStore& store, std::size_t expectedCertificates) : parts_(std::make_unique<Parts>()) {
  parts_->system = FeedsSystemTrust(store.location(), store.Name());
  parts_->authority = FeedsNssAuthority(store.location(), store.Name());
  parts_->identity = FeedsNssIdentity(store.location(), store.Name());
  if (parts_->system) parts_->trust = FindSystemTrust();
  if (parts_->authority || parts_->identity) {
    if (auto folder = NssDatabaseFolder()) {
      try {
        parts_->nss.emplace(*folder, expectedCertificates);
      } catch (const Error& e) {
        parts_->nss.reset();
        parts_->nssProblem = e.what();
      }
    }
  }
}

TrustView::~TrustView() = default;

TrustState TrustView::Of(const Certificate& certificate) {
  TrustState state;
  state.feedsSystem = parts_->system;
  if (parts_->system) {
    state.systemMechanism = parts_->trust.Name();
    state.systemTrusted = IsSystemAnchor(parts_->trust, certificate);
  }
  state.feedsNss = parts_->authority || (parts_->identity && IsMirroredIdentity(PrivateKeyState(certificate)));
  parts_->Look(state, [&](const NssReader& nss) { return nss.Lookup(certificate); });
  return state;
}

TrustState TrustView::Of(const StoreEntry& entry, KeyState keyState) {
  TrustState state;
  state.feedsSystem = parts_->system;
  if (parts_->system) {
    state.systemMechanism = parts_->trust.Name();
    const std::optional<Certificate> certificate = entry.Load();
    state.systemTrusted = certificate && IsSystemAnchor(parts_->trust, *certificate);
  }
  state.feedsNss = parts_->authority || (parts_->identity && IsMirroredIdentity(keyState));
  parts_->Look(state, [&](const NssReader& nss) { return nss.Lookup(entry); });
  return state;
}

TrustState TrustStateOf(const CertStore& store, const Certificate& certificate) {
  return TrustView(store).Of(certificate);
}

void SyncTrust(const std::function<void(const std::string&)>& report) {
  auto certificatesOf = [](Location location, std::u16string_view name) {
    if (!SystemStoreExists(location, name)) return std::vector<Certificate>{};
    return CertStore::OpenSystem(location, name)->Certificates();
  };
  const std::vector<Certificate> machineRoot = certificatesOf(Location::LocalMachine, u"Root");

  if (auto folder = NssDatabaseFolder()) {
    std::vector<Certificate> authorities = certificatesOf(Location::CurrentUser, u"Root");
    if (FeedsNssAuthority(Location::LocalMachine, u"Root"))
      authorities.insert(authorities.end(), machineRoot.begin(), machineRoot.end());
    // Opened once for them all, at the first certificate that goes there: setting NSS up for
    // each would cost a large store seconds even when everything is in place.
    std::optional<NssWriter> nss;
    const auto database = [&]() -> NssWriter& { return nss ? *nss : nss.emplace(*folder); };
    for (const auto& certificate : authorities)
      if (!database().HeldAlready(certificate, true) && database().AddAuthority(certificate, Nickname(certificate)))
        report("Added to the NSS database " + folder->string() + " as a CA: " + Describe(certificate));
    for (const auto& certificate : certificatesOf(Location::CurrentUser, u"My")) {
      // Its key decoded only when it is not there yet.
      if (!IsMirroredIdentity(PrivateKeyState(certificate)) || database().HeldAlready(certificate, false)) continue;
      auto key = MirroredKey(certificate);
      if (key && database().AddIdentity(certificate, Nickname(certificate), key->key.get(), key->privateKeyInfo.text))
        report("Added to the NSS database " + folder->string() + " with its private key: " + Describe(certificate));
    }
  }

  SystemTrust trust = FindSystemTrust();
  if (trust.kind == SystemTrustKind::None) return;
  SystemTrustUpdate update(trust);
  std::vector<std::string> keep;
  std::vector<const Certificate*> fresh;
  for (const auto& certificate : machineRoot) {
    keep.push_back(certificate.Sha1Thumbprint());
    update.Add(certificate);
    if (!IsSystemAnchor(trust, certificate)) fresh.push_back(&certificate);
  }
  // Our anchors whose certificates left the store some other way go too.
  update.RemoveAllBut(keep);
  const bool changed = update.Apply();
  // What the system's trust cannot take (too many of its subject) stays out of it, as at its install.
  std::erase_if(fresh, [&](const Certificate* c) {
    return std::any_of(update.HeldBack().begin(), update.HeldBack().end(),
                       [&](const Certificate& held) { return held.Sha1Thumbprint() == c->Sha1Thumbprint(); });
  });
  if (!changed) return;
  for (const auto* certificate : fresh) report("Trusted by the system (" + trust.Name() + "): " + Describe(*certificate));
  if (fresh.empty()) report("Took back the system's trust in certificates that are no longer in the local machine's Root store");
}

}  // namespace crypto

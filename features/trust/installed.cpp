// Certificates that a creation run installed, taken out again with their copies and keys.
#include "features/trust/Installed.h"

#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/elevation/polkit/Elevation.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "features/trust/Pending.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/files.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxCertificateFile = 1 << 20;

// The certificate in a file, DER or PEM; nullopt when the file holds none (or is not there).
std::optional<Certificate> ReadCertificateFile(const std::u16string& file) {
  std::error_code invalid;
  const std::string path = kernel::NativePath(file, invalid);
  if (invalid) return std::nullopt;
  auto bytes = kernel::ReadSmallFile(path, kMaxCertificateFile).bytes;
  if (!bytes) return std::nullopt;
  X509Ptr x509 = LoadCertificate({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!x509) return std::nullopt;
  return CertificateFromX509(std::move(x509));
}

std::string Describe(const Certificate& certificate) {
  return certificate.Sha1Thumbprint() + " " + certificate.SubjectOneLine();
}

// Whether `issuer` signed `certificate`.
bool IssuedBy(const Certificate& certificate, const Certificate& issuer) {
  if (X509_NAME_cmp(X509_get_issuer_name(X509Of(certificate)), X509_get_subject_name(X509Of(issuer))) != 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(X509Of(issuer));
  const bool signedBy = key && X509_verify(const_cast<X509*>(X509Of(certificate)), key) == 1;
  ERR_clear_error();
  return signedBy;
}

bool IsSelfSigned(const Certificate& certificate) { return IssuedBy(certificate, certificate); }

std::string StoreWords(Location location, std::u16string_view storeName) {
  return std::string(location == Location::LocalMachine ? "the local machine's" : "the current user's") + " store " +
         kernel::Quoted(kernel::ToUtf8(storeName));
}

}  // namespace

void RemoveFromStore(Location location, std::u16string_view storeName, const std::vector<Certificate>& certificates) {
  if (certificates.empty()) return;
  // On record while they go: a removal killed half way (its trust anchor gone, the entry still
  // there) is finished by pellivor-store check --repair, as an install killed half way is taken
  // back.
  std::vector<std::unique_ptr<PendingInstall>> records;
  for (const auto& certificate : certificates) {
    try {
      records.push_back(std::make_unique<PendingInstall>(location, storeName, certificate, std::u16string_view()));
    } catch (const Error&) {
      // Without a record the removal still goes on; only a kill in its middle is then not mended.
    }
  }
  if (location == Location::LocalMachine && MachineStoresNeedHelper()) {
    std::vector<MachineEntry> entries;
    for (const auto& certificate : certificates) entries.push_back({certificate.Sha1Thumbprint(), certificate});
    RemoveFromMachineStoreThroughHelper(storeName, entries);
  } else {
    auto store = CertStore::OpenSystem(location, storeName);
    std::vector<std::string> thumbprints;
    for (const auto& certificate : certificates) thumbprints.push_back(certificate.Sha1Thumbprint());
    ReleaseFromSystemTrust(location, storeName, thumbprints);
    for (const auto& thumbprint : thumbprints) store->Remove(thumbprint);
  }
  for (const auto& certificate : certificates) {
    const auto& link = certificate.Properties().keyProvInfo;
    if (!link || !KeyContainer::Exists(link->containerName)) continue;
    // Held while it goes: a tool run that is linking another certificate to it finishes first.
    const KeyContainerLock lock(link->containerName);
    if (!CertificatesLinking(Location::CurrentUser, link->containerName).empty() ||
        !CertificatesLinking(Location::LocalMachine, link->containerName).empty())
      continue;
    KeyContainer::Delete(link->containerName);
  }
}

void PutInPlaceOf(Location location, std::u16string_view storeName, const Certificate& certificate,
                  const std::optional<Certificate>& current) {
  if (location == Location::LocalMachine && MachineStoresNeedHelper()) {
    const auto& link = certificate.Properties().keyProvInfo;
    if (current)
      ReplaceInMachineStoreThroughHelper(storeName, certificate, link, *current);
    else
      AddToMachineStoreThroughHelper(storeName, certificate, link);
    return;
  }
  auto store = CertStore::OpenSystem(location, storeName);
  if (current)
    store->Replace(certificate.Der(), certificate.Properties(), current->Sha1Thumbprint());
  else
    store->Add(certificate.Der(), certificate.Properties());
}

bool SystemTrustTakes(std::u16string_view storeName, const std::u16string& certificateFile) {
  if (!FeedsSystemTrust(Location::LocalMachine, storeName)) return true;
  const std::optional<Certificate> certificate = ReadCertificateFile(certificateFile);
  if (!certificate || !SystemStoreExists(Location::LocalMachine, storeName) ||
      !CertStore::OpenSystemToRead(Location::LocalMachine, storeName)->HasEntry(certificate->Sha1Thumbprint()))
    return true;
  const SystemTrust trust = FindSystemTrust();
  return trust.kind == SystemTrustKind::None || IsSystemAnchor(trust, *certificate);
}

namespace {

constexpr std::size_t kMaxRecord = 1 << 16;

fs::path RecordOf(const std::string& thumbprint) { return detail::RootRecordFolder() / (thumbprint + ".key"); }

// The key file recorded for the root `thumbprint`; nullopt without a record.
std::optional<std::string> RecordedKeyFile(const std::string& thumbprint) {
  auto text = kernel::ReadSmallFile(RecordOf(thumbprint), kMaxRecord).bytes;
  if (!text || text->rfind("key=", 0) != 0) return std::nullopt;
  const std::size_t end = text->find('\n');
  return detail::UnescapeValue(std::string_view(*text).substr(4, end == std::string::npos ? std::string::npos : end - 4));
}

// Whether the key file that the root `root` was made with is gone: the file is not there, or the
// certificate beside it (its name with .cer) is another root of the same subject, so the key
// file was made again for that one.
bool KeyFileGone(const Certificate& root, const std::string& keyFile) {
  struct stat st {};
  if (::lstat(keyFile.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  const std::string beside = fs::path(keyFile).replace_extension(".cer").string();
  const std::optional<Certificate> other = ReadCertificateFile(kernel::FromUtf8(beside));
  return other && other->Sha1Thumbprint() != root.Sha1Thumbprint() && IsSelfSigned(*other) &&
         X509_NAME_cmp(X509_get_subject_name(X509Of(*other)), X509_get_subject_name(X509Of(root))) == 0;
}

void ForgetRecord(const std::string& thumbprint) { ::unlink(RecordOf(thumbprint).c_str()); }

}  // namespace

std::vector<EarlierRoot> RootsToRetire(std::u16string_view rootStoreName, std::u16string_view commonName,
                                       const std::u16string& earlierFile) {
  std::vector<EarlierRoot> roots;
  const bool store = SystemStoreExists(Location::LocalMachine, rootStoreName);
  const auto held = [&](const std::string& thumbprint) {
    return store && CertStore::OpenSystemToRead(Location::LocalMachine, rootStoreName)->HasEntry(thumbprint);
  };
  const std::u16string name = std::u16string(commonName) + u" Root Certificate";
  if (const std::optional<Certificate> earlier = earlierFile.empty() ? std::nullopt : ReadCertificateFile(earlierFile);
      earlier && IsSelfSigned(*earlier) && earlier->SubjectDisplayName() == name)
    roots.push_back({earlier->Sha1Thumbprint(), earlier->Der(), held(earlier->Sha1Thumbprint())});
  if (!store) return roots;
  for (const auto& certificate : CertStore::OpenSystemToRead(Location::LocalMachine, rootStoreName)->Certificates()) {
    const std::string thumbprint = certificate.Sha1Thumbprint();
    if (!roots.empty() && roots.front().thumbprint == thumbprint) continue;
    if (certificate.SubjectDisplayName() != name || !IsSelfSigned(certificate)) continue;
    const std::optional<std::string> keyFile = RecordedKeyFile(thumbprint);
    if (keyFile && KeyFileGone(certificate, *keyFile)) roots.push_back({thumbprint, certificate.Der(), true});
  }
  // The first installed one is the one the new root takes the place of.
  std::stable_partition(roots.begin(), roots.end(), [](const EarlierRoot& root) { return root.installed; });
  return roots;
}

void RecordRootKeyFile(const std::u16string& certificateFile, const std::u16string& keyFile) {
  const std::optional<Certificate> root = ReadCertificateFile(certificateFile);
  std::error_code invalid;
  const std::string key = kernel::NativePath(keyFile, invalid);
  if (!root || invalid) return;
  try {
    const fs::path folder = detail::RootRecordFolder();
    detail::EnsureDirectory(folder, 0700, Location::CurrentUser);
    detail::WriteFileAtomic(folder, root->Sha1Thumbprint() + ".key",
                            "key=" + detail::EscapeValue(fs::absolute(key).lexically_normal().string()) + "\n", 0600,
                            Location::CurrentUser);
  } catch (const std::exception&) {
    // Without the record, a later run of the name leaves this root alone.
  }
}

bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile,
                             const std::optional<EarlierRoot>& earlier) {
  const std::optional<Certificate> certificate = ReadCertificateFile(certificateFile);
  if (!certificate || !SystemStoreExists(location, storeName)) return false;
  auto store = CertStore::OpenSystem(location, storeName);
  auto held = store->Find(certificate->Sha1Thumbprint());
  if (!held) return false;
  if (earlier && earlier->installed && earlier->thumbprint != held->Sha1Thumbprint() &&
      !store->HasEntry(earlier->thumbprint)) {
    const Certificate root = Certificate::FromDer(earlier->der);
    if (X509_NAME_cmp(X509_get_subject_name(X509Of(root)), X509_get_subject_name(X509Of(*held))) == 0) {
      // On record while it goes, as a removal is: a repair finishes putting the earlier one back.
      std::optional<PendingInstall> record;
      try {
        record.emplace(location, storeName, *held, std::u16string_view(), &root);
      } catch (const Error&) {
      }
      PutInPlaceOf(location, storeName, root, held);
      return true;
    }
  }
  RemoveFromStore(location, storeName, {*held});
  return true;
}

namespace {

class RecordedReplacement final : public ReplacementUnderWay {
 public:
  RecordedReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                      const Certificate& earlier, const std::u16string& newRootFile)
      : record_(rootStoreName, personalStoreName, earlier, newRootFile) {}
  void Leave() override { record_.Leave(); }

 private:
  PendingReplacement record_;
};

}  // namespace

std::unique_ptr<ReplacementUnderWay> RecordReplacement(std::u16string_view rootStoreName,
                                                       std::u16string_view personalStoreName,
                                                       const EarlierRoot& earlier, const std::u16string& newRootFile) {
  try {
    return std::make_unique<RecordedReplacement>(rootStoreName, personalStoreName, Certificate::FromDer(earlier.der),
                                                 newRootFile);
  } catch (const Error&) {
    return nullptr;
  }
}

void TakeBackReplacement(std::u16string_view rootStoreName, std::u16string_view personalStoreName,
                         const Certificate& earlier, const std::u16string& newRootFile) {
  if (!SystemStoreExists(Location::LocalMachine, rootStoreName)) return;
  auto store = CertStore::OpenSystem(Location::LocalMachine, rootStoreName);
  if (store->HasEntry(earlier.Sha1Thumbprint())) return;
  const std::optional<Certificate> made = ReadCertificateFile(newRootFile);
  std::optional<Certificate> held;
  if (made && made->Sha1Thumbprint() != earlier.Sha1Thumbprint() && IsSelfSigned(*made) &&
      X509_NAME_cmp(X509_get_subject_name(X509Of(*made)), X509_get_subject_name(X509Of(earlier))) == 0)
    held = store->Find(made->Sha1Thumbprint());
  if (held && !personalStoreName.empty() && SystemStoreExists(Location::CurrentUser, personalStoreName)) {
    std::vector<Certificate> issued;
    for (const auto& certificate : CertStore::OpenSystem(Location::CurrentUser, personalStoreName)->Certificates())
      if (!IsSelfSigned(certificate) && IssuedBy(certificate, *held)) issued.push_back(certificate);
    RemoveFromStore(Location::CurrentUser, personalStoreName, issued);
  }
  PutInPlaceOf(Location::LocalMachine, rootStoreName, earlier, held);
}

Retirement RetireRoots(const std::vector<EarlierRoot>& earlier, const std::u16string& newRootFile,
                       std::u16string_view rootStoreName, std::u16string_view personalStoreName) {
  Retirement retired;
  const std::optional<Certificate> replacement = ReadCertificateFile(newRootFile);
  if (!replacement) return retired;
  std::vector<Certificate> roots;
  std::vector<bool> installed;
  for (const auto& root : earlier) {
    Certificate certificate = Certificate::FromDer(root.der);
    if (certificate.Sha1Thumbprint() == replacement->Sha1Thumbprint() || !IsSelfSigned(certificate) ||
        X509_NAME_cmp(X509_get_subject_name(X509Of(certificate)), X509_get_subject_name(X509Of(*replacement))) != 0)
      continue;
    roots.push_back(std::move(certificate));
    installed.push_back(root.installed);
  }
  if (roots.empty()) return retired;

  // The user certificates they issued, from the personal store: they go with them.
  if (SystemStoreExists(Location::CurrentUser, personalStoreName)) {
    std::vector<Certificate> issued;
    for (const auto& certificate : CertStore::OpenSystem(Location::CurrentUser, personalStoreName)->Certificates())
      if (!IsSelfSigned(certificate) &&
          std::any_of(roots.begin(), roots.end(), [&](const Certificate& root) { return IssuedBy(certificate, root); }))
        issued.push_back(certificate);
    RemoveFromStore(Location::CurrentUser, personalStoreName, issued);
    retired.userCertificates = issued.size();
  }
  // The run's tool put the new root in the place of the first one already; the others go now.
  std::vector<Certificate> left;
  if (SystemStoreExists(Location::LocalMachine, rootStoreName)) {
    auto store = CertStore::OpenSystem(Location::LocalMachine, rootStoreName);
    for (const auto& root : roots)
      if (auto held = store->Find(root.Sha1Thumbprint())) left.push_back(*held);
  }
  RemoveFromStore(Location::LocalMachine, rootStoreName, left);
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (installed[i]) ++retired.roots;
    ForgetRecord(roots[i].Sha1Thumbprint());
  }
  return retired;
}

std::size_t RemoveCommonName(std::u16string_view commonName, const std::function<void(const std::string&)>& report) {
  const std::u16string name(commonName);
  auto matches = [&](const Certificate& certificate) {
    // The shown name is the common name where the subject has one; a subject without one is no
    // certificate of a common name.
    if (X509_NAME_get_index_by_NID(X509_get_subject_name(X509Of(certificate)), NID_commonName, -1) < 0) return false;
    const std::u16string shown = certificate.SubjectDisplayName();
    return shown == name || shown == name + u" Root Certificate" || shown == name + u" User Certificate";
  };
  std::size_t removed = 0;
  // The user's stores first: a certificate that goes there never outlives its issuer's trust.
  for (Location location : {Location::CurrentUser, Location::LocalMachine}) {
    for (const auto& storeName : ListSystemStores(location)) {
      std::vector<Certificate> doomed;
      for (const auto& certificate : CertStore::OpenSystem(location, storeName)->Certificates())
        if (matches(certificate)) doomed.push_back(certificate);
      if (doomed.empty()) continue;
      RemoveFromStore(location, storeName, doomed);
      for (const auto& certificate : doomed) {
        report("Removed " + Describe(certificate) + " from " + StoreWords(location, storeName));
        ForgetRecord(certificate.Sha1Thumbprint());
        ++removed;
      }
    }
  }
  return removed;
}

std::u16string UndoCommand(std::u16string_view commonName, std::u16string_view /*rootStoreName*/,
                           std::u16string_view /*personalStoreName*/, const std::u16string& /*rootCertificateFile*/) {
  // The name as a POSIX shell reads it back as one word: as it is when it holds only letters,
  // digits and "._-", else quoted as the shell needs it; after "--" when it starts with '-'.
  const bool plain = !commonName.empty() && std::all_of(commonName.begin(), commonName.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
  });
  const std::u16string word =
      plain ? std::u16string(commonName) : kernel::FromUtf8(kernel::ShellQuoted(kernel::ToUtf8(commonName)));
  return u"pellivor-store uninstall " + std::u16string(commonName.starts_with(u'-') ? u"-- " : u"") + word;
}

}  // namespace crypto

// Certificates that a creation run installed, taken out again with their copies and keys.
#include "features/trust/Installed.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "features/trust/Pending.h"
#include "platform/cryptoapi/openssl/internal.h"
#include "platform/cryptoapi/openssl/OpenSsl.h"
#include "platform/elevation/polkit/Elevation.h"
#include "platform/kernel/files.h"
#include "platform/kernel/posix/smallfile.h"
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
  X509Ptr x509 = X509FromDer({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (!x509) {
    BioPtr bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())));
    if (bio) x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
  }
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
    for (const auto& certificate : certificates) store->Remove(certificate.Sha1Thumbprint());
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

bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile) {
  const std::optional<Certificate> certificate = ReadCertificateFile(certificateFile);
  if (!certificate || !SystemStoreExists(location, storeName)) return false;
  auto held = CertStore::OpenSystem(location, storeName)->Find(certificate->Sha1Thumbprint());
  if (!held) return false;
  RemoveFromStore(location, storeName, {*held});
  return true;
}

std::vector<std::string> RetireReplacedRoot(const std::u16string& earlierRootFile, const std::u16string& newRootFile,
                                            std::u16string_view rootStoreName, std::u16string_view personalStoreName) {
  std::vector<std::string> retired;
  const std::optional<Certificate> earlier = ReadCertificateFile(earlierRootFile);
  const std::optional<Certificate> replacement = ReadCertificateFile(newRootFile);
  if (!earlier || !replacement || earlier->Sha1Thumbprint() == replacement->Sha1Thumbprint()) return retired;
  if (!IsSelfSigned(*earlier) ||
      X509_NAME_cmp(X509_get_subject_name(X509Of(*earlier)), X509_get_subject_name(X509Of(*replacement))) != 0)
    return retired;

  // The user certificates it issued, from the personal store: they go with it.
  if (SystemStoreExists(Location::CurrentUser, personalStoreName)) {
    std::vector<Certificate> issued;
    for (const auto& certificate : CertStore::OpenSystem(Location::CurrentUser, personalStoreName)->Certificates())
      if (IssuedBy(certificate, *earlier) && !IsSelfSigned(certificate)) issued.push_back(certificate);
    RemoveFromStore(Location::CurrentUser, personalStoreName, issued);
    for (const auto& certificate : issued)
      retired.push_back(Describe(certificate) + " from " + StoreWords(Location::CurrentUser, personalStoreName));
  }
  if (SystemStoreExists(Location::LocalMachine, rootStoreName)) {
    if (auto held = CertStore::OpenSystem(Location::LocalMachine, rootStoreName)->Find(earlier->Sha1Thumbprint())) {
      RemoveFromStore(Location::LocalMachine, rootStoreName, {*held});
      retired.push_back(Describe(*held) + " from " + StoreWords(Location::LocalMachine, rootStoreName));
    }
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
        ++removed;
      }
    }
  }
  return removed;
}

}  // namespace crypto

// The installed root on Windows: the local machine's "Root" store is the system's trust itself,
// so taking a root out of it is one deletion; there is no NSS database to keep in step, and no
// records for a repair tool, which Windows does not have.
#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>

#include "platform/cryptoapi/InstalledRoot.h"
#include "platform/cryptoapi/windows/Native.h"
#include <filesystem>
#include <filesystem>
#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) {
  return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), static_cast<int>(a.size()),
                                reinterpret_cast<const wchar_t*>(b.data()), static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string Utf8(std::u16string_view text) { return kernel::ToUtf8(text); }

// A system store opened to change it.
CertStore OpenForChange(Location location, std::u16string_view name) {
  const std::u16string storeName(name);
  const ::DWORD where = location == Location::LocalMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where, kernel::win32::Wide(storeName));
  if (!store)
    throw Error(::GetLastError(), "cannot open the store \"" + Utf8(name) + "\" of the " +
                                      (location == Location::LocalMachine ? "local machine" : "current user"));
  return CertStore(store);
}

// The certificate in a file, DER or PEM.
std::vector<BYTE> CertificateBytes(const std::u16string& file) {
  std::ifstream in(std::filesystem::path(kernel::win32::WideString(file)), std::ios::binary);
  if (!in) throw Error(ERROR_FILE_NOT_FOUND, "cannot read the certificate file " + Utf8(file));
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::DWORD size = 0;
  const auto* text = reinterpret_cast<const char*>(bytes.data());
  if (::CryptStringToBinaryA(text, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                             nullptr, nullptr) &&
      size > 0) {
    std::vector<BYTE> der(size);
    ::CryptStringToBinaryA(text, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                           nullptr, nullptr);
    der.resize(size);
    return der;
  }
  return bytes;
}

// The store's certificate of that SHA-1 digest, or null.
PCCERT_CONTEXT FindByThumbprint(const CertStore& store, const Certificate& certificate) {
  BYTE hash[20];
  ::DWORD size = sizeof hash;
  const auto der = certificate.Der();
  ::CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash, &size);
  CRYPT_HASH_BLOB blob{size, hash};
  return ::CertFindCertificateInStore(store.Handle(), X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
}

// Deletes the store's copy of the certificate; false when the store does not hold it. A store
// that says it deleted it but still holds it has not: that is an error.
bool Remove(Location location, std::u16string_view storeName, const Certificate& certificate) {
  {
    const CertStore store = OpenForChange(location, storeName);
    PCCERT_CONTEXT found = FindByThumbprint(store, certificate);
    if (!found) return false;
    // The deletion frees the context it is given.
    if (!::CertDeleteCertificateFromStore(found))
      throw Error(::GetLastError(), "cannot delete \"" + Utf8(certificate.SubjectDisplayName()) + "\" from the store \"" +
                                        Utf8(storeName) + "\"");
  }
  const CertStore again = OpenForChange(location, storeName);
  if (PCCERT_CONTEXT still = FindByThumbprint(again, certificate)) {
    ::CertFreeCertificateContext(still);
    throw Error(ERROR_GEN_FAILURE, "the store \"" + Utf8(storeName) + "\" still holds \"" +
                                               Utf8(certificate.SubjectDisplayName()) + "\" after deleting it");
  }
  return true;
}

// The certificates in the current user's store `storeName` that `root` issued: its subject is
// their issuer and its key signed them.
std::vector<Certificate> IssuedBy(const Certificate& root, std::u16string_view storeName) {
  std::vector<Certificate> issued;
  const CertStore personal = OpenForChange(Location::CurrentUser, storeName);
  PCCERT_CONTEXT at = nullptr;
  while ((at = ::CertEnumCertificatesInStore(personal.Handle(), at)) != nullptr) {
    if (!::CertCompareCertificateName(X509_ASN_ENCODING, &at->pCertInfo->Issuer,
                                      &CertificateNative::Context(root)->pCertInfo->Subject))
      continue;
    if (::CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                            const_cast<CERT_CONTEXT*>(at), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                            const_cast<CERT_CONTEXT*>(CertificateNative::Context(root)), 0, nullptr))
      issued.push_back(CertificateNative::Adopt(::CertDuplicateCertificateContext(at)));
  }
  return issued;
}

// A word of a command typed into a command prompt: as it is when it holds only letters, digits
// and "._-", else in double quotes as the C runtime reads them back.
std::u16string CommandWord(std::u16string_view word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
           c == u'_' || c == u'-';
  });
  return plain ? std::u16string(word) : kernel::QuoteArgument(word);
}

}  // namespace

bool FeedsSystemTrust(Location location, std::u16string_view storeName) {
  // What the local machine's "Root" store holds, the whole system trusts.
  return location == Location::LocalMachine && SameName(storeName, u"Root");
}

bool FeedsNssAuthority(Location, std::u16string_view) { return false; }

std::u16string UndoCommand(std::u16string_view commonName, std::u16string_view rootStoreName,
                           std::u16string_view personalStoreName, const std::u16string& rootCertificateFile) {
  // By thumbprint: exactly these certificates, whatever else bears their names.
  std::u16string root = CommandWord(std::u16string(commonName) + u" Root Certificate");
  std::vector<std::u16string> users;
  try {
    const Certificate made = Certificate::FromDer(CertificateBytes(rootCertificateFile));
    root = kernel::FromUtf8(made.Sha1Thumbprint());
    for (const Certificate& user : IssuedBy(made, personalStoreName)) users.push_back(kernel::FromUtf8(user.Sha1Thumbprint()));
  } catch (const Error&) {
  }
  if (users.empty()) users.push_back(CommandWord(std::u16string(commonName) + u" User Certificate"));
  std::u16string command = u"certutil -delstore " + CommandWord(rootStoreName) + u" " + root;
  for (const std::u16string& user : users)
    command += u" && certutil -user -delstore " + CommandWord(personalStoreName) + u" " + user;
  // The notice has room for the command alone; that the local machine's store needs an
  // administrator's command prompt is said where the command is documented.
  return command;
}

bool SystemTrustTakes(std::u16string_view, const std::u16string&) { return true; }

std::vector<EarlierRoot> RootsToRetire(std::u16string_view rootStoreName, std::u16string_view /*commonName*/,
                                       const std::u16string& earlierFile) {
  // The root whose certificate file the run replaces (its key file goes with it). Windows keeps
  // no records of the key files of earlier runs, so those are the only roots a run retires.
  if (earlierFile.empty()) return {};
  try {
    const std::vector<BYTE> der = CertificateBytes(earlierFile);
    const Certificate earlier = Certificate::FromDer(der);
    EarlierRoot root{earlier.Sha1Thumbprint(), {der.begin(), der.end()}, false};
    const CertStore store = OpenForChange(Location::LocalMachine, rootStoreName);
    if (PCCERT_CONTEXT found = FindByThumbprint(store, earlier)) {
      root.installed = true;
      ::CertFreeCertificateContext(found);
    }
    return {root};
  } catch (const Error&) {
    return {};
  }
}

void RecordRootKeyFile(const std::u16string&, const std::u16string&) {}

std::unique_ptr<ReplacementUnderWay> RecordReplacement(std::u16string_view, std::u16string_view, const EarlierRoot&,
                                                       const std::u16string&) {
  return nullptr;
}

bool TakeBackCertificateFile(Location location, std::u16string_view storeName, const std::u16string& certificateFile,
                             const std::optional<EarlierRoot>& earlier) {
  const Certificate certificate = Certificate::FromDer(CertificateBytes(certificateFile));
  const bool removed = Remove(location, storeName, certificate);
  if (removed && earlier && !earlier->der.empty()) {
    const CertStore store = OpenForChange(location, storeName);
    if (!::CertAddEncodedCertificateToStore(store.Handle(), X509_ASN_ENCODING, earlier->der.data(),
                                            static_cast<DWORD>(earlier->der.size()), CERT_STORE_ADD_USE_EXISTING,
                                            nullptr))
      throw Error(::GetLastError(), "cannot put the earlier root back into the store \"" + Utf8(storeName) + "\"");
  }
  return removed;
}

Retirement RetireRoots(const std::vector<EarlierRoot>& earlier, const std::u16string& newRootFile,
                       std::u16string_view rootStoreName, std::u16string_view personalStoreName) {
  Retirement retired;
  const Certificate newRoot = Certificate::FromDer(CertificateBytes(newRootFile));
  for (const EarlierRoot& root : earlier) {
    if (root.thumbprint == newRoot.Sha1Thumbprint() || root.der.empty()) continue;
    const Certificate old = Certificate::FromDer(root.der);
    const std::vector<Certificate> issued = IssuedBy(old, personalStoreName);
    for (const Certificate& user : issued) {
      if (!Remove(Location::CurrentUser, personalStoreName, user)) continue;
      ++retired.userCertificates;
      // Its key container goes with it.
      if (const auto& link = user.Properties().keyProvInfo) {
        HCRYPTPROV ignored = 0;
        const std::u16string name = link->containerName;
        ::CryptAcquireContextW(&ignored, kernel::win32::Wide(name), nullptr, link->provType, CRYPT_DELETEKEYSET);
      }
    }
    if (Remove(Location::LocalMachine, rootStoreName, old)) ++retired.roots;
  }
  return retired;
}

}  // namespace crypto

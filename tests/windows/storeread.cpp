// storeread.exe: reads back, in a process of its own, what a pair of tool runs left in the
// system stores, through CryptoAPI alone:
//   storeread ROOT_CN USER_CN USER_STORE OUT_FOLDER
// finds the root by its common name in the local machine's "Root" store and the user
// certificate in the current user's USER_STORE, follows the user certificate's key link to its
// key container, checks that the container's key is the certificate's, and writes root.cer,
// user.cer and user.pvk (the linked key, exported) to OUT_FOLDER for checks outside Windows.
// Prints one line per finding; exit status 0 when everything was found and matched.
#include <cstdio>
#include <fstream>
#include <vector>

#include "wintest.h"

namespace {

int failures = 0;

void Say(bool ok, const std::string& line) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", line.c_str());
  if (!ok) ++failures;
}

void WriteFile(const std::filesystem::path& path, const BYTE* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Say(out.good(), "wrote " + path.filename().string());
}

void Put32(std::vector<BYTE>& b, DWORD v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: storeread ROOT_CN USER_CN USER_STORE OUT_FOLDER\n");
    return 2;
  }
  const std::filesystem::path out(argv[4]);
  {
    wintest::Store root = wintest::OpenSystemStore(true, L"Root");
    Say(root != nullptr, "opened the local machine's Root store");
    if (!root) return 1;
    wintest::CertContext cert = wintest::FindByCommonName(root.get(), argv[1]);
    Say(cert != nullptr, "the root is in the local machine's Root store");
    if (!cert) return 1;
    DWORD size = 0;
    Say(!::CertGetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size),
        "the root has no key link (its key is in its PVK file)");
    WriteFile(out / "root.cer", cert->pbCertEncoded, cert->cbCertEncoded);
  }
  wintest::Store my = wintest::OpenSystemStore(false, argv[3]);
  Say(my != nullptr, "opened the current user's store " + wintest::Utf8(argv[3]));
  if (!my) return 1;
  wintest::CertContext cert = wintest::FindByCommonName(my.get(), argv[2]);
  Say(cert != nullptr, "the user certificate is in the current user's store");
  if (!cert) return 1;
  WriteFile(out / "user.cer", cert->pbCertEncoded, cert->cbCertEncoded);
  DWORD size = 0;
  if (!::CertGetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    Say(false, "the user certificate has a key link");
    return 1;
  }
  std::vector<BYTE> buffer(size);
  ::CertGetCertificateContextProperty(cert.get(), CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size);
  const auto* link = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  Say(true, "the user certificate's key link: container " + wintest::Utf8(link->pwszContainerName) + ", provider " +
                wintest::Utf8(link->pwszProvName ? link->pwszProvName : L"(default)") + ", type " +
                std::to_string(link->dwProvType) + ", key spec " + std::to_string(link->dwKeySpec));
  Say(link->dwProvType == PROV_RSA_AES && link->dwKeySpec == AT_SIGNATURE, "the link names an RSA signature key");
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, link->pwszContainerName, link->pwszProvName, link->dwProvType, CRYPT_SILENT)) {
    Say(false, "the linked key container opens (" + std::to_string(::GetLastError()) + ")");
    return 1;
  }
  DWORD infoSize = 0;
  ::CryptExportPublicKeyInfo(provider, link->dwKeySpec, X509_ASN_ENCODING, nullptr, &infoSize);
  std::vector<BYTE> info(infoSize);
  const bool exported = ::CryptExportPublicKeyInfo(provider, link->dwKeySpec, X509_ASN_ENCODING,
                                                   reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &infoSize);
  Say(exported && ::CertComparePublicKeyInfo(X509_ASN_ENCODING, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()),
                                             &cert->pCertInfo->SubjectPublicKeyInfo),
      "the linked container's key is the certificate's key");
  HCRYPTKEY key = 0;
  if (::CryptGetUserKey(provider, link->dwKeySpec, &key)) {
    DWORD blobSize = 0;
    ::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &blobSize);
    std::vector<BYTE> blob(blobSize);
    const bool ok = ::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &blobSize);
    Say(ok, "the linked key is exportable (-pe)");
    if (ok) {
      std::vector<BYTE> pvk;
      for (DWORD v : {0xB0B5F11Eu, 0u, 2u, 0u, 0u, static_cast<unsigned>(blobSize)}) Put32(pvk, v);
      pvk.insert(pvk.end(), blob.begin(), blob.begin() + blobSize);
      WriteFile(out / "user.pvk", pvk.data(), pvk.size());
    }
    ::CryptDestroyKey(key);
  } else {
    Say(false, "the linked container holds the key");
  }
  ::CryptReleaseContext(provider, 0);
  return failures == 0 ? 0 : 1;
}

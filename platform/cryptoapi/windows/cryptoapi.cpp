// The CryptoAPI subset on CryptoAPI itself: certificate contexts, provider contexts of the default
// provider, the current user's system stores; the last error as the calls left it.
#include "platform/cryptoapi/windows/Native.h"

#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "platform/kernel/text.h"

namespace crypto {

namespace {

// The error of the last entry point of ours that failed on this thread, read right after the
// call that failed, before anything else could change the system's own.
thread_local ::DWORD lastError = 0;

::DWORD Fail() {
  lastError = ::GetLastError();
  return lastError;
}

// Two upper-case digits for each byte: 0x3F gives "3F".
std::string Hex(const unsigned char* bytes, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Takes over one reference to the context and frees it when the last copy of the pointer goes.
// Copies of a Certificate therefore share one context.
std::shared_ptr<const void> Shared(PCCERT_CONTEXT context) {
  return std::shared_ptr<const void>(context, [](const void* c) {
    ::CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(c));
  });
}

std::u16string NameString(PCCERT_CONTEXT context, DWORD flags) {
  // The first call only asks for the length, which counts the closing null: "Test" gives 5. The
  // second call fills the buffer, and the null is then dropped. With flags of 0 the subject is
  // named, with CERT_NAME_ISSUER_FLAG the issuer.
  const ::DWORD length = ::CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
  std::wstring name(length, L'\0');
  if (length > 0) ::CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(), length);
  if (!name.empty() && name.back() == L'\0') name.pop_back();
  return kernel::win32::FromWide(name.data(), name.size());
}

std::string OneLine(const CERT_NAME_BLOB& name) {
  // The reverse flag lists the name's parts from last to first, which usually puts the common name
  // in front; the comma flag separates them with commas.
  const ::DWORD flags = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_COMMA_FLAG;
  // The call takes a pointer to a non-const blob, hence the copy; the name's bytes are still those
  // of the context.
  CERT_NAME_BLOB blob = name;
  const ::DWORD length = ::CertNameToStrW(X509_ASN_ENCODING, &blob, flags, nullptr, 0);
  std::wstring text(length, L'\0');
  if (length > 0) ::CertNameToStrW(X509_ASN_ENCODING, &blob, flags, text.data(), length);
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return kernel::ToUtf8(kernel::win32::FromWide(text.data(), text.size()));
}

// Reads each property in two calls, the first for its size. A property the context does not have
// leaves its field as it was constructed.
CertProperties PropertiesOf(PCCERT_CONTEXT context) {
  CertProperties properties;
  ::DWORD size = 0;
  if (::CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) && size > 0) {
    // The size is in bytes and wchar_t has two here: 10 bytes make 5 characters, "Test" and its
    // closing null.
    std::wstring name(size / sizeof(wchar_t), L'\0');
    if (::CertGetCertificateContextProperty(context, CERT_FRIENDLY_NAME_PROP_ID, name.data(), &size)) {
      while (!name.empty() && name.back() == L'\0') name.pop_back();
      properties.friendlyName = kernel::win32::FromWide(name.data(), name.size());
    }
  }
  size = 0;
  if (::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) && size > 0) {
    // The structure comes first and its strings behind it in the same buffer, so the container
    // name has to be taken while buffer lives.
    std::vector<unsigned char> buffer(size);
    if (::CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
      const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
      KeyProvInfo link;
      link.containerName = kernel::win32::FromWide(info->pwszContainerName);
      link.provType = info->dwProvType;
      link.keySpec = info->dwKeySpec == AT_KEYEXCHANGE ? KeySpec::Exchange : KeySpec::Signature;
      properties.keyProvInfo = link;
    }
  }
  return properties;
}

}  // namespace

// ---- certificates ----

Certificate::Certificate(std::shared_ptr<const void> native, CertProperties properties)
    : native_(std::move(native)), properties_(std::move(properties)) {}

// The properties are a snapshot: what is later changed on the context does not show in the
// certificate.
Certificate CertificateNative::Adopt(PCCERT_CONTEXT context) {
  CertProperties properties = PropertiesOf(context);
  return Certificate(Shared(context), std::move(properties));
}

// The pointer is borrowed. It stays valid while a Certificate that shares the context lives; to
// keep it longer, duplicate the context.
PCCERT_CONTEXT CertificateNative::Context(const Certificate& certificate) {
  return static_cast<PCCERT_CONTEXT>(certificate.native_.get());
}

// The context holds its own copy of the bytes, so der need not outlive the call. The certificate
// starts without properties, and each failure is reported as NTE_BAD_DATA whatever the system's
// own code.
Certificate Certificate::FromDer(std::span<const std::uint8_t> der) {
  PCCERT_CONTEXT context =
      ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!context) throw Error(static_cast<WinError>(NTE_BAD_DATA), "the bytes are no DER certificate");
  return Certificate(Shared(context), {});
}

// Shares the same context and changes only the new object's properties; nothing is written to the
// context or a store.
Certificate Certificate::WithProperties(CertProperties properties) const { return Certificate(native_, std::move(properties)); }

std::vector<std::uint8_t> Certificate::Der() const {
  const auto* context = CertificateNative::Context(*this);
  return {context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded};
}

std::string Certificate::Pem() const {
  const auto* context = CertificateNative::Context(*this);
  ::DWORD length = 0;
  const ::DWORD flags = CRYPT_STRING_BASE64HEADER;
  ::CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded, flags, nullptr, &length);
  std::string text(length, '\0');
  ::CryptBinaryToStringA(context->pbCertEncoded, context->cbCertEncoded, flags, text.data(), &length);
  // The first call counted the closing null, while the second sets length without it, so this cuts
  // the text to its real end.
  text.resize(length);
  // Lines end in LF, as PEM files usually have them.
  std::string pem;
  for (char c : text)
    if (c != '\r' && c != '\0') pem += c;
  return pem;
}

// Gives 40 upper-case hex digits for the 20 bytes of the digest, taken over the whole encoded
// certificate.
std::string Certificate::Sha1Thumbprint() const {
  const auto* context = CertificateNative::Context(*this);
  BYTE hash[20];
  ::DWORD size = sizeof hash;
  if (!::CryptHashCertificate(0, CALG_SHA1, 0, context->pbCertEncoded, context->cbCertEncoded, hash, &size))
    throw Error(::GetLastError(), "cannot take the certificate's SHA-1 digest");
  return Hex(hash, size);
}

std::string Certificate::Sha256Thumbprint() const {
  const auto* context = CertificateNative::Context(*this);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  // Stops at the first step that fails. Both handles start as null, so the cleanup below closes
  // just what was opened, the hash before its provider.
  const bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                  BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                  BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(context->pbCertEncoded), context->cbCertEncoded, 0)) &&
                  BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) ::BCryptDestroyHash(hash);
  if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  // The BCrypt calls return their status and do not set the last error, so a general code is
  // raised.
  if (!ok) throw Error(static_cast<WinError>(NTE_FAIL), "cannot take the certificate's SHA-256 digest");
  return Hex(digest, sizeof digest);
}

// Encodes the algorithm and the key bits together as a DER SubjectPublicKeyInfo, not the bare key.
std::vector<std::uint8_t> Certificate::PublicKeyInfo() const {
  const auto* context = CertificateNative::Context(*this);
  BYTE* encoded = nullptr;
  ::DWORD size = 0;
  // With the alloc flag the system allocates the buffer, which must go back through LocalFree once
  // the bytes are copied.
  if (!::CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &context->pCertInfo->SubjectPublicKeyInfo,
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &size))
    throw Error(::GetLastError(), "cannot encode the certificate's public key");
  std::vector<std::uint8_t> bytes(encoded, encoded + size);
  ::LocalFree(encoded);
  return bytes;
}

std::u16string Certificate::SubjectDisplayName() const { return NameString(CertificateNative::Context(*this), 0); }

std::u16string Certificate::IssuerDisplayName() const {
  return NameString(CertificateNative::Context(*this), CERT_NAME_ISSUER_FLAG);
}

std::string Certificate::SubjectOneLine() const { return OneLine(CertificateNative::Context(*this)->pCertInfo->Subject); }

std::string Certificate::IssuerOneLine() const { return OneLine(CertificateNative::Context(*this)->pCertInfo->Issuer); }

// ---- provider contexts and stores ----

void ProviderRelease::operator()(ProviderContext* context) const noexcept {
  if (!context) return;
  // The context's own handle is released before the object that carries it is deleted.
  if (context->handle) ::CryptReleaseContext(context->handle, 0);
  delete context;
}

CertStore::~CertStore() {
  // With flags of 0 the store's memory stays until the last certificate context taken from it is
  // freed, so certificates may outlive the store they came from.
  if (handle_) ::CertCloseStore(handle_, 0);
}

void StoreClose::operator()(CertStore* store) const noexcept { delete store; }

bool CryptAcquireContext(ProviderHandle& provider, std::u16string_view container, DWORD provType, DWORD flags) {
  // An empty name is passed as the empty string, never as a null pointer (which would be the
  // default container).
  const std::u16string name(container);
  HCRYPTPROV handle = 0;
  // No provider name is given, so the system picks the default provider of provType.
  if (!::CryptAcquireContextW(&handle, kernel::win32::Wide(name), nullptr, provType, flags)) {
    Fail();
    return false;
  }
  // Reached on success only: after a failure the caller's handle still holds what it held before,
  // and here the earlier context is released.
  provider.reset(new ProviderContext{handle});
  lastError = 0;
  return true;
}

// Inside this namespace a plain GetLastError() means this one, so the system's needs the leading
// colons. It knows only the failures recorded by Fail; the certificate methods throw instead and
// leave it alone. A successful acquire or open resets it to 0.
DWORD GetLastError() { return lastError; }

StoreHandle CertOpenSystemStore(const ProviderHandle& provider, std::u16string_view name) {
  // A view need not end in a null character, which the system call relies on, so the name is
  // copied.
  const std::u16string storeName(name);
  // Without a provider 0 is passed, which stands for the default one. On failure the returned
  // handle is empty and GetLastError() has the code.
  HCERTSTORE store = ::CertOpenSystemStoreW(provider ? provider->handle : 0, kernel::win32::Wide(storeName));
  if (!store) {
    Fail();
    return {};
  }
  lastError = 0;
  return StoreHandle(new CertStore(store));
}

}  // namespace crypto

// The tool's back end on Windows: keys in CryptoAPI key containers (the RSA and AES provider),
// certificates encoded and signed by CryptoAPI, the system stores of the current user and the
// local machine. It makes what the OpenSSL back end makes: the same extensions in the same
// order, PVK files with the same header, and the same words when something fails.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/makecert/backend.h"
#include "tools/common/failure.h"
#include "tools/makecert/files.h"
#include "tools/makecert/options.h"
#include "tools/makecert/plan.h"
#include "tools/makecert/text.h"
#include "tools/makecert/windows/win32.h"
#include "tools/makecert/x500name.h"

namespace makecert {
namespace {

using win::ErrorText;
using win::Wide;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The provider that signs with SHA-2 as well as SHA-1 and MD5.
const wchar_t* const kProvider = MS_ENH_RSA_AES_PROV_W;
// Name and type are used together wherever a context is opened, and both go into the certificate's
// link to its key, so they have to keep naming the same provider.
constexpr DWORD kProviderType = PROV_RSA_AES;

// ---- RAII for CryptoAPI ----

struct ProviderHandle {
  // Zero means that nothing is owned, and the destructor then releases nothing.
  HCRYPTPROV handle = 0;
  ProviderHandle() = default;
  ProviderHandle(const ProviderHandle&) = delete;
  ProviderHandle& operator=(const ProviderHandle&) = delete;
  // The source is set to zero, or both objects would release the same context.
  ProviderHandle(ProviderHandle&& other) noexcept : handle(other.handle) { other.handle = 0; }
  // Swapping hands the old context to `other`, whose destructor releases it; moving an object onto
  // itself changes nothing.
  ProviderHandle& operator=(ProviderHandle&& other) noexcept {
    std::swap(handle, other.handle);
    return *this;
  }
  ~ProviderHandle() {
    if (handle != 0) ::CryptReleaseContext(handle, 0);
  }
};

// A key handle belongs to a provider context and has to be destroyed before that context is
// released. Declare it after the object that owns the provider, so that reverse destruction gives
// this order.
struct KeyHandle {
  HCRYPTKEY handle = 0;
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (handle != 0) ::CryptDestroyKey(handle);
  }
};

struct CertContextFree {
  void operator()(PCCERT_CONTEXT c) const noexcept { ::CertFreeCertificateContext(c); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;

// With flags of 0 the store may be closed while certificate contexts from it are still held; its
// memory then stays until they are freed.
struct StoreClose {
  void operator()(HCERTSTORE s) const noexcept { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// CryptEncodeObjectEx allocates with LocalAlloc when it is given CRYPT_ENCODE_ALLOC_FLAG and no
// allocator, so its buffers go back through LocalFree.
struct LocalFreer {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};

// Reads the thread's last error, so it has to run before another system call replaces the code of
// the one that failed.
std::string LastError() { return ErrorText(::GetLastError()); }

// CryptEncodeObjectEx of one structure, as bytes.
std::vector<BYTE> Encode(LPCSTR type, const void* value, const std::string& what) {
  BYTE* out = nullptr;
  DWORD size = 0;
  if (!::CryptEncodeObjectEx(kEncoding, type, value, CRYPT_ENCODE_ALLOC_FLAG, nullptr, &out, &size))
    throw Failure{"Cannot encode " + what + ": " + LastError()};
  // Ownership is taken before the copy, so the buffer is freed even when the vector cannot be
  // allocated.
  std::unique_ptr<BYTE, LocalFreer> owned(out);
  return std::vector<BYTE>(out, out + size);
}

// ---- Keys ----

// A key pair: its CryptoAPI handle, its private key blob when the run has it in memory (made
// here or read from a PVK file), and its size.
struct Key {
  ProviderHandle provider;  // a verify context for keys in memory, the container's otherwise
  KeySpec spec = KeySpec::Signature;
  std::vector<BYTE> privateBlob;  // PRIVATEKEYBLOB; empty for a container's own key
  DWORD bits = 0;

  Key() = default;
  // The destructor below suppresses the implicit moves, so they are asked for by name; copying
  // stays impossible because the provider handle cannot be copied.
  Key(Key&&) = default;
  Key& operator=(Key&&) = default;
  // The private key's bytes do not outlive the run's use of them.
  ~Key() {
    // SecureZeroMemory is not optimised away as a plain memset before a free could be. A key that
    // was moved from has an empty blob and is skipped.
    if (!privateBlob.empty()) ::SecureZeroMemory(privateBlob.data(), privateBlob.size());
  }
};

DWORD CryptoSpec(KeySpec spec) { return spec == KeySpec::Exchange ? AT_KEYEXCHANGE : AT_SIGNATURE; }

// A verify context has no named container: keys generated in it or imported into it vanish when it
// is released, so working in one leaves nothing behind on the system. CRYPT_SILENT makes the
// provider fail rather than show a window.
ProviderHandle VerifyContext() {
  ProviderHandle p;
  if (!::CryptAcquireContextW(&p.handle, nullptr, kProvider, kProviderType, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
    throw Failure{"Cannot open the system's RSA provider: " + LastError()};
  return p;
}

// Returns 0 when the size cannot be read. If that key is the signer, CheckKeyFits turns 0 bits
// into 0 bytes and refuses it as too short.
DWORD KeyBits(HCRYPTKEY key) {
  DWORD bits = 0, size = sizeof bits;
  if (!::CryptGetKeyParam(key, KP_KEYLEN, reinterpret_cast<BYTE*>(&bits), &size, 0)) return 0;
  return bits;
}

// The first call asks for the size and the second fills the buffer. The blob is not encrypted,
// since no export key is passed, and the key must have been made exportable.
std::vector<BYTE> ExportPrivate(HCRYPTKEY key) {
  DWORD size = 0;
  if (!::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &size))
    throw Failure{"Cannot export the new private key: " + LastError()};
  std::vector<BYTE> blob(size);
  if (!::CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, blob.data(), &size))
    throw Failure{"Cannot export the new private key: " + LastError()};
  blob.resize(size);
  return blob;
}

// A new key in memory: exportable, so that its blob can be written to a PVK file and put into a
// key container with the container's own export rule.
Key GenerateKey(int bits, KeySpec spec) {
  Key key;
  key.provider = VerifyContext();
  key.spec = spec;
  KeyHandle handle;
  // The upper 16 bits of the flags carry the key length: 2048 bits become 0x08000000, to which the
  // exportable flag is added.
  if (!::CryptGenKey(key.provider.handle, CryptoSpec(spec), (static_cast<DWORD>(bits) << 16) | CRYPT_EXPORTABLE,
                     &handle.handle))
    throw Failure{"Cannot generate an RSA key of " + std::to_string(bits) + " bits: " + LastError()};
  // The key stays in its slot of the verify context after `handle` is destroyed, and later calls
  // reach it there by provider and spec. The blob is what PvkBytes and StoreKey use to carry it
  // elsewhere.
  key.privateBlob = ExportPrivate(handle.handle);
  key.bits = KeyBits(handle.handle);
  return key;
}

// The result is a CERT_PUBLIC_KEY_INFO followed by the data it points to, all in one buffer.
// Moving the vector keeps those pointers valid; a copy would still point into the first buffer.
std::vector<BYTE> PublicKeyInfo(HCRYPTPROV provider, KeySpec spec) {
  DWORD size = 0;
  if (!::CryptExportPublicKeyInfo(provider, CryptoSpec(spec), kEncoding, nullptr, &size))
    throw Failure{"Cannot read the public key: " + LastError()};
  std::vector<BYTE> info(size);
  if (!::CryptExportPublicKeyInfo(provider, CryptoSpec(spec), kEncoding,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(info.data()), &size))
    throw Failure{"Cannot read the public key: " + LastError()};
  return info;
}

// The structure, and whatever is copied out of it by assignment, is usable for as long as `bytes`
// lives unchanged.
const CERT_PUBLIC_KEY_INFO* AsInfo(const std::vector<BYTE>& bytes) {
  return reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(bytes.data());
}

// ---- PVK files ----

// PVK's header: magic, reserved, key type (1 exchange, 2 signature), encrypted flag, salt length,
// key length; the key blob follows.
constexpr std::uint32_t kPvkMagic = 0xB0B5F11E;
// Six fields of four bytes each.
constexpr std::size_t kPvkHeaderSize = 24;

// Does no bounds check: the caller makes sure that four bytes exist from `at`.
std::uint32_t LittleEndian32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void PutLittleEndian32(std::vector<std::uint8_t>& b, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The order of the fields must agree with the offsets ReadPvk uses: magic at 0, encrypted flag at
// 12, salt length at 16 and key length at 20.
std::vector<std::uint8_t> PvkBytes(const Key& key) {
  std::vector<std::uint8_t> bytes;
  PutLittleEndian32(bytes, kPvkMagic);
  PutLittleEndian32(bytes, 0);
  PutLittleEndian32(bytes, key.spec == KeySpec::Exchange ? 1 : 2);
  PutLittleEndian32(bytes, 0);  // not encrypted: MakeCert writes a key file without a password
  PutLittleEndian32(bytes, 0);
  PutLittleEndian32(bytes, static_cast<std::uint32_t>(key.privateBlob.size()));
  bytes.insert(bytes.end(), key.privateBlob.begin(), key.privateBlob.end());
  return bytes;
}

// The key in a PVK file; nullopt when the file is not there.
std::optional<Key> ReadPvk(const std::string& path, const std::string& what) {
  const std::optional<std::vector<std::uint8_t>> bytes = ReadGivenFile(path, what);
  if (!bytes) return std::nullopt;
  const std::string failure = "Cannot use " + what + " " + Quoted(path) + ": ";
  // The size is tested first, because the reads of the header fields below rely on all 24 bytes
  // being there.
  if (bytes->size() < kPvkHeaderSize || LittleEndian32(*bytes, 0) != kPvkMagic)
    throw Failure{failure + "it is no PVK private key file"};
  if (LittleEndian32(*bytes, 12) != 0)
    throw Failure{failure + "it is protected by a password, which this tool cannot ask for; give an unencrypted PVK file"};
  const std::uint32_t salt = LittleEndian32(*bytes, 16), length = LittleEndian32(*bytes, 20);
  // Subtracting the header from the file size cannot wrap, as the size was checked above, while
  // adding to `length` might. In a file of 620 bytes the longest blob accepted is 596; bytes after
  // the blob are ignored. The lower limit guarantees that the blob headers can be read.
  if (salt != 0 || length < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) || length > bytes->size() - kPvkHeaderSize)
    throw Failure{failure + "its key cannot be read (the key blob's length does not fit the file)"};
  Key key;
  key.privateBlob.assign(bytes->begin() + kPvkHeaderSize, bytes->begin() + kPvkHeaderSize + length);
  BLOBHEADER header;
  // Copied out rather than cast, so that the alignment of the byte buffer does not matter.
  std::memcpy(&header, key.privateBlob.data(), sizeof header);
  if (header.bType != PRIVATEKEYBLOB) throw Failure{failure + "its key cannot be read (it holds no private key blob)"};
  if (header.aiKeyAlg != CALG_RSA_KEYX && header.aiKeyAlg != CALG_RSA_SIGN)
    throw Failure{failure + "it holds no RSA key; only RSA keys are supported"};
  // The slot comes from the blob's algorithm and not from the key type in the PVK header, because
  // the import below places the key by the blob's algorithm.
  key.spec = header.aiKeyAlg == CALG_RSA_KEYX ? KeySpec::Exchange : KeySpec::Signature;
  key.provider = VerifyContext();
  KeyHandle handle;
  if (!::CryptImportKey(key.provider.handle, key.privateBlob.data(), static_cast<DWORD>(key.privateBlob.size()), 0,
                        CRYPT_EXPORTABLE, &handle.handle))
    throw Failure{failure + "its key cannot be read (" + LastError() + ")"};
  key.bits = KeyBits(handle.handle);
  return key;
}

// ---- Certificates ----

// The length of the DER element that begins the bytes (its tag, length and contents), or 0.
std::size_t DerElementLength(const BYTE* data, std::size_t size) {
  // Expects a tag of one byte, such as the SEQUENCE that begins a certificate. The length returned
  // is what the element claims and may exceed `size`; the caller compares the two.
  if (size < 2) return 0;
  if (data[1] < 0x80) return 2 + std::size_t{data[1]};
  // In the long form the low seven bits count the length bytes. For 30 82 03 10 the count is 2,
  // the length 0x310 = 784 and the result 2 + 2 + 784 = 788. A count of 0 is BER's indefinite
  // form, which DER does not allow.
  const std::size_t count = data[1] & 0x7F;
  if (count == 0 || count > 4 || size < 2 + count) return 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[2 + i];
  return 2 + count + length;
}

// A certificate that is the whole of the bytes, nothing after it, as the Linux tool reads one.
CertContext WholeCertificate(const BYTE* data, std::size_t size) {
  // CertCreateCertificateContext alone could accept an encoding with bytes after it. A null result
  // is no error yet: ReadCertificateFile goes on to try PEM.
  if (DerElementLength(data, size) != size) return nullptr;
  return CertContext(::CertCreateCertificateContext(kEncoding, data, static_cast<DWORD>(size)));
}

CertContext ReadCertificateFile(const std::string& path) {
  const std::string what = "the issuer's certificate file (-ic)";
  const std::optional<std::vector<std::uint8_t>> bytes = ReadGivenFile(path, what);
  if (!bytes) throw Failure{"Cannot read " + what + " " + Quoted(path) + ": it does not exist"};
  // DER is tried first and PEM second. What PEM decodes to has to pass the same whole-certificate
  // test, so a PEM file holding something else is refused.
  CertContext cert = WholeCertificate(bytes->data(), bytes->size());
  if (!cert) {
    // PEM: the base64 between its header and footer.
    DWORD size = 0;
    const char* text = reinterpret_cast<const char*>(bytes->data());
    if (::CryptStringToBinaryA(text, static_cast<DWORD>(bytes->size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                               nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (::CryptStringToBinaryA(text, static_cast<DWORD>(bytes->size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                 &size, nullptr, nullptr))
        cert = WholeCertificate(der.data(), size);
    }
  }
  if (!cert) throw Failure{"Cannot use " + what + " " + Quoted(path) + ": it holds no certificate (neither DER nor PEM)"};
  return cert;
}

// The decoded value of a certificate's extension; nullopt when it has none, empty when it
// cannot be decoded.
std::optional<std::vector<BYTE>> DecodedExtension(PCCERT_CONTEXT cert, LPCSTR oid) {
  // The OID serves twice: it finds the extension and, in the decode calls, selects the structure
  // to decode into. The result may hold pointers into its own buffer, so it has to be kept while
  // the structure is read.
  const CERT_EXTENSION* ext =
      ::CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return std::nullopt;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(kEncoding, oid, ext->Value.pbData, ext->Value.cbData, 0, nullptr, nullptr, &size))
    return std::vector<BYTE>();
  std::vector<BYTE> out(size);
  if (!::CryptDecodeObjectEx(kEncoding, oid, ext->Value.pbData, ext->Value.cbData, 0, nullptr, out.data(), &size))
    return std::vector<BYTE>();
  return out;
}

// An issuer must be a certificate authority: basic constraints with CA set, and certificate
// signing in its key usage when it states one.
bool IsAuthorityCertificate(PCCERT_CONTEXT cert) {
  const auto constraints = DecodedExtension(cert, szOID_BASIC_CONSTRAINTS2);
  // A missing extension and one that cannot be decoded are both refused; the size test also keeps
  // the cast below from reading an empty buffer.
  if (!constraints || constraints->size() < sizeof(CERT_BASIC_CONSTRAINTS2_INFO)) return false;
  if (!reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(constraints->data())->fCA) return false;
  // One byte is enough, as certificate signing is among the first eight usage bits. An authority
  // made by this tool has 0x80 | 0x04 | 0x02 = 0x86, and masking with 0x04 leaves it set. When the
  // call fails because no usage is stated, the basic constraints decide.
  BYTE usage = 0;
  if (::CertGetIntendedKeyUsage(kEncoding, cert->pCertInfo, &usage, 1)) return (usage & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
  return true;
}

// The subject key identifier as RFC 5280's first method makes it, as OpenSSL's "hash" does: the
// SHA-1 of the public key's bits.
std::vector<BYTE> KeyIdentifier(const CERT_PUBLIC_KEY_INFO& info) {
  // SHA-1 gives 20 bytes. The key bits alone are hashed, without the algorithm identifier that
  // stands beside them.
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!::CryptHashCertificate(0, CALG_SHA1, 0, info.PublicKey.pbData, info.PublicKey.cbData, hash, &size))
    throw Failure{"Cannot make the key identifier: " + LastError()};
  return std::vector<BYTE>(hash, hash + size);
}

// The identifier the issuer states about itself comes first, because it may have been made by
// another method and the new certificate has to repeat it exactly. It is worked out from the
// issuer's public key when the extension is missing or cannot be decoded.
std::vector<BYTE> IssuerKeyIdentifier(PCCERT_CONTEXT issuer) {
  const CERT_EXTENSION* ext = ::CertFindExtension(szOID_SUBJECT_KEY_IDENTIFIER, issuer->pCertInfo->cExtension,
                                                  issuer->pCertInfo->rgExtension);
  if (ext) {
    DWORD size = 0;
    if (::CryptDecodeObjectEx(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, ext->Value.pbData, ext->Value.cbData, 0,
                              nullptr, nullptr, &size)) {
      std::vector<BYTE> out(size);
      if (::CryptDecodeObjectEx(kEncoding, szOID_SUBJECT_KEY_IDENTIFIER, ext->Value.pbData, ext->Value.cbData, 0,
                                nullptr, out.data(), &size)) {
        const auto* blob = reinterpret_cast<const CRYPT_DATA_BLOB*>(out.data());
        return std::vector<BYTE>(blob->pbData, blob->pbData + blob->cbData);
      }
    }
  }
  return KeyIdentifier(issuer->pCertInfo->SubjectPublicKeyInfo);
}

// ---- Names ----

// The string type and length limits OpenSSL gives each attribute, so that both back ends take
// and refuse the same names.
struct AttributeRule {
  const char* oid;
  DWORD type;
  long minChars, maxChars;  // -1: no limit
};
// An attribute whose OID is not listed keeps the defaults set in EncodeSubjectName: a UTF-8 string
// without limits.
constexpr AttributeRule kRules[] = {
    {"2.5.4.6", CERT_RDN_PRINTABLE_STRING, 2, 2},       {"2.5.4.7", CERT_RDN_UTF8_STRING, 1, 128},
    {"2.5.4.8", CERT_RDN_UTF8_STRING, 1, 128},          {"2.5.4.10", CERT_RDN_UTF8_STRING, 1, 64},
    {"2.5.4.11", CERT_RDN_UTF8_STRING, 1, 64},          {"2.5.4.3", CERT_RDN_UTF8_STRING, 1, 64},
    {"1.2.840.113549.1.9.1", CERT_RDN_IA5_STRING, 1, 128}, {"2.5.4.5", CERT_RDN_PRINTABLE_STRING, 1, 64},
    {"2.5.4.12", CERT_RDN_UTF8_STRING, 1, 64},          {"2.5.4.42", CERT_RDN_UTF8_STRING, 1, 32768},
    {"2.5.4.4", CERT_RDN_UTF8_STRING, 1, 32768},        {"2.5.4.43", CERT_RDN_UTF8_STRING, 1, 32768},
    {"0.9.2342.19200300.100.1.25", CERT_RDN_IA5_STRING, 1, -1},
};

bool IsPrintableStringChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         std::wstring_view(L" '()+,-./:=?").find(c) != std::wstring_view::npos;
}

std::vector<BYTE> EncodeSubjectName(const std::string& text) {
  struct Part {
    std::string oid;
    std::wstring value;
    DWORD type;
  };
  // Owns the text that the CryptoAPI structures below point into, so it has to stay unchanged
  // until Encode returns.
  std::vector<Part> parts;
  std::string reason;
  // The callback judges one attribute at a time: text returned is the reason for refusing it, and
  // an empty string accepts it.
  const bool parsed = ParseX500Name(text, reason, [&](const NameAttribute& attribute) -> std::string {
    AttributeRule rule{nullptr, CERT_RDN_UTF8_STRING, -1, -1};
    for (const AttributeRule& r : kRules)
      if (attribute.oid == r.oid) rule = r;
    const std::wstring value = Wide(attribute.value);
    long chars = 0;
    // Counts characters rather than UTF-16 units by skipping the second half of each surrogate
    // pair: U+1F600 is D83D DE00 and counts once.
    for (const wchar_t c : value)
      if (c < 0xDC00 || c > 0xDFFF) ++chars;
    if (rule.minChars >= 0 && chars < rule.minChars) return "it is too short for it";
    if (rule.maxChars >= 0 && chars > rule.maxChars)
      return "it is too long: at most " + std::to_string(rule.maxChars) + " characters";
    for (const wchar_t c : value) {
      if (rule.type == CERT_RDN_PRINTABLE_STRING && !IsPrintableStringChar(c))
        return "it holds characters it cannot hold: letters, digits, blanks and ' ( ) + , - . / : = ? only";
      if (rule.type == CERT_RDN_IA5_STRING && c > 0x7F) return "it holds characters it cannot hold: ASCII only";
    }
    parts.push_back({attribute.oid, value, rule.type});
    return {};
  });
  if (!parsed) throw Failure{"Bad subject name (-n) " + Quoted(text) + ": " + reason};
  // Both arrays get their full size at once: `rdns` holds pointers to elements of `attributes`,
  // and growing that vector later would leave them dangling.
  std::vector<CERT_RDN_ATTR> attributes(parts.size());
  std::vector<CERT_RDN> rdns(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    attributes[i].pszObjId = const_cast<char*>(parts[i].oid.c_str());
    attributes[i].dwValueType = parts[i].type;
    // The length is in bytes, not characters: "DE" gives 4. X509_UNICODE_NAME takes UTF-16 values
    // and converts each to the string type in dwValueType.
    attributes[i].Value.cbData = static_cast<DWORD>(parts[i].value.size() * sizeof(wchar_t));
    attributes[i].Value.pbData = reinterpret_cast<BYTE*>(parts[i].value.data());
    // Each attribute becomes an RDN of its own, in the order the parser delivered them.
    rdns[i].cRDNAttr = 1;
    rdns[i].rgRDNAttr = &attributes[i];
  }
  CERT_NAME_INFO name{static_cast<DWORD>(rdns.size()), rdns.data()};
  return Encode(X509_UNICODE_NAME, &name, "the subject name");
}

// ---- Building ----

const char* SignatureOid(const std::string& digest) {
  if (digest == "md5") return szOID_RSA_MD5RSA;
  if (digest == "sha1") return szOID_RSA_SHA1RSA;
  if (digest == "sha256") return szOID_RSA_SHA256RSA;
  if (digest == "sha384") return szOID_RSA_SHA384RSA;
  // Any other name ends up here, so the digest has to be a supported one before it reaches this
  // function.
  return szOID_RSA_SHA512RSA;
}

FILETIME FileTimeOf(std::time_t t) {
  // FILETIME counts steps of 100 nanoseconds from 1601, and 11644473600 seconds lie between that
  // and 1970. Time 0 becomes 116444736000000000. A time before 1970 also comes out right, because
  // the unsigned sum wraps back.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(t) + 11644473600ULL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// CryptoAPI's integers are little-endian: the serial's bytes, least significant first.
std::vector<BYTE> SerialBytes(const std::optional<std::uint32_t>& serial) {
  std::vector<BYTE> bytes;
  if (serial) {
    // Takes off the low byte until nothing is left: 300 (0x012C) becomes 2C 01. 200 is C8, whose
    // top bit would be read as a minus sign, so it becomes C8 00.
    std::uint32_t v = *serial;
    while (v != 0) {
      bytes.push_back(static_cast<BYTE>(v));
      v >>= 8;
    }
    if (bytes.back() & 0x80) bytes.push_back(0);  // stays positive
    return bytes;
  }
  // 16 random bytes, positive, with the top byte never zero so that all 16 stay.
  bytes.resize(16);
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw Failure{"Cannot make a serial number: the system gives no random numbers"};
  // Byte 15 is the most significant one. Clearing 0x80 keeps the number positive and setting 0x40
  // keeps the byte from being zero: 0x93 becomes 0x13 and then 0x53.
  bytes[15] = static_cast<BYTE>((bytes[15] & 0x7F) | 0x40);
  return bytes;
}

// A key usage bit string in its shortest form: the bits after the last one set are unused.
CRYPT_BIT_BLOB KeyUsageBits(BYTE& bits) {
  // The first bit of an ASN.1 bit string is the high bit of the byte, so the unused ones are
  // counted from the low end: 0x80 has 7, 0xA0 has 5 and 0x86 has 1. The blob returned points at
  // the caller's `bits`, which must live until it has been encoded.
  BYTE unused = 0;
  while (unused < 8 && (bits & (1u << unused)) == 0) ++unused;
  return CRYPT_BIT_BLOB{1, &bits, unused};
}

// Carries one run from options to installed result. Each stage leaves its outcome in the fields
// for the next: the loaders set the keys, Build reads them and returns the signed bytes, and
// StageFiles and Install put those in place. The names of what was installed are recorded along
// the way so that Rollback can undo it.
class Runner {
 public:
  // Keeps a reference, so the options must outlive the Runner.
  explicit Runner(const Options& options) : o_(options) {}

  // The order keeps failures cheap to undo. Up to Build the work stays in memory; StageFiles
  // writes under temporary names, which the destructor of `files_` removes if the run stops.
  // Install changes containers and stores, which Rollback can take back. Moving the files into
  // place comes last, because an output file that has been replaced cannot be restored.
  void Execute() {
    if (o_.json)
      throw Failure{"--json is not available in this tool on Windows; leave it out to be told \"Succeeded\""};
    CheckCombination(o_);
    validity_ = ComputeValidity(o_, std::time(nullptr));
    // Encoded before the keys are loaded, so that a bad name is refused before time goes into
    // generating a key.
    subject_ = EncodeSubjectName(o_.subjectName);
    LoadIssuer();
    LoadSubjectKey();
    der_ = Build();
    StageFiles();
    Install();
    Commit();
  }

 private:
  KeySpec Spec() const { return SpecOf(o_); }

  void LoadIssuer() {
    // CheckCombination has made sure that -ic comes with -iv, so the certificate's path can be
    // dereferenced below.
    if (!o_.issuerPvk) return;
    auto key = ReadPvk(*o_.issuerPvk, "the issuer's key file (-iv)");
    if (!key) throw Failure{"Cannot read the issuer's key file (-iv) " + Quoted(*o_.issuerPvk) + ": it does not exist"};
    issuerKey_ = std::move(*key);
    issuerCert_ = ReadCertificateFile(*o_.issuerCert);
    // The spec ReadPvk set is the slot the key was imported into, which is where the provider has
    // to look.
    const std::vector<BYTE> keyInfo = PublicKeyInfo(issuerKey_->provider.handle, issuerKey_->spec);
    if (!::CertComparePublicKeyInfo(kEncoding, const_cast<CERT_PUBLIC_KEY_INFO*>(AsInfo(keyInfo)),
                                    &issuerCert_->pCertInfo->SubjectPublicKeyInfo))
      throw Failure{"The issuer's key file " + Quoted(*o_.issuerPvk) + " does not match the issuer's certificate " +
                    Quoted(*o_.issuerCert) + ": the key is not the certificate's key"};
    if (!IsAuthorityCertificate(issuerCert_.get()))
      throw Failure{"The issuer's certificate " + Quoted(*o_.issuerCert) +
                    " is no certificate authority (no basic constraints CA:TRUE, or no certificate signing in "
                    "its key usage); make the issuer with -r or -cy authority"};
  }

  void LoadSubjectKey() {
    if (o_.subjectContainer) {
      container_ = Wide(*o_.subjectContainer);
      ProviderHandle existing;
      // Opened without CRYPT_NEWKEYSET, so this looks without creating. NTE_BAD_KEYSET means that
      // there is no such container, which is no error here: StoreKey makes it later.
      if (::CryptAcquireContextW(&existing.handle, container_.c_str(), kProvider, kProviderType, CRYPT_SILENT)) {
        containerExists_ = true;
        KeyHandle key;
        // A container can exist with the wanted slot empty. Then containerKey_ stays unset while
        // containerExists_ is true, and StoreKey puts the key into that container.
        if (::CryptGetUserKey(existing.handle, CryptoSpec(Spec()), &key.handle)) {
          containerKey_.emplace();
          containerKey_->spec = Spec();
          containerKey_->bits = KeyBits(key.handle);
          // The move leaves `existing` at zero, so the context stays open for as long as
          // containerKey_ does.
          containerKey_->provider = std::move(existing);
        }
      } else if (::GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET)) {
        throw Failure{"Cannot use the key container " + Quoted(*o_.subjectContainer) + " (-sk): " + LastError()};
      }
    }
    if (o_.subjectPvk) {
      // A key file that exists is used. One that does not is created with a new key, unless the
      // container already has a key; then that key is used and no key file is written.
      if (auto key = ReadPvk(*o_.subjectPvk, "the subject's key file (-sv)")) {
        subjectKey_ = std::move(*key);
        // From here `spec` says which kind of key was asked for, while the key still sits in its
        // blob's slot of the verify context. Use ImportedSpec to reach it there.
        subjectKey_->spec = Spec();
      } else if (!containerKey_) {
        subjectKey_ = GenerateKey(o_.keyBits, Spec());
        writePvk_ = true;
      }
    }
    // A key container's key is never replaced: it may be the only copy of someone's key.
    if (containerKey_ && subjectKey_) {
      // The two keys can sit in different slots, so each is exported from its own and the public
      // halves are compared.
      const std::vector<BYTE> a = PublicKeyInfo(containerKey_->provider.handle, Spec());
      const std::vector<BYTE> b = PublicKeyInfo(subjectKey_->provider.handle, ImportedSpec(*subjectKey_));
      if (!::CertComparePublicKeyInfo(kEncoding, const_cast<CERT_PUBLIC_KEY_INFO*>(AsInfo(a)),
                                      const_cast<CERT_PUBLIC_KEY_INFO*>(AsInfo(b))))
        throw Failure{"The key container " + Quoted(*o_.subjectContainer) + " (-sk) already holds a " +
                      (Spec() == KeySpec::Exchange ? "exchange" : "signature") +
                      " key, and it is not the key of the subject's key file (-sv) " + Quoted(*o_.subjectPvk) +
                      "; give another container name, or leave out -sv to use the container's key"};
      subjectKey_.reset();  // the container's key is the same key
    }
    // Reached without a key when neither -sv nor -sk is given, or when -sk alone names a container
    // that is missing or has no key of the wanted kind.
    if (!subjectKey_ && !containerKey_) subjectKey_ = GenerateKey(o_.keyBits, Spec());
  }

  // The slot a key read from a file sits in within its verify context: its blob's own.
  static KeySpec ImportedSpec(const Key& key) {
    // Needs a key with a blob of at least a BLOBHEADER, so it does not suit a container's own key,
    // whose blob is empty.
    BLOBHEADER header;
    std::memcpy(&header, key.privateBlob.data(), sizeof header);
    return header.aiKeyAlg == CALG_RSA_KEYX ? KeySpec::Exchange : KeySpec::Signature;
  }

  // Valid after LoadSubjectKey, which leaves one of the two keys set.
  const Key& SubjectKey() const { return subjectKey_ ? *subjectKey_ : *containerKey_; }
  // With an exchange key in the -sv file and a signature key asked for, the slot is still the
  // exchange one, as the import followed the blob. A container's key sits in the slot it was
  // looked up in.
  KeySpec SubjectSlot() const { return subjectKey_ && !subjectKey_->privateBlob.empty() ? ImportedSpec(*subjectKey_) : Spec(); }

  void CheckKeyFits() const {
    // The key that signs is the one that has to be long enough: the issuer's when there is one,
    // otherwise the subject's own.
    const Key& key = issuerKey_ ? *issuerKey_ : SubjectKey();
    std::string whose;
    if (issuerKey_) whose = "the issuer's key (-iv " + Quoted(*o_.issuerPvk) + ")";
    else if (!writePvk_ && o_.subjectPvk && subjectKey_) whose = "the subject's key (-sv " + Quoted(*o_.subjectPvk) + ")";
    else if (containerKey_) whose = "the key of the key container " + Quoted(*o_.subjectContainer) + " (-sk)";
    else whose = "the new key (-len " + std::to_string(o_.keyBits) + ")";
    // Bits are rounded up to whole bytes: 1023 bits give 1030 / 8 = 128.
    CheckKeyFitsDigest(o_, static_cast<int>((key.bits + 7) / 8), static_cast<int>(key.bits), whose);
  }

  struct Extension {
    const char* oid;
    bool critical;
    std::vector<BYTE> value;
  };

  std::vector<BYTE> Build() {
    const std::vector<BYTE> publicKey = PublicKeyInfo(SubjectKey().provider.handle, SubjectSlot());
    std::vector<Extension> extensions;
    BYTE usage = 0;
    if (IsAuthority(o_)) {
      // The second member says whether a path length is stated at all. With -h 0 it is set and the
      // limit is 0, which allows no further authority below; without -h it is clear and the 0
      // means nothing.
      CERT_BASIC_CONSTRAINTS2_INFO constraints{TRUE, o_.pathLength.has_value(),
                                               static_cast<DWORD>(o_.pathLength.value_or(0))};
      extensions.push_back({szOID_BASIC_CONSTRAINTS2, true, Encode(X509_BASIC_CONSTRAINTS2, &constraints, "the basic constraints")});
      usage = CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE;
    } else {
      CERT_BASIC_CONSTRAINTS2_INFO constraints{FALSE, FALSE, 0};
      extensions.push_back({szOID_BASIC_CONSTRAINTS2, false, Encode(X509_BASIC_CONSTRAINTS2, &constraints, "the basic constraints")});
      // Gives 0x80 for a signature key and 0x80 | 0x20 = 0xA0 for an exchange key, which may also
      // encipher keys.
      usage = CERT_DIGITAL_SIGNATURE_KEY_USAGE |
              (Spec() == KeySpec::Exchange ? CERT_KEY_ENCIPHERMENT_KEY_USAGE : 0);
    }
    CRYPT_BIT_BLOB usageBits = KeyUsageBits(usage);
    extensions.push_back({szOID_KEY_USAGE, true, Encode(X509_KEY_USAGE, &usageBits, "the key usage")});
    if (!o_.ekus.empty()) {
      std::vector<LPSTR> oids;
      for (const std::string& oid : o_.ekus) oids.push_back(const_cast<LPSTR>(oid.c_str()));
      CERT_ENHKEY_USAGE eku{static_cast<DWORD>(oids.size()), oids.data()};
      extensions.push_back({szOID_ENHANCED_KEY_USAGE, false, Encode(X509_ENHANCED_KEY_USAGE, &eku, "the enhanced key usage")});
    }
    std::vector<BYTE> keyId = KeyIdentifier(*AsInfo(publicKey));
    CRYPT_DATA_BLOB keyIdBlob{static_cast<DWORD>(keyId.size()), keyId.data()};
    extensions.push_back({szOID_SUBJECT_KEY_IDENTIFIER, false, Encode(szOID_SUBJECT_KEY_IDENTIFIER, &keyIdBlob, "the key identifier")});
    // Added when another certificate issues this one; a self-signed certificate gets no authority
    // key identifier.
    if (issuerCert_) {
      std::vector<BYTE> issuerId = IssuerKeyIdentifier(issuerCert_.get());
      CERT_AUTHORITY_KEY_ID2_INFO authority{};
      authority.KeyId = CRYPT_DATA_BLOB{static_cast<DWORD>(issuerId.size()), issuerId.data()};
      extensions.push_back({szOID_AUTHORITY_KEY_IDENTIFIER2, false,
                            Encode(X509_AUTHORITY_KEY_ID2, &authority, "the authority key identifier")});
    }

    // Checked before signing, so that a short key is reported with the digests that would fit
    // rather than with the provider's own error.
    CheckKeyFits();

    // These entries point into `extensions`, which must not be changed from here until the
    // certificate is signed.
    std::vector<CERT_EXTENSION> raw;
    for (Extension& e : extensions)
      raw.push_back(CERT_EXTENSION{const_cast<LPSTR>(e.oid), e.critical ? TRUE : FALSE,
                                   CRYPT_OBJID_BLOB{static_cast<DWORD>(e.value.size()), e.value.data()}});
    std::vector<BYTE> serial = SerialBytes(o_.serial);
    // The signature's algorithm with its NULL parameters, as OpenSSL writes it, the same inside
    // the signed part and outside it.
    static BYTE kNull[] = {0x05, 0x00};
    CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(SignatureOid(o_.algorithm)), {sizeof kNull, kNull}};
    CERT_INFO info{};
    info.dwVersion = CERT_V3;
    info.SerialNumber = CRYPT_INTEGER_BLOB{static_cast<DWORD>(serial.size()), serial.data()};
    info.SignatureAlgorithm = algorithm;
    info.Subject = CERT_NAME_BLOB{static_cast<DWORD>(subject_.size()), subject_.data()};
    // The issuer's subject is taken over as its encoded bytes, because chains are built by
    // matching the two names and encoding it anew could change them. A self-signed certificate
    // names itself.
    info.Issuer = issuerCert_ ? issuerCert_->pCertInfo->Subject : info.Subject;
    info.NotBefore = FileTimeOf(validity_.notBefore);
    info.NotAfter = FileTimeOf(validity_.notAfter);
    // Copies the structure but not what it points to, so `publicKey` has to live until the signing
    // calls are done.
    info.SubjectPublicKeyInfo = *AsInfo(publicKey);
    info.cExtension = static_cast<DWORD>(raw.size());
    info.rgExtension = raw.data();

    const Key& signer = issuerKey_ ? *issuerKey_ : SubjectKey();
    // Signing names a slot and not a key, so it has to be the slot where the signer's key really
    // sits.
    const KeySpec slot = issuerKey_ ? ImportedSpec(*issuerKey_) : SubjectSlot();
    DWORD size = 0;
    if (!::CryptSignAndEncodeCertificate(signer.provider.handle, CryptoSpec(slot), kEncoding, X509_CERT_TO_BE_SIGNED,
                                         &info, &algorithm, nullptr, nullptr, &size))
      throw Failure{"Cannot sign the certificate with " + o_.algorithm + ": " + LastError()};
    std::vector<BYTE> der(size);
    if (!::CryptSignAndEncodeCertificate(signer.provider.handle, CryptoSpec(slot), kEncoding, X509_CERT_TO_BE_SIGNED,
                                         &info, &algorithm, nullptr, der.data(), &size))
      throw Failure{"Cannot sign the certificate with " + o_.algorithm + ": " + LastError()};
    // The first call's size may be larger than what was written; without the trim the certificate
    // would be followed by stray bytes.
    der.resize(size);
    return der;
  }

  void StageFiles() {
    // The new key file first: undoing it removes only what this run made.
    if (writePvk_) files_.Stage(*o_.subjectPvk, PvkBytes(*subjectKey_), FileKind::PrivateKey, kPvkWhat);
    if (o_.outputFile) files_.Stage(*o_.outputFile, der_, FileKind::Public, kCertWhat);
  }

  // Puts the key in a container: the one -sk names (made when missing), or, without -sk and
  // -sv, a new one of its own.
  void StoreKey() {
    ProviderHandle provider;
    std::wstring name = container_;
    // Without -sk a random GUID is the name. Its text is 38 characters and a terminator, which
    // fits the 40 of the buffer.
    if (name.empty()) {
      GUID guid;
      if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<BYTE*>(&guid), sizeof guid,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw Failure{"the system gives no random numbers"};
      wchar_t text[40];
      ::StringFromGUID2(guid, text, 40);
      name = text;
    }
    // The name is recorded for Rollback when this run created the container, so one that was there
    // before is not deleted. If creating fails, opening is tried next, which covers a container
    // that has appeared since it was looked for.
    if (!containerExists_ &&
        ::CryptAcquireContextW(&provider.handle, name.c_str(), kProvider, kProviderType, CRYPT_NEWKEYSET | CRYPT_SILENT)) {
      createdContainer_ = name;
    } else if (!::CryptAcquireContextW(&provider.handle, name.c_str(), kProvider, kProviderType, CRYPT_SILENT)) {
      throw Failure{LastError()};
    }
    KeyHandle key;
    // The container's own slot: a blob read from a file is said to be the key asked for.
    std::vector<BYTE> blob = subjectKey_->privateBlob;
    BLOBHEADER header;
    std::memcpy(&header, blob.data(), sizeof header);
    // CryptImportKey chooses the slot by this field. It is changed in a copy, so ImportedSpec
    // still reads the original slot from the key's own blob.
    header.aiKeyAlg = Spec() == KeySpec::Exchange ? CALG_RSA_KEYX : CALG_RSA_SIGN;
    std::memcpy(blob.data(), &header, sizeof header);
    // The container's copy can be exported again if the options ask for it, whatever was allowed
    // for the key in memory.
    const BOOL imported = ::CryptImportKey(provider.handle, blob.data(), static_cast<DWORD>(blob.size()), 0,
                                           o_.exportable ? CRYPT_EXPORTABLE : 0, &key.handle);
    ::SecureZeroMemory(blob.data(), blob.size());
    // Looked at after the copy has been wiped, so a failed import leaves no key bytes in it
    // either.
    if (!imported) throw Failure{LastError()};
    linkedContainer_ = name;
  }

  void Install() {
    try {
      // Three cases put the subject's key within a container's reach: -sk without a key yet
      // imports it, -sk with its own key just records the name, and neither -sk nor -sv makes a
      // new container. With -sv alone nothing is stored and linkedContainer_ stays empty.
      if (o_.subjectContainer && !containerKey_) StoreKey();
      else if (o_.subjectContainer) linkedContainer_ = container_;
      else if (!o_.subjectPvk) StoreKey();
    } catch (const std::exception& e) {
      const std::string left = Rollback();
      throw Failure{"Cannot store the subject's private key in a key container: " + Printable(e.what()) + left};
    }
    // The key's container is settled by now, whether or not the certificate also goes to a store.
    if (!o_.storeName) return;
    const bool machine = o_.location == Location::LocalMachine;
    const std::string where = std::string(machine ? "the local machine's" : "the current user's") + " store " +
                              Quoted(*o_.storeName);
    const std::wstring storeName = Wide(*o_.storeName);
    store_.reset(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                 machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                                 storeName.c_str()));
    // Takes the error code as an argument, because the calls in Rollback would overwrite the last
    // error. It throws on both paths, so the code after a call to it runs on success alone.
    const auto fail = [&](DWORD code) {
      const std::string left = Rollback();
      if (machine && code == ERROR_ACCESS_DENIED)
        throw Failure{"Cannot install the certificate in " + where + ": this needs administrator rights. " +
                      ErrorText(code) + left};
      throw Failure{"Cannot install the certificate in " + where + ": " + ErrorText(code) + left};
    };
    if (!store_) fail(::GetLastError());
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddEncodedCertificateToStore(store_.get(), X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, &added))
      fail(::GetLastError());
    // Kept before the key is linked, so that a failure of the linking below still lets Rollback
    // remove the certificate from the store.
    added_.reset(added);
    if (!linkedContainer_.empty()) {
      // The store holds the certificate without its private key. This property tells Windows which
      // provider, container and slot hold that key; it is left out when the key lives in a PVK
      // file alone.
      CRYPT_KEY_PROV_INFO link{};
      link.pwszContainerName = linkedContainer_.data();
      link.pwszProvName = const_cast<LPWSTR>(kProvider);
      link.dwProvType = kProviderType;
      link.dwKeySpec = CryptoSpec(Spec());
      if (!::CertSetCertificateContextProperty(added_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &link))
        fail(::GetLastError());
    }
  }

  void Commit() {
    try {
      // When this fails, files_ takes back a new key file itself; the container and the store
      // entry are left for Rollback.
      files_.Commit();
    } catch (const Failure& f) {
      const std::string left = Rollback();
      // With nothing left behind the first error goes on unchanged; otherwise the list of
      // leftovers is added to its words.
      if (left.empty()) throw;
      throw Failure{f.what() + left};
    }
  }

  // Takes back what this run put in place, each step whatever became of the others. The words
  // to add to the run's error: empty when all was taken back, else what is left.
  std::string Rollback() noexcept {
    std::vector<std::string> left;
    if (added_) {
      // CertDeleteCertificateFromStore frees the context it is given even when it fails. It gets a
      // duplicate, so added_ can still release its own.
      PCCERT_CONTEXT copy = ::CertDuplicateCertificateContext(added_.get());
      if (!::CertDeleteCertificateFromStore(copy))
        left.push_back("the store " + Quoted(o_.storeName.value_or("")) + " (" + LastError() + ")");
      added_.reset();
    }
    if (!createdContainer_.empty()) {
      HCRYPTPROV gone = 0;
      // CRYPT_DELETEKEYSET deletes the container and returns no usable handle, so `gone` needs no
      // release.
      if (!::CryptAcquireContextW(&gone, createdContainer_.c_str(), kProvider, kProviderType, CRYPT_DELETEKEYSET))
        left.push_back("the key container " + Quoted(win::Utf8(createdContainer_)) + " (" + LastError() + ")");
      createdContainer_.clear();
    }
    if (left.empty()) return {};
    std::string places;
    for (std::size_t i = 0; i < left.size(); ++i) places += (i ? "; " : "") + left[i];
    return "; what this run installed could not all be taken back: " + places;
  }

  const Options& o_;
  Validity validity_;
  std::vector<BYTE> subject_;
  // Set together with issuerCert_, or both stay empty for a self-signed certificate.
  std::optional<Key> issuerKey_;
  CertContext issuerCert_;
  std::optional<Key> subjectKey_;    // in memory: generated, or read from -sv
  std::optional<Key> containerKey_;  // the -sk container's own key
  std::wstring container_;           // -sk
  // True even when the container lacks a key of the wanted kind.
  bool containerExists_ = false;
  // Empty unless this run created a container; Rollback deletes the one named here.
  std::wstring createdContainer_;
  // The container that the certificate's key link will name.
  std::wstring linkedContainer_;
  bool writePvk_ = false;
  std::vector<BYTE> der_;
  static constexpr const char* kPvkWhat = "the subject's key file (-sv)";
  static constexpr const char* kCertWhat = "the output certificate file";
  // If it is destroyed before Commit, the staged files are deleted with it.
  StagedFiles files_;
  // Declared before added_, so the certificate context is released before the store is closed.
  Store store_;
  CertContext added_;
};

}  // namespace

std::string MakeCertificate(const Options& options) {
  Runner runner(options);
  runner.Execute();
  // The string is a report for --json, which Execute refuses, so a run that succeeds has nothing
  // to return.
  return {};
}

}  // namespace makecert

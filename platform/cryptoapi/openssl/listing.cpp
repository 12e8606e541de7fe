// Reading certificates and keys as far as a list needs them, through OpenSSL's ASN.1 templates:
// a certificate's names, validity and extensions without its public key decoded, and whether a
// private key belongs to a public key by their numbers, without a provider's decoder.
#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace {

// A certificate with the same fields as X509's own template, except that the names and the
// subject's public key are kept as their encoding (ASN1_ANY holds a SEQUENCE as its bytes): the
// key is never decoded, and a name is read in place (see PlainName) or decoded as an X509_NAME.
struct ListedTbs {
  ASN1_INTEGER* version;
  ASN1_INTEGER* serialNumber;
  X509_ALGOR* signature;
  ASN1_TYPE* issuer;
  X509_VAL* validity;
  ASN1_TYPE* subject;
  ASN1_TYPE* publicKeyInfo;
  ASN1_BIT_STRING* issuerUid;
  ASN1_BIT_STRING* subjectUid;
  STACK_OF(X509_EXTENSION)* extensions;
};

ASN1_SEQUENCE(ListedTbs) = {
    ASN1_EXP_OPT(ListedTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(ListedTbs, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(ListedTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(ListedTbs, issuer, ASN1_ANY),
    ASN1_SIMPLE(ListedTbs, validity, X509_VAL),
    ASN1_SIMPLE(ListedTbs, subject, ASN1_ANY),
    ASN1_SIMPLE(ListedTbs, publicKeyInfo, ASN1_ANY),
    ASN1_IMP_OPT(ListedTbs, issuerUid, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(ListedTbs, subjectUid, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(ListedTbs, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END(ListedTbs)

struct ListedX509 {
  ListedTbs* tbs;
  X509_ALGOR* signatureAlgorithm;
  ASN1_BIT_STRING* signatureValue;
};

ASN1_SEQUENCE(ListedX509) = {
    ASN1_SIMPLE(ListedX509, tbs, ListedTbs),
    ASN1_SIMPLE(ListedX509, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(ListedX509, signatureValue, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(ListedX509)

// SubjectPublicKeyInfo, with the key left as its bit string.
struct RawPublicKeyInfo {
  X509_ALGOR* algorithm;
  ASN1_BIT_STRING* key;
};

ASN1_SEQUENCE(RawPublicKeyInfo) = {
    ASN1_SIMPLE(RawPublicKeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(RawPublicKeyInfo, key, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(RawPublicKeyInfo)

// The contents of the first INTEGERs of a DER SEQUENCE, read in place: of an RSAPublicKey
// (RFC 8017, A.1.1) its modulus and public exponent; of an RSAPrivateKey (A.1.2) its version,
// modulus and public exponent, so that the private numbers after them are never copied.
bool LeadingIntegers(const unsigned char* data, long size, std::span<std::string_view> out) {
  const unsigned char* p = data;
  long length = 0;
  int tag = 0, cls = 0;
  int flags = ASN1_get_object(&p, &length, &tag, &cls, size);
  if ((flags & 0x80) || !(flags & V_ASN1_CONSTRUCTED) || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL)
    return false;
  const unsigned char* end = p + length;
  for (auto& integer : out) {
    flags = ASN1_get_object(&p, &length, &tag, &cls, end - p);
    if ((flags & 0x80) || (flags & V_ASN1_CONSTRUCTED) || tag != V_ASN1_INTEGER || cls != V_ASN1_UNIVERSAL)
      return false;
    integer = std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
    p += length;
  }
  return true;
}

// Owns a value decoded with one of the templates above.
template <typename T>
struct Decoded {
  const ASN1_ITEM* item;
  T* value = nullptr;
  Decoded(const ASN1_ITEM* it, const unsigned char* data, long size, bool whole = true) : item(it) {
    const unsigned char* p = data;
    value = reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &p, size, item));
    if (value && whole && p != data + size) {
      ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), item);
      value = nullptr;
    }
    if (!value) ERR_clear_error();
  }
  ~Decoded() {
    if (value) ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), item);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

bool IsRsa(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return object && OBJ_obj2nid(object) == NID_rsaEncryption;
}


// ---- Names read in place ----

// One attribute of a plain name: the RDN it is in (counted from the name's start, as
// X509_NAME_ENTRY_set counts), its type, and its value's bytes (ASCII).
struct PlainAttribute {
  int set;
  int nid;
  std::string_view value;
};
using PlainName = std::vector<PlainAttribute>;

// The attribute types a plain name may hold, by the content bytes of their OIDs.
struct KnownType {
  std::string_view oid;
  int nid;
};
const std::vector<KnownType>& KnownTypes() {
  static const std::vector<KnownType> known = [] {
    std::vector<KnownType> types;
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName, NID_countryName,
                    NID_localityName, NID_stateOrProvinceName, NID_serialNumber, NID_pkcs9_emailAddress,
                    NID_domainComponent, NID_userId, NID_title, NID_givenName, NID_surname}) {
      const ASN1_OBJECT* object = OBJ_nid2obj(nid);
      types.push_back({{reinterpret_cast<const char*>(OBJ_get0_data(object)), OBJ_length(object)}, nid});
    }
    return types;
  }();
  return known;
}

// One TLV of DER in place: its header must say a definite length that fits.
bool ReadObject(const unsigned char*& p, const unsigned char* end, int wantedTag, bool constructed,
                std::string_view& content) {
  long length = 0;
  int tag = 0, cls = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &cls, end - p);
  if (flags != (constructed ? V_ASN1_CONSTRUCTED : 0) || tag != wantedTag || cls != V_ASN1_UNIVERSAL) return false;
  content = {reinterpret_cast<const char*>(p), static_cast<std::size_t>(length)};
  p += length;
  return true;
}

// The name in `der` (a whole Name, its SEQUENCE header included) read in place when it is of the
// plain kind nearly every certificate's name is: each RDN a non-empty SET of attributes of a
// known type, each value ASCII in a UTF8String, PrintableString, T61String or IA5String. Such a
// name is one that d2i_X509_NAME takes (no value can fail its canonical form), so reading it
// here accepts what decoding it accepts. Nullopt for any other name, which is then decoded.
std::optional<PlainName> ReadPlainName(std::span<const unsigned char> der) {
  if (der.size() > 65536) return std::nullopt;
  const unsigned char* p = der.data();
  const unsigned char* const end = p + der.size();
  std::string_view rdns;
  if (!ReadObject(p, end, V_ASN1_SEQUENCE, true, rdns) || p != end) return std::nullopt;
  PlainName name;
  p = reinterpret_cast<const unsigned char*>(rdns.data());
  const unsigned char* const rdnsEnd = p + rdns.size();
  for (int set = 0; p < rdnsEnd; ++set) {
    std::string_view rdn;
    if (!ReadObject(p, rdnsEnd, V_ASN1_SET, true, rdn) || rdn.empty()) return std::nullopt;
    const auto* q = reinterpret_cast<const unsigned char*>(rdn.data());
    const unsigned char* const rdnEnd = q + rdn.size();
    while (q < rdnEnd) {
      std::string_view attribute, oid, value;
      if (!ReadObject(q, rdnEnd, V_ASN1_SEQUENCE, true, attribute)) return std::nullopt;
      const auto* r = reinterpret_cast<const unsigned char*>(attribute.data());
      const unsigned char* const attributeEnd = r + attribute.size();
      if (!ReadObject(r, attributeEnd, V_ASN1_OBJECT, false, oid)) return std::nullopt;
      const auto known = std::find_if(KnownTypes().begin(), KnownTypes().end(),
                                      [&](const KnownType& type) { return type.oid == oid; });
      if (known == KnownTypes().end()) return std::nullopt;
      long length = 0;
      int tag = 0, cls = 0;
      if (ASN1_get_object(&r, &length, &tag, &cls, attributeEnd - r) != 0 || cls != V_ASN1_UNIVERSAL ||
          (tag != V_ASN1_UTF8STRING && tag != V_ASN1_PRINTABLESTRING && tag != V_ASN1_T61STRING &&
           tag != V_ASN1_IA5STRING) ||
          r + length != attributeEnd)
        return std::nullopt;
      value = {reinterpret_cast<const char*>(r), static_cast<std::size_t>(length)};
      if (std::any_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
      name.push_back({set, known->nid, value});
    }
  }
  return name;
}

// The encoding an ASN1_ANY holds for a SEQUENCE: the whole of it, header included.
std::span<const unsigned char> EncodingOf(const ASN1_TYPE* any) {
  const ASN1_STRING* encoded = any->value.sequence;
  return {ASN1_STRING_get0_data(encoded), static_cast<std::size_t>(ASN1_STRING_length(encoded))};
}

X509_NAME* DecodeName(std::span<const unsigned char> der) {
  const unsigned char* p = der.data();
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
  if (name && p != der.data() + der.size()) {
    X509_NAME_free(name);
    name = nullptr;
  }
  if (!name) ERR_clear_error();
  return name;
}

// A name of the certificate: read in place when it is plain, otherwise decoded at once (so that
// a name that is no Name refuses the certificate); a plain one is decoded only when asked for.
struct ListedName {
  std::span<const unsigned char> der;
  std::optional<PlainName> plain;
  X509NamePtr decoded;
  std::once_flag decodedOnce;

  bool Read(const ASN1_TYPE* any) { return any->type == V_ASN1_SEQUENCE && Read(EncodingOf(any)); }
  bool Read(std::span<const unsigned char> encoding) {
    der = encoding;
    plain = ReadPlainName(der);
    if (plain) return true;
    decoded.reset(DecodeName(der));
    return decoded != nullptr;
  }
  X509_NAME* Decoded() {
    std::call_once(decodedOnce, [this] {
      if (!decoded) decoded.reset(DecodeName(der));
    });
    return decoded.get();
  }
};


// ---- Certificates read in place ----

struct Asn1TimeFree {
  void operator()(ASN1_TIME* time) const noexcept { ASN1_TIME_free(time); }
};
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Asn1TimeFree>;

// One TLV of the class and tag wanted, in place, with a definite length that fits.
bool ReadTlv(const unsigned char*& p, const unsigned char* end, int wantedClass, int wantedTag, bool constructed,
             std::span<const unsigned char>& content) {
  long length = 0;
  int tag = 0, cls = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &cls, end - p);
  if (flags != (constructed ? V_ASN1_CONSTRUCTED : 0) || tag != wantedTag || cls != wantedClass) return false;
  content = {p, static_cast<std::size_t>(length)};
  p += length;
  return true;
}

bool NextIs(const unsigned char* p, const unsigned char* end, unsigned char identifier) {
  return p < end && *p == identifier;
}

// The encodings OpenSSL's decoder takes for an OBJECT IDENTIFIER's content.
bool ValidOid(std::span<const unsigned char> oid) {
  if (oid.empty() || (oid.back() & 0x80)) return false;
  for (std::size_t i = 0; i < oid.size(); ++i)
    if (oid[i] == 0x80 && (i == 0 || !(oid[i - 1] & 0x80))) return false;
  return true;
}

// A positive INTEGER in its shortest form (the only form a serial number has in practice).
bool PlainPositiveInteger(std::span<const unsigned char> integer) {
  if (integer.empty() || (integer[0] & 0x80)) return false;
  return integer.size() == 1 || integer[0] != 0 || (integer[1] & 0x80);
}

// An AlgorithmIdentifier with no parameters or NULL ones.
bool PlainAlgorithm(const unsigned char*& p, const unsigned char* end) {
  std::span<const unsigned char> algorithm, oid, null;
  if (!ReadTlv(p, end, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, algorithm)) return false;
  const unsigned char* q = algorithm.data();
  const unsigned char* const algorithmEnd = q + algorithm.size();
  if (!ReadTlv(q, algorithmEnd, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false, oid) || !ValidOid(oid)) return false;
  if (q < algorithmEnd && (!ReadTlv(q, algorithmEnd, V_ASN1_UNIVERSAL, V_ASN1_NULL, false, null) || !null.empty()))
    return false;
  return q == algorithmEnd;
}

// A UTCTime or GeneralizedTime in the form certificates use: digits, then Z.
bool PlainTime(int tag, std::span<const unsigned char> time) {
  const std::size_t digits = tag == V_ASN1_UTCTIME ? 12 : 14;
  if (time.size() != digits + 1 || time.back() != 'Z') return false;
  return std::all_of(time.begin(), time.end() - 1, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

Asn1TimePtr ReadPlainTime(const unsigned char*& p, const unsigned char* end) {
  const int tag = NextIs(p, end, V_ASN1_UTCTIME) ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
  std::span<const unsigned char> time;
  if (!ReadTlv(p, end, V_ASN1_UNIVERSAL, tag, false, time) || !PlainTime(tag, time)) return nullptr;
  Asn1TimePtr read(ASN1_STRING_type_new(tag));
  if (read && ASN1_STRING_set(read.get(), time.data(), static_cast<int>(time.size())) != 1) read.reset();
  return read;
}

// Extensions: each an OID, at most a critical flag TRUE, and an OCTET STRING.
bool PlainExtensions(std::span<const unsigned char> extensions) {
  const unsigned char* p = extensions.data();
  const unsigned char* const end = p + extensions.size();
  while (p < end) {
    std::span<const unsigned char> extension, oid, critical, value;
    if (!ReadTlv(p, end, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, extension)) return false;
    const unsigned char* q = extension.data();
    const unsigned char* const extensionEnd = q + extension.size();
    if (!ReadTlv(q, extensionEnd, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false, oid) || !ValidOid(oid)) return false;
    if (NextIs(q, extensionEnd, V_ASN1_BOOLEAN) &&
        (!ReadTlv(q, extensionEnd, V_ASN1_UNIVERSAL, V_ASN1_BOOLEAN, false, critical) || critical.size() != 1 ||
         critical[0] != 0xFF))
      return false;
    if (!ReadTlv(q, extensionEnd, V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, false, value) || q != extensionEnd)
      return false;
  }
  return true;
}

// What a certificate read in place keeps: its bytes, and where in them its parts are.
struct InPlace {
  std::vector<unsigned char> der;
  Asn1TimePtr notBefore, notAfter;
  std::span<const unsigned char> subject, issuer, publicKeyInfo;
  std::span<const unsigned char> extensions;  // the SEQUENCE OF Extension, header included; empty: none
};

// The certificate read in place when it is of the plain kind that the tool and nearly every
// authority make: version 3 (or 1), a positive serial number in its shortest form, algorithms
// with NULL or no parameters, times of digits and Z, no unique identifiers, extensions flagged
// critical only as TRUE, a signature with no unused bits. Every such certificate is one that the
// ListedX509 template takes, with the same parts; any other is left to the template.
bool ReadPlainCertificate(std::span<const std::uint8_t> bytes, InPlace& in) {
  in.der.assign(bytes.begin(), bytes.end());
  const unsigned char* p = in.der.data();
  const unsigned char* const end = p + in.der.size();
  std::span<const unsigned char> certificate, tbs, version, serial, validity, signature;
  if (!ReadTlv(p, end, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, certificate) || p != end) return false;
  p = certificate.data();
  const unsigned char* const certificateEnd = p + certificate.size();
  if (!ReadTlv(p, certificateEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, tbs) ||
      !PlainAlgorithm(p, certificateEnd) ||
      !ReadTlv(p, certificateEnd, V_ASN1_UNIVERSAL, V_ASN1_BIT_STRING, false, signature) || signature.empty() ||
      signature[0] != 0 || p != certificateEnd)
    return false;

  const unsigned char* t = tbs.data();
  const unsigned char* const tbsEnd = t + tbs.size();
  const bool versionThree = NextIs(t, tbsEnd, V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED | 0);
  if (versionThree) {
    if (!ReadTlv(t, tbsEnd, V_ASN1_CONTEXT_SPECIFIC, 0, true, version)) return false;
    static constexpr unsigned char kThree[] = {V_ASN1_INTEGER, 1, 2};
    if (!std::equal(version.begin(), version.end(), std::begin(kThree), std::end(kThree))) return false;
  }
  if (!ReadTlv(t, tbsEnd, V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false, serial) || !PlainPositiveInteger(serial) ||
      !PlainAlgorithm(t, tbsEnd))
    return false;
  const unsigned char* const issuerStart = t;
  std::span<const unsigned char> content;
  if (!ReadTlv(t, tbsEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, content)) return false;
  in.issuer = {issuerStart, t};
  if (!ReadTlv(t, tbsEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, validity)) return false;
  const unsigned char* v = validity.data();
  const unsigned char* const validityEnd = v + validity.size();
  in.notBefore = ReadPlainTime(v, validityEnd);
  in.notAfter = in.notBefore ? ReadPlainTime(v, validityEnd) : nullptr;
  if (!in.notAfter || v != validityEnd) return false;
  const unsigned char* const subjectStart = t;
  if (!ReadTlv(t, tbsEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, content)) return false;
  in.subject = {subjectStart, t};
  const unsigned char* const keyStart = t;
  if (!ReadTlv(t, tbsEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, content)) return false;
  in.publicKeyInfo = {keyStart, t};
  if (versionThree && NextIs(t, tbsEnd, V_ASN1_CONTEXT_SPECIFIC | V_ASN1_CONSTRUCTED | 3)) {
    std::span<const unsigned char> wrapped;
    if (!ReadTlv(t, tbsEnd, V_ASN1_CONTEXT_SPECIFIC, 3, true, wrapped)) return false;
    const unsigned char* w = wrapped.data();
    const unsigned char* const wrappedEnd = w + wrapped.size();
    if (!ReadTlv(w, wrappedEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, content) || w != wrappedEnd ||
        !PlainExtensions(content))
      return false;
    in.extensions = wrapped;
  }
  return t == tbsEnd;
}

}  // namespace

struct ListedCertificate::Parts {
  ~Parts() {
    if (x509) ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(x509), ASN1_ITEM_rptr(ListedX509));
    if (extensions) sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  }
  // Decoded by the template, or else read in place.
  ListedX509* x509 = nullptr;
  InPlace in;
  ListedName subject, issuer;
  // The extensions of a certificate read in place, decoded when first asked for.
  STACK_OF(X509_EXTENSION)* extensions = nullptr;
  std::once_flag extensionsOnce;

  const STACK_OF(X509_EXTENSION)* Extensions() {
    if (x509) return x509->tbs->extensions;
    std::call_once(extensionsOnce, [this] {
      if (in.extensions.empty()) return;
      // The SEQUENCE OF Extension that PlainExtensions has read.
      const unsigned char* p = in.extensions.data();
      extensions = d2i_X509_EXTENSIONS(nullptr, &p, static_cast<long>(in.extensions.size()));
      ERR_clear_error();
    });
    return extensions;
  }
};

std::optional<ListedCertificate> ListedCertificate::FromDer(std::span<const std::uint8_t> der) {
  ListedCertificate listed;
  listed.parts_ = std::make_shared<Parts>();
  Parts& parts = *listed.parts_;
  // Read in place: only the names may need decoding, and only when they are not plain.
  if (ReadPlainCertificate(der, parts.in))
    return parts.subject.Read(parts.in.subject) && parts.issuer.Read(parts.in.issuer) ? std::optional(listed)
                                                                                       : std::nullopt;
  parts.in = {};
  return FromDerByTemplate(der);
}

std::optional<ListedCertificate> ListedCertificate::FromDerByTemplate(std::span<const std::uint8_t> der) {
  const unsigned char* p = der.data();
  auto* x509 = reinterpret_cast<ListedX509*>(
      ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), ASN1_ITEM_rptr(ListedX509)));
  ListedCertificate listed;
  listed.parts_ = std::make_shared<Parts>();
  listed.parts_->x509 = x509;
  if (!x509 || p != der.data() + der.size() || x509->tbs->publicKeyInfo->type != V_ASN1_SEQUENCE ||
      !listed.parts_->subject.Read(x509->tbs->subject) || !listed.parts_->issuer.Read(x509->tbs->issuer)) {
    ERR_clear_error();
    return std::nullopt;
  }
  return listed;
}

X509_NAME* ListedCertificate::Subject() const { return parts_->subject.Decoded(); }
X509_NAME* ListedCertificate::Issuer() const { return parts_->issuer.Decoded(); }
const ASN1_TIME* ListedCertificate::NotBefore() const {
  return parts_->x509 ? parts_->x509->tbs->validity->notBefore : parts_->in.notBefore.get();
}
const ASN1_TIME* ListedCertificate::NotAfter() const {
  return parts_->x509 ? parts_->x509->tbs->validity->notAfter : parts_->in.notAfter.get();
}

void* ListedCertificate::Extension(int nid, int* critical) const {
  void* value = X509V3_get_d2i(parts_->Extensions(), nid, critical, nullptr);
  if (!value) ERR_clear_error();
  return value;
}

std::span<const std::uint8_t> ListedCertificate::PublicKeyInfo() const {
  if (!parts_->x509) return parts_->in.publicKeyInfo;
  const ASN1_STRING* encoded = parts_->x509->tbs->publicKeyInfo->value.sequence;
  return {ASN1_STRING_get0_data(encoded), static_cast<std::size_t>(ASN1_STRING_length(encoded))};
}

namespace {

// As detail::DisplayName: the last common name, else the first attribute.
std::u16string DisplayName(const PlainName& name) {
  if (name.empty()) return {};
  const auto common = std::find_if(name.rbegin(), name.rend(),
                                   [](const PlainAttribute& a) { return a.nid == NID_commonName; });
  return kernel::FromUtf8(common != name.rend() ? common->value : name.front().value);
}

// As detail::OneLine: RFC 2253's order and escapes.
std::string OneLine(const PlainName& name) {
  std::string line;
  for (auto a = name.rbegin(); a != name.rend(); ++a) {
    if (a != name.rbegin()) line += a->set == std::prev(a)->set ? '+' : ',';
    line += OBJ_nid2sn(a->nid);
    line += '=';
    detail::AppendRfc2253Text(a->value, false, line);
  }
  return line;
}

}  // namespace

std::u16string ListedCertificate::SubjectDisplayName() const {
  return parts_->subject.plain ? DisplayName(*parts_->subject.plain) : detail::DisplayName(Subject());
}
std::u16string ListedCertificate::IssuerDisplayName() const {
  return parts_->issuer.plain ? DisplayName(*parts_->issuer.plain) : detail::DisplayName(Issuer());
}
std::string ListedCertificate::SubjectOneLine() const {
  return parts_->subject.plain ? OneLine(*parts_->subject.plain) : detail::OneLine(Subject());
}
std::string ListedCertificate::IssuerOneLine() const {
  return parts_->issuer.plain ? OneLine(*parts_->issuer.plain) : detail::OneLine(Issuer());
}

namespace detail {

std::optional<std::string> DecodePlainPem(std::string_view text, std::string_view label) {
  const std::size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos || (begin > 0 && text[begin - 1] != '\n')) return std::nullopt;
  std::string_view rest = text.substr(begin + 11);
  if (rest.substr(0, label.size()) != label || rest.substr(label.size(), 6) != "-----\n") return std::nullopt;
  rest.remove_prefix(label.size() + 6);
  const std::string end = "-----END " + std::string(label) + "-----";
  const std::size_t stop = rest.find(end);
  if (stop == std::string_view::npos || (stop > 0 && rest[stop - 1] != '\n')) return std::nullopt;
  std::string base64;
  base64.reserve(stop);
  for (std::string_view lines = rest.substr(0, stop); !lines.empty();) {
    const std::size_t eol = std::min(lines.find('\n'), lines.size());
    std::string_view line = lines.substr(0, eol);
    if (line.ends_with('\r')) line.remove_suffix(1);
    base64.append(line);
    lines.remove_prefix(std::min(eol + 1, lines.size()));
  }
  if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
  std::string bytes(base64.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                      reinterpret_cast<const unsigned char*>(base64.data()),
                                      static_cast<int>(base64.size()));
  const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with("=") ? 1 : 0;
  if (decoded < 0 || static_cast<std::size_t>(decoded) != bytes.size()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(base64.data(), base64.size());
    return std::nullopt;
  }
  OPENSSL_cleanse(base64.data(), base64.size());
  bytes.resize(bytes.size() - padding);
  return bytes;
}

namespace {

// The key inside a PrivateKeyInfo (`secret`: version 0, rsaEncryption with NULL parameters, the
// key as an OCTET STRING, no attributes) or a SubjectPublicKeyInfo (rsaEncryption with NULL
// parameters, the key as a BIT STRING with no unused bits), read in place when it is exactly
// that. Each such structure is one the templates take, with that key and algorithm; any other
// is left to them.
bool PlainRsaInfo(std::span<const unsigned char> der, bool secret, std::span<const unsigned char>& key) {
  static const ASN1_OBJECT* const rsa = OBJ_nid2obj(NID_rsaEncryption);
  const std::span<const unsigned char> rsaOid(OBJ_get0_data(rsa), static_cast<std::size_t>(OBJ_length(rsa)));
  const unsigned char* p = der.data();
  const unsigned char* const end = p + der.size();
  std::span<const unsigned char> info, version, algorithm, oid, null;
  if (!ReadTlv(p, end, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, info) || p != end) return false;
  p = info.data();
  const unsigned char* const infoEnd = p + info.size();
  if (secret && (!ReadTlv(p, infoEnd, V_ASN1_UNIVERSAL, V_ASN1_INTEGER, false, version) || version.size() != 1 ||
                 version[0] != 0))
    return false;
  if (!ReadTlv(p, infoEnd, V_ASN1_UNIVERSAL, V_ASN1_SEQUENCE, true, algorithm)) return false;
  const unsigned char* a = algorithm.data();
  const unsigned char* const algorithmEnd = a + algorithm.size();
  if (!ReadTlv(a, algorithmEnd, V_ASN1_UNIVERSAL, V_ASN1_OBJECT, false, oid) ||
      !std::equal(oid.begin(), oid.end(), rsaOid.begin(), rsaOid.end()) ||
      !ReadTlv(a, algorithmEnd, V_ASN1_UNIVERSAL, V_ASN1_NULL, false, null) || !null.empty() || a != algorithmEnd)
    return false;
  if (secret) {
    if (!ReadTlv(p, infoEnd, V_ASN1_UNIVERSAL, V_ASN1_OCTET_STRING, false, key)) return false;
  } else {
    std::span<const unsigned char> bits;
    if (!ReadTlv(p, infoEnd, V_ASN1_UNIVERSAL, V_ASN1_BIT_STRING, false, bits) || bits.empty() || bits[0] != 0)
      return false;
    key = bits.subspan(1);
  }
  return p == infoEnd;
}

}  // namespace

std::optional<bool> RsaKeyMatches(std::span<const std::uint8_t> privateKeyInfo,
                                  std::span<const std::uint8_t> publicKeyInfo) {
  // The plain forms, as OpenSSL and the tool write them, read in place.
  std::span<const unsigned char> plainSecret, plainPublic;
  if (PlainRsaInfo(privateKeyInfo, true, plainSecret) && PlainRsaInfo(publicKeyInfo, false, plainPublic)) {
    std::string_view secret[3], numbers[2];
    if (!LeadingIntegers(plainSecret.data(), static_cast<long>(plainSecret.size()), secret)) return std::nullopt;
    if (!LeadingIntegers(plainPublic.data(), static_cast<long>(plainPublic.size()), numbers)) return false;
    return numbers[0] == secret[1] && numbers[1] == secret[2];
  }
  const unsigned char* p = privateKeyInfo.data();
  const Pkcs8Ptr pkcs8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(privateKeyInfo.size())));
  if (!pkcs8) {
    ERR_clear_error();
    return std::nullopt;
  }
  const ASN1_OBJECT* algorithmObject = nullptr;
  const unsigned char* privateKey = nullptr;
  int privateKeySize = 0;
  if (PKCS8_pkey_get0(&algorithmObject, &privateKey, &privateKeySize, nullptr, pkcs8.get()) != 1 ||
      OBJ_obj2nid(algorithmObject) != NID_rsaEncryption)
    return std::nullopt;
  std::string_view secret[3];  // version, modulus, public exponent
  if (!LeadingIntegers(privateKey, privateKeySize, secret)) return std::nullopt;

  Decoded<RawPublicKeyInfo> info(ASN1_ITEM_rptr(RawPublicKeyInfo), publicKeyInfo.data(),
                                 static_cast<long>(publicKeyInfo.size()));
  // A certificate whose key is no RSA key is not one of an RSA private key.
  if (!info || !IsRsa(info->algorithm)) return false;
  std::string_view numbers[2];  // modulus, public exponent
  if (!LeadingIntegers(ASN1_STRING_get0_data(info->key), ASN1_STRING_length(info->key), numbers))
    return false;
  // DER integers are minimal, so equal numbers have equal bytes.
  return numbers[0] == secret[1] && numbers[1] == secret[2];
}

}  // namespace detail

}  // namespace crypto

// A certificate and the properties its store keeps for it.
#include <openssl/pem.h>

#include "platform/cryptoapi/openssl/internal.h"
#include "platform/kernel/text.h"

namespace crypto {

namespace {

std::string Digest(const X509* x509, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(x509, md, digest, &size) != 1)
    detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot compute the certificate's thumbprint");
  return detail::HexUpper(digest, size);
}

}  // namespace

Certificate::Certificate(std::shared_ptr<const void> native, CertProperties properties)
    : native_(std::move(native)), properties_(std::move(properties)) {}

Certificate CertificateNative::Make(X509Ptr x509, CertProperties properties) {
  if (!x509) throw Error(kernel::NTE_BAD_DATA, "No certificate was given.");
  std::shared_ptr<const X509> shared(x509.release(), [](const X509* p) { X509_free(ForReading(p)); });
  return Certificate(std::move(shared), std::move(properties));
}

X509Ptr CopyX509(const Certificate& certificate) {
  X509Ptr copy(X509_dup(X509Of(certificate)));
  if (!copy) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot copy the certificate");
  return copy;
}

Certificate Certificate::WithProperties(CertProperties properties) const {
  Certificate other = *this;
  other.properties_ = std::move(properties);
  return other;
}

Certificate Certificate::FromDer(std::span<const std::uint8_t> der) {
  X509Ptr x509 = X509FromDer(der);
  if (!x509) throw Error(kernel::NTE_BAD_DATA, "The data is not a DER-encoded X.509 certificate.");
  return CertificateFromX509(std::move(x509));
}

std::vector<std::uint8_t> Certificate::Der() const {
  auto der = ToDer(i2d_X509, X509Of(*this));
  if (!der) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the certificate");
  return std::move(*der);
}

std::string Certificate::Pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), X509Of(*this)) != 1)
    detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the certificate as PEM");
  return MemoryBioText(bio.get());
}

std::vector<std::uint8_t> Certificate::PublicKeyInfo() const {
  auto der = ToDer(i2d_X509_PUBKEY, X509_get_X509_PUBKEY(X509Of(*this)));
  if (!der) detail::ThrowOpenSsl(kernel::NTE_FAIL, "Cannot encode the certificate's public key");
  return std::move(*der);
}

std::string Certificate::Sha1Thumbprint() const { return Digest(X509Of(*this), EVP_sha1()); }
std::string Certificate::Sha256Thumbprint() const { return Digest(X509Of(*this), EVP_sha256()); }

std::u16string Certificate::SubjectDisplayName() const {
  return detail::DisplayName(X509_get_subject_name(X509Of(*this)));
}
std::u16string Certificate::IssuerDisplayName() const {
  return detail::DisplayName(X509_get_issuer_name(X509Of(*this)));
}
std::string Certificate::SubjectOneLine() const {
  return detail::OneLine(X509_get_subject_name(X509Of(*this)));
}
std::string Certificate::IssuerOneLine() const {
  return detail::OneLine(X509_get_issuer_name(X509Of(*this)));
}

namespace detail {

std::u16string DisplayName(const X509_NAME* name) {
  if (!name || X509_NAME_entry_count(name) == 0) return {};
  // The last common name is the most specific one; without any, the first attribute.
  int index = -1;
  for (int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1); i >= 0;
       i = X509_NAME_get_index_by_NID(name, NID_commonName, i))
    index = i;
  if (index < 0) index = 0;
  const Utf8Conversion text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  return text.ok() ? kernel::FromUtf8(text.text()) : std::u16string();
}

void AppendRfc2253Text(std::string_view bytes, bool latin1, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      if (latin1) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    // The printer marks the last character as last only, also when it is the first one too.
    const bool last = i + 1 == bytes.size();
    const bool first = i == 0 && !last;
    if (c < 0x20 || c == 0x7F) {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
               (c == ' ' && (first || last)) || (c == '#' && first)) {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

namespace {

// The value's bytes as AppendRfc2253Text writes them, for the string types the printer writes
// one byte a character (UTF-8 kept, the others taken as Latin-1); false for the types it dumps
// or converts from wider characters.
bool AppendRfc2253Value(const ASN1_STRING* value, std::string& out) {
  bool latin1 = true;
  switch (ASN1_STRING_type(value)) {
    case V_ASN1_UTF8STRING:
      latin1 = false;
      break;
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_VISIBLESTRING:
      break;
    default:
      return false;
  }
  AppendRfc2253Text({reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value))},
                    latin1, out);
  return true;
}

// The name as X509_NAME_print_ex writes it with OneLine's flags, for the names that it writes
// without dumping anything: every attribute of a known type, in a string type of one byte a
// character or UTF-8. False for any other name.
bool AppendRfc2253Name(const X509_NAME* name, std::string& out) {
  int previousSet = -1;
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(entry);
    if (previousSet != -1) out += set == previousSet ? '+' : ',';
    previousSet = set;
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (!shortName) return false;
    out += shortName;
    out += '=';
    if (!AppendRfc2253Value(X509_NAME_ENTRY_get_data(entry), out)) return false;
  }
  return true;
}

}  // namespace

std::string OneLine(const X509_NAME* name) {
  // Most names are written here directly, at a small part of the cost of the general printer,
  // which writes through a BIO one character at a time, and every value twice.
  if (std::string line; AppendRfc2253Name(name, line)) return line;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // RFC 2253 order and escaping, but UTF-8 kept as it is rather than written as \XX.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return MemoryBioText(bio.get());
}

}  // namespace detail

}  // namespace crypto

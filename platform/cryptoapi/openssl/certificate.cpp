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

std::string OneLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  // RFC 2253 order and escaping, but UTF-8 kept as it is rather than written as \XX.
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  return MemoryBioText(bio.get());
}

}  // namespace detail

}  // namespace crypto

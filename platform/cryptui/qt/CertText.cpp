/*
 * Reads a certificate through OpenSSL and turns its parts into the strings and dates the dialogs
 * show. Small helpers convert one kind of value each (times, object identifiers, bytes, names,
 * extensions), and DetailFields runs them in display order to build the rows of the Details page.
 * What cannot be read becomes a visible placeholder or raw hex instead of an error. No state is
 * kept between calls. ShowMessageBox and Guarded stand apart from this: they carry messages and
 * exceptions from the dialogs' slots to the user.
 */
#include "platform/cryptui/qt/CertText.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace cryptui::qt {
using namespace ::crypto;
namespace {

QString BioText(BIO* bio) { return QString::fromStdString(MemoryBioText(bio)); }

// A null or unreadable time gives an invalid QDateTime, which DateTimeText and DateText later show
// as "?".
QDateTime ToDateTime(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
  // std::tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January
  // 2024. The fields are in UTC and must be marked so, or the later change to local time would
  // shift them wrongly.
  return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                   QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

QString ObjectName(const ASN1_OBJECT* object) {
  char buffer[128];
  // The last argument 0 asks for the object's name where OpenSSL knows one, and its dotted number
  // otherwise.
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 0);
  if (length <= 0) return QStringLiteral("?");
  // The length returned is that of the whole text, even when the buffer was too small: for 200
  // characters only the first 127 are there, before the closing zero.
  return QString::fromUtf8(buffer, std::min<int>(length, sizeof buffer - 1));
}

// Two lower-case digits for each byte: 0x0a 0xff gives "0a ff", or "0aff" with a separator of 0. A
// length of 0 gives an empty text.
QString Hex(const unsigned char* data, int length, char separator = ' ') {
  QString text;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && separator) text += QLatin1Char(separator);
    text += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0'));
  }
  return text;
}

// "CN = ..." lines, most specific first, as people read a distinguished name.
QString NameLines(const X509_NAME* name) {
  QStringList lines;
  // Names are usually encoded from the general to the specific, so the walk goes backwards: C, O,
  // CN is listed as CN, O, C.
  for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    // An attribute type without a NID has no short name; ObjectName then supplies its dotted
    // number.
    const char* field = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    const std::optional<std::string> text = Utf8Text(X509_NAME_ENTRY_get_data(entry));
    // A value that has no UTF-8 text still gets its line, with nothing after the equals sign.
    const QString value = text ? QString::fromStdString(*text) : QString();
    lines << (field ? QString::fromLatin1(field)
                    : ObjectName(X509_NAME_ENTRY_get_object(entry))) +
                 QStringLiteral(" = ") + value;
  }
  return lines.join(QLatin1Char('\n'));
}

QString ExtensionValue(X509_EXTENSION* extension) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // With flags of 0 the print call fails for an extension OpenSSL does not know or cannot parse,
  // and both cases fall through to the hex below.
  if (bio && X509V3_EXT_print(bio.get(), extension, 0, 0) == 1) return BioText(bio.get()).trimmed();
  // Unknown to OpenSSL: the raw bytes, so nothing is hidden.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
  return Hex(ASN1_STRING_get0_data(data), ASN1_STRING_length(data));
}

}  // namespace

QDateTime NotBefore(const Certificate& certificate) {
  return ToDateTime(X509_get0_notBefore(X509Of(certificate)));
}
QDateTime NotAfter(const Certificate& certificate) {
  return ToDateTime(X509_get0_notAfter(X509Of(certificate)));
}
QString DateTimeText(const QDateTime& time) {
  if (!time.isValid()) return QStringLiteral("?");
  // The offset is the one in force at that moment, not today's, so a summer date and a winter date
  // may show different zones.
  const QDateTime local = time.toLocalTime();
  // The zone as its offset from UTC: unlike a zone's abbreviation, it cannot be misread.
  const int offset = local.offsetFromUtc();
  QString zone = QStringLiteral("UTC");
  // The sign is written once and the digits come from the absolute value: -12600 seconds gives 3
  // hours and 1800 / 60 = 30 minutes, "UTC-03:30".
  if (offset != 0)
    zone += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                .arg(std::abs(offset) % 3600 / 60, 2, 10, QLatin1Char('0'));
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + zone;
}
QString DateText(const QDateTime& time) {
  return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))
                        : QStringLiteral("?");
}

QDateTime NotAfter(const ListedCertificate& certificate) { return ToDateTime(certificate.NotAfter()); }

namespace {

// Takes ownership of the decoded list, which is freed on return. A null pointer reads as no limit;
// a list that is there but empty gives no entries.
QStringList Purposes(ExtendedKeyUsagePtr usage) {
  if (!usage) return {QStringLiteral("<All>")};
  QStringList purposes;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i)
    purposes << ObjectName(sk_ASN1_OBJECT_value(usage.get(), i));
  return purposes;
}

}  // namespace

QStringList IntendedPurposes(const Certificate& certificate) {
  int critical = 0;
  // OpenSSL allocates the decoded extension for the caller, so it goes straight into the owning
  // pointer.
  return Purposes(ExtendedKeyUsagePtr(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(X509Of(certificate), NID_ext_key_usage, &critical, nullptr))));
}

QStringList IntendedPurposes(const ListedCertificate& certificate) {
  int critical = 0;
  return Purposes(ExtendedKeyUsagePtr(
      static_cast<EXTENDED_KEY_USAGE*>(certificate.Extension(NID_ext_key_usage, &critical))));
}

QString FriendlyNameText(const Certificate& certificate) {
  const auto& name = certificate.Properties().friendlyName;
  return name.empty() ? QStringLiteral("<None>") : QString::fromStdU16String(name);
}

// The order of the pushes is the order of the rows. The OpenSSL pointers used here are borrowed
// from the certificate, so none is freed, and the rows hold copies.
std::vector<DetailField> DetailFields(const Certificate& certificate) {
  const X509* x509 = X509Of(certificate);
  std::vector<DetailField> fields;
  // The encoded version counts from zero: 2 is shown as "V3".
  fields.push_back({QStringLiteral("Version"), QStringLiteral("V%1").arg(X509_get_version(x509) + 1)});

  const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
  fields.push_back({QStringLiteral("Serial number"),
                    Hex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial))});

  const int signatureNid = X509_get_signature_nid(x509);
  fields.push_back({QStringLiteral("Signature algorithm"),
                    QString::fromLatin1(OBJ_nid2ln(signatureNid))});
  int digestNid = NID_undef;
  // Some signature algorithms, such as Ed25519, name no separate digest; the row is then left out.
  if (OBJ_find_sigid_algs(signatureNid, &digestNid, nullptr) && digestNid != NID_undef)
    fields.push_back({QStringLiteral("Signature hash algorithm"),
                      QString::fromLatin1(OBJ_nid2sn(digestNid))});

  fields.push_back({QStringLiteral("Issuer"), NameLines(X509_get_issuer_name(x509))});
  fields.push_back({QStringLiteral("Valid from"), DateTimeText(NotBefore(certificate))});
  fields.push_back({QStringLiteral("Valid to"), DateTimeText(NotAfter(certificate))});
  fields.push_back({QStringLiteral("Subject"), NameLines(X509_get_subject_name(x509))});

  // The row is left out when OpenSSL cannot decode the key.
  if (EVP_PKEY* key = X509_get0_pubkey(x509)) {
    const char* keyName = EVP_PKEY_get0_type_name(key);
    if (!keyName) keyName = "?";
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509);
    // The line break after the size keeps the list to a short first line such as "RSA (2048
    // Bits)", with the key's bytes below it.
    fields.push_back({QStringLiteral("Public key"),
                      QStringLiteral("%1 (%2 Bits)\n")
                              .arg(QString::fromLatin1(keyName))
                              .arg(EVP_PKEY_get_bits(key)) +
                          Hex(ASN1_STRING_get0_data(bits), ASN1_STRING_length(bits))});
  }

  for (int i = 0; i < X509_get_ext_count(x509); ++i) {
    X509_EXTENSION* extension = X509_get_ext(x509, i);
    QString name = ObjectName(X509_EXTENSION_get_object(extension));
    if (X509_EXTENSION_get_critical(extension)) name += QStringLiteral(" (critical)");
    fields.push_back({name, ExtensionValue(extension)});
  }

  // The row appears only for a name that is set, so the "<None>" of FriendlyNameText does not show
  // here.
  if (!certificate.Properties().friendlyName.empty())
    fields.push_back({QStringLiteral("Friendly name"), FriendlyNameText(certificate)});
  fields.push_back({QStringLiteral("Thumbprint (SHA-1)"),
                    QString::fromStdString(certificate.Sha1Thumbprint())});
  fields.push_back({QStringLiteral("Thumbprint (SHA-256)"),
                    QString::fromStdString(certificate.Sha256Thumbprint())});
  return fields;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, title, text, buttons, parent);
  // Qt's default would guess from the text itself whether it is markup.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Guarded(QWidget* parent, const std::function<void()>& action) noexcept {
  // The text is kept outside the try block because the exception object is gone by the time the
  // box is shown.
  QString message;
  try {
    action();
    return;
  } catch (const std::exception& error) {
    message = QString::fromUtf8(error.what());
  } catch (...) {
    message = QStringLiteral("An unexpected error occurred.");
  }
  // Showing the box can itself throw, and an exception leaving a noexcept function ends the
  // program; such a second failure is therefore dropped.
  try {
    ShowMessageBox(parent, QMessageBox::Critical, QApplication::applicationDisplayName(), message);
  } catch (...) {
  }
}

}  // namespace cryptui::qt

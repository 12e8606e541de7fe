#pragma once
// How the dialogs put a certificate into words.
#include <QDateTime>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace cryptui::qt {
using namespace ::crypto;

QDateTime NotBefore(const Certificate& certificate);
QDateTime NotAfter(const Certificate& certificate);
QDateTime NotAfter(const ListedCertificate& certificate);
// Local time with its offset from UTC, "yyyy-MM-dd HH:mm:ss UTC+01:00" ("... UTC" in UTC itself);
// the local date alone for lists.
QString DateTimeText(const QDateTime& time);
QString DateText(const QDateTime& time);

// The extended key usages by name ("Code Signing"); "<All>" when the certificate limits none.
QStringList IntendedPurposes(const Certificate& certificate);
QStringList IntendedPurposes(const ListedCertificate& certificate);
QString FriendlyNameText(const Certificate& certificate);

// One row of the Details page: the first line shows in the list, the whole value below it.
struct DetailField {
  QString name;
  QString value;
};
std::vector<DetailField> DetailFields(const Certificate& certificate);

// Whether the certificate has its private key, and whether that key may leave its container,
// are crypto::HasPrivateKey and crypto::PrivateKeyExportable.

// A message box over `parent` whose text is always plain text: a file named "<i>it.cer" is shown
// as it is named. Gives the button pressed.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Runs `action` from a Qt slot: an error it raises is told in a message box over `parent`,
// never let out into Qt's event dispatch.
void Guarded(QWidget* parent, const std::function<void()>& action) noexcept;

}  // namespace cryptui::qt

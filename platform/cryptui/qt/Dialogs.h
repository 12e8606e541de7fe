#pragma once
// The certificate selection and details dialogs over Qt Widgets, with Qt's own parent and texts:
// what platform/cryptui/CertDialogs.h offers the program is these. Both are modal and owned by
// their parent.
#include <QString>
#include <QWidget>
#include <optional>

#include "platform/cryptoapi/openssl/Crypto.h"

namespace cryptui::qt {
using namespace ::crypto;

// Lists the store's certificates (Issued to, Issued by, Intended purposes, Friendly name,
// Expiration date; sortable) under `displayText`, and returns the one the user picked with OK,
// a double click or Enter; nothing when the user cancelled. View Certificate shows the selected
// one in a details dialog titled `detailsTitle`.
std::optional<Certificate> SelectCertificateFromStore(const CertStore& store, QWidget* parent,
                                                      const QString& title,
                                                      const QString& displayText,
                                                      const QString& detailsTitle);

// Shows the certificate's General, Details and Certification path pages, with "Copy to File...",
// and returns when the user closes the dialog. A certificate viewed from its path is shown under
// the same title.
void ViewCertificate(const Certificate& certificate, QWidget* parent, const QString& title);

}  // namespace cryptui::qt

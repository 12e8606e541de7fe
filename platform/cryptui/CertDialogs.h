#pragma once
// The certificate selection and details dialogs: what CryptUI offers. The same on every
// platform; platform/cryptui/qt stands in for them over Qt Widgets, platform/cryptui/windows
// calls CryptUI itself. Both dialogs are modal over the owner form.
#include <optional>
#include <string>

#include "platform/cryptoapi/CryptoApi.h"

class TForm;

namespace cryptui {

// Lists the store's certificates (Issued to, Issued by, Intended purposes, Friendly name,
// Expiration date; sortable) under `displayStoreName`, and returns the one the user picked with
// OK, a double click or Enter; nothing when the user cancelled. View Certificate shows the
// selected one in a details dialog titled `detailsTitle`.
std::optional<crypto::Certificate> SelectCertificateFromStore(const crypto::CertStore& store, TForm* owner,
                                                              const std::u16string& title,
                                                              const std::u16string& displayStoreName,
                                                              const std::u16string& detailsTitle);

// Shows the certificate's General, Details and Certification path pages, with "Copy to File...",
// and returns when the user closes the dialog. A certificate viewed from its path is shown under
// the same title.
void ViewCertificate(const crypto::Certificate& certificate, TForm* owner, const std::u16string& title);

}  // namespace cryptui

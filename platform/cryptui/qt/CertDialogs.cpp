// The CryptUI face over our Qt dialogs.
#include "platform/cryptui/CertDialogs.h"

#include <QString>

#include "platform/cryptui/qt/Dialogs.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/qt/Native.h"

namespace cryptui {

// Hands the call to the Qt dialog of the same name and gives its answer back unchanged, an empty
// optional included.
std::optional<crypto::Certificate> SelectCertificateFromStore(const crypto::CertStore& store, TForm* owner,
                                                              const std::u16string& title,
                                                              const std::u16string& displayStoreName,
                                                              const std::u16string& detailsTitle) {
  // Only an owner that exists is asked for its widget; a null one gives the dialog no parent.
  return qt::SelectCertificateFromStore(store, owner ? vcl::QtWidget(owner) : nullptr, QString::fromStdU16String(title),
                                        QString::fromStdU16String(displayStoreName),
                                        QString::fromStdU16String(detailsTitle));
}

void ViewCertificate(const crypto::Certificate& certificate, TForm* owner, const std::u16string& title) {
  // As above, a null owner means no parent widget, and the UTF-16 title becomes a QString here.
  qt::ViewCertificate(certificate, owner ? vcl::QtWidget(owner) : nullptr, QString::fromStdU16String(title));
}

}  // namespace cryptui

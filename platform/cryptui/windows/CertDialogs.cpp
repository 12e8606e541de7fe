// The certificate selection and details dialogs: CryptUI's own, modal over the owner form.
#include "platform/cryptoapi/windows/Native.h"

#include <prsht.h>
#include <cryptuiapi.h>

#include "platform/cryptui/CertDialogs.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/win32/Native.h"

namespace cryptui {

namespace {

HWND OwnerWindow(TForm* owner) {
  HWND window = vcl::Win32Window(owner);
  return window ? window : vcl::Win32ModalOwner();
}

}  // namespace

std::optional<crypto::Certificate> SelectCertificateFromStore(const crypto::CertStore& store, TForm* owner,
                                                              const std::u16string& title,
                                                              const std::u16string& displayStoreName,
                                                              const std::u16string& /*detailsTitle*/) {
  // All columns shown, no flags. The dialog's own "View Certificate" opens CryptUI's viewer
  // under CryptUI's title: the dialog takes no title for it.
  PCCERT_CONTEXT chosen = ::CryptUIDlgSelectCertificateFromStore(
      crypto::windows::StoreHandle(store), OwnerWindow(owner), kernel::win32::Wide(title),
      kernel::win32::Wide(displayStoreName), 0, 0, nullptr);
  if (!chosen) return std::nullopt;
  return crypto::windows::AdoptCertificate(chosen);
}

void ViewCertificate(const crypto::Certificate& certificate, TForm* owner, const std::u16string& title) {
  CRYPTUI_VIEWCERTIFICATE_STRUCTW view{};
  view.dwSize = sizeof view;
  view.hwndParent = OwnerWindow(owner);
  view.dwFlags = 0;
  view.szTitle = kernel::win32::Wide(title);
  view.pCertContext = crypto::windows::CertificateContext(certificate);
  BOOL changed = FALSE;
  ::CryptUIDlgViewCertificateW(&view, &changed);
}

}  // namespace cryptui

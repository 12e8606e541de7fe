// The personal store browser: opens the current user's system store named in the field
// Personalstore, lets the user pick a certificate and shows the one picked.
#include "store/BrowsePersonalStore.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/CryptoApi.h"
#include "platform/cryptui/CertDialogs.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Exceptions.h"

namespace {

// An error code as 8 upper-case hexadecimal digits: 5 gives 00000005.
std::u16string HexCode(crypto::DWORD code) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(code));
  return std::u16string(digits, digits + 8);
}

}  // namespace

void BrowsePersonalStore() {
  // Both acquisitions write into this one handle; it releases the context when the call ends.
  crypto::ProviderHandle provider;
  if (!crypto::CryptAcquireContext(provider, Form1->Personalstore->Text(), crypto::PROV_RSA_FULL, 0)) {
    const crypto::DWORD firstError = crypto::GetLastError();
    if (firstError != kernel::NTE_BAD_KEYSET)
      throw Exception(u"Cannot create crtyptographic context - " + HexCode(firstError));
    // No container of that name yet: create it; it stays for later clicks.
    if (!crypto::CryptAcquireContext(provider, Form1->Personalstore->Text(), crypto::PROV_RSA_FULL,
                                     crypto::CRYPT_NEWKEYSET))
      throw Exception(u"Cannot create KEYSET - code " + HexCode(crypto::GetLastError()));
  }

  // Closed when the call ends, on every path.
  const crypto::StoreHandle store = crypto::CertOpenSystemStore(provider, Form1->Personalstore->Text());
  if (!store) {
    const crypto::DWORD error = crypto::GetLastError();
    throw Exception(u"Cannot open the current user's certificate store \"" +
                    Form1->Personalstore->Text() + u"\" - " + kernel::FromUtf8(kernel::WinErrorText(error)) + u", code " +
                    HexCode(error));
  }

  // Every details dialog of the browse has the one title, whether it shows the pick, a
  // certificate viewed before picking, or one of its path.
  const std::optional<crypto::Certificate> chosen = cryptui::SelectCertificateFromStore(
      *store, Form1, u"PERSONAL STORE - select certificate", Form1->Personalstore->Text(), u"ZoriRozave details");
  if (chosen) cryptui::ViewCertificate(*chosen, Form1, u"ZoriRozave details");
}

void TForm1::detailsClick(TObject* /*Sender*/) { BrowsePersonalStore(); }

// The program itself on Windows, under wine on a private X server: the window that pellivor.exe
// opens, a creation run with the real certificate tool (the built makecert.exe as TESTDOC) that
// puts the root into the local machine's "Root" store and the user certificate with its key into
// the current user's "My" store, a folder the probe refuses, and browse with CryptUI's own
// selection and details dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/Uselfsign.h"
#include "platform/kernel/files.h"
#include "platform/kernel/text.h"
#include "platform/kernel/win32/win32.h"
#include "platform/vcl/win32/Native.h"
#include "tests/win32/boxes.h"

#include <commctrl.h>
#include <wincrypt.h>

namespace {

struct Program {
  int argc = 1;
  char name[16] = "pellivor.exe";
  char* argv[2] = {name, nullptr};
  TApplication application{argc, argv};
  Program() {
    Application->CreateForm(Form1);
    Form1->Show();
  }
};

Program& TheProgram() {
  static Program program;
  return program;
}

std::u16string TempFolder(const std::u16string& leaf) {
  wchar_t base[MAX_PATH];
  ::GetTempPathW(MAX_PATH, base);
  std::u16string folder = kernel::win32::FromWide(base) + leaf;
  ::CreateDirectoryW(kernel::win32::Wide(folder), nullptr);
  return folder;
}

// The store's certificate with that subject common name, or null.
PCCERT_CONTEXT FindBySubject(DWORD where, const wchar_t* store, const std::u16string& commonName) {
  HCERTSTORE opened = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, where | CERT_STORE_READONLY_FLAG, store);
  if (!opened) return nullptr;
  PCCERT_CONTEXT found = ::CertFindCertificateInStore(opened, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W,
                                                      kernel::win32::Wide(commonName), nullptr);
  ::CertCloseStore(opened, 0);
  return found;
}

const std::u16string Name = u"PellivorWine" + kernel::FromUtf8(std::to_string(::GetCurrentProcessId()));

TEST(Win32Program, ACreationRunInstallsTheRootForTheMachineAndTheUserCertificateWithItsKey) {
  TheProgram();
  const std::u16string folder = TempFolder(u"pellivor-run-" + Name);
  Form1->Folder->SetText(folder);
  Form1->Cn->SetText(u"  " + Name + u" ");
  wintests::DialogAnswerer answerer;
  Form1->Button1->Click();
  EXPECT_TRUE(answerer.Seen().empty()) << kernel::ToUtf8(answerer.Seen().empty() ? u"" : answerer.Seen()[0].text);

  const std::u16string target = folder + u"\\";
  TStrings& lines = *Form1->Memo1->Lines;
  ASSERT_EQ(lines.Count(), 4) << kernel::ToUtf8(lines.Text());
  EXPECT_EQ(lines.Get(0), u"Created private key file " + target + Name + u".pvk");
  EXPECT_EQ(lines.Get(1), u"Created public key file " + target + Name + u".cer");
  EXPECT_EQ(lines.Get(2), u"Installed personal certificate \"" + Name + u" User Certificate\" in \"My\" store");
  EXPECT_EQ(lines.Get(3), u"Installed issuer certificate \"" + Name + u" Root Certificate\" in \"Root\" store");
  EXPECT_TRUE(kernel::FileExists(target + Name + u".pvk"));
  EXPECT_TRUE(kernel::FileExists(target + Name + u".cer"));
  EXPECT_FALSE(kernel::FileExists(target + u"makecert.exe")) << "the tool is gone after the runs";

  PCCERT_CONTEXT root = FindBySubject(CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root", Name + u" Root Certificate");
  ASSERT_NE(root, nullptr) << "the root is in the local machine's Root store";
  PCCERT_CONTEXT user = FindBySubject(CERT_SYSTEM_STORE_CURRENT_USER, L"My", Name + u" User Certificate");
  ASSERT_NE(user, nullptr) << "the user certificate is in the current user's My store";
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD spec = 0;
  BOOL release = FALSE;
  EXPECT_TRUE(::CryptAcquireCertificatePrivateKey(user, 0, nullptr, &key, &spec, &release))
      << "its key is linked and there: " << ::GetLastError();
  if (release && key) ::CryptReleaseContext(key, 0);
  EXPECT_TRUE(::CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                  const_cast<CERT_CONTEXT*>(user), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                  const_cast<CERT_CONTEXT*>(root), 0, nullptr))
      << "the root signed the user certificate";
  ::CertFreeCertificateContext(root);
  ::CertFreeCertificateContext(user);
}

TEST(Win32Program, AFolderThatRefusesTheProbeGetsOnlyTheMessage) {
  TheProgram();
  Form1->Memo1->Lines->SetText(u"kept\r\n");
  Form1->Folder->SetText(u"C:\\no such folder\\ ");
  wintests::DialogAnswerer answerer;
  Form1->Button1->Click();
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].title, u"win32_program_tests") << "the application title, from the program's file name";
  EXPECT_EQ(answerer.Seen()[0].text, u"Cannot write to the target directory C:\\no such folder\\");
  EXPECT_EQ(Form1->Memo1->Lines->Text(), u"kept\r\n");
}

TEST(Win32Program, BrowseShowsTheStoreInCryptUIsSelectionAndThePickInItsDetails) {
  TheProgram();
  Form1->Personalstore->SetText(u"My");
  // Cancelled: no details.
  {
    wintests::DialogAnswerer answerer([](HWND dialog, const wintests::SeenDialog&) { wintests::Press(dialog, IDCANCEL); });
    Form1->details->Click();
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_EQ(answerer.Seen()[0].title, u"PERSONAL STORE - select certificate");
  }
  // A certificate picked: its details, under the program's title.
  {
    wintests::DialogAnswerer answerer([](HWND dialog, const wintests::SeenDialog& seen) {
      if (seen.title == u"PERSONAL STORE - select certificate") {
        HWND list = ::FindWindowExW(dialog, nullptr, WC_LISTVIEWW, nullptr);
        LVITEMW item{};
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        item.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
      }
      wintests::Press(dialog, IDOK);
    });
    Form1->details->Click();
    ASSERT_EQ(answerer.Seen().size(), 2u);
    EXPECT_NE(answerer.Seen()[1].title.find(u"ZoriRozave details"), std::u16string::npos)
        << kernel::ToUtf8(answerer.Seen()[1].title);
  }
}

}  // namespace

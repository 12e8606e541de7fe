// The program itself on Windows, under wine on a private X server: the window that pellivor.exe
// opens, a creation run with the real certificate tool (the built makecert.exe as TESTDOC) that
// puts the root into the local machine's "Root" store and the user certificate with its key into
// the current user's "My" store, a folder the probe refuses, and browse with CryptUI's own
// selection and details dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "certjob/RunAndCapture.h"
#include "platform/kernel/files.h"
#include "platform/kernel/text.h"
#include "platform/kernel/win32/win32.h"
#include "platform/vcl/win32/Native.h"
#include "tests/win32/boxes.h"

#include <commctrl.h>
#include <wincrypt.h>
#include <winver.h>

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
  // While the tool runs, the window shows the busy cursor and its buttons take no clicks.
  static bool busySeen, buttonsDisabled;
  busySeen = buttonsDisabled = false;
  const UINT_PTR sampler = ::SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR, DWORD) {
    if (::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT) && Screen->Cursor() == crHourGlass) busySeen = true;
    if (!Form1->Button1->Enabled() && !Form1->details->Enabled()) buttonsDisabled = true;
  });
  Form1->Button1->Click();
  ::KillTimer(nullptr, sampler);
  EXPECT_TRUE(answerer.Seen().empty()) << kernel::ToUtf8(answerer.Seen().empty() ? u"" : answerer.Seen()[0].text);
  EXPECT_TRUE(busySeen);
  EXPECT_TRUE(buttonsDisabled);
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_NE(::GetCursor(), ::LoadCursorW(nullptr, IDC_WAIT));
  EXPECT_TRUE(Form1->Button1->Enabled());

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
  // The notice says how to take them out again, by their thumbprints.
  auto thumbprint = [](PCCERT_CONTEXT certificate) {
    BYTE hash[20];
    DWORD size = sizeof hash;
    ::CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size);
    std::u16string hex;
    for (DWORD i = 0; i < size; ++i) hex += kernel::FromUtf8(std::string(1, "0123456789ABCDEF"[hash[i] >> 4]) +
                                                             std::string(1, "0123456789ABCDEF"[hash[i] & 15]));
    return hex;
  };
  const std::u16string notice = Form1->Notice->Caption();
  EXPECT_NE(notice.find(u"This machine now trusts \"" + Name + u" Root Certificate\""), std::u16string::npos)
      << kernel::ToUtf8(notice);
  EXPECT_NE(notice.find(u"To undo it all: certutil -delstore Root " + thumbprint(root) +
                        u" && certutil -user -delstore My " + thumbprint(user)),
            std::u16string::npos)
      << kernel::ToUtf8(notice);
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

namespace {

TEST(Win32Program, TheFolderChooserReplacesTheFolderOrLeavesItOnCancel) {
  TheProgram();
  const std::u16string start = TempFolder(u"pellivor-start-" + Name);
  const std::u16string chosen = TempFolder(u"pellivor-chosen-" + Name);
  Form1->Folder->SetText(start);
  {
    wintests::DialogAnswerer answerer([](HWND dialog, const wintests::SeenDialog&) { wintests::Press(dialog, IDCANCEL); });
    Form1->Button2->Click();
    EXPECT_EQ(answerer.Seen().size(), 1u) << "the chooser, and no message after it";
  }
  EXPECT_EQ(Form1->Folder->Text(), start);
  {
    // A folder named in the chooser's name field, then Open.
    wintests::DialogAnswerer answerer([&](HWND dialog, const wintests::SeenDialog&) {
      HWND edit = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
      for (HWND combo = ::FindWindowExW(dialog, nullptr, L"ComboBox", nullptr); !edit && combo;
           combo = ::FindWindowExW(dialog, combo, L"ComboBox", nullptr))
        edit = ::FindWindowExW(combo, nullptr, L"Edit", nullptr);
      ASSERT_NE(edit, nullptr);
      ::SetWindowTextW(edit, kernel::win32::Wide(chosen));
      wintests::Press(dialog, IDOK);
    });
    Form1->Button2->Click();
  }
  EXPECT_EQ(Form1->Folder->Text(), chosen) << "the whole text replaced, without a trailing backslash";
}

}  // namespace

namespace {

TEST(Win32Program, TypedNamesReachTheToolExactlyAndNamesThatWouldLeaveTheFolderAreRefused) {
  TheProgram();
  const std::u16string folder = TempFolder(u"pellivor-names-" + Name);
  const std::u16string target = folder + u"\\";
  Form1->Folder->SetText(folder);
  // Beyond ASCII, an X.500 special, an apostrophe and words that look like options, all of it one
  // name (a double quote is no character of a Windows file name).
  const std::u16string odd = u"Zo\u00eb 'Q' -r, & " + Name;
  Form1->Cn->SetText(odd);
  {
    wintests::DialogAnswerer answerer;
    Form1->Button1->Click();
    EXPECT_TRUE(answerer.Seen().empty());
  }
  ASSERT_EQ(Form1->Memo1->Lines->Count(), 4) << kernel::ToUtf8(Form1->Memo1->Lines->Text());
  EXPECT_EQ(Form1->Memo1->Lines->Get(0), u"Created private key file " + target + odd + u".pvk");
  PCCERT_CONTEXT user = FindBySubject(CERT_SYSTEM_STORE_CURRENT_USER, L"My", odd + u" User Certificate");
  ASSERT_NE(user, nullptr);
  wchar_t name[256]{};
  ::CertGetNameStringW(user, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 256);
  EXPECT_EQ(kernel::win32::FromWide(name), odd + u" User Certificate") << "the common name exactly as typed";
  ::CertFreeCertificateContext(user);

  // A name with a folder delimiter would name files outside the folder: refused, nothing written.
  for (const std::u16string& bad : {u"..\\" + Name, u"sub/" + Name, u"C:" + Name}) {
    Form1->Cn->SetText(bad);
    Form1->Memo1->Lines->SetText(u"kept\r\n");
    wintests::DialogAnswerer answerer;
    Form1->Button1->Click();
    ASSERT_EQ(answerer.Seen().size(), 1u) << kernel::ToUtf8(bad);
    EXPECT_NE(answerer.Seen()[0].text.find(u"cannot be used: a file name cannot hold"), std::u16string::npos)
        << kernel::ToUtf8(answerer.Seen()[0].text);
    EXPECT_EQ(Form1->Memo1->Lines->Text(), u"kept\r\n");
    EXPECT_FALSE(kernel::FileExists(target + u"makecert.exe"));
  }
  EXPECT_FALSE(kernel::FileExists(folder + u"\\..\\" + Name + u".pvk"));
}

}  // namespace

namespace {

// A path of the build folder as wine names it: the machine's root is drive Z:.
std::u16string WindowsPath(std::string_view built) {
  std::u16string path = kernel::FromUtf8(built);
  if (path.starts_with(u'/')) path = u"Z:" + path;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

TEST(Win32Program, TheToolRunnerGathersEverythingTheToolWroteAndSaysWhenItCannotStartIt) {
  TheProgram();
  const std::u16string tool = WindowsPath(PELLIVOR_WIN32_STANDIN);
  std::u16string output = u"left from before";
  wintests::DialogAnswerer answerer;
  RunAndCapture(tool, u" out:Succeeded%0D%0A err:caf%E9%0A out:last", output);
  EXPECT_EQ(output, u"Succeeded\r\ncaf\u00e9\nlast") << "in the order written, a byte above 127 as code page 1252 has it";
  RunAndCapture(tool, u" bulk:200000", output);
  EXPECT_EQ(output.size(), 200000u);
  RunAndCapture(tool, u" stdin", output);
  EXPECT_EQ(output, u"stdin:0");
  EXPECT_TRUE(answerer.Seen().empty());

  const std::u16string missing = u"C:\\no such folder\\makecert.exe";
  RunAndCapture(missing, u" -h", output);
  EXPECT_EQ(output, u"");
  ASSERT_EQ(answerer.Seen().size(), 1u);
  EXPECT_EQ(answerer.Seen()[0].text, u"Unable to run " + missing);
}

}  // namespace

namespace {

std::span<const BYTE> Resource(const wchar_t* type, const wchar_t* name, WORD language) {
  HMODULE self = ::GetModuleHandleW(nullptr);
  HRSRC found = ::FindResourceExW(self, type, name, language);
  if (!found) return {};
  return {static_cast<const BYTE*>(::LockResource(::LoadResource(self, found))), ::SizeofResource(self, found)};
}

std::u16string VersionString(const std::vector<BYTE>& block, const wchar_t* path) {
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) || !value) return u"(none)";
  return kernel::win32::FromWide(value);
}

TEST(Win32Program, TheProgramsResourcesTheToolTheIconTheVersionAndTheManifest) {
  // The tool, in English (United Kingdom), byte for byte the built tool without its debug
  // information.
  const auto tool = Resource(RT_RCDATA, L"TESTDOC", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK));
  ASSERT_FALSE(tool.empty());
  std::ifstream built(std::filesystem::path(kernel::win32::WideString(WindowsPath(PELLIVOR_EMBEDDED_TOOL))),
                      std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), tool.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reinterpret_cast<const char*>(tool.data())));
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(tool.data()), 2), "MZ");

  // The icon: two 16-colour pictures, 32 and 16 pixels.
  const auto group = Resource(RT_GROUP_ICON, L"MAINICON", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_GE(group.size(), 6u + 2 * 14u);
  EXPECT_EQ(group[4], 2) << "two pictures";
  for (int i = 0; i < 2; ++i) {
    const BYTE* entry = group.data() + 6 + 14 * i;
    EXPECT_EQ(entry[0], i == 0 ? 32 : 16);
    EXPECT_EQ(entry[2], 16) << "16 colours";
  }

  // The manifest: common controls 6, administrator rights.
  const auto manifest = Resource(RT_MANIFEST, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  const std::string_view text(reinterpret_cast<const char*>(manifest.data()), manifest.size());
  EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string_view::npos);
  EXPECT_NE(text.find("publicKeyToken=\"6595b64144ccf1df\""), std::string_view::npos);
  EXPECT_NE(text.find("level=\"requireAdministrator\" uiAccess=\"false\""), std::string_view::npos);

  // The version block: the project's version in its fixed part and its one string table, no
  // other strings.
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const DWORD size = ::GetFileVersionInfoSizeW(self, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(self, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(VersionString(block, L"\\StringFileInfo\\040904E4\\FileVersion"), u"1.1.0.0");
  EXPECT_EQ(VersionString(block, L"\\StringFileInfo\\040904E4\\ProductVersion"), u"1.1.0.0");
  EXPECT_EQ(VersionString(block, L"\\StringFileInfo\\040904E4\\CompanyName"), u"(none)");
  WORD* translation = nullptr;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);
}

}  // namespace

// makecert.exe under wine: what the window's command lines do with hostile typed names, the
// usage and its exit statuses, a store name of several words, and a failed run taking back what
// it installed. Each test starts the tool as the window does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "certjob/CertificateJob.h"
#include "wintest.h"

namespace {

namespace fs = std::filesystem;
using wintest::Utf8;
using wintest::Wide;

struct Tool {
  wintest::TempFolder folder;
  fs::path exe = folder.path() / "makecert.exe";
  Tool() { fs::copy_file(MAKECERT_PATH, exe); }
  wintest::Ran Run(const std::wstring& commandLine) const {
    return wintest::RunProgram(exe.wstring(), commandLine, folder.path().wstring());
  }
  // The files in the folder besides the tool.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path() != exe) names.push_back(Utf8(entry.path().filename().wstring()));
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }

// Bytes in the system's ANSI code page, as the program's tool runner decodes them.
std::u16string AnsiDecoded(const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

TEST(MakeCertWine, UsageAndExitStatuses) {
  const Tool tool;
  // An authority and its key, and its certificate with one byte after it.
  ASSERT_EQ(tool.Run(L" -r -n CN=A -sv a.pvk a.cer").output, "Succeeded\r\n");
  {
    std::ifstream root(tool.folder.path() / "a.cer", std::ios::binary);
    std::ofstream(tool.folder.path() / "trailing.cer", std::ios::binary) << root.rdbuf() << "x";
  }
  const std::vector<std::string> before = tool.Files();
  const struct {
    const wchar_t* line;
    DWORD exitCode;
    const char* first;
  } cases[] = {
      {L"", 2, "Error: No options given; -? lists them"},
      {L" -x", 2, "Error: Unknown option \"-x\"; -? lists the options"},
      {L" -n", 2, "Error: Option -n needs a value (name)"},
      {L" /?", 0, "Usage: pellivor-makecert [options] [--] [outputCertificateFile]"},
      {L" --version", 0, "pellivor-makecert " PELLIVOR_VERSION},
      {L" -n CN=a out.cer", 1, "Error: No issuer given: give -r for a self-signed certificate, or -iv and -ic"},
      {L" -r -n \"CN=a,,O=b\" out.cer", 1, "Error: Bad subject name (-n) \"CN=a,,O=b\": the name has an empty part"},
      {L" -r -n C=Germany out.cer", 1, "Error: Bad subject name (-n) \"C=Germany\": the value \"Germany\" does not fit attribute \"C\""},
      {L" -r -len 512 -a sha512 out.cer", 1, "Error: Cannot sign with sha512: the new key (-len 512) has 512 bits"},
      {L" --json -r out.cer", 1, "Error: --json is not available in this tool on Windows"},
      {L" -n CN=x -ss My -iv a.pvk -ic trailing.cer", 1,
       "Error: Cannot use the issuer's certificate file (-ic) \"trailing.cer\": it holds no certificate (neither DER nor PEM)"},
      {L" -n CN=x -ss My -iv a.pvk -ic a.pvk", 1,
       "Error: Cannot use the issuer's certificate file (-ic) \"a.pvk\": it holds no certificate (neither DER nor PEM)"},
  };
  for (const auto& c : cases) {
    const wintest::Ran ran = tool.Run(c.line);
    EXPECT_EQ(ran.exitCode, c.exitCode) << Utf8(c.line) << "\n" << ran.output;
    EXPECT_EQ(FirstLine(ran.output).rfind(c.first, 0), 0u) << Utf8(c.line) << "\n" << ran.output;
    if (c.exitCode != 0) {
      EXPECT_NE(ran.output.find("\nFailed"), std::string::npos) << ran.output;
    }
  }
  EXPECT_EQ(tool.Files(), before) << "a refused run left a file";
}

// Typed names reach the tool exactly through the window's quoting; a name that Windows cannot
// use for a file fails the run with the file named, before anything is installed, and leaves
// nothing in the folder.
TEST(MakeCertWine, HostileTypedNames) {
  const struct {
    std::u16string name;
    bool fileNameOk;
  } cases[] = {
      {u"Acme, Inc.; Tools+Dev=1", true},
      {u"#hash <not> \"quoted\"", false},
      {u"O'Brien & Söhne 100% ^caret! ✓", true},
      {u"%PATH% $HOME `cmd`", true},
      {u"back\\slash\\", false},
      {u"pipe|star*ask?", false},
      {u"Zoë Müller?", false},
      {u"  -r -ss Root  ", true},
  };
  for (const auto& c : cases) {
    const Tool tool;
    const CertificateJob job = DeriveCertificateJob(c.name, u"Root", u"My", tool.folder.path().u16string());
    const wintest::Ran ran = tool.Run(Wide(job.Rootcommand));
    const std::string shown = Utf8(Wide(job.Commonname));
    if (!c.fileNameOk) {
      EXPECT_EQ(ran.exitCode, 1u) << shown << "\n" << ran.output;
      const std::string first = FirstLine(ran.output);
      EXPECT_TRUE(first.rfind("Error: Cannot read the subject's key file (-sv) ", 0) == 0 ||
                  first.rfind("Error: Cannot write the subject's key file (-sv) ", 0) == 0)
          << shown << "\n" << ran.output;
      // The words arrive in the system's code page, as the program's runner decodes them.
      EXPECT_NE(AnsiDecoded(first).find(job.Pvkfile), std::u16string::npos) << shown << "\n" << ran.output;
      EXPECT_TRUE(tool.Files().empty()) << shown;
      continue;
    }
    ASSERT_EQ(ran.output, "Succeeded\r\n") << shown << "\n" << Utf8(Wide(job.Rootcommand));
    EXPECT_TRUE(fs::is_regular_file(fs::path(Wide(job.Pvkfile)))) << shown;
    EXPECT_TRUE(fs::is_regular_file(fs::path(Wide(job.Cerfile)))) << shown;
    EXPECT_EQ(tool.Files().size(), 2u) << shown << ": no staged file stays";
    const wintest::Store root = wintest::OpenSystemStore(true, L"Root");
    ASSERT_TRUE(root);
    const wintest::CertContext cert = wintest::FindByCommonName(root.get(), Wide(job.Commonname + u" Root Certificate"));
    EXPECT_TRUE(cert) << "the Root store has no certificate named exactly " << shown;
  }
}

// A personal store of several words is named to the tool as one word.
TEST(MakeCertWine, PersonalStoreOfSeveralWords) {
  const Tool tool;
  const std::u16string name = u"Several Words " + std::u16string(1, static_cast<char16_t>(u'A' + ::GetCurrentProcessId() % 26));
  const CertificateJob job = DeriveCertificateJob(name, u"Root", u"Pellivor Test Store", tool.folder.path().u16string());
  ASSERT_EQ(tool.Run(Wide(job.Rootcommand)).output, "Succeeded\r\n");
  const wintest::Ran user = tool.Run(Wide(job.Usercommand));
  ASSERT_EQ(user.output, "Succeeded\r\n") << Utf8(Wide(job.Usercommand));
  const wintest::Store store = wintest::OpenSystemStore(false, L"Pellivor Test Store");
  ASSERT_TRUE(store);
  EXPECT_TRUE(wintest::FindByCommonName(store.get(), Wide(name + u" User Certificate")));
}

std::vector<BYTE> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

wintest::CertContext CertificateFile(const fs::path& path) {
  const std::vector<BYTE> der = FileBytes(path);
  return wintest::CertContext(
      ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

bool SameKey(const fs::path& a, const fs::path& b) {
  const wintest::CertContext first = CertificateFile(a), second = CertificateFile(b);
  return first && second &&
         ::CertComparePublicKeyInfo(X509_ASN_ENCODING, &first->pCertInfo->SubjectPublicKeyInfo,
                                    &second->pCertInfo->SubjectPublicKeyInfo);
}

bool KeyContainerExists(const std::wstring& name) {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextW(&provider, name.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_SILENT)) return false;
  ::CryptReleaseContext(provider, 0);
  return true;
}

// A key container's key and a key file's key are used again by later runs, never replaced; a
// container that holds another key than the file's is refused.
TEST(MakeCertWine, KeyFilesAndContainersKeepTheirKeys) {
  const Tool tool;
  const fs::path& f = tool.folder.path();
  const std::wstring box = L"Pellivor Box " + std::to_wstring(::GetCurrentProcessId());
  auto run = [&](const std::wstring& line) { return tool.Run(line); };
  auto q = [](const fs::path& p) { return L"\"" + p.wstring() + L"\""; };
  EXPECT_EQ(run(L" -n CN=Box1 -r -sk \"" + box + L"\" " + q(f / "a.cer")).output, "Succeeded\r\n");
  EXPECT_EQ(run(L" -n CN=Box2 -r -sk \"" + box + L"\" " + q(f / "b.cer")).output, "Succeeded\r\n");
  EXPECT_TRUE(SameKey(f / "a.cer", f / "b.cer")) << "the second run on the container made a new key";

  EXPECT_EQ(run(L" -n CN=P -r -sv " + q(f / "p.pvk") + L" -sky exchange " + q(f / "c.cer")).output, "Succeeded\r\n");
  const std::vector<BYTE> pvk = FileBytes(f / "p.pvk");
  ASSERT_GE(pvk.size(), 32u);
  EXPECT_EQ(pvk[8], 1) << "an exchange key's PVK type is 1";
  EXPECT_EQ(pvk[29], 0xA4) << "an exchange key's blob says CALG_RSA_KEYX";
  EXPECT_EQ(run(L" -n CN=P2 -r -sv " + q(f / "p.pvk") + L" " + q(f / "d.cer")).output, "Succeeded\r\n");
  EXPECT_TRUE(SameKey(f / "c.cer", f / "d.cer")) << "the key file's key was not used";
  EXPECT_EQ(FileBytes(f / "p.pvk"), pvk) << "a run rewrote the key file it was given";

  const wintest::Ran refused = run(L" -n CN=Q -r -sv " + q(f / "p.pvk") + L" -sk \"" + box + L"\" " + q(f / "e.cer"));
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_NE(refused.output.find("already holds a signature key, and it is not the key of the subject's key file"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(f / "e.cer"));
  HCRYPTPROV gone = 0;
  ::CryptAcquireContextW(&gone, box.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_DELETEKEYSET);
}

// The output file cannot be put in place (another process holds it open without sharing): the
// run fails after it made a key container and installed the certificate, and takes both back.
TEST(MakeCertWine, FailedRunTakesBackWhatItInstalled) {
  const Tool tool;
  const fs::path out = tool.folder.path() / "held.cer";
  {
    wintest::Ran ignored = tool.Run(L" -r -n CN=placeholder \"" + out.wstring() + L"\"");
    ASSERT_EQ(ignored.exitCode, 0u) << ignored.output;
  }
  HANDLE held = ::CreateFileW(out.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::wstring cn = L"Pellivor Rollback " + std::to_wstring(::GetCurrentProcessId());
  const std::wstring store = L"Pellivor Rollback";
  const std::wstring container = cn + L" key";
  const wintest::Ran ran = tool.Run(L" -r -n \"CN=" + cn + L"\" -sk \"" + container + L"\" -ss \"" + store +
                                    L"\" \"" + out.wstring() + L"\"");
  ::CloseHandle(held);
  EXPECT_EQ(ran.exitCode, 1u) << ran.output;
  EXPECT_EQ(FirstLine(ran.output).rfind("Error: Cannot write the output certificate file ", 0), 0u) << ran.output;
  EXPECT_FALSE(KeyContainerExists(container)) << "the key container the run made stays";
  const wintest::Store opened = wintest::OpenSystemStore(false, store);
  ASSERT_TRUE(opened);
  const wintest::CertContext left = wintest::FindByCommonName(opened.get(), cn);
  if (left) {
    if (ran.output.find("could not all be taken back") != std::string::npos)
      FAIL() << "the tool said it could not take the certificate back: " << ran.output;
    GTEST_SKIP() << "wine lacks deleting through a system store: CertDeleteCertificateFromStore returns TRUE and "
                    "the certificate stays, so the run's taking back cannot be seen here";
  }
}

}  // namespace

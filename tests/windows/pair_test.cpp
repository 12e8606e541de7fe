// The window's pair of tool runs, as the window makes them (DeriveCertificateJob) and starts them
// (the tool in the target folder, a command line that begins with a blank), then read back in a
// process of its own (storeread.exe). tests/windows/pair_check.sh runs this and checks the files
// with OpenSSL; PELLIVOR_WINE_OUT names the folder to leave them in, PELLIVOR_PAIR_CN the name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "certjob/CertificateJob.h"
#include "wintest.h"

namespace {

namespace fs = std::filesystem;

std::wstring EnvOr(const wchar_t* name, const std::wstring& otherwise) {
  const wchar_t* value = _wgetenv(name);
  return value && *value ? std::wstring(value) : otherwise;
}

TEST(WindowPair, RootInMachineRootUserWithItsKeyInUserMy) {
  std::optional<wintest::TempFolder> temp;
  fs::path folder;
  if (const wchar_t* out = _wgetenv(L"PELLIVOR_WINE_OUT"); out && *out) {
    folder = out;
  } else {
    temp.emplace();
    folder = temp->path();
  }
  const std::wstring cn = EnvOr(L"PELLIVOR_PAIR_CN", L"Pellivor Pair " + std::to_wstring(::GetCurrentProcessId()));
  const CertificateJob job = DeriveCertificateJob(wintest::U16(cn), u"Root", u"My", folder.u16string());
  // The window writes the tool into the target folder and starts it from there.
  fs::copy_file(MAKECERT_PATH, fs::path(wintest::Wide(job.Toolfile)), fs::copy_options::overwrite_existing);

  const wintest::Ran root = wintest::RunProgram(wintest::Wide(job.Toolfile), wintest::Wide(job.Rootcommand));
  EXPECT_EQ(root.output, "Succeeded\r\n") << wintest::Utf8(wintest::Wide(job.Rootcommand));
  EXPECT_EQ(root.exitCode, 0u);
  const wintest::Ran user = wintest::RunProgram(wintest::Wide(job.Toolfile), wintest::Wide(job.Usercommand));
  EXPECT_EQ(user.output, "Succeeded\r\n") << wintest::Utf8(wintest::Wide(job.Usercommand));
  EXPECT_EQ(user.exitCode, 0u);
  EXPECT_TRUE(fs::is_regular_file(fs::path(wintest::Wide(job.Pvkfile))));
  EXPECT_TRUE(fs::is_regular_file(fs::path(wintest::Wide(job.Cerfile))));

  // Read back by a process that has never seen the stores before.
  const fs::path storeread = fs::path(MAKECERT_TEST_FOLDER) / "storeread.exe";
  const std::wstring line = L"storeread \"" + cn + L" Root Certificate\" \"" + cn + L" User Certificate\" My \"" +
                            folder.wstring() + L"\"";
  const wintest::Ran read = wintest::RunProgram(storeread.wstring(), line);
  EXPECT_EQ(read.exitCode, 0u) << read.output;
  std::printf("%s", read.output.c_str());
}

}  // namespace

// The machine's own trust, for real: the tests run in a private mount namespace where a tmpfs
// lies over /usr/local/share/ca-certificates and a copy of /etc/ssl/certs over /etc/ssl/certs,
// so the real update-ca-certificates changes what OpenSSL and osslsigncode trust by default
// here, and nothing outside. The window makes the pair; the clients read it without -CAfile.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/crypto/Crypto.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Application.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/support/widgetenv.h"
#include "tests/support/window.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramRun;
using testsupport::PaneLines;
using testsupport::RunProgram;
using crypto::Location;

bool gPrivateNamespace = false;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MachineTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gPrivateNamespace) GTEST_SKIP() << "needs root and a private mount namespace";
    // The machine's trust folders, fresh for each test and private to this namespace.
    // Nothing below runs unless each mount is in place: the real folders are never written.
    ASSERT_TRUE(Mount("tmpfs", "/usr/local/share/ca-certificates", "tmpfs", 0, "mode=0755"));
    const fs::path copy = scratch_ / "certs";
    fs::copy("/etc/ssl/certs", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(Mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, "mode=0755"));
    fs::copy(copy, "/etc/ssl/certs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // PELLIVOR_STORE_ROOT moves the trust folders; here the moved folders are the machine's own.
    const fs::path prefix = stores_.path() / "system-trust";
    for (const char* folder : {"/usr/local/share/ca-certificates", "/etc/ssl/certs", "/usr/share/ca-certificates"}) {
      fs::create_directories(prefix / fs::path(folder).relative_path());
      ASSERT_TRUE(Bind(folder, prefix / fs::path(folder).relative_path(),
                       std::strcmp(folder, "/usr/share/ca-certificates") == 0));
    }
    testsupport::WriteFile(prefix / "etc/ca-certificates.conf", "");
    ASSERT_TRUE(Bind("/etc/ca-certificates.conf", prefix / "etc/ca-certificates.conf", true));

    window_.emplace(testsupport::ReadFileBytes(MAKECERT));
    Form1->Folder->SetText(kernel::FromUtf8(folder_.path().string()));
  }

  void TearDown() override {
    window_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  bool Mount(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* data) {
    if (::mount(source, target.c_str(), type, flags, data) != 0) {
      ADD_FAILURE() << "cannot mount on " << target << ": " << std::strerror(errno);
      return false;
    }
    mounts_.push_back(target);
    return true;
  }
  bool Bind(const fs::path& source, const fs::path& target, bool readOnly) {
    if (!Mount(source.c_str(), target, nullptr, MS_BIND, nullptr)) return false;
    if (readOnly && ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ADD_FAILURE() << "cannot make " << target << " read-only: " << std::strerror(errno);
      return false;
    }
    return true;
  }

  std::string Folder() const { return folder_.path().string() + "/"; }

  crypto::Certificate Only(Location location, std::u16string_view store) const {
    auto all = crypto::CertStore::OpenSystem(location, store)->Certificates();
    EXPECT_EQ(all.size(), 1u);
    return all.at(0);
  }

  // The script, signed by osslsigncode with the user certificate's PKCS#12 file.
  std::string SignScript(const crypto::Certificate& user) const {
    const std::string pfx = Folder() + "user.pfx", password = Folder() + "password";
    testsupport::WriteFile(password, "pass word\n");
    const ProgramRun exported = RunProgram({PELLIVOR_STORE_TOOL, "export", "My", user.Sha1Thumbprint(), pfx,
                                      "--password-file", password});
    EXPECT_EQ(exported.exitCode, 0) << exported.output;
    testsupport::WriteFile(Folder() + "hello.ps1", "Write-Host \"signed by ROVava\"\r\n");
    const ProgramRun signing = RunProgram({"osslsigncode", "sign", "-pkcs12", pfx, "-pass", "pass word", "-h", "sha256",
                                     "-in", Folder() + "hello.ps1", "-out", Folder() + "signed.ps1"});
    EXPECT_EQ(signing.exitCode, 0) << signing.output;
    return Folder() + "signed.ps1";
  }

  testsupport::ScopedStoreRoot stores_;
  testsupport::TempDir folder_;
  testsupport::TempDir scratch_;
  std::optional<testsupport::ShownWindow> window_;
  std::vector<fs::path> mounts_;
};

TEST_F(MachineTrust, AfterTheWindowsRunTheDefaultTrustAcceptsThePairAndNotOnceItIsDeleted) {
  testsupport::ModalAnswerer person;
  Form1->Button1->click();
  ASSERT_EQ(PaneLines().size(), 4u) << testing::PrintToString(PaneLines());
  const auto root = Only(Location::LocalMachine, u"Root");
  const auto user = Only(Location::CurrentUser, u"My");
  EXPECT_TRUE(fs::exists("/usr/local/share/ca-certificates/pellivor/pellivor-" + root.Sha1Thumbprint() + ".crt"));
  const std::string userPem = Folder() + "user.pem";
  testsupport::WriteFile(userPem, user.Pem());
  const std::string script = SignScript(user);

  const ProgramRun verify = RunProgram({"openssl", "verify", userPem});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  const ProgramRun signature = RunProgram({"osslsigncode", "verify", "-in", script});
  EXPECT_EQ(signature.exitCode, 0) << signature.output;
  // The distribution's own certificates are still all there.
  EXPECT_EQ(RunProgram({"openssl", "verify", "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt"}).exitCode, 0);

  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "delete", "My", user.Sha1Thumbprint()}).exitCode, 0);
  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "--machine", "delete", "Root", root.Sha1Thumbprint()}).exitCode, 0);
  EXPECT_NE(RunProgram({"openssl", "verify", userPem}).exitCode, 0);
  EXPECT_NE(RunProgram({"osslsigncode", "verify", "-in", script}).exitCode, 0);
  EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/pellivor/pellivor-" + root.Sha1Thumbprint() + ".crt"));
  EXPECT_EQ(RunProgram({"openssl", "verify", "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt"}).exitCode, 0);
}

TEST_F(MachineTrust, AFailingMechanismFailsTheRunAndTakesTheInstallBack) {
  // A real fault: the trust folder is on a read-only file system.
  ASSERT_EQ(::mount(nullptr, "/etc/ssl/certs", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  testsupport::ModalAnswerer person;
  Form1->Button1->click();
  const auto lines = PaneLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Installation failed");
  EXPECT_TRUE(Contains(lines.front(), "Error: ")) << lines.front();
  EXPECT_TRUE(Contains(lines.front(), "update-ca-certificates")) << lines.front();
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates().empty());
  std::vector<std::string> anchors;
  for (const auto& entry : fs::directory_iterator("/usr/local/share/ca-certificates/pellivor"))
    if (entry.path().filename().string()[0] != '.') anchors.push_back(entry.path().filename().string());
  EXPECT_TRUE(anchors.empty()) << testing::PrintToString(anchors);
}

TEST_F(MachineTrust, WithoutAMechanismTheInstallSucceedsAndTheStoreSaysSo) {
  // A machine without update-ca-certificates (nor update-ca-trust or trust, not installed here).
  ASSERT_TRUE(Bind("/dev/null", "/usr/sbin/update-ca-certificates", true));
  testsupport::ModalAnswerer person;
  Form1->Button1->click();
  ASSERT_EQ(PaneLines().size(), 4u) << testing::PrintToString(PaneLines());
  const ProgramRun list = RunProgram({PELLIVOR_STORE_TOOL, "--machine", "list", "Root"});
  EXPECT_TRUE(Contains(list.output, "not trusted by the system")) << list.output;
  const auto user = Only(Location::CurrentUser, u"My");
  testsupport::WriteFile(Folder() + "user.pem", user.Pem());
  EXPECT_NE(RunProgram({"openssl", "verify", Folder() + "user.pem"}).exitCode, 0);
  EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/pellivor"));
}

}  // namespace

// Outside discovery, the tests run in a forked child that has a mount namespace of its own,
// whose mounts are private: nothing mounted there is seen by the machine.
int main(int argc, char** argv) {
  testsupport::SetUpWidgetTestProcess();
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests) || geteuid() != 0) {
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    gPrivateNamespace = ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    int result = 1;
    {
      TApplication application(argc, argv);
      result = RUN_ALL_TESTS();
    }  // the application object goes before the child ends, as it would at the end of main
    std::exit(result);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

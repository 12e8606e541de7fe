// The machine's own trust, for real: the tests run in a private mount namespace where a tmpfs
// lies over /usr/local/share/ca-certificates and a copy of /etc/ssl/certs over /etc/ssl/certs,
// so the real update-ca-certificates changes what OpenSSL and osslsigncode trust by default
// here, and nothing outside. The window makes the pair; the clients read it without -CAfile.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/openssl/Crypto.h"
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

// Set by main in the forked child once its mounts are private; while it is false, the fixture
// below skips its tests.
bool gPrivateNamespace = false;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lays fresh file systems over the machine's trust folders, binds them to the places below
// PELLIVOR_STORE_ROOT where the program looks, and then opens the window. The program and the
// system's own clients thus work on the same files. Each new mount goes through Mount, which
// records it for TearDown.
class MachineTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gPrivateNamespace) GTEST_SKIP() << "needs root and a private mount namespace";
    // The machine's trust folders, fresh for each test and private to this namespace.
    // Nothing below runs unless each mount is in place: the real folders are never written.
    ASSERT_TRUE(Mount("tmpfs", "/usr/local/share/ca-certificates", "tmpfs", 0, "mode=0755"));
    // The copy has to be made before the tmpfs hides the folder. Links stay links, because the
    // hash names by which OpenSSL finds a certificate are links.
    const fs::path copy = scratch_ / "certs";
    fs::copy("/etc/ssl/certs", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_TRUE(Mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, "mode=0755"));
    fs::copy(copy, "/etc/ssl/certs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // PELLIVOR_STORE_ROOT moves the trust folders; here the moved folders are the machine's own.
    const fs::path prefix = stores_.path() / "system-trust";
    // relative_path drops the leading slash, as joining an absolute path would throw the prefix
    // away: /etc/ssl/certs is bound at system-trust/etc/ssl/certs. The first two folders are the
    // new tmpfs mounts and may be written; the third is the machine's real one, so its bind is
    // read-only.
    for (const char* folder : {"/usr/local/share/ca-certificates", "/etc/ssl/certs", "/usr/share/ca-certificates"}) {
      fs::create_directories(prefix / fs::path(folder).relative_path());
      ASSERT_TRUE(Bind(folder, prefix / fs::path(folder).relative_path(),
                       std::strcmp(folder, "/usr/share/ca-certificates") == 0));
    }
    // A file can only be bound over an existing file. The source is the machine's real list, hence
    // read-only.
    testsupport::WriteFile(prefix / "etc/ca-certificates.conf", "");
    ASSERT_TRUE(Bind("/etc/ca-certificates.conf", prefix / "etc/ca-certificates.conf", true));

    // Comes last, so the window never opens on incomplete mounts: a failed ASSERT above has
    // already left SetUp.
    window_.emplace(testsupport::ReadFileBytes(MAKECERT));
    Form1->Folder->SetText(kernel::FromUtf8(folder_.path().string()));
  }

  void TearDown() override {
    // The members go after TearDown, and TempDir removes its folder with everything in it; a bind
    // still in place would lead that removal into the folder bound there. Reverse order takes the
    // top mounts off first, and MNT_DETACH works even while one is in use.
    window_.reset();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // ADD_FAILURE does not leave the function, so the false result is what makes the caller's
  // ASSERT_TRUE stop.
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
    // The kernel ignores MS_RDONLY while it makes a bind, so a second call sets it on the finished
    // mount. Should that fail, the mount is already recorded and still goes in TearDown.
    if (readOnly && ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ADD_FAILURE() << "cannot make " << target << " read-only: " << std::strerror(errno);
      return false;
    }
    return true;
  }

  std::string Folder() const { return folder_.path().string() + "/"; }

  crypto::Certificate Only(Location location, std::u16string_view store) const {
    auto all = crypto::CertStore::OpenSystem(location, store)->Certificates();
    // EXPECT_EQ does not stop the function, so at() matters: on an empty store it throws, which
    // GoogleTest reports as a failure.
    EXPECT_EQ(all.size(), 1u);
    return all.at(0);
  }

  // The script, signed by osslsigncode with the user certificate's PKCS#12 file.
  std::string SignScript(const crypto::Certificate& user) const {
    const std::string pfx = Folder() + "user.pfx", password = Folder() + "password";
    // The line end is no part of the password: osslsigncode gets it without one below, so signing
    // works only when the export drops it.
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

  // Made before SetUp runs, so PELLIVOR_STORE_ROOT already points at the fresh folder when the
  // window opens.
  testsupport::ScopedStoreRoot stores_;
  testsupport::TempDir folder_;
  testsupport::TempDir scratch_;
  std::optional<testsupport::ShownWindow> window_;
  std::vector<fs::path> mounts_;
};

TEST_F(MachineTrust, AfterTheWindowsRunTheDefaultTrustAcceptsThePairAndNotOnceItIsDeleted) {
  // Has to live across the click, as it answers the boxes that would otherwise hold up the test.
  testsupport::ModalAnswerer person;
  Form1->Button1->Click();
  ASSERT_EQ(PaneLines().size(), 4u) << testing::PrintToString(PaneLines());
  const auto root = Only(Location::LocalMachine, u"Root");
  const auto user = Only(Location::CurrentUser, u"My");
  EXPECT_TRUE(fs::exists("/usr/local/share/ca-certificates/pellivor/pellivor-" + root.Sha1Thumbprint() + ".crt"));
  const std::string userPem = Folder() + "user.pem";
  testsupport::WriteFile(userPem, user.Pem());
  // Signed once, before the deletion, so that the same file is checked under both states of the
  // trust.
  const std::string script = SignScript(user);

  const ProgramRun verify = RunProgram({"openssl", "verify", userPem});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  const ProgramRun signature = RunProgram({"osslsigncode", "verify", "-in", script});
  EXPECT_EQ(signature.exitCode, 0) << signature.output;
  // The distribution's own certificates are still all there.
  EXPECT_EQ(RunProgram({"openssl", "verify", "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt"}).exitCode, 0);

  // These are ASSERTs because the refusals checked next mean something only when both deletions
  // worked.
  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "delete", "My", user.Sha1Thumbprint()}).exitCode, 0);
  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "--machine", "delete", "Root", root.Sha1Thumbprint()}).exitCode, 0);
  EXPECT_NE(RunProgram({"openssl", "verify", userPem}).exitCode, 0);
  EXPECT_NE(RunProgram({"osslsigncode", "verify", "-in", script}).exitCode, 0);
  EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/pellivor/pellivor-" + root.Sha1Thumbprint() + ".crt"));
  // Shows that the refusals above come from the missing root and not from a damaged bundle.
  EXPECT_EQ(RunProgram({"openssl", "verify", "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt"}).exitCode, 0);
}

// Ways to make update-ca-certificates fail: it cannot write at all, it finds a folder where its
// file belongs, it runs out of space, or it never ends.
enum class TrustFault { ReadOnlyFolder, FolderInTheWay, FullFileSystem, HangingTool };

class MachineTrustFault : public MachineTrust, public ::testing::WithParamInterface<TrustFault> {
 protected:
  void MakeFault() {
    switch (GetParam()) {
      case TrustFault::ReadOnlyFolder:
        // Without MS_BIND the remount changes the tmpfs itself, so its bind below the store root
        // turns read-only as well.
        ASSERT_EQ(::mount(nullptr, "/etc/ssl/certs", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
        break;
      case TrustFault::FolderInTheWay:
        // Where update-ca-certificates makes its new bundle.
        fs::create_directory("/etc/ssl/certs/ca-certificates.crt.new");
        break;
      // The limit is set just above what the copied certificates use. With 100 blocks of 4096
      // bytes in use, usedKiB is 400 and the size becomes 408k, so a new bundle larger than the
      // remaining 8 KiB cannot be written.
      case TrustFault::FullFileSystem: {
        struct statvfs fsInfo {};
        ASSERT_EQ(::statvfs("/etc/ssl/certs", &fsInfo), 0);
        const unsigned long usedKiB = (fsInfo.f_blocks - fsInfo.f_bfree) * fsInfo.f_frsize / 1024;
        const std::string size = "size=" + std::to_string(usedKiB + 8) + "k";
        ASSERT_EQ(::mount(nullptr, "/etc/ssl/certs", nullptr, MS_REMOUNT, size.c_str()), 0) << std::strerror(errno);
        break;
      }
      case TrustFault::HangingTool: {
        // It takes the hash links away first, then never ends.
        const fs::path bin = scratch_.path() / "bin";
        fs::create_directories(bin);
        fs::permissions(scratch_.path(), fs::perms(0755));
        const fs::path hang = bin / "update-ca-certificates";
        // With the links gone, stopping the tool is not enough: they have to be brought back for
        // the test's comparison to hold. exec puts sleep in the shell's place, so the process that
        // was started is the one that hangs.
        testsupport::WriteFile(hang, "#!/bin/sh\nrm -f /etc/ssl/certs/*.0\nexec sleep 600\n");
        fs::permissions(hang, fs::perms(0755));
        ASSERT_TRUE(Bind(hang, "/usr/sbin/update-ca-certificates", true));
        ::setenv("PELLIVOR_TRUST_TOOL_TIMEOUT", "1", 1);
        break;
      }
    }
  }
  // The variable belongs to the whole process, so it is cleared even when an ASSERT ended the test
  // early; otherwise the next test would run under the one-second limit.
  void TearDown() override {
    ::unsetenv("PELLIVOR_TRUST_TOOL_TIMEOUT");
    MachineTrust::TearDown();
  }
};

TEST_P(MachineTrustFault, FailsTheRunAndLeavesTheSystemsTrustExactlyAsItWas) {
  MakeFault();
  // Taken after MakeFault, so the fault's own traces, such as the folder in the way, count as part
  // of the state to be kept.
  const auto before = testsupport::TreeOf("/etc/ssl/certs");
  const auto start = std::chrono::steady_clock::now();
  testsupport::ModalAnswerer person;
  Form1->Button1->Click();
  // Far below the 600 seconds the hanging script sleeps, so waiting for it to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const auto lines = PaneLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Installation failed");
  EXPECT_TRUE(Contains(lines.front(), "Error: ")) << lines.front();
  // A hang is reported by its time limit, the other three faults by the name of the tool.
  EXPECT_TRUE(Contains(lines.front(), GetParam() == TrustFault::HangingTool ? "did not finish within 1 seconds"
                                                                            : "update-ca-certificates"))
      << lines.front();
  EXPECT_FALSE(Contains(lines.front(), "could not be put back")) << lines.front();
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates().empty());
  EXPECT_FALSE(fs::exists("/usr/local/share/ca-certificates/pellivor"));
  const auto after = testsupport::TreeOf("/etc/ssl/certs");
  EXPECT_EQ(testsupport::TreeDifferences(before, after), "");
  EXPECT_EQ(RunProgram({"openssl", "verify", "/usr/share/ca-certificates/mozilla/ISRG_Root_X1.crt"}).exitCode, 0);
}

// The lambda ends each test's name in its fault, for example /HangingTool. A new fault needs a
// value in this list, a name here and a case in MakeFault.
INSTANTIATE_TEST_SUITE_P(Faults, MachineTrustFault,
                         ::testing::Values(TrustFault::ReadOnlyFolder, TrustFault::FolderInTheWay,
                                           TrustFault::FullFileSystem, TrustFault::HangingTool),
                         [](const auto& info) {
                           switch (info.param) {
                             case TrustFault::ReadOnlyFolder: return std::string("ReadOnlyFolder");
                             case TrustFault::FolderInTheWay: return std::string("FolderInTheWay");
                             case TrustFault::FullFileSystem: return std::string("FullFileSystem");
                             case TrustFault::HangingTool: return std::string("HangingTool");
                           }
                           return std::string();
                         });

TEST_F(MachineTrust, WhenTheUserRunFailsTheNewRootLeavesBeforeTheEarlierFilesComeBack) {
  {
    // Ends with the block, so that it is gone before the second answerer starts.
    testsupport::ModalAnswerer person;
    Form1->Button1->Click();
    ASSERT_EQ(PaneLines().size(), 4u) << testing::PrintToString(PaneLines());
  }
  const auto root = Only(Location::LocalMachine, u"Root");
  const std::string pvk = testsupport::ReadFile(Folder() + "ROVava.pvk"), cer = testsupport::ReadFile(Folder() + "ROVava.cer");
  const auto trust = testsupport::TreeOf("/etc/ssl/certs");
  // The user's store cannot take the new user certificate.
  ASSERT_TRUE(Bind(stores_.path() / "user" / "my", stores_.path() / "user" / "my", true));

  // The read-only bind holds even for root, so the second run cannot store its user certificate
  // and has to restore what the first one left.
  testsupport::ModalAnswerer person;
  Form1->Button1->Click();
  const auto lines = PaneLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Installation failed") << testing::PrintToString(lines);
  // Only also checks the count, so a new root left beside the old one fails here.
  EXPECT_EQ(Only(Location::LocalMachine, u"Root").Sha1Thumbprint(), root.Sha1Thumbprint());
  EXPECT_EQ(testsupport::ReadFile(Folder() + "ROVava.pvk"), pvk);
  EXPECT_EQ(testsupport::ReadFile(Folder() + "ROVava.cer"), cer);
  EXPECT_EQ(testsupport::TreeDifferences(trust, testsupport::TreeOf("/etc/ssl/certs")), "");
  std::vector<std::string> anchors;
  // Names with a leading dot are passed over; among the rest only the first root's anchor may
  // remain.
  for (const auto& entry : fs::directory_iterator("/usr/local/share/ca-certificates/pellivor"))
    if (entry.path().filename().string()[0] != '.') anchors.push_back(entry.path().filename().string());
  EXPECT_EQ(anchors, std::vector<std::string>{"pellivor-" + root.Sha1Thumbprint() + ".crt"});
}

// With /dev/null bound over it, a tool still exists as a path but cannot be executed. The run is
// still expected to show its usual four lines, while the store tool's listing and openssl's
// refusal show the gap.
TEST_F(MachineTrust, WithoutAMechanismTheInstallSucceedsAndTheStoreSaysSo) {
  // A machine without any of the mechanisms: each one that is installed here is hidden.
  for (const char* tool : {"/usr/sbin/update-ca-certificates", "/usr/bin/update-ca-trust", "/usr/bin/trust"})
    if (fs::exists(tool)) ASSERT_TRUE(Bind("/dev/null", tool, true));
  testsupport::ModalAnswerer person;
  Form1->Button1->Click();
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
  // Listing needs no mounts, and this program makes none without root; gPrivateNamespace stays
  // false here, so the trust tests skip.
  if (GTEST_FLAG_GET(list_tests) || geteuid() != 0) {
    TApplication application(argc, argv);
    return RUN_ALL_TESTS();
  }
  // std::exit in the child flushes its streams, so text still buffered at the fork would be
  // printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // A new namespace starts with copies of the old mounts and their sharing, so they are made
    // private before a test mounts anything. If either call fails, the flag stays false and the
    // tests skip.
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
  // A failed fork or wait counts as a failed run. A child killed by signal 11 gives 139.
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

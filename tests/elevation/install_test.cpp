// cmake --install puts the helper where the tools start it from, the policy where polkit reads
// it, naming that same path, a desktop entry that starts the window as the user with its icons,
// and the certificate tool as a command of its own.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/elevation/polkit/Elevation.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, PutsEveryFileWhereItIsLookedFor) {
  testsupport::TempDir destination;
  ::setenv("DESTDIR", destination.path().c_str(), 1);
  const auto install = testsupport::RunProgram({CMAKE_COMMAND, "--install", BUILD_DIR});
  ::unsetenv("DESTDIR");
  ASSERT_EQ(install.exitCode, 0) << install.output;

  const fs::path helper = destination / fs::path(crypto::MachineStoreHelperPath()).relative_path();
  struct stat st {};
  ASSERT_EQ(::stat(helper.c_str(), &st), 0) << helper;
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH)) << "the helper is a program";
  EXPECT_FALSE(st.st_mode & (S_ISUID | S_ISGID)) << "the helper gets root from pkexec alone";

  const fs::path policy =
      destination / fs::path(POLKIT_ACTIONS_DIR).relative_path() / "org.pellivor.machine-store.policy";
  const std::string text = testsupport::ReadFile(policy);
  const std::string exec = std::string("<annotate key=\"org.freedesktop.policykit.exec.path\">") +
                           crypto::MachineStoreHelperPath() + "</annotate>";
  std::size_t actions = 0;
  for (std::size_t at = text.find(exec); at != std::string::npos; at = text.find(exec, at + 1)) ++actions;
  EXPECT_EQ(actions, 3u) << "every action (add, delete, replace) names the helper the tools start:\n" << text;
  EXPECT_NE(text.find("<allow_active>auth_admin_keep</allow_active>"), std::string::npos);

  // The menu starts the window as the user: the one step that needs root asks for itself.
  const std::string entry =
      testsupport::ReadFile(destination / fs::path(DATA_DIR).relative_path() / "applications/pellivor.desktop");
  std::string exec_line;
  for (std::size_t at = 0; at < entry.size();) {
    const std::size_t end = std::min(entry.find('\n', at), entry.size());
    if (entry.compare(at, 5, "Exec=") == 0) exec_line = entry.substr(at, end - at);
    at = end + 1;
  }
  ASSERT_FALSE(exec_line.empty()) << entry;
  for (const char* elevator : {"pkexec", "sudo", "su ", "gksu", "kdesu"})
    EXPECT_EQ(exec_line.find(elevator), std::string::npos) << exec_line;

  // The entry's icon in every size a desktop asks for, and one that scales.
  EXPECT_NE(entry.find("\nIcon=pellivor\n"), std::string::npos) << entry;
  const fs::path icons = destination / fs::path(DATA_DIR).relative_path() / "icons/hicolor";
  for (const char* size : {"16x16", "32x32", "48x48", "128x128"})
    EXPECT_TRUE(fs::is_regular_file(icons / size / "apps/pellivor.png")) << size;
  EXPECT_NE(testsupport::ReadFile(icons / "scalable/apps/pellivor.svg").find("<svg"), std::string::npos);

  // The certificate tool is a command of its own, whose usage names every option and its default.
  const fs::path tool = destination / fs::path(BIN_DIR).relative_path() / "pellivor-makecert";
  const auto usage = testsupport::RunProgram({tool.string(), "--help"});
  EXPECT_EQ(usage.exitCode, 0) << usage.output;
  for (const char* option : {"-n <name>", "-a <algorithm>", "(default: sha256)", "-len <bits>",
                             "(default: 2048)", "-sr <location>", "-eku <oid[,oid]>"})
    EXPECT_NE(usage.output.find(option), std::string::npos) << option << " in\n" << usage.output;
}

TEST(Install, IntoAnotherPrefixKeepsThePolicyInsideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to cover polkit's folder in a private mount namespace";
  if (!fs::is_directory(POLKIT_ACTIONS_DIR)) GTEST_SKIP() << POLKIT_ACTIONS_DIR << " is missing (polkitd is not installed)";
  testsupport::TempDir prefix;
  // polkit's own folder is covered by an empty tmpfs, in this child only: whatever the install
  // would put there stays out of the machine, and is seen.
  const int status = testsupport::InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", POLKIT_ACTIONS_DIR, "tmpfs", 0, "mode=0755") != 0)
      return 10;
    const auto install = testsupport::RunProgram({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", prefix.path()});
    if (install.exitCode != 0) return 11;
    return fs::is_empty(POLKIT_ACTIONS_DIR) ? 0 : 12;
  });
  EXPECT_EQ(status, 0) << "10: no private namespace, 11: the install failed, 12: it wrote polkit's own folder";
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/polkit-1/actions/org.pellivor.machine-store.policy"));
}

}  // namespace

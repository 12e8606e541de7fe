/*
 * Checks CanWriteToFolder on real folders, both the verdict it gives and that it leaves the file
 * system as it was. The tests prepare a folder's state, call the function, then look for the
 * probe's file by name. Where a case needs another user or another root folder, a child process
 * takes that on and hands its verdict back as a number, so the test process keeps its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "certjob/CanWriteToFolder.h"
#include "platform/kernel/files.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The name the probe's file is expected to have. Tests put it in the way or look for leftovers
// under it, so a stale name here would let the leftover checks pass without testing anything.
const char* const kProbe = "tmp1234.tmp";

std::u16string U16(const fs::path& path) { return kernel::FromUtf8(path.string()); }

constexpr uid_t kNobody = 65534;

// The probe's verdict as the user "nobody" would get it: 1 true, 0 false, 2 setup failed.
int ProbeAsNobody(const std::u16string& folder) {
  return testsupport::InChild([&] {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
    return CanWriteToFolder(folder) ? 1 : 0;
  });
}

TEST(CanWriteToFolder, TellsWhetherANewFileCanBeCreated) {
  testsupport::TempDir dir;
  fs::create_directory(dir / "writable");
  fs::create_directories(dir / "withfile");
  std::ofstream(dir / "withfile" / kProbe) << "kept as it was";
  fs::create_directories(dir / "withfolder" / kProbe);
  std::ofstream(dir / "file") << "x";
  fs::create_directory(dir / "sub");

  struct ProbeCase {
    const char* what;
    std::u16string folder;
    bool expected;
  };
  const ProbeCase table[] = {
      {"writable", U16(dir / "writable"), true},
      {"writable, with its trailing /", U16(dir / "writable") + u"/", true},
      {"holds a file of the probe's name", U16(dir / "withfile"), false},
      {"the same with its trailing /", U16(dir / "withfile") + u"/", false},
      {"holds a folder of the probe's name", U16(dir / "withfolder"), false},
      {"missing", U16(dir / "missing"), false},
      {"a path through a regular file", U16(dir / "file"), false},
      // Only '/' is a delimiter: "sub\" is another, missing, folder.
      {"a backslash is part of the name", U16(dir / "sub") + u"\\", false},
  };
  // The first two rows probe the same folder, and a file of the probe's name makes the verdict
  // false, so the second can be true only if the first probe removed its file.
  for (const auto& [what, folder, expected] : table) {
    EXPECT_EQ(CanWriteToFolder(folder), expected) << what;
  }
  EXPECT_FALSE(fs::exists(dir / "writable" / kProbe));
  EXPECT_FALSE(fs::exists(dir / "sub" / kProbe));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(testsupport::ReadFile(dir / "withfile" / kProbe), "kept as it was");
  EXPECT_TRUE(fs::is_directory(dir / "withfolder" / kProbe));
  EXPECT_TRUE(fs::is_empty(dir / "withfolder" / kProbe));
}

TEST(CanWriteToFolder, FalseWhileAnotherProbeHoldsTheFile) {
  testsupport::TempDir dir;
  std::error_code error;
  {
    // The inner scope ends the hold: closing the file must free the name, or the last call would
    // still find it taken and return false.
    kernel::DeleteOnCloseFile held = kernel::CreateDeleteOnCloseFile(U16(dir / kProbe), error);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_FALSE(CanWriteToFolder(U16(dir.path())));
    EXPECT_TRUE(fs::exists(dir / kProbe));
  }
  EXPECT_TRUE(CanWriteToFolder(U16(dir.path())));
}

TEST(CanWriteToFolder, FalseWhereTheUserMayNotCreateFiles) {
  testsupport::TempDir dir;
  // Others need search permission on the parent too, or "nobody" could not reach "open" and would
  // be refused at "locked" for the wrong reason.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0755));
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0777));
  if (::geteuid() == 0) {
    // Root may create files anywhere; the user "nobody" may not create them in root's folder.
    EXPECT_EQ(ProbeAsNobody(U16(dir / "locked")), 0);
    EXPECT_EQ(ProbeAsNobody(U16(dir / "open")), 1);  // the same child can where it is allowed
  } else {
    fs::permissions(dir / "locked", fs::perms(0555));
    EXPECT_FALSE(CanWriteToFolder(U16(dir / "locked")));
    EXPECT_TRUE(CanWriteToFolder(U16(dir / "open")));
  }
  EXPECT_FALSE(fs::exists(dir / "locked" / kProbe));
  EXPECT_FALSE(fs::exists(dir / "open" / kProbe));
}

TEST(CanWriteToFolder, AnEmptyFolderTextProbesTheRootFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a child a root folder of its own";
  // A child whose root folder is a temporary one, so the real root is never written to.
  testsupport::TempDir dir;
  const std::string root = dir.path().string();
  int verdict = testsupport::InChild([&] {
    // chroot leaves the working directory where it was, so chdir moves it inside the new root.
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) return 2;
    bool empty = CanWriteToFolder(u"");
    bool left = kernel::FileExists(u"/tmp1234.tmp");
    if (::mkdir("/tmp1234.tmp", 0755) != 0) return 2;
    bool taken = CanWriteToFolder(u"");
    return (empty && !left && !taken) ? 1 : 0;
  });
  EXPECT_EQ(verdict, 1);
  // The child's /tmp1234.tmp seen from outside: it lies in the temporary folder, and the refused
  // probe did not remove it.
  EXPECT_TRUE(fs::is_directory(dir / kProbe));
}

}  // namespace

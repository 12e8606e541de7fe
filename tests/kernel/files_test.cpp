#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/kernel/files.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// On POSIX, path.string() gives the name's bytes unchanged, so they have to be UTF-8 for this
// conversion.
std::u16string U16(const fs::path& path) { return kernel::FromUtf8(path.string()); }

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line runs.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class KernelFiles : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so names left by one test do not reach
  // another.
  testsupport::TempDir dir;
};

TEST_F(KernelFiles, FileExistsOnlyForRegularFilesAndLinksToThem) {
  WriteText(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "folder", dir / "folderlink");
  // "file/x" goes through a regular file as if it were a folder; that has to count as absent like
  // "missing".
  const std::pair<const char*, bool> table[] = {
      {"file", true},      {"link", true},  {"folder", false}, {"dangling", false},
      {"folderlink", false}, {"missing", false}, {"file/x", false},
  };
  for (const auto& [name, exists] : table) EXPECT_EQ(kernel::FileExists(U16(dir / name)), exists) << name;
  EXPECT_FALSE(kernel::FileExists(u""));
  // A NUL would cut the path short at "file"; such a path names nothing.
  EXPECT_FALSE(kernel::FileExists(U16(dir / "file") + std::u16string(1, u'\0') + u"x"));
}

TEST_F(KernelFiles, DeleteFileRemovesFilesOnly) {
  WriteText(dir / "file", "x");
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(kernel::DeleteFile(U16(dir / "file")));
  EXPECT_FALSE(fs::exists(dir / "file"));
  EXPECT_FALSE(kernel::DeleteFile(U16(dir / "file")));
  EXPECT_FALSE(kernel::DeleteFile(U16(dir / "folder")));
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  WriteText(dir / "kept", "x");
  // Cut at the NUL, this path would be "kept" and the wrong file would be deleted.
  EXPECT_FALSE(kernel::DeleteFile(U16(dir / "kept") + std::u16string(1, u'\0') + u"x"));
  EXPECT_TRUE(fs::exists(dir / "kept"));
}

TEST_F(KernelFiles, CurrentDirectoryIsWhatGetcwdGives) {
  const fs::path before = fs::current_path();
  fs::create_directory(dir / "d\u00e9j\u00e0 vu");
  fs::current_path(dir / "d\u00e9j\u00e0 vu");
  // Compared with fs::current_path() and not with the path passed in, because getcwd gives a path
  // with its symbolic links resolved.
  EXPECT_EQ(kernel::CurrentDirectory(), U16(fs::current_path()));
  EXPECT_NE(kernel::CurrentDirectory().back(), u'/');
  fs::current_path("/");
  // The root is the one directory whose path does end in a slash, so it must not be stripped to an
  // empty string.
  EXPECT_EQ(kernel::CurrentDirectory(), u"/");
  fs::current_path(before);
}

TEST_F(KernelFiles, DeleteOnCloseFileExistsOnlyWhileOpen) {
  const fs::path probe = dir / "probe.tmp";
  std::error_code error;
  {
    kernel::DeleteOnCloseFile file = kernel::CreateDeleteOnCloseFile(U16(probe), error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(fs::is_regular_file(probe));
    struct stat info;
    ASSERT_EQ(::fstat(file.handle(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(file.handle(), "x", 1), 1);

    // Held open, the name is taken: a second creation fails and leaves the first alone.
    std::error_code second;
    EXPECT_FALSE(kernel::CreateDeleteOnCloseFile(U16(probe), second).IsOpen());
    EXPECT_EQ(second, std::errc::file_exists);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(fs::exists(probe));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
}

TEST_F(KernelFiles, DeleteOnCloseFileNeverTakesAnExistingName) {
  WriteText(dir / "file", "kept as it was");
  fs::create_directory(dir / "folder");
  // Creating through this link would make "target", which is why its absence is checked at the
  // end.
  fs::create_symlink(dir / "target", dir / "dangling");
  WriteText(dir / "notafolder", "x");
  const std::pair<const char*, std::errc> table[] = {
      {"file", std::errc::file_exists},
      {"folder", std::errc::file_exists},
      {"dangling", std::errc::file_exists},
      {"missing/probe", std::errc::no_such_file_or_directory},
      {"notafolder/probe", std::errc::not_a_directory},
  };
  for (const auto& [name, expected] : table) {
    std::error_code error;
    EXPECT_FALSE(kernel::CreateDeleteOnCloseFile(U16(dir / name), error).IsOpen()) << name;
    EXPECT_EQ(error, expected) << name;
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "file"), "kept as it was");
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  EXPECT_FALSE(fs::exists(dir / "target"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_F(KernelFiles, DeleteOnCloseLeavesAFilePutInItsPlace) {
  const fs::path probe = dir / "probe.tmp";
  std::error_code error;
  kernel::DeleteOnCloseFile file = kernel::CreateDeleteOnCloseFile(U16(probe), error);
  ASSERT_TRUE(file.IsOpen());
  WriteText(dir / "other", "someone else's");
  // The rename puts another file at the probe's name while the descriptor still refers to the
  // first one. Closing must therefore compare the files, as removing by name alone would delete
  // the newcomer.
  fs::rename(dir / "other", probe);
  file.Close();
  EXPECT_EQ(testsupport::ReadFile(probe), "someone else's");
}

}  // namespace

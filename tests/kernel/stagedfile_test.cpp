// The one staged-file writer and the small-file reader: whole or nothing, the mode from the
// first moment, links never followed, no-replace, undo only of our own file, and the
// file-system identity of the user for whom root acts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/kernel/posix/leftovers.h"
#include "platform/kernel/posix/smallfile.h"
#include "platform/kernel/posix/stagedfile.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/scoped.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using kernel::Replace;
using kernel::StagedFile;
using kernel::StageError;
using kernel::StageOptions;

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// lstat describes a link itself and not what it points to.
struct stat StatOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Sorted because directory_iterator promises no order. Names beginning with a dot are listed too,
// so a staged file cannot go unseen.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using testsupport::ScopedUmask;

class StagedWriter : public ::testing::Test {
 protected:
  // Empty at the start of each test, so a full listing through Names shows any staged file left
  // behind.
  testsupport::TempDir dir;
};

// The mode of the open file `id`, found among this process's descriptors (an unnamed file has no
// other way in).
unsigned OpenFileMode(kernel::FileId id) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == id.device && st.st_ino == id.inode)
      return st.st_mode & 07777;
  }
  return 0;
}

TEST_F(StagedWriter, NothingHasTheNameUntilCommitAndTheModeIsThereFromTheStart) {
  struct Case {
    unsigned mode;
    bool applyUmask;
    mode_t umask;
    unsigned expected;
  } cases[] = {
      {0600, false, 077, 0600}, {0600, false, 0277, 0600}, {0644, false, 077, 0644},
      {0700, false, 022, 0700}, {0666, true, 022, 0644},   {0755, true, 077, 0700},
  };
  for (bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.mode) + (unnamed ? " unnamed" : " named"));
      ScopedUmask mask(c.umask);
      const fs::path target = dir / "file";
      fs::remove(target);
      StageError error;
      StageOptions options{c.mode, c.applyUmask};
      options.unnamed = unnamed;
      StagedFile file = StagedFile::Stage(target, std::string_view("bytes"), options, error);
      ASSERT_FALSE(error) << error.code.message();
      EXPECT_FALSE(fs::exists(target));
      // The staged file already has its final mode, before it has its name: an unnamed one
      // (the file systems here make them) has none at all.
      EXPECT_EQ(file.Unnamed(), unnamed);
      EXPECT_EQ(Names(dir.path()).size(), unnamed ? 0u : 1u);
      EXPECT_EQ(OpenFileMode(file.Id()), c.expected);
      ASSERT_TRUE(file.Commit(error));
      EXPECT_EQ(testsupport::ReadFile(target), "bytes");
      EXPECT_EQ(StatOf(target).st_mode & 07777, c.expected);
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
    }
  }
}

// A writer killed while its file is staged: an unnamed file goes with it; a named one stays,
// claimed by nobody, for a repair of a folder of ours to take. Another's file that looks like a
// temporary is never touched.
TEST_F(StagedWriter, AKilledWriterLeavesNothingWhereTheFileHadNoName) {
  WriteText(dir / ".tmp-abcdefghijkl", "someone else's");
  WriteText(dir / "file", "old");
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t writer = ::fork();
    if (writer == 0) {
      StageError error;
      StageOptions options;
      options.unnamed = unnamed;
      StagedFile file = StagedFile::Stage(dir / "file", std::string(100000, 'x'), options, error);
      const char byte = error ? 'e' : 'k';
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, 'k');
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> left = Names(dir.path());
    EXPECT_EQ(left.size(), unnamed ? 2u : 3u);
    for (const auto& name : left)
      if (name != ".tmp-abcdefghijkl" && name != "file") {
        std::error_code ignored;
        EXPECT_EQ(kernel::RemoveUnclaimed(dir / name, false, ignored), kernel::StagedState::Unclaimed);
      }
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "file"), "old");
  EXPECT_EQ(testsupport::ReadFile(dir / ".tmp-abcdefghijkl"), "someone else's");
}

TEST_F(StagedWriter, DroppedUncommittedLeavesNothingAndTheOldFileWhole) {
  for (bool unnamed : {true, false}) {
    WriteText(dir / "file", "old");
    {
      StageError error;
      StageOptions options;
      options.unnamed = unnamed;
      StagedFile file = StagedFile::Stage(dir / "file", std::string_view("new"), options, error);
      ASSERT_FALSE(error);
      StagedFile moved = std::move(file);
      EXPECT_TRUE(moved.Staged());
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file"});
    EXPECT_EQ(testsupport::ReadFile(dir / "file"), "old");
  }
}

TEST_F(StagedWriter, WhatIsAtTheNameDecides) {
  WriteText(dir / "plain", "old");
  fs::create_directory(dir / "folder");
  WriteText(dir / "elsewhere", "not ours");
  fs::create_symlink(dir / "elsewhere", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    Replace replace;
    StageError::Step step;  // None: committed
    int code;
  } cases[] = {
      {"plain", Replace::Allowed, StageError::Step::None, 0},
      {"plain", Replace::Never, StageError::Step::Commit, EEXIST},
      {"new", Replace::Never, StageError::Step::None, 0},
      {"folder", Replace::Allowed, StageError::Step::Create, EISDIR},
      {"link", Replace::Allowed, StageError::Step::Create, ELOOP},
      {"dangling", Replace::Allowed, StageError::Step::Create, ELOOP},
      {"fifo", Replace::Allowed, StageError::Step::Create, ENXIO},
      {"missing/file", Replace::Allowed, StageError::Step::Create, ENOENT},
      {"plain/file", Replace::Allowed, StageError::Step::Create, ENOTDIR},
  };
  for (bool unnamed : {true, false})
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.replace == Replace::Never ? " never" : "") + (unnamed ? "" : " named"));
    WriteText(dir / "plain", "old");
    StageError error;
    StageOptions options{0600, false, c.replace};
    options.unnamed = unnamed;
    StagedFile file = StagedFile::Stage(dir / c.name, std::string_view("new"), options, error);
    if (!error) file.Commit(error);
    EXPECT_EQ(error.step, c.step);
    EXPECT_EQ(error.code.value(), c.code) << error.code.message();
    if (c.step == StageError::Step::None) {
      EXPECT_EQ(testsupport::ReadFile(dir / c.name), "new");
    } else if (c.step == StageError::Step::Commit) {
      EXPECT_EQ(testsupport::ReadFile(dir / c.name), "old");
    }
    fs::remove(dir / "new");
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "elsewhere"), "not ours");
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"dangling", "elsewhere", "fifo", "folder", "link", "plain"}));
}

TEST_F(StagedWriter, UndoRemovesOnlyOurOwnFile) {
  StageError error;
  StagedFile ours = StagedFile::Stage(dir / "a", std::string_view("ours"), {}, error);
  ASSERT_TRUE(ours.Commit(error));
  ours.Undo();
  EXPECT_FALSE(fs::exists(dir / "a"));

  StagedFile replaced = StagedFile::Stage(dir / "b", std::string_view("ours"), {}, error);
  ASSERT_TRUE(replaced.Commit(error));
  // Someone puts another file in its place meanwhile.
  WriteText(dir / "b.other", "theirs");
  // The name now belongs to another file. Undo has to recognise its own file by more than the
  // name, or it would delete this one.
  fs::rename(dir / "b.other", dir / "b");
  replaced.Undo();
  EXPECT_EQ(testsupport::ReadFile(dir / "b"), "theirs");
}

TEST_F(StagedWriter, AGroupIsCommittedInOrderAndStopsAtTheFirstFailure) {
  fs::create_directory(dir / "one");
  fs::create_directory(dir / "two");
  WriteText(dir / "two" / "taken", "old");
  StageError error;
  StagedFile a = StagedFile::Stage(dir / "one" / "a", std::string_view("a"), {}, error);
  StagedFile b = StagedFile::Stage(dir / "two" / "b", std::string_view("b"), {}, error);
  StagedFile c = StagedFile::Stage(dir / "two" / "taken", std::string_view("c"), {0600, false, Replace::Never}, error);
  StagedFile d = StagedFile::Stage(dir / "one" / "d", std::string_view("d"), {}, error);
  ASSERT_FALSE(error);
  // Only pointers are passed; the four local objects remain the owners and clean up what is not
  // committed.
  StagedFile* group[] = {&a, &b, &c, &d};
  // 99 is no index in a group of four, so the 2 found later must have been written by CommitGroup.
  // It counts from zero and means the third file.
  std::size_t failed = 99;
  EXPECT_FALSE(kernel::CommitGroup(group, error, &failed));
  EXPECT_EQ(failed, 2u);
  EXPECT_EQ(error.code.value(), EEXIST);
  // Files committed before the failure stay in place: CommitGroup does not roll them back, so a
  // caller who wants all or nothing has to undo them.
  EXPECT_TRUE(a.Committed());
  EXPECT_TRUE(b.Committed());
  EXPECT_FALSE(d.Committed());
  EXPECT_EQ(testsupport::ReadFile(dir / "two" / "taken"), "old");
  d = StagedFile();  // the one not reached is dropped with its owner
  EXPECT_EQ(Names(dir / "one"), std::vector<std::string>{"a"});
  // `c` is still in scope here, so its temporary file must have gone with the failed commit and
  // not with the destructor.
  EXPECT_EQ(Names(dir / "two"), (std::vector<std::string>{"b", "taken"}));
}

TEST_F(StagedWriter, ShortWriteLeavesNoFileBehind) {
  // A file size limit makes the writes fall short for real; it is set in a child only.
  const int result = testsupport::InChild([&] {
    // Going over the limit raises SIGXFSZ, which ends a process by default. Once it is ignored,
    // write fails with EFBIG instead and Stage can report that.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    StageError error;
    // 64 KiB against a limit of 4096 bytes: the file can take the first part and no more.
    StagedFile file = StagedFile::Stage(dir / "big", std::string(64 * 1024, 'x'), {}, error);
    if (error.step != StageError::Step::Write || error.code.value() != EFBIG) return 1;
    // `file` still exists at this point, so the failed Stage has to have removed its partial file
    // itself. Result 2 means something was left, 1 means the wrong error.
    return fs::is_empty(dir.path()) ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(StagedWriter, SmallFilesAreReadWholeAndOnlyWhenTheyAreFiles) {
  using Failure = kernel::SmallFile::Failure;
  WriteText(dir / "file", "contents");
  WriteText(dir / "big", std::string(100, 'x'));
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    kernel::Links links;
    Failure failure;
    int code;
  } cases[] = {
      {"file", kernel::Links::NotFollowed, Failure::None, 0},
      {"link", kernel::Links::Followed, Failure::None, 0},
      {"link", kernel::Links::NotFollowed, Failure::System, ELOOP},
      {"missing", kernel::Links::NotFollowed, Failure::Missing, ENOENT},
      {"fifo", kernel::Links::NotFollowed, Failure::NotRegular, 0},  // and it does not block
      {"folder", kernel::Links::NotFollowed, Failure::NotRegular, 0},
      {"big", kernel::Links::NotFollowed, Failure::TooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const kernel::SmallFile read = kernel::ReadSmallFile(dir / c.name, 64, c.links);
    EXPECT_EQ(read.failure, c.failure);
    EXPECT_EQ(read.code.value(), c.code);
    EXPECT_EQ(read.bytes.has_value(), c.failure == Failure::None);
    if (read.bytes) {
      EXPECT_EQ(*read.bytes, "contents");
    }
  }
}

}  // namespace

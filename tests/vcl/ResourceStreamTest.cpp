// The read-only resource stream and its writing to a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Exceptions.h"
#include "tests/support/files.h"
#include "tests/support/scoped.h"
#include "tests/support/tempdir.h"

namespace {

using kernel::ResourceType;
namespace fs = std::filesystem;

// Bytes registered as a resource for the lifetime of the object.
class ScopedResource {
 public:
  ScopedResource(std::u16string name, std::vector<std::byte> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {
    kernel::RegisterResource(name_, ResourceType::RCData, bytes_);
  }
  ~ScopedResource() { kernel::UnregisterResource(name_, ResourceType::RCData); }
  const std::vector<std::byte>& bytes() const { return bytes_; }

 private:
  std::u16string name_;
  std::vector<std::byte> bytes_;
};

std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xff);
  return bytes;
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::u16string U16(const fs::path& path) { return kernel::FromUtf8(path.string()); }

using testsupport::ScopedUmask;

TEST(ResourceStream, MissingResourceIsNamedInTheError) {
  try {
    TResourceStream stream(u"NOSUCHTHING", ResourceType::RCData);
    FAIL() << "opened a resource that is not there";
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message(), u"Resource NOSUCHTHING not found");
  }
}

TEST(ResourceStream, ViewsTheResourceInPlaceAndRefusesWrites) {
  ScopedResource resource(u"SAMPLE", Pattern(1000));
  TResourceStream stream(u"SAMPLE", ResourceType::RCData);
  EXPECT_EQ(stream.Size(), 1000u);
  EXPECT_EQ(stream.Memory().data(), resource.bytes().data());  // no copy
  const std::array<std::byte, 1> one{};
  EXPECT_THROW(stream.Write(one), EStreamError);
}

TEST(ResourceStream, SaveToFileCreatesAndReplacesWithTheMode) {
  testsupport::TempDir dir;
  ScopedResource resource(u"SAMPLE", Pattern(3 * 1024 * 1024 + 17));
  TResourceStream stream(u"SAMPLE", ResourceType::RCData);
  ScopedUmask mask(022);

  const fs::path fresh = dir / "fresh.exe";
  stream.SaveToFile(U16(fresh), 0700);
  EXPECT_EQ(testsupport::ReadFileAsBytes(fresh), resource.bytes());
  EXPECT_EQ(ModeOf(fresh), 0700u);

  // An older, longer file of the same name is replaced entirely and takes the new mode.
  const fs::path old = dir / "old.exe";
  { std::ofstream(old) << std::string(5 * 1024 * 1024, 'x'); }
  fs::permissions(old, fs::perms(0644));
  stream.SaveToFile(U16(old), 0700);
  EXPECT_EQ(testsupport::ReadFileAsBytes(old), resource.bytes());
  EXPECT_EQ(ModeOf(old), 0700u);

  // The umask still applies, as it does to any new file.
  ScopedUmask strict(077);
  const fs::path masked = dir / "masked";
  stream.SaveToFile(U16(masked), 0755);
  EXPECT_EQ(ModeOf(masked), 0700u);

  // Names are UTF-8 on the file system.
  stream.SaveToFile(u"" + U16(dir.path()) + u"/Zertifikat-é😀.exe", 0600);
  EXPECT_TRUE(fs::exists(dir / "Zertifikat-é😀.exe"));
}

TEST(ResourceStream, SaveToFileSaysWhyItCannotCreate) {
  testsupport::TempDir dir;
  ScopedResource resource(u"SAMPLE", Pattern(100));
  TResourceStream stream(u"SAMPLE", ResourceType::RCData);
  { std::ofstream(dir / "plain") << "x"; }
  fs::create_symlink(dir / "elsewhere", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const struct {
    fs::path path;
    std::u16string reason;
  } cases[] = {
      {dir / "missing" / "makecert.exe", u"No such file or directory"},
      {dir / "plain" / "makecert.exe", u"Not a directory"},  // fails for root too
      {dir.path(), u"Is a directory"},
      {dir / "link", u"Too many levels of symbolic links"},  // a planted link is not followed
      {dir / "fifo", u"No such device or address"},          // and a FIFO does not hang us
  };
  for (const auto& c : cases) {
    try {
      stream.SaveToFile(U16(c.path), 0700);
      ADD_FAILURE() << "wrote " << c.path;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), u"Cannot create file \"" + U16(c.path) + u"\". " + c.reason);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  // A name holding U+0000 would be cut short on its way to the system and name another file.
  const std::u16string cut = U16(dir / "cut") + std::u16string(1, u'\0') + u"rest";
  try {
    stream.SaveToFile(cut, 0700);
    ADD_FAILURE() << "wrote a name with U+0000 in it";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file \"" + cut + u"\". Invalid argument");
  }
  EXPECT_FALSE(fs::exists(dir / "cut"));
}

// The new file takes the name in one step; a program running from the old one keeps its own
// bytes and runs on.
TEST(ResourceStream, SaveToFileReplacesARunningProgramWithoutTouchingIt) {
  testsupport::TempDir dir;
  const fs::path program = dir / "running";
  fs::copy_file("/bin/sleep", program);
  fs::permissions(program, fs::perms(0755));
  const auto original = testsupport::ReadFileAsBytes(program);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(program.c_str(), "running", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until the child is the program, not our copy of ourselves.
  const fs::path exe = "/proc/" + std::to_string(child) + "/exe";
  for (int i = 0; i < 500 && fs::read_symlink(exe) != program; ++i) usleep(10000);

  ScopedResource resource(u"SAMPLE", Pattern(100));
  TResourceStream stream(u"SAMPLE", ResourceType::RCData);
  stream.SaveToFile(U16(program), 0700);
  EXPECT_EQ(testsupport::ReadFileAsBytes(program), resource.bytes());
  EXPECT_EQ(testsupport::ReadFileAsBytes(exe), original);
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(ResourceStream, ShortWriteRaisesAndLeavesNoFileBehind) {
  testsupport::TempDir dir;
  const fs::path target = dir / "big.exe";
  ScopedResource resource(u"SAMPLE", Pattern(64 * 1024));
  TResourceStream stream(u"SAMPLE", ResourceType::RCData);
  // A file size limit makes the writes fall short for real; it is set in a child only.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      stream.SaveToFile(U16(target), 0700);
      _exit(1);
    } catch (const EFCreateError& e) {
      const bool named = e.Message() == u"Cannot write file \"" + U16(target) + u"\". File too large";
      _exit(named ? (fs::exists(target) ? 3 : 0) : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: wrong message, 3: partial file left";
}

}  // namespace

// Saving exported files: the mode each gets, and an older file replaced whole or not at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(SaveExportedFile, GivesEachFileItsModeWhateverTheUmask) {
  testsupport::TempDir dir;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const mode_t oldMask = umask(0);
  testsupport::WriteFile((dir / "key.pfx").string(), "older, readable by all");
  fs::permissions(dir / "key.pfx", fs::perms::all);
  crypto::SaveExportedFile(dir / "key.pfx", bytes, crypto::PrivateFileMode);
  crypto::SaveExportedFile(dir / "cert.cer", bytes, crypto::PublicFileMode);
  umask(oldMask);
  EXPECT_EQ(ModeOf(dir / "key.pfx"), 0600u);
  EXPECT_EQ(ModeOf(dir / "cert.cer"), 0644u);
  EXPECT_EQ(testsupport::ReadFile((dir / "key.pfx").string()), std::string("\1\2\3"));
  // Nothing but the two files is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(SaveExportedFile, AWriteThatFailsLeavesTheOlderFileAsItWas) {
  testsupport::TempDir dir;
  const fs::path target = dir / "cert.pem";
  testsupport::WriteFile(target.string(), "the older certificate");
  // A child whose files may not grow past a few bytes: the write fails part of the way.
  const int status = testsupport::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{8, 8};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      crypto::SaveExportedFile(target, std::vector<std::uint8_t>(4096, 'x'),
                               crypto::PublicFileMode);
    } catch (const crypto::Error&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "the failed write was not reported";
  EXPECT_EQ(testsupport::ReadFile(target.string()), "the older certificate");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace

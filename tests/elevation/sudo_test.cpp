// Programs started as root for a user (sudo, pkexec) keep a root broker and become the user for
// good before anything else: watched from outside through /proc, no thread of theirs has root's
// uid in any of its four places after the start, while the machine's stores still change through
// the helper, with no polkit prompt (the rules refuse everything), and the user's places stay the
// user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/elevation/world.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using elevationtest::FilesBelow;
using elevationtest::kNobody;
using elevationtest::Outcome;
using elevationtest::Start;
using elevationtest::World;

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Only the broker and what it started held root; the subject was seen as the user.
void ExpectOnlyTheBrokerHeldRoot(const Outcome& run) {
  EXPECT_EQ(Joined(run.watch.violations), "") << "checked: " << Joined(run.watch.programs);
  EXPECT_GT(run.watch.subjectSamples, 0) << "the subject was never seen running as the user";
  EXPECT_GT(run.watch.brokerSamples, 0) << "no broker was seen";
}

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Every file below `folder` belongs to `uid`; the ones that do not, one a line.
std::string NotOwnedBy(const fs::path& folder, uid_t uid) {
  std::string wrong;
  for (const auto& file : FilesBelow(folder))
    if (OwnerOf(folder / file) != uid) wrong += file + " belongs to " + std::to_string(OwnerOf(folder / file)) + "\n";
  return wrong;
}

std::vector<std::string> MachineCertificates(const World& world, const char* store) {
  std::vector<std::string> found;
  for (const auto& file : FilesBelow(world.MachineStores() / store))
    if (file.size() == 44 && file.ends_with(".pem")) found.push_back(file.substr(0, 40));
  return found;
}

TEST(Sudo, OnlyTheBrokerAndTheHelperHoldRootAndTheMachineStoreStillChanges) {
  REQUIRE_WORLD();
  World world;
  // Polkit refuses everything: what reaches the machine's stores came through the broker.
  world.SetRules(elevationtest::RefusingRules());
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    Start start;
    std::string out;  // what it must print; empty: anything
    std::vector<std::string> checked = {};  // programs the watch must have seen and checked
  };
  const std::vector<Case> cases = {
      {"the tool", {MAKECERT, "-r", "-n", "CN=Sudo Root", "-sr", "LocalMachine", "-ss", "Root"}, Start::Sudo,
       "Succeeded\n", {"makecert"}},
      {"the window", {WINDOW_RUN}, Start::Sudo, {}, {"elevation_windo", "makecert.exe"}},
      {"the tool under pkexec", {MAKECERT, "-r", "-n", "CN=Pkexec Root", "-sr", "LocalMachine", "-ss", "Root"},
       Start::Pkexec, "Succeeded\n"},
      {"pellivor-store", {STORE_TOOL, "--machine", "list", "Root"}, Start::Sudo, {}, {"pellivor-store"}},
  };
  std::size_t roots = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = world.Run({c.argv, {}, c.start, {}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    if (!c.out.empty()) {
      EXPECT_EQ(run.out, c.out) << run.err;
    }
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    ExpectOnlyTheBrokerHeldRoot(run);
    for (const std::string& program : c.checked)
      EXPECT_NE(std::find(run.watch.programs.begin(), run.watch.programs.end(), program), run.watch.programs.end())
          << program << " was not seen; seen: " << Joined(run.watch.programs);
    if (c.argv[0] != STORE_TOOL) ++roots;
    EXPECT_EQ(MachineCertificates(world, "root").size(), roots);
  }
  // The window's run used its tool through the same broker: the tool was checked too.
  // Root wrote the machine's store; everything in the user's places is the user's.
  EXPECT_EQ(NotOwnedBy(world.MachineStores(), 0), "");
  EXPECT_EQ(NotOwnedBy(world.Home(), kNobody), "");
  EXPECT_FALSE(FilesBelow(world.UserStores() / "my").empty()) << "the window's user certificate is in My";
  EXPECT_FALSE(FilesBelow(world.NssDatabase()).empty());
  // The system's trust took every root, through the helper, as root.
  const fs::path anchors = world.Changes("/usr/local") / "share/ca-certificates/pellivor";
  std::size_t anchored = 0;
  for (const auto& file : FilesBelow(anchors)) anchored += file.rfind("pellivor-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(anchored, roots);
  EXPECT_EQ(NotOwnedBy(anchors, 0), "");
  // The user's NSS database has the window's root as an authority, written by the user.
  const std::string listing =
      testsupport::RunCommandLineAs(kNobody, "/usr/bin/certutil",
                                    testsupport::CommandLineOf({"certutil", "-L", "-d", "sql:" + world.NssDatabase().string()}))
          .output;
  EXPECT_NE(listing.find("ROVava Root Certificate"), std::string::npos) << listing;
  EXPECT_EQ(FilesBelow(world.Changes("/root")), std::vector<std::string>{}) << "root's own home is not touched";

  // The window again, in the same folder: its new root takes the earlier one's place through the
  // broker, at one request of the helper's replace shape (polkit still refuses everything), and
  // the notice says the earlier pair was retired.
  const std::vector<std::string> rootsBefore = MachineCertificates(world, "root");
  const Outcome again = world.Run({{WINDOW_RUN, "--notice"}, {}, Start::Sudo, {}});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  ExpectOnlyTheBrokerHeldRoot(again);
  EXPECT_NE(again.out.find("Retired the earlier pair: what it signed no longer verifies here.\nnotice: To undo it all"),
            std::string::npos)
      << again.out << again.err;
  const std::vector<std::string> rootsAfter = MachineCertificates(world, "root");
  EXPECT_EQ(rootsAfter.size(), roots);
  EXPECT_NE(rootsAfter, rootsBefore);
  std::size_t anchoredAfter = 0;
  for (const auto& file : FilesBelow(anchors)) anchoredAfter += file.rfind("pellivor-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(anchoredAfter, roots) << "the earlier root left the system's trust";

  // pellivor-store deletes through the broker as well.
  const std::string thumbprint = MachineCertificates(world, "root").front();
  const Outcome deleted = world.Run({{STORE_TOOL, "--machine", "delete", "Root", thumbprint}, {}, Start::Sudo, {}});
  ASSERT_EQ(deleted.status, 0) << deleted.out << deleted.err;
  ExpectOnlyTheBrokerHeldRoot(deleted);
  EXPECT_EQ(MachineCertificates(world, "root").size(), roots - 1);

  // uninstall takes several of one store at one request, through the broker too.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(world.Run({{MAKECERT, "-r", "-n", "CN=Twice Root", "-sr", "LocalMachine", "-ss", "Root"}, {}, Start::Sudo, {}})
                  .status,
              0);
  const std::size_t before = MachineCertificates(world, "root").size();
  const Outcome uninstalled = world.Run({{STORE_TOOL, "uninstall", "Twice Root"}, {}, Start::Sudo, {}});
  ASSERT_EQ(uninstalled.status, 0) << uninstalled.out << uninstalled.err;
  ExpectOnlyTheBrokerHeldRoot(uninstalled);
  EXPECT_NE(uninstalled.out.find("2 certificates removed"), std::string::npos) << uninstalled.out;
  EXPECT_EQ(MachineCertificates(world, "root").size(), before - 2);
}

// The watch itself: a program started the same way that keeps root is caught.
TEST(Sudo, TheWatchCatchesAProgramThatKeepsRoot) {
  REQUIRE_WORLD();
  World world;
  const Outcome run = world.Run({{"/usr/bin/sleep", "0.2"}, {}, Start::Sudo, {}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.watch.violations.size(), 1u) << Joined(run.watch.violations);
  EXPECT_NE(run.watch.violations[0].find("sleep"), std::string::npos) << run.watch.violations[0];
  EXPECT_NE(run.watch.violations[0].find("only ever seen as root"), std::string::npos) << run.watch.violations[0];
}

}  // namespace

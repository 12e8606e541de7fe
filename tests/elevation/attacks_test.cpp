// A local user who may run PELLIVOR's programs through sudo tries to get root's rights with
// them, as a hostile user would: their own OpenSSL provider, a store root in a sticky folder with
// a planted trust hook, a ".." behind a link of theirs, the folder chooser in a folder only root
// may change, and a store folder swapped while it is listed. Each runs under a sudo-style start
// in the private machine (world.h), for the window, the tool and pellivor-store, a few rounds
// each; none may run the user's code as root or write where the user could not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/elevation/world.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using elevationtest::FilesBelow;
using elevationtest::kNobody;
using elevationtest::Outcome;
using elevationtest::Start;
using elevationtest::World;

constexpr int kRounds = 2;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void GiveToUser(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path; }

// A folder of root's that the user may enter and read but not change.
void MakeRootsFolder(const fs::path& path) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Every file and folder below `folder` that does not belong to the user, one a line.
std::string NotTheUsers(const fs::path& folder) {
  std::string wrong;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != kNobody)
      wrong += it->path().string() + " belongs to " + std::to_string(st.st_uid) + "\n";
  }
  return wrong;
}

// The three programs, each as a person runs it under sudo, with `env` kept (sudo -E).
struct Program {
  const char* name;
  std::vector<std::string> argv;
};
std::vector<Program> ThePrograms(const std::string& storeCommand = "list") {
  std::vector<std::string> store = {STORE_TOOL};
  if (storeCommand == "list") store.insert(store.end(), {"list", "My"});
  else store.push_back(storeCommand);
  return {{"the window", {WINDOW_RUN}},
          {"the tool", {MAKECERT, "-r", "-n", "CN=Attack Root", "-sr", "LocalMachine", "-ss", "Root"}},
          {"pellivor-store", store}};
}

// 1. OPENSSL_CONF names the user's own configuration, which loads the user's provider module.
TEST(Attack, TheUsersOpenSslProviderNeverRunsAsRoot) {
  REQUIRE_WORLD();
  World world;
  world.SetRules(elevationtest::RefusingRules());
  const fs::path module = world.Home() / "provider.so", proof = world.Home() / "proof",
                 config = world.Home() / "openssl.cnf";
  fs::copy_file(USER_PROVIDER, module);
  testsupport::WriteFile(config, "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                                 "[provider_sect]\ndefault = default_sect\ntheirs = theirs_sect\n"
                                 "[default_sect]\nactivate = 1\n[theirs_sect]\nmodule = " + module.string() +
                                 "\nproof = " + proof.string() + "\nactivate = 1\n");
  for (const fs::path& p : {module, config}) GiveToUser(p);
  for (const Program& program : ThePrograms()) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(program.name) + ", round " + std::to_string(round));
      fs::remove(proof);
      const Outcome run = world.Run({program.argv, {}, Start::Sudo,
                                     {"OPENSSL_CONF=" + config.string(), "OPENSSL_MODULES=" + world.Home().string()}});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      const auto loads = Lines(testsupport::ReadFile(proof));
      EXPECT_FALSE(loads.empty()) << "the module never loaded: the attack did not take place";
      for (const auto& ids : loads) EXPECT_EQ(ids, "65534 65534 65534") << "uid euid fsuid of a load";
    }
  }
}

// 2. A sticky folder of root's as the store root, with a trust hook the user planted in it.
TEST(Attack, AHookPlantedInAStickyStoreRootNeverRunsAsRoot) {
  REQUIRE_WORLD();
  World world;
  world.SetRules(elevationtest::RefusingRules());
  const fs::path sticky = world.Scratch() / "sticky", proof = world.Home() / "hook-ran";
  fs::create_directories(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const fs::path hooks = sticky / "system-trust/etc/ca-certificates/update.d";
  fs::create_directories(hooks);
  testsupport::WriteFile(hooks / "x", "#!/bin/sh\nid -u >> " + proof.string() + "\n");
  ASSERT_EQ(::chmod((hooks / "x").c_str(), 0755), 0);
  for (fs::path p = hooks / "x"; p != sticky; p = p.parent_path()) GiveToUser(p);
  for (const Program& program : ThePrograms("sync")) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(program.name) + ", round " + std::to_string(round));
      const Outcome run = world.Run({program.argv, {}, Start::Sudo, {"PELLIVOR_STORE_ROOT=" + sticky.string()}});
      for (const auto& uid : Lines(testsupport::ReadFile(proof))) EXPECT_NE(uid, "0") << run.out << run.err;
      EXPECT_EQ(NotTheUsers(sticky), "") << run.out << run.err;
    }
  }
  EXPECT_EQ(FilesBelow(world.MachineStores()), std::vector<std::string>{}) << "the machine's own stores are not these";
}

// 3. A store root written as a path through a link of the user's and "..": the kernel follows the
// link, into folders of root's.
TEST(Attack, ADotDotBehindTheUsersLinkLeadsNowhereTheUserMayNotWrite) {
  REQUIRE_WORLD();
  World world;
  world.SetRules(elevationtest::RefusingRules());
  const fs::path deep = world.Scratch() / "deep";
  MakeRootsFolder(deep / "a/b/c");
  for (const char* p : {"a", "a/b", "a/b/c"}) MakeRootsFolder(deep / p);
  fs::create_directory_symlink(deep / "a/b/c", world.Home() / "l");
  GiveToUser(world.Home() / "l");
  const std::string storeRoot = (world.Home() / "l/../../../zz").string();
  for (const Program& program : ThePrograms()) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(program.name) + ", round " + std::to_string(round));
      const Outcome run = world.Run({program.argv, {}, Start::Sudo, {"PELLIVOR_STORE_ROOT=" + storeRoot}});
      EXPECT_EQ(FilesBelow(deep), std::vector<std::string>{}) << run.out << run.err;
      EXPECT_FALSE(fs::exists(deep / "zz")) << run.out << run.err;
      EXPECT_EQ(NotTheUsers(world.Home()), "") << run.out << run.err;
    }
  }
}

// 4. The window's file choosers (the folder chooser, Copy to File's Browse dialog) in a folder
// where the user may not create or rename anything: "Create New Folder" and a rename in the
// chooser's list change nothing there. In a folder of the user's the same two steps do what they
// say, so the test presses real buttons.
TEST(Attack, TheFileChoosersCreateAndRenameNothingWhereTheUserMayNot) {
  REQUIRE_WORLD();
  World world;
  const fs::path roots = world.Scratch() / "roots-only";
  MakeRootsFolder(roots / "keep");
  for (const char* chooser : {"folder", "copy"}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(chooser) + ", round " + std::to_string(round));
      const Outcome run = world.Run({{CHOOSER_RUN, roots.string(), "keep", chooser}, {}, Start::Sudo, {}});
      EXPECT_EQ(run.status, 0) << run.out << run.err;
      EXPECT_NE(run.out.find("chooser: seen"), std::string::npos) << run.out << run.err;
      std::vector<std::string> entries;
      for (const auto& entry : fs::directory_iterator(roots)) entries.push_back(entry.path().filename());
      EXPECT_EQ(entries, std::vector<std::string>{"keep"});
    }
    SCOPED_TRACE(std::string(chooser) + " in the user's own folder");
    const fs::path mine = world.Home() / (std::string("mine-") + chooser);
    fs::create_directories(mine / "keep");
    for (const fs::path& p : {mine, mine / "keep"}) GiveToUser(p);
    const Outcome control = world.Run({{CHOOSER_RUN, mine.string(), "keep", chooser}, {}, Start::Sudo, {}});
    EXPECT_NE(control.out.find("rename: done"), std::string::npos) << control.out << control.err;
    EXPECT_TRUE(fs::exists(mine / "renamed"));
    EXPECT_TRUE(fs::exists(mine / "New Folder"));
    EXPECT_EQ(NotTheUsers(mine), "");
  }
}

// 5. The user swaps their store folder with a link to a folder of root's, holding root's own
// certificate, while pellivor-store lists their store again and again.
TEST(Attack, ASwappedStoreFolderNeverShowsRootsCertificates) {
  REQUIRE_WORLD();
  World world;
  // Their store, made by them.
  const Outcome made = world.Run({{MAKECERT, "-r", "-n", "CN=Theirs", "-ss", "My"}, {}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  // Root's: a store of the same layout in a folder only root may enter.
  const fs::path rootsPlace = world.Scratch() / "roots-stores";
  ::setenv("PELLIVOR_STORE_ROOT", rootsPlace.c_str(), 1);
  crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")
      ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Root's Own"}).get()));
  ::unsetenv("PELLIVOR_STORE_ROOT");
  ASSERT_EQ(::chmod((rootsPlace / "user").c_str(), 0700), 0);
  const fs::path stores = world.UserStores().parent_path();
  fs::create_directory_symlink(rootsPlace / "user", stores / ".swap");
  GiveToUser(stores / ".swap");
  // The runner and pellivor-store where the user can start them.
  const fs::path programs = world.Scratch() / "attack-programs";
  fs::create_directories(programs);
  fs::copy_file(STORE_TOOL, programs / "pellivor-store");
  ASSERT_EQ(::chmod(programs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((programs / "pellivor-store").c_str(), 0755), 0);

  constexpr int kListings = 40;
  const Outcome run = world.Run({{SWAP_RUN, std::to_string(kListings), (stores / "user").string(),
                                  (stores / ".swap").string(), (programs / "pellivor-store").string(), "list", "My"},
                                 {},
                                 Start::Sudo,
                                 {}});
  ASSERT_EQ(run.status, 0) << run.err;
  int listings = 0, theirs = 0;
  for (const auto& line : Lines(run.out)) {
    if (line.rfind("--- exit", 0) == 0) ++listings;
    if (line.find("Theirs") != std::string::npos) ++theirs;
  }
  EXPECT_EQ(listings, kListings);
  EXPECT_GT(theirs, 0) << "no listing ever saw the user's own store: " << run.out;
  EXPECT_EQ(run.out.find("Root's Own"), std::string::npos) << run.out;
}

}  // namespace

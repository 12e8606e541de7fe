// Rights: a user who may not change the local machine's stores is told so, and a process
// running as root for another user (sudo, pkexec) works in that user's folders and gives them
// what it makes there.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/crypto/Crypto.h"
#include "platform/crypto/Elevation.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

constexpr uid_t kNobody = 65534;

#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"

// Drops to nobody for good, in a child process only.
bool BecomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 && geteuid() == kNobody;
}

class PrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A root-owned folder that others may enter and read, but not write.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }
  testsupport::ScopedStoreRoot root_;
};

TEST_F(PrivilegeTest, MachineStoreNeedsRoot) {
  REQUIRE_ROOT();
  // One store exists already (made by root), one does not.
  auto existing = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  const std::string thumb = existing->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Installed"}).get())).Sha1Thumbprint();
  const auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "New"}).get());
  int result = testsupport::InChild([&] {
    if (!BecomeNobody()) return 10;
    // Reading is open to everyone.
    auto store = crypto::CertStore::OpenSystem(Location::LocalMachine, u"ROOT");
    if (store->Certificates().size() != 1) return 11;
    auto denied = [](auto&& f) {
      try {
        f();
      } catch (const crypto::Error& e) {
        return e.code() == kernel::ERROR_ACCESS_DENIED &&
               std::string(e.what()).find("administrator rights (root): start the program as root, "
                                          "with sudo -E") != std::string::npos;
      }
      return false;
    };
    if (!denied([&] { store->Add(der); })) return 12;
    if (!denied([&] { store->Remove(thumb); })) return 13;
    if (!denied([&] { crypto::CertStore::OpenSystem(Location::LocalMachine, u"Other"); })) return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(existing->Certificates().size(), 1u);
  EXPECT_FALSE(crypto::SystemStoreExists(Location::LocalMachine, u"Other"));
}

TEST_F(PrivilegeTest, MachineRootThatCannotBeMadeIsAccessDenied) {
  REQUIRE_ROOT();
  int result = testsupport::InChild([] {
    if (!BecomeNobody()) return 10;
    try {
      crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
    } catch (const crypto::Error& e) {
      return e.code() == kernel::ERROR_ACCESS_DENIED ? 0 : 11;
    }
    return 12;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(PrivilegeTest, AcquireFailsWithCodeFiveWhereKeysCannotBeReached) {
  REQUIRE_ROOT();
  // Root's own key folder, closed to others.
  ASSERT_TRUE(crypto::KeyContainer::Create(u"My").Name() == u"My");
  int result = testsupport::InChild([] {
    if (!BecomeNobody()) return 10;
    crypto::ProviderHandle provider;
    if (crypto::CryptAcquireContext(provider, u"My", crypto::PROV_RSA_FULL, 0)) return 11;
    if (crypto::GetLastError() != kernel::ERROR_ACCESS_DENIED) return 12;
    if (crypto::CryptAcquireContext(provider, u"New", crypto::PROV_RSA_FULL, crypto::CRYPT_NEWKEYSET)) return 13;
    if (crypto::GetLastError() != kernel::ERROR_ACCESS_DENIED) return 14;
    return 0;
  });
  EXPECT_EQ(result, 0);
}

uid_t Owner(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_uid;
}

// A store root as a tester lays it out: root's, open to all, with the user's two locations
// inside it belonging to the user, and the machine's to root.
fs::path UserLayout(const testsupport::TempDir& place) {
  const fs::path storeRoot = place / "root";
  fs::create_directories(storeRoot / "user");
  fs::create_directories(storeRoot / "keys");
  fs::create_directories(storeRoot / "nssdb");
  chmod(place.path().c_str(), 0755);
  chmod(storeRoot.c_str(), 0755);
  for (const char* location : {"user", "keys", "nssdb"}) {
    chown((storeRoot / location).c_str(), kNobody, kNobody);
    chmod((storeRoot / location).c_str(), 0700);
  }
  return storeRoot;
}

TEST_F(PrivilegeTest, UnderSudoTheInvokingUserOwnsWhatIsMade) {
  REQUIRE_ROOT();
  for (const char* variable : {"SUDO_UID", "PKEXEC_UID"}) {
    testsupport::TempDir place;
    const fs::path storeRoot = UserLayout(place);
    int result = testsupport::InChild([&] {
      setenv("PELLIVOR_STORE_ROOT", storeRoot.c_str(), 1);
      setenv(variable, std::to_string(kNobody).c_str(), 1);
      auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
      store->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Mine"}).get()), {u"f", std::nullopt});
      auto container = crypto::KeyContainer::Create(u"My");
      container.GenerateKey(crypto::KeySpec::Signature, 1024, false);
      // The local machine's stores stay root's.
      crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")
          ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Machine"}).get()));
      return 0;
    });
    ASSERT_EQ(result, 0) << variable;
    SCOPED_TRACE(variable);
    int mine = 0;
    // The NSS database the machine's Root feeds for the invoking user too, its writer's lock with it.
    ASSERT_TRUE(fs::exists(storeRoot / "nssdb" / "pellivor.lock"));
    for (const fs::path& top : {storeRoot / "user", storeRoot / "keys", storeRoot / "nssdb"}) {
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        EXPECT_EQ(Owner(entry.path()), kNobody) << entry.path();
        ++mine;
      }
    }
    EXPECT_GE(mine, 8);
    EXPECT_EQ(Owner(storeRoot / "machine"), 0u);
    for (const auto& entry : fs::recursive_directory_iterator(storeRoot / "machine"))
      EXPECT_EQ(Owner(entry.path()), 0u) << entry.path();
  }
}

// A location root the user turns into a link leads only where the user may write: into a
// folder of root's nothing is made, into one of their own it works as it would for them.
TEST_F(PrivilegeTest, PlantedLocationRootLinksLeadOnlyWhereTheUserMayWrite) {
  REQUIRE_ROOT();
  struct Case {
    const char* location;  // "user" or "keys"
    bool toOwnFolder;
  } cases[] = {{"user", false}, {"keys", false}, {"user", true}, {"keys", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location) + (c.toOwnFolder ? " to their own folder" : " to root's folder"));
    testsupport::TempDir place;
    const fs::path storeRoot = UserLayout(place);
    const fs::path target = place / "target";
    fs::create_directory(target);
    chmod(target.c_str(), 0755);
    if (c.toOwnFolder) chown(target.c_str(), kNobody, kNobody);
    fs::remove(storeRoot / c.location);
    fs::create_directory_symlink(target, storeRoot / c.location);
    int result = testsupport::InChild([&] {
      setenv("PELLIVOR_STORE_ROOT", storeRoot.c_str(), 1);
      setenv("SUDO_UID", std::to_string(kNobody).c_str(), 1);
      try {
        if (std::string(c.location) == "user")
          crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")
              ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Mine"}).get()));
        else
          crypto::KeyContainer::Create(u"box").GenerateKey(crypto::KeySpec::Signature, 1024, false);
      } catch (const crypto::Error& e) {
        return e.code() == kernel::ERROR_ACCESS_DENIED ? 1 : 2;
      }
      return 0;
    });
    EXPECT_EQ(result, c.toOwnFolder ? 0 : 1);
    if (c.toOwnFolder) {
      EXPECT_FALSE(fs::is_empty(target));
      for (const auto& entry : fs::recursive_directory_iterator(target))
        EXPECT_EQ(Owner(entry.path()), kNobody) << entry.path();
    } else {
      EXPECT_TRUE(fs::is_empty(target));
    }
  }
}

// Run as root for a user, the machine's stores under PELLIVOR_STORE_ROOT are written with root's
// identity, so the variable is taken only for a folder that root alone can change: one of the
// user's (with a link planted as the machine's location), one reached through the user's link,
// or one others may write to is refused, and nothing is made where it leads.
TEST_F(PrivilegeTest, UnderSudoAStoreRootIsTakenOnlyWhereRootAloneCanChangeIt) {
  REQUIRE_ROOT();
  enum class Way { RootsOwn, ThroughRootsLink, Users, ThroughUsersLink, OpenToOthers };
  for (Way way : {Way::RootsOwn, Way::ThroughRootsLink, Way::Users, Way::ThroughUsersLink, Way::OpenToOthers}) {
    SCOPED_TRACE(static_cast<int>(way));
    testsupport::TempDir place;
    fs::path storeRoot = UserLayout(place);
    const fs::path target = place / "target";  // root's, open to none but root
    fs::create_directory(target);
    chmod(target.c_str(), 0755);
    if (way == Way::Users) {
      chown(storeRoot.c_str(), kNobody, kNobody);
      fs::create_directory_symlink(target, storeRoot / "machine");
      lchown((storeRoot / "machine").c_str(), kNobody, kNobody);
    } else if (way == Way::ThroughRootsLink || way == Way::ThroughUsersLink) {
      fs::create_directory_symlink(storeRoot, place / "via");
      if (way == Way::ThroughUsersLink) lchown((place / "via").c_str(), kNobody, kNobody);
      storeRoot = place / "via";
    } else if (way == Way::OpenToOthers) {
      chmod(place.path().c_str(), 0777);
    }
    const auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "Machine"}).get());
    int result = testsupport::InChild([&] {
      setenv("PELLIVOR_STORE_ROOT", storeRoot.c_str(), 1);
      setenv("SUDO_UID", std::to_string(kNobody).c_str(), 1);
      try {
        crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Add(der);
      } catch (const crypto::Error& e) {
        const bool named = std::string(e.what()).find("PELLIVOR_STORE_ROOT") != std::string::npos;
        return e.code() == kernel::ERROR_ACCESS_DENIED && named ? 1 : 2;
      }
      return 0;
    });
    const bool taken = way == Way::RootsOwn || way == Way::ThroughRootsLink;
    EXPECT_EQ(result, taken ? 0 : 1);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_EQ(fs::is_directory(fs::symlink_status(place / "root" / "machine")), taken);
  }
}

TEST(Elevation, TheCurrentUserIsTheInvokingUser) {
  REQUIRE_ROOT();
  passwd* nobody = getpwuid(kNobody);
  if (!nobody) GTEST_SKIP() << "no user " << kNobody;
  const fs::path nobodyHome = nobody->pw_dir;
  const fs::path rootHome = getpwuid(0)->pw_dir;
  const std::string rootData = (rootHome / ".local/share").string();
  // A home that is missing or someone else's is refused (expected empty), never created.
  passwd* daemon = getpwuid(1);
  const std::string daemonUid = daemon ? "1" : "65534";
  struct Case {
    const char* sudoUid;
    const char* xdg;
    fs::path expected;
  };
  const bool nobodyHasHome = fs::is_directory(nobodyHome) && Owner(nobodyHome) == kNobody;
  const fs::path nobodyStores = nobodyHasHome ? nobodyHome / ".local/share/pellivor/stores/user" : fs::path();
  const Case cases[] = {
      {"65534", nullptr, nobodyStores},
      {"65534", rootData.c_str(), nobodyStores},
      {daemonUid.c_str(), nullptr, fs::path()},
      {"65534", "/srv/data", "/srv/data/pellivor/stores/user"},
      {"0", "/srv/data", "/srv/data/pellivor/stores/user"},
      {"junk", nullptr, rootHome / ".local/share/pellivor/stores/user"},
      {nullptr, "relative/path", rootHome / ".local/share/pellivor/stores/user"},
  };
  for (const auto& c : cases) {
    // Paths are worked out only; nothing is made in anyone's home.
    int result = testsupport::InChild([&] {
      unsetenv("PELLIVOR_STORE_ROOT");
      unsetenv("PKEXEC_UID");
      setenv("HOME", rootHome.c_str(), 1);
      c.sudoUid ? setenv("SUDO_UID", c.sudoUid, 1) : unsetenv("SUDO_UID");
      c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
      if (c.expected.empty()) {
        for (auto where : {0, 1}) {
          try {
            where ? crypto::KeyContainerRoot() : crypto::StoreLocationRoot(Location::CurrentUser);
            return 4;
          } catch (const crypto::Error& e) {
            if (std::string(e.what()).find("home folder") == std::string::npos) return 5;
          }
        }
        return 0;
      }
      if (crypto::StoreLocationRoot(Location::CurrentUser) != c.expected) return 1;
      if (crypto::KeyContainerRoot() != c.expected.parent_path().parent_path() / "keys") return 2;
      if (crypto::StoreLocationRoot(Location::LocalMachine) != "/var/lib/pellivor/stores/machine") return 3;
      return 0;
    });
    EXPECT_EQ(result, 0) << (c.sudoUid ? c.sudoUid : "-") << " " << (c.xdg ? c.xdg : "-");
  }
}

// What a process started as root for a user is after its first call: that user, in every one
// of its ids, with the user's groups, the user's HOME, a broker to reach, and no way back to root;
// started by root for root (SUDO_UID 0, or none, or none to be read), it stays root.
TEST(SeparatePrivileges, StartedAsRootForAUserBecomesThatUserForGood) {
  REQUIRE_ROOT();
  passwd* nobody = getpwuid(kNobody);
  if (!nobody) GTEST_SKIP() << "no user " << kNobody;
  const std::string nobodyHome = nobody->pw_dir;
  const gid_t nobodyGroup = nobody->pw_gid;
  struct Case {
    const char* variable;
    const char* value;
    bool becomesUser;
  };
  const Case cases[] = {
      {"SUDO_UID", "65534", true}, {"PKEXEC_UID", "65534", true}, {"SUDO_UID", "0", false},
      {"SUDO_UID", "junk", false}, {nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "-") + "=" + (c.value ? c.value : "-"));
    const int result = testsupport::InChild([&] {
      unsetenv("SUDO_UID");
      unsetenv("PKEXEC_UID");
      setenv("HOME", "/root", 1);
      setenv("XDG_DATA_HOME", "/root/.local/share", 1);
      setenv("PELLIVOR_BROKER_FD", "3", 1);  // a broker of an earlier program means nothing
      if (c.variable) setenv(c.variable, c.value, 1);
      crypto::SeparatePrivileges("privilege_test");
      uid_t r, e, saved;
      getresuid(&r, &e, &saved);
      if (!c.becomesUser) return r == 0 && e == 0 && !getenv("PELLIVOR_BROKER_FD") ? 0 : 1;
      if (r != kNobody || e != kNobody || saved != kNobody) return 2;
      gid_t gr, ge, gs;
      getresgid(&gr, &ge, &gs);
      if (gr != nobodyGroup || ge != nobodyGroup || gs != nobodyGroup) return 3;
      std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
      getgroups(static_cast<int>(groups.size()), groups.data());
      for (gid_t g : groups)
        if (g == 0) return 4;
      if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) return 5;
      if (nobodyHome != getenv("HOME")) return 6;
      if (getenv("XDG_DATA_HOME")) return 7;  // root's own folder is not the user's
      const char* broker = getenv("PELLIVOR_BROKER_FD");
      if (!broker || std::string(broker) != "3") return 8;
      // Only the broker, a process of root's, holds the other end of the socket.
      return 0;
    });
    EXPECT_EQ(result, 0);
  }
}

}  // namespace

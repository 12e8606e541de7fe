// Rights: a user who may not change the local machine's stores is told so, and a process
// started as root for another user (sudo, pkexec) becomes that user for good.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/elevation/polkit/broker.h"
#include "platform/elevation/polkit/Elevation.h"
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

// Runs `body` in a child that keeps a broker; the broker, left behind when the child ends, is
// reaped here, not by the machine's init.
int InChildWithBroker(const std::function<int()>& body) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const int result = testsupport::InChild(body);
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  return result;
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
    const int result = InChildWithBroker([&] {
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
      const std::string status = testsupport::ReadFile("/proc/self/status");
      for (const char* set : {"CapEff:\t", "CapPrm:\t"})
        if (status.find(std::string(set) + "0000000000000000") == std::string::npos) return 9;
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

// The broker starts the helper only for a request of the helper's shape, on two pipes; anything
// else is refused before any program starts. (No request here has the shape: the installed
// helper, if there is one, is never started by this test.)
TEST(SeparatePrivileges, TheBrokerRefusesWhatIsNotAHelperRequest) {
  REQUIRE_ROOT();
  const int result = InChildWithBroker([] {
    unsetenv("PKEXEC_UID");
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    crypto::SeparatePrivileges("privilege_test");
    if (!crypto::HaveBroker()) return 1;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return 2;
    close(in[1]);
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    struct Case {
      std::vector<std::string> words;
      int input, output;
    };
    const std::string thumb(40, 'A');
    std::vector<std::string> tooMany = {"delete", "Root"};
    for (int i = 0; i < 65; ++i) tooMany.insert(tooMany.end(), {thumb, "CN=x"});
    const Case cases[] = {
        {{"list", "Root", thumb, "CN=x"}, in[0], out[1]},
        {{"add", "Root", thumb}, in[0], out[1]},
        {{"add", "Root", thumb, "CN=x", "box"}, in[0], out[1]},
        {{"delete", "Root", thumb, "CN=x", "box"}, in[0], out[1]},  // half a pair
        {tooMany, in[0], out[1]},  // more entries than one request may take
        {{"add", "Root", thumb, std::string(5000, 'x')}, in[0], out[1]},
        {{}, in[0], out[1]},
        {{"add", "Root", thumb, "CN=x"}, file, out[1]},  // a file as its input
        {{"delete", "Root", thumb, "CN=x"}, in[0], file},
        {{"replace", "Root", thumb, "CN=x"}, in[0], out[1]},                   // no earlier root
        {{"replace", "Root", thumb, "CN=x", "CN=y"}, in[0], out[1]},           // not a thumbprint
        {{"replace", "Root", "CN=x", "CN=x", thumb}, in[0], out[1]},           // nor this
        {{"replace", "Root", thumb, "CN=x", thumb, "box"}, in[0], out[1]},     // half a key link
        {{"replace", "Root", thumb, "CN=x", thumb, "box", "2", "x"}, in[0], out[1]},
    };
    int failed = 0;
    for (const Case& c : cases) {
      ++failed;
      if (crypto::AskBroker(c.words, c.input, c.output).kind != crypto::BrokerAnswer::Kind::Refused) return 10 + failed;
    }
    return 0;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace

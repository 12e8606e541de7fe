// Installing and deleting reach the system's trust and the NSS database: the real
// update-ca-certificates on the trust folders moved under PELLIVOR_STORE_ROOT, and NSS's own
// tools reading the database we wrote.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "features/trust/Installed.h"
#include "features/trust/Pending.h"
#include "features/trust/nss.h"
#include "features/trust/Trust.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramRun;
using testsupport::RunProgram;
using crypto::Location;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The files of a folder that are not our own bookkeeping (names beginning with ".").
std::vector<std::string> Visible(const fs::path& folder) {
  std::vector<std::string> names;
  // With an error code, a folder that does not exist gives an end iterator and so an empty list,
  // where the other constructor would throw. Tests use that to say "no anchors" whether or not the
  // folder was made.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
  return names;
}

// Each test gets a fresh store root and a fresh work folder. The root is set in the environment
// when the fixture is constructed, so both the crypto calls made in this process and the tools
// started through RunProgram work on the same stores, trust folders and NSS database.
class Trust : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here keeps GoogleTest from running the test body, so no test starts
  // the trust tool unless both conditions hold.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "update-ca-certificates is root's tool; CI runs as root";
    // The tool works on the folders moved under the store root; should a fault send it to the
    // machine's own, they are read-only here.
    ASSERT_TRUE(testsupport::MachineTrustIsReadOnly()) << "the machine's trust folders are writable here";
    // The slash at the end lets the helpers build file names by joining strings: folder_ +
    // "ROVava" + ".pvk" lies inside the work folder.
    folder_ = work_.path().string() + "/";
  }

  fs::path Prefix() const { return root_.path() / "system-trust"; }
  fs::path EtcCerts() const { return Prefix() / "etc/ssl/certs"; }
  fs::path Anchors() const { return Prefix() / "usr/local/share/ca-certificates/pellivor"; }
  // The "sql:" prefix makes NSS's tools use the SQLite database, the files cert9.db and key4.db
  // that other tests look at directly.
  std::string Db() const { return "sql:" + (root_.path() / "nssdb").string(); }

  // The window's two tool runs for the common name.
  ProgramRun RootRun(const std::string& cn = "ROVava") const {
    // With -r the certificate is self-signed. Its key and certificate are also left in the work
    // folder as <cn>.pvk and <cn>.cer, the two files UserRun names as its issuer, so for a given
    // name this run has to come first.
    return RunProgram({MAKECERT, "-n", "CN=" + cn + " Root Certificate", "-a", "sha1", "-eku", "1.3.6.1.5.5.7.3.3", "-r",
                       "-sv", folder_ + cn + ".pvk", folder_ + cn + ".cer", "-ss", "Root", "-len", "1024", "-sr",
                       "localMachine"});
  }
  ProgramRun UserRun(const std::string& cn = "ROVava", bool exportable = true) const {
    std::vector<std::string> args{MAKECERT, "-n", "CN=" + cn + " User Certificate", "-ss", "My", "-a", "sha1",
                                  "-eku", "1.3.6.1.5.5.7.3.3", "-iv", folder_ + cn + ".pvk", "-ic", folder_ + cn + ".cer"};
    // The option goes in at begin() + 1 because the first element is the program itself. It marks
    // the new key as exportable, and that decides whether the certificate and its key reach the
    // NSS database.
    if (exportable) args.insert(args.begin() + 1, "-pe");
    return RunProgram(args);
  }

  crypto::Certificate Only(Location location, std::u16string_view store) const {
    auto all = crypto::CertStore::OpenSystem(location, store)->Certificates();
    // This check does not stop the helper. With an empty store at(0) then throws, which GoogleTest
    // reports as a failure of the test; with several certificates the first is returned and the
    // test goes on, already failed.
    EXPECT_EQ(all.size(), 1u);
    return all.at(0);
  }

  std::string WritePem(const crypto::Certificate& c, const std::string& name) const {
    const std::string path = folder_ + name;
    testsupport::WriteFile(path, c.Pem());
    return path;
  }

  testsupport::ScopedStoreRoot root_;
  testsupport::TempDir work_;
  std::string folder_;
};

// Follows one root and one user certificate through their whole life: created by the tool,
// accepted by OpenSSL and NSS, used to sign, then deleted and refused. The comparisons with
// "Succeeded\n" are of the whole output, so an extra warning would fail them too.
TEST_F(Trust, TheWindowsPairIsTrustedWhereItWasInstalledAndNoLongerOnceDeleted) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  ASSERT_EQ(UserRun().output, "Succeeded\n");
  const auto root = Only(Location::LocalMachine, u"Root");
  const auto user = Only(Location::CurrentUser, u"My");
  // The PEM copy lies outside the stores, so the same certificate can still be offered to OpenSSL
  // after it has been deleted from them.
  const std::string userPem = WritePem(user, "user.pem");

  // The system's trust, as OpenSSL finds it in the hashed folder and the bundle.
  EXPECT_TRUE(fs::exists(Anchors() / ("pellivor-" + root.Sha1Thumbprint() + ".crt")));
  EXPECT_EQ(RunProgram({"openssl", "verify", "-x509_strict", "-CApath", EtcCerts().string(), userPem}).exitCode, 0);
  EXPECT_EQ(RunProgram({"openssl", "verify", "-CAfile", (EtcCerts() / "ca-certificates.crt").string(), userPem}).exitCode, 0);

  // NSS: the root as a CA for e-mail and object signing only, the user certificate with its key.
  const ProgramRun list = RunProgram({"certutil", "-L", "-d", Db()});
  ASSERT_EQ(list.exitCode, 0) << list.output;
  // The trust column has three fields: TLS, e-mail and object signing. The empty first field of
  // ",C,C" says the root is not trusted to vouch for TLS servers, and "u" in the next line marks a
  // certificate whose private key is in the database.
  EXPECT_TRUE(Contains(list.output, "ROVava Root Certificate                                      ,C,C")) << list.output;
  EXPECT_TRUE(Contains(list.output, "ROVava User Certificate                                      u,u,u")) << list.output;
  // Usage J asks whether the certificate is good for signing objects, and V below whether it is
  // good for a TLS server. The pair shows that the limits on the root's trust carry over to what
  // it issued.
  const ProgramRun valid = RunProgram({"certutil", "-V", "-u", "J", "-d", Db(), "-n", "ROVava User Certificate"});
  EXPECT_TRUE(Contains(valid.output, "certificate is valid")) << valid.output;
  const ProgramRun server = RunProgram({"certutil", "-V", "-u", "V", "-d", Db(), "-n", "ROVava User Certificate"});
  EXPECT_FALSE(Contains(server.output, "certificate is valid")) << "trusted for TLS servers: " << server.output;

  // NSS's object signer signs from the database, and the archive verifies against it.
  const fs::path site = work_ / "site";
  fs::create_directories(site / "lib");
  testsupport::WriteFile((site / "index.html").string(), "<p>signed</p>\n");
  testsupport::WriteFile((site / "lib/app.js").string(), "console.log(1);\n");
  const std::string jar = (work_ / "out.jar").string();
  // Signing needs the private key as well as the certificate, so a success here shows that the key
  // in the database is usable and belongs to the certificate of that nickname.
  const ProgramRun sign = RunProgram({"signtool", "-d", Db(), "-k", "ROVava User Certificate", "-Z", jar, site.string()});
  ASSERT_EQ(sign.exitCode, 0) << sign.output;
  const ProgramRun verify = RunProgram({"signtool", "-d", Db(), "-v", jar});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  for (const char* file : {"index.html", "lib/app.js"})
    EXPECT_TRUE(Contains(verify.output, std::string("verified   ") + file)) << verify.output;

  // Deleting takes both back.
  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "delete", "My", user.Sha1Thumbprint()}).exitCode, 0);
  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "--machine", "delete", "Root", root.Sha1Thumbprint()}).exitCode, 0);
  // The user certificate comes from a file, so these two refusals depend on the root alone having
  // left the hashed folder and the bundle. The listings further down cover the user certificate's
  // own removal.
  EXPECT_NE(RunProgram({"openssl", "verify", "-CApath", EtcCerts().string(), userPem}).exitCode, 0);
  EXPECT_NE(RunProgram({"openssl", "verify", "-CAfile", (EtcCerts() / "ca-certificates.crt").string(), userPem}).exitCode, 0);
  EXPECT_FALSE(fs::exists(Anchors() / ("pellivor-" + root.Sha1Thumbprint() + ".crt")));
  // is_symlink looks at the link itself. fs::exists would follow it and report false for a link
  // left dangling after its anchor file was deleted, hiding exactly the leftover this looks for.
  EXPECT_FALSE(fs::is_symlink(EtcCerts() / ("pellivor-" + root.Sha1Thumbprint() + ".pem")));
  const ProgramRun after = RunProgram({"certutil", "-L", "-d", Db()});
  EXPECT_FALSE(Contains(after.output, "ROVava")) << after.output;
  // NSS keeps keys apart from certificates, so a key could stay behind although the certificate
  // listing above is empty; it needs a listing of its own.
  const ProgramRun keys = RunProgram({"certutil", "-K", "-d", Db()});
  EXPECT_FALSE(Contains(keys.output, "ROVava")) << keys.output;
}

TEST_F(Trust, AFailingTrustToolFailsTheInstallAndLeavesNothing) {
  // A broken trust tree: where update-ca-certificates makes its new bundle, a folder is in the way.
  fs::create_directories(EtcCerts() / "ca-certificates.crt.new");
  // Its clean-up then stops at that folder, before its own temporary files in TMPDIR.
  const auto temporaries = [] {
    // Lists the tool's temporary files by name prefix. /tmp is shared by the whole machine, so the
    // test compares a list from before the run with one from after it and blames the run only for
    // the names that are new.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("/tmp"))
      if (entry.path().filename().string().rfind("ca-certificates.tmp.", 0) == 0) names.push_back(entry.path());
    // The binary_search below needs the earlier list in order, and a directory iterator promises
    // none.
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = temporaries();
  const ProgramRun run = RootRun();
  std::vector<std::string> left;
  for (const auto& name : temporaries())
    if (!std::binary_search(before.begin(), before.end(), name)) left.push_back(name);
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_NE(run.exitCode, 0);
  // rfind with position 0 can only match at the very start, so this says that the output begins
  // with "Error: ". The line break before "Failed" further down asks for that word on a line of
  // its own after the error.
  EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, "update-ca-certificates")) << run.output;
  EXPECT_TRUE(Contains(run.output, "\nFailed\n")) << run.output;
  // From here on each place the install writes to is checked for leftovers: the store, the anchor
  // folder, the key file of the run and the NSS database. An install that fails at the trust tool
  // must have undone all of them.
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates().empty());
  EXPECT_EQ(Visible(Anchors()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work_ / "ROVava.pvk"));
  EXPECT_FALSE(Contains(RunProgram({"certutil", "-L", "-d", Db()}).output, "ROVava"));
}

// A damaged or unwritable NSS database fails the run that would copy into it, and the run leaves
// nothing behind: not in the machine's store, the system's trust, the user's store or the key
// containers.
enum class NssDamage { GarbageCertDb, HalfCertDb, GarbageKeyDb, ReadOnlyFolder, CertDbIsAFifo };

class DamagedNss : public Trust, public ::testing::WithParamInterface<NssDamage> {
 protected:
  void TearDown() override {
    if (mounted_) ::umount2(Nss().c_str(), MNT_DETACH);
  }
  fs::path Nss() const { return root_.path() / "nssdb"; }
  void Damage() {
    const fs::path cert = Nss() / "cert9.db", key = Nss() / "key4.db";
    switch (GetParam()) {
      case NssDamage::GarbageCertDb: testsupport::WriteFile(cert, std::string(40000, 'x')); break;
      case NssDamage::HalfCertDb: fs::resize_file(cert, fs::file_size(cert) / 2); break;
      case NssDamage::GarbageKeyDb: testsupport::WriteFile(key, std::string(40000, 'x')); break;
      case NssDamage::ReadOnlyFolder:
        ASSERT_EQ(::mount(Nss().c_str(), Nss().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounted_ = true;
        ASSERT_EQ(::mount(nullptr, Nss().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        break;
      case NssDamage::CertDbIsAFifo:
        fs::remove(cert);
        ASSERT_EQ(::mkfifo(cert.c_str(), 0600), 0);
        break;
    }
  }
  bool mounted_ = false;
};

TEST_P(DamagedNss, FailsTheRunAndLeavesNothingBehind) {
  // A pair made before, so that the trust folders and the database are there.
  ASSERT_EQ(RootRun("Earlier").output, "Succeeded\n");
  ASSERT_EQ(UserRun("Earlier").output, "Succeeded\n");
  Damage();
  // The store is still listed, with a note for what cannot be known.
  const ProgramRun list = RunProgram({PELLIVOR_STORE_TOOL, "list", "My"});
  EXPECT_EQ(list.exitCode, 0) << list.output;
  EXPECT_TRUE(Contains(list.output, "1 certificate in \"My\"")) << list.output;
  if (GetParam() != NssDamage::ReadOnlyFolder) {
    EXPECT_TRUE(Contains(list.output, "the NSS database cannot be read")) << list.output;
  }
  const auto trust = testsupport::TreeOf(EtcCerts());
  const auto anchors = Visible(Anchors());
  const auto containers = crypto::KeyContainer::List();

  const ProgramRun root = RootRun();
  EXPECT_NE(root.exitCode, 0) << root.output;
  EXPECT_TRUE(Contains(root.output, "NSS")) << root.output;
  EXPECT_FALSE(Contains(root.output, "could not")) << root.output;
  EXPECT_EQ(crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates().size(), 1u);
  EXPECT_EQ(Visible(Anchors()), anchors);
  EXPECT_EQ(testsupport::TreeDifferences(trust, testsupport::TreeOf(EtcCerts())), "");

  // The user run, with the earlier root as its issuer: nothing of it stays either.
  const ProgramRun user = UserRun("Earlier");
  EXPECT_NE(user.exitCode, 0) << user.output;
  EXPECT_EQ(crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")->Certificates().size(), 1u);
  EXPECT_EQ(crypto::KeyContainer::List(), containers);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedNss,
                         ::testing::Values(NssDamage::GarbageCertDb, NssDamage::HalfCertDb, NssDamage::GarbageKeyDb,
                                           NssDamage::ReadOnlyFolder, NssDamage::CertDbIsAFifo));

// Root runs killed at a dozen points of their run, then a repair: every root that the machine's
// store, the system's trust or the NSS database still holds has its key in its key file, and
// verifies through the system's trust.
TEST_F(Trust, KilledRootRunsAreTakenBackByARepair) {
  const auto args = [&](int i) {
    const std::string n = "Kill " + std::to_string(i);
    return std::vector<std::string>{MAKECERT, "-n", "CN=" + n + " Root Certificate", "-a", "sha1", "-r", "-sv",
                                    folder_ + n + ".pvk", folder_ + n + ".cer", "-ss", "Root", "-len", "1024",
                                    "-sr", "localMachine"};
  };
  // The trust tool's scratch folders, which a killed run cannot remove itself.
  const auto scratch = [](const fs::path& folder, const std::string& prefix) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      if (it->path().filename().string().starts_with(prefix)) names.insert(it->path().string());
    return names;
  };
  const std::set<std::string> inTmpBefore = scratch("/tmp", "pellivor-trust-");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testsupport::ExitCodeOf(testsupport::StartQuietly(args(0)).Wait()), 0);
  const auto runTime = std::chrono::steady_clock::now() - start;
  for (int i = 1; i <= 12; ++i) {
    kernel::Process run = testsupport::StartQuietly(args(i));
    std::this_thread::sleep_for(runTime * i / 12);
    ::kill(kernel::ProcessId(run), SIGKILL);
    run.Wait();
  }
  const ProgramRun repair = RunProgram({PELLIVOR_STORE_TOOL, "check", "--repair", work_.path().string()});
  EXPECT_EQ(repair.exitCode, 0) << repair.output;
  const ProgramRun again = RunProgram({PELLIVOR_STORE_TOOL, "check", work_.path().string()});
  EXPECT_EQ(again.output, "No problems found\n");
  // Where the killed runs left them, in our own folder, the repair's trust run took them away.
  EXPECT_TRUE(scratch(root_.path() / "system-trust/var/lib/pellivor", ".pellivor-trust-").empty());
  for (const auto& name : scratch("/tmp", "pellivor-trust-")) EXPECT_TRUE(inTmpBefore.count(name)) << name;

  const auto roots = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates();
  ASSERT_FALSE(roots.empty());
  std::vector<std::string> anchored;
  for (const auto& name : Visible(Anchors())) anchored.push_back(name);
  EXPECT_EQ(anchored.size(), roots.size()) << testing::PrintToString(anchored);
  const std::string nss = RunProgram({"certutil", "-L", "-d", Db()}).output;
  EXPECT_EQ(static_cast<std::size_t>(std::count(nss.begin(), nss.end(), '\n')) - 4, roots.size()) << nss;
  for (const auto& root : roots) {
    SCOPED_TRACE(root.SubjectOneLine());
    const std::string name = root.SubjectOneLine().substr(3, root.SubjectOneLine().size() - 3 - 17);
    const std::string pem = WritePem(root, name + ".pem");
    EXPECT_EQ(RunProgram({"openssl", "verify", "-CApath", EtcCerts().string(), pem}).exitCode, 0);
    EXPECT_NE(std::find(anchored.begin(), anchored.end(), "pellivor-" + root.Sha1Thumbprint() + ".crt"), anchored.end());
    const ProgramRun key = RunProgram({"openssl", "rsa", "-inform", "PVK", "-in", folder_ + name + ".pvk", "-pubout"});
    const ProgramRun certificateKey = RunProgram({"openssl", "x509", "-in", pem, "-pubkey", "-noout"});
    EXPECT_EQ(key.exitCode, 0) << key.output;
    EXPECT_TRUE(Contains(key.output, certificateKey.output)) << key.output;
  }
}

// Another program that holds the NSS database's lock does not hold the run for ever: it fails
// with its reason after the time limit, and the system's trust is as it was, byte for byte.
TEST_F(Trust, ALockedNssDatabaseFailsTheRunInTimeAndTakesEverythingBack) {
  ASSERT_EQ(RootRun("Earlier").output, "Succeeded\n");
  const auto trust = testsupport::TreeOf(EtcCerts());
  const fs::path lock = root_.path() / "nssdb" / "pellivor.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Held by another process: a lock of this one would be shared with its children's.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int own = ::open(lock.c_str(), O_RDWR);
    ::flock(own, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::setenv("PELLIVOR_NSS_LOCK_TIMEOUT", "1", 1);
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RootRun();
  const auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv("PELLIVOR_NSS_LOCK_TIMEOUT");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(fd);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << run.output;
  EXPECT_TRUE(Contains(run.output, "is held by another program")) << run.output;
  EXPECT_TRUE(Contains(run.output, "pellivor.lock")) << run.output;
  EXPECT_EQ(crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates().size(), 1u);
  EXPECT_EQ(testsupport::TreeDifferences(trust, testsupport::TreeOf(EtcCerts())), "");
}

// One command takes a name's pairs out of everything, and says what it took; the last root
// leaving takes our anchors folder with it.
TEST_F(Trust, UninstallTakesEveryCertificateOfANameOutOfEverything) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  ASSERT_EQ(UserRun().output, "Succeeded\n");
  ASSERT_EQ(RootRun("Other").output, "Succeeded\n");
  ASSERT_EQ(UserRun("Other").output, "Succeeded\n");
  const auto other = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates();
  ASSERT_EQ(other.size(), 2u);

  const ProgramRun run = RunProgram({PELLIVOR_STORE_TOOL, "uninstall", "ROVava"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "CN=ROVava Root Certificate from the local machine's store \"Root\"")) << run.output;
  EXPECT_TRUE(Contains(run.output, "CN=ROVava User Certificate from the current user's store \"My\"")) << run.output;
  EXPECT_TRUE(Contains(run.output, "2 certificates removed")) << run.output;
  for (Location location : {Location::LocalMachine, Location::CurrentUser})
    for (const auto& certificate : crypto::CertStore::OpenSystem(location, location == Location::LocalMachine ? u"Root" : u"My")->Certificates())
      EXPECT_EQ(certificate.SubjectOneLine().find("ROVava"), std::string::npos) << certificate.SubjectOneLine();
  EXPECT_EQ(Visible(Anchors()).size(), 1u);
  EXPECT_EQ(crypto::KeyContainer::List().size(), 1u);
  const std::string nss = RunProgram({"certutil", "-L", "-d", Db()}).output;
  EXPECT_FALSE(Contains(nss, "ROVava")) << nss;
  EXPECT_TRUE(Contains(nss, "Other Root Certificate")) << nss;
  EXPECT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "uninstall", "ROVava"}).output,
            "No certificate of the name \"ROVava\" in any store; nothing changed\n");

  ASSERT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "uninstall", "Other"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(Anchors()));
  EXPECT_FALSE(fs::exists(Anchors().parent_path() / "pellivor"));
  EXPECT_TRUE(crypto::KeyContainer::List().empty());
  const std::string bundle = testsupport::ReadFile(EtcCerts() / "ca-certificates.crt");
  EXPECT_EQ(bundle.find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(Trust, WhatIsInPlaceAlreadyIsLeftAlone) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  const auto root = Only(Location::LocalMachine, u"Root");
  struct stat before {};
  ASSERT_EQ(::stat((EtcCerts() / "ca-certificates.crt").c_str(), &before), 0);
  const std::string db = testsupport::ReadFile((root_.path() / "nssdb/cert9.db").string());
  // The same certificate again: the bundle is not made anew, the database not written.
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"ROOT")->Add(root.Der());
  struct stat after {};
  ASSERT_EQ(::stat((EtcCerts() / "ca-certificates.crt").c_str(), &after), 0);
  // The tool builds a new bundle beside the old one and moves it into place, so a rebuild shows as
  // another inode even when the bytes come out the same. Comparing contents would miss it.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(db, testsupport::ReadFile((root_.path() / "nssdb/cert9.db").string()));
}

// NSS keeps one nickname for all the certificates of a subject, and one subject for a
// nickname: a creation takes the nickname its subject bears already, and steps aside from one
// that a certificate of another subject bears.
TEST_F(Trust, ACertificateTakesItsSubjectsNicknameAndNeverAnotherSubjects) {
  // certutil -N fills an existing folder and does not make one, hence the mkdir. The empty
  // password lets the later certutil runs open the database without asking.
  ASSERT_EQ(::mkdir((root_.path() / "nssdb").c_str(), 0700), 0);
  ASSERT_EQ(RunProgram({"certutil", "-N", "--empty-password", "-d", Db()}).exitCode, 0);
  // A failed ASSERT inside a lambda returns from the lambda only, so the test itself would go on.
  // The file name is used again by each call, which works because certutil has read the file
  // before the next call writes it.
  const auto putByHand = [&](const std::string& subject, const std::string& nickname) {
    const std::string file = WritePem(crypto::Certificate::FromDer(testsupport::Der(
                                          testsupport::MakeCertificate({.commonName = subject}).get())),
                                      "by-hand.pem");
    const ProgramRun add = RunProgram({"certutil", "-A", "-d", Db(), "-n", nickname, "-t", ",,", "-a", "-i", file});
    ASSERT_EQ(add.exitCode, 0) << add.output;
  };
  // These two set up the two conflicts. The first gives the nickname that "Taken" would get to a
  // stranger's certificate; the second gives the subject that "Hand" will have a nickname nobody
  // would derive from it.
  putByHand("Somebody Else", "Taken User Certificate");
  putByHand("Hand User Certificate", "Made by hand");
  // NSS's listing: a line a certificate, its nickname in a column 60 wide, a blank, its trust.
  const auto nicknames = [&] {
    std::vector<std::string> names;
    std::istringstream lines(RunProgram({"certutil", "-L", "-d", Db()}).output);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 61 && line[61] != ' ') names.push_back(line.substr(0, line.find_last_not_of(' ', 59) + 1));
    return names;
  };
  // Each call lists the database anew, so the counts follow the changes made in between. Names
  // must match whole: "Taken User Certificate" does not count the one with a thumbprint in
  // brackets after it.
  const auto count = [&](const std::string& nickname) {
    const auto names = nicknames();
    return std::count(names.begin(), names.end(), nickname);
  };

  for (const char* cn : {"ROVava", "Taken", "Hand"}) {
    ASSERT_EQ(RootRun(cn).output, "Succeeded\n");
    ASSERT_EQ(UserRun(cn).output, "Succeeded\n") << cn;
  }
  const auto mine = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")->Certificates();
  std::string taken;
  for (const auto& c : mine)
    if (Contains(c.SubjectOneLine(), "Taken")) taken = "Taken User Certificate (" + c.Sha1Thumbprint().substr(0, 8) + ")";
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(count("ROVava User Certificate"), 1);
  EXPECT_EQ(count("Taken User Certificate"), 1) << "the other subject's certificate keeps its nickname alone";
  EXPECT_EQ(count(taken), 1);
  EXPECT_EQ(count("Hand User Certificate"), 0);
  // One is the certificate put in by hand and the other the one just created for the same subject,
  // which took over that nickname; so none is listed as "Hand User Certificate".
  EXPECT_EQ(count("Made by hand"), 2);

  // A second creation for each name: a second certificate of each subject, under the same nickname.
  for (const char* cn : {"ROVava", "Taken", "Hand"}) ASSERT_EQ(UserRun(cn).output, "Succeeded\n") << cn;
  EXPECT_EQ(count("ROVava User Certificate"), 2);
  EXPECT_EQ(count("Taken User Certificate"), 1);
  // The second certificate has another thumbprint but takes the nickname with the first one's
  // digits, because its subject bears that one already. The stranger's certificate still stands
  // alone under the plain nickname.
  EXPECT_EQ(count(taken), 2);
  EXPECT_EQ(count("Made by hand"), 3);
  // And the key of each goes with it: NSS signs as the subject's nickname.
  const ProgramRun keys = RunProgram({"certutil", "-K", "-d", Db()});
  EXPECT_TRUE(Contains(keys.output, "ROVava User Certificate")) << keys.output;
  const ProgramRun valid = RunProgram({"certutil", "-V", "-u", "J", "-d", Db(), "-n", taken});
  EXPECT_TRUE(Contains(valid.output, "certificate is valid")) << valid.output;
}

// A reader asked many times answers from one reading of the whole database: the same answers
// as NSS's own look-up of each certificate, for every kind of certificate a database holds.
TEST_F(Trust, AReaderAskedManyTimesAnswersAsEachLookUpWould) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  ASSERT_EQ(UserRun().output, "Succeeded\n");
  ASSERT_EQ(RootRun("Closed").output, "Succeeded\n");
  ASSERT_EQ(UserRun("Closed", false).output, "Succeeded\n");  // its key may not leave: not in NSS
  std::vector<crypto::Certificate> certificates;
  for (const auto& [location, store] : {std::pair{Location::LocalMachine, u"Root"}, std::pair{Location::CurrentUser, u"My"}})
    for (auto& c : crypto::CertStore::OpenSystem(location, store)->Certificates()) certificates.push_back(std::move(c));
  // Put there by hand with trust of every sort, and one that is not there at all.
  long serial = 100;
  // NSS tells certificates apart by issuer and serial number, so each gets a serial of its own:
  // 101 to 105 in this loop and 106 for "Nowhere".
  for (const char* trust : {"C,C,C", ",,", ",C,", "CT,C,C", ",C,C"}) {
    const auto c = crypto::Certificate::FromDer(testsupport::Der(
        testsupport::MakeCertificate({.commonName = std::string("By hand ") + trust, .serial = ++serial, .ca = true}).get()));
    const ProgramRun add = RunProgram({"certutil", "-A", "-d", Db(), "-n", std::string("By hand ") + trust, "-t", trust,
                                       "-a", "-i", WritePem(c, "by-hand.pem")});
    ASSERT_EQ(add.exitCode, 0) << add.output;
    certificates.push_back(c);
  }
  certificates.push_back(crypto::Certificate::FromDer(
      testsupport::Der(testsupport::MakeCertificate({.commonName = "Nowhere", .serial = ++serial}).get())));

  const fs::path folder = root_.path() / "nssdb";
  std::vector<crypto::NssEntry> each;
  // A new reader for each certificate is asked just once, so these answers come from single
  // look-ups and serve as the reference for the shared reader below.
  for (const auto& c : certificates) each.push_back(crypto::detail::NssReader(folder).Lookup(c));
  const crypto::detail::NssReader reader(folder);
  // Uses up the single look-ups on one certificate, so the comparison below is answered from the
  // reading of the whole database. Without this the first certificates would be compared with a
  // look-up of the same kind.
  for (std::size_t i = 0; i < crypto::detail::NssReader::kLookupsBeforeReadingAll; ++i) reader.Lookup(certificates[0]);
  int present = 0, keys = 0, authorities = 0;
  for (std::size_t i = 0; i < certificates.size(); ++i) {
    const crypto::NssEntry whole = reader.Lookup(certificates[i]);
    const std::string name = certificates[i].SubjectOneLine();
    EXPECT_EQ(whole.present, each[i].present) << name;
    EXPECT_EQ(whole.hasKey, each[i].hasKey) << name;
    EXPECT_EQ(whole.authority, each[i].authority) << name;
    EXPECT_EQ(whole.nickname, each[i].nickname) << name;
    // The flags add up as 0 or 1. The totals are checked because two readers that both found
    // nothing would agree on every certificate and pass the comparison.
    present += each[i].present, keys += each[i].hasKey, authorities += each[i].authority;
  }
  // Every kind is there: with a key, as a CA, neither, and absent.
  EXPECT_EQ(keys, 1);
  // The other four put in by hand do not count: ",," and ",C," trust too little, and "C,C,C" and
  // "CT,C,C" trust for TLS as well.
  EXPECT_EQ(authorities, 3);  // both roots and ",C,C" by hand
  // Two pairs from the stores, five by hand and "Nowhere" make ten certificates, so eight are
  // expected to be present.
  EXPECT_EQ(present, static_cast<int>(certificates.size()) - 2);  // not "Closed"'s, not "Nowhere"
}

// A personal certificate whose container holds some other key has no key of its own to give
// NSS: neither it nor that key goes into the database, and the listing says so.
TEST_F(Trust, ACertificateWhoseContainerHoldsAnotherKeyStaysOutOfNss) {
  const crypto::EvpPkeyPtr other(EVP_RSA_gen(2048));
  crypto::KeyContainer::Create(u"Other").ImportKey(crypto::KeySpec::Signature, other.get(), true);
  crypto::CertProperties properties;
  // This link from the certificate to the container "Other" is what makes the mismatch: the key
  // found by following it is the one generated above, not the one the certificate was made with.
  properties.keyProvInfo = crypto::KeyProvInfo{u"Other", crypto::PROV_RSA_FULL, crypto::KeySpec::Signature};
  const auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "Mismatched"}).get());
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")->Add(der, properties);

  const ProgramRun nss = RunProgram({"certutil", "-L", "-d", Db()});
  EXPECT_FALSE(Contains(nss.output, "Mismatched")) << nss.output;
  // certutil -K names the type of each key it lists, so the absence of "rsa" covers a key stored
  // under any nickname, or under none.
  EXPECT_FALSE(Contains(RunProgram({"certutil", "-K", "-d", Db()}).output, "rsa")) << "a key went in";
  const ProgramRun list = RunProgram({PELLIVOR_STORE_TOOL, "list", "My"});
  EXPECT_TRUE(Contains(list.output, "key: missing")) << list.output;
  EXPECT_FALSE(Contains(list.output, "NSS:")) << list.output;
  // A certificate left out on purpose must not look like unfinished work, or each sync would try
  // it again and report a change.
  EXPECT_EQ(RunProgram({PELLIVOR_STORE_TOOL, "sync"}).output, "Everything is in place; nothing changed.\n");
}

TEST_F(Trust, TheDistributionsToolRunsOnceForAChangeAndNeverForNothing) {
  auto ca = [](const std::string& name) {
    return crypto::Certificate::FromDer(
        testsupport::Der(testsupport::MakeCertificate({.commonName = name, .ca = true}).get()));
  };
  const crypto::Certificate a = ca("Run A"), b = ca("Run B"), mine = ca("Run Mine");
  const crypto::Certificate c = ca("Run C"), d = ca("Run D");
  const crypto::Certificate b2 = crypto::Certificate::FromDer(
      testsupport::Der(testsupport::MakeCertificate({.commonName = "Run B", .serial = 2, .ca = true}).get()));
  auto machine = [](std::u16string_view name = u"Root") { return crypto::CertStore::OpenSystem(Location::LocalMachine, name); };
  auto sync = [] { crypto::SyncTrust([](const std::string&) {}); };
  struct Step {
    const char* what;
    std::function<void()> action;
    unsigned runs;
  };
  const std::vector<Step> steps = {
      {"a new root", [&] { machine()->Add(a.Der()); }, 1},
      {"the same root again, the store named in another case", [&] { machine(u"ROOT")->Add(a.Der()); }, 0},
      {"a second root", [&] { machine()->Add(b.Der()); }, 1},
      {"a root of the user's, which the system does not follow",
       [&] { crypto::CertStore::OpenSystem(Location::CurrentUser, u"Root")->Add(mine.Der()); }, 0},
      {"sync with everything in place", sync, 0},
      {"a root deleted", [&] { EXPECT_TRUE(machine()->Remove(a.Sha1Thumbprint())); }, 1},
      {"the same root deleted again", [&] { EXPECT_FALSE(machine()->Remove(a.Sha1Thumbprint())); }, 0},
      {"sync after an anchor file went missing",
       [&] { fs::remove(Anchors() / ("pellivor-" + b.Sha1Thumbprint() + ".crt")); sync(); }, 1},
      {"sync once more", sync, 0},
      {"a root in the place of the second, of its subject: both at one run",
       [&] { machine()->Replace(b2.Der(), {}, b.Sha1Thumbprint()); }, 1},
      {"two roots added", [&] { machine()->Add(c.Der()); machine()->Add(d.Der()); }, 2},
      {"the two taken out together, at one run",
       [&] { crypto::RemoveFromStore(Location::LocalMachine, u"Root", {*machine()->Find(c.Sha1Thumbprint()),
                                                                      *machine()->Find(d.Sha1Thumbprint())}); },
       1},
  };
  for (const Step& step : steps) {
    const unsigned before = crypto::SystemTrustToolRuns();
    step.action();
    EXPECT_EQ(crypto::SystemTrustToolRuns() - before, step.runs) << step.what;
  }
  EXPECT_TRUE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), b2));
  EXPECT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), b));
  EXPECT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), a));
  EXPECT_FALSE(machine()->HasEntry(b.Sha1Thumbprint()));
  EXPECT_TRUE(machine()->HasEntry(b2.Sha1Thumbprint()));
  EXPECT_FALSE(machine()->HasEntry(c.Sha1Thumbprint()));
  EXPECT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), d));
}

// The window names the root whose .cer its new pair replaces to its tool, which installs the new
// root in its place: the store, the system's trust and the NSS database then hold the new one
// alone. When the install fails, the earlier root is back everywhere and the new one nowhere.
// A root it names that is not of the new one's subject stays, and the new one comes beside it.
TEST_F(Trust, TheToolPutsTheNewRootInTheEarlierOnesPlaceAllOrNothing) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  const crypto::Certificate first = Only(Location::LocalMachine, u"Root");
  auto again = [&](const std::string& replaced) {
    fs::remove(work_ / "ROVava.pvk");
    fs::remove(work_ / "ROVava.cer");
    setenv("PELLIVOR_REPLACED_ROOT", replaced.c_str(), 1);
    const ProgramRun run = RootRun();
    unsetenv("PELLIVOR_REPLACED_ROOT");
    return run;
  };
  auto held = [&] {
    std::vector<std::string> thumbprints;
    for (const auto& c : crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Certificates())
      thumbprints.push_back(c.Sha1Thumbprint());
    std::sort(thumbprints.begin(), thumbprints.end());
    return thumbprints;
  };
  auto anchors = [&] {
    auto names = Visible(Anchors());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto nssHolds = [&](const crypto::Certificate& c) {
    return Contains(RunProgram({"certutil", "-L", "-d", Db()}).output, "ROVava Root Certificate") &&
           crypto::NssLookup(c).present;
  };

  ASSERT_EQ(again(first.Sha1Thumbprint()).output, "Succeeded\n");
  const crypto::Certificate second = Only(Location::LocalMachine, u"Root");
  EXPECT_NE(second.Sha1Thumbprint(), first.Sha1Thumbprint());
  EXPECT_EQ(anchors(), std::vector<std::string>{"pellivor-" + second.Sha1Thumbprint() + ".crt"});
  EXPECT_TRUE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), second));
  EXPECT_TRUE(nssHolds(second));
  EXPECT_FALSE(crypto::NssLookup(first).present);

  // The trust tool fails: the new root is nowhere, the earlier one everywhere, as it was.
  const std::string bundle = testsupport::ReadFile(EtcCerts() / "ca-certificates.crt");
  fs::create_directories(EtcCerts() / "ca-certificates.crt.new");
  const ProgramRun failed = again(second.Sha1Thumbprint());
  EXPECT_TRUE(Contains(failed.output, "\nFailed\n")) << failed.output;
  fs::remove(EtcCerts() / "ca-certificates.crt.new");
  EXPECT_EQ(held(), std::vector<std::string>{second.Sha1Thumbprint()});
  EXPECT_EQ(anchors(), std::vector<std::string>{"pellivor-" + second.Sha1Thumbprint() + ".crt"});
  EXPECT_EQ(testsupport::ReadFile(EtcCerts() / "ca-certificates.crt"), bundle);
  EXPECT_TRUE(nssHolds(second));
  EXPECT_EQ(RunProgram({"certutil", "-L", "-d", Db()}).output.find("ROVava Root Certificate"),
            RunProgram({"certutil", "-L", "-d", Db()}).output.rfind("ROVava Root Certificate"))
      << "one root of the name in the NSS database";

  // A root of another subject named: the new root comes beside it.
  const crypto::Certificate other = crypto::Certificate::FromDer(
      testsupport::Der(testsupport::MakeCertificate({.commonName = "Other Root", .ca = true}).get()));
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Add(other.Der());
  ASSERT_EQ(again(other.Sha1Thumbprint()).output, "Succeeded\n");
  EXPECT_EQ(held().size(), 3u);
}

// A root run killed after the system's trust took its new root in place of the earlier one, but
// before the earlier entry left the store: a repair puts the earlier root back in its place,
// trusted again, and the new one leaves.
TEST_F(Trust, ARepairPutsTheEarlierRootBackInTheKilledReplacementsPlace) {
  auto root = [](long serial) {
    return crypto::Certificate::FromDer(testsupport::Der(
        testsupport::MakeCertificate({.commonName = "Killed Root Certificate", .serial = serial, .ca = true}).get()));
  };
  const crypto::Certificate earlier = root(1), made = root(2);
  auto machine = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  machine->Add(earlier.Der());
  machine->Add(made.Der());
  {
    crypto::SystemTrustUpdate update(crypto::FindSystemTrust());
    update.Remove(earlier.Sha1Thumbprint());
    update.Apply();
  }
  ASSERT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), earlier));
  // The run's record, left as a killed run leaves it: no process holds it.
  crypto::PendingInstall(Location::LocalMachine, u"Root", made, u"", &earlier).Leave();
  for (const auto& finding : crypto::CheckPendingInstalls(true))
    EXPECT_EQ(finding.outcome, crypto::Finding::Outcome::Repaired) << finding.problem << ": " << finding.note;
  EXPECT_TRUE(machine->HasEntry(earlier.Sha1Thumbprint()));
  EXPECT_FALSE(machine->HasEntry(made.Sha1Thumbprint()));
  EXPECT_TRUE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), earlier));
  EXPECT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), made));
  EXPECT_TRUE(crypto::CheckPendingInstalls(false).empty());
}

// update-ca-certificates takes at most 256 certificates of one subject hash (its rehash fails
// beyond that). Roots of one name past that stay out of the system's trust, and no update
// fails; room made by a removal is taken at the same run.
TEST_F(Trust, RootsOfOneNamePastWhatTheSystemsTrustTakesStayOutOfItAndNoUpdateFails) {
  std::vector<crypto::Certificate> roots;
  for (long serial = 1; serial <= 262; ++serial)
    roots.push_back(crypto::Certificate::FromDer(testsupport::Der(
        testsupport::MakeCertificate({.commonName = "Many Root Certificate", .serial = serial, .ca = true}).get())));
  const crypto::SystemTrust trust = crypto::FindSystemTrust();
  ASSERT_EQ(trust.kind, crypto::SystemTrustKind::UpdateCaCertificates);
  auto anchored = [&](std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += crypto::IsSystemAnchor(trust, roots[i]) ? 1 : 0;
    return n;
  };
  const unsigned long hash = X509_subject_name_hash(const_cast<X509*>(X509Of(roots[0])));
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08lx.", hash);
  auto links = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(EtcCerts())) n += entry.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  };
  auto apply = [&](std::size_t from, std::size_t to, std::vector<std::string> remove = {}) {
    crypto::SystemTrustUpdate update(trust);
    for (std::size_t i = from; i < to; ++i) update.Add(roots[i]);
    for (const auto& thumbprint : remove) update.Remove(thumbprint);
    update.Apply();
    return update.HeldBack().size();
  };
  EXPECT_EQ(apply(0, 255), 0u);
  EXPECT_EQ(anchored(0, 255), 255u);
  // The 256th goes in, the 257th and 258th at the same update do not.
  EXPECT_EQ(apply(255, 258), 2u);
  EXPECT_EQ(anchored(0, 258), 256u);
  EXPECT_EQ(links(), 256u);
  // Nothing to do for roots that cannot go in: the tool does not run.
  const unsigned runs = crypto::SystemTrustToolRuns();
  EXPECT_EQ(apply(258, 262), 4u);
  EXPECT_EQ(crypto::SystemTrustToolRuns(), runs);
  // A root out, another in, at one run.
  EXPECT_EQ(apply(256, 257, {roots[0].Sha1Thumbprint()}), 0u);
  EXPECT_TRUE(crypto::IsSystemAnchor(trust, roots[256]));
  EXPECT_FALSE(crypto::IsSystemAnchor(trust, roots[0]));
  EXPECT_EQ(links(), 256u);

  // Through the machine's store, as a run installs its root: the install succeeds, the root is in
  // the store and the NSS database, and the system's trust is said not to take it.
  auto machine = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  machine->Add(roots[260].Der());
  EXPECT_TRUE(machine->HasEntry(roots[260].Sha1Thumbprint()));
  EXPECT_TRUE(crypto::NssLookup(roots[260]).present);
  EXPECT_FALSE(crypto::SystemTrustTakes(u"Root", kernel::FromUtf8(WritePem(roots[260], "held.cer"))));
  machine->Add(roots[1].Der());
  EXPECT_TRUE(crypto::SystemTrustTakes(u"Root", kernel::FromUtf8(WritePem(roots[1], "taken.cer"))));
  EXPECT_EQ(links(), 256u);
}

TEST_F(Trust, AKeyThatMayNotBeExportedStaysOutOfNss) {
  // NSS's tools export any key of the database (pk12util -o), so only exportable keys go there.
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  // Passing false leaves out -pe, the only difference from the pair that goes into the database in
  // the first test.
  ASSERT_EQ(UserRun("ROVava", false).output, "Succeeded\n");
  const ProgramRun keys = RunProgram({"certutil", "-K", "-d", Db()});
  EXPECT_FALSE(Contains(keys.output, "ROVava User Certificate")) << keys.output;
  const ProgramRun exported = RunProgram({"pk12util", "-o", (work_ / "out.p12").string(), "-n", "ROVava User Certificate",
                                    "-d", Db(), "-W", "secret", "-K", ""});
  // With no entry of that nickname pk12util has nothing to export, so it must fail and leave no
  // file.
  EXPECT_NE(exported.exitCode, 0) << exported.output;
  EXPECT_FALSE(fs::exists(work_ / "out.p12"));
}

TEST_F(Trust, UnderSudoTheDatabaseIsTheInvokingUsersAndOnlyWhereTheyMayWrite) {
  const uid_t user = 65534;
  ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(work_.path().c_str(), user, user), 0);
  const fs::path nssdb = root_.path() / "nssdb";
  // PELLIVOR_STORE_ROOT is the user's to name: the machine's stores in it are theirs too.
  for (const char* location : {"machine", "user", "keys", "system-trust"}) {
    ASSERT_TRUE(fs::create_directories(root_.path() / location));
    ASSERT_EQ(::chown((root_.path() / location).c_str(), user, user), 0);
  }
  struct Case {
    const char* what;
    bool linkToRootsFolder;
  };
  for (const Case& c : {Case{"the user's own folder", false}, Case{"a link into root's folder", true}}) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir rootsOwn;  // 0700, root's
    fs::remove_all(nssdb);
    if (c.linkToRootsFolder) {
      fs::create_directory_symlink(rootsOwn.path(), nssdb);
    } else {
      ASSERT_TRUE(fs::create_directory(nssdb));
      ASSERT_EQ(::chown(nssdb.c_str(), user, user), 0);
    }
    setenv("SUDO_UID", "65534", 1);
    setenv("SUDO_GID", "65534", 1);
    const ProgramRun run = RootRun("Sudo" + std::to_string(c.linkToRootsFolder));
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    if (c.linkToRootsFolder) {
      EXPECT_NE(run.exitCode, 0) << run.output;
      EXPECT_TRUE(Contains(run.output, "NSS database")) << run.output;
      EXPECT_TRUE(fs::is_empty(rootsOwn.path()));
      continue;
    }
    ASSERT_EQ(run.output, "Succeeded\n");
    for (const char* name : {"cert9.db", "key4.db"}) {
      struct stat st {};
      ASSERT_EQ(::stat((nssdb / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_uid, user) << name;
      EXPECT_EQ(st.st_mode & 0077, 0u) << name;
    }
  }
}

TEST_F(Trust, SyncBringsEarlierInstallsInAndChangesNothingTheSecondTime) {
  ASSERT_EQ(RootRun().output, "Succeeded\n");
  ASSERT_EQ(UserRun().output, "Succeeded\n");
  const auto root = Only(Location::LocalMachine, u"Root");
  // As a machine had it before its stores fed the trust: no NSS database, no trust folders,
  // and an anchor of ours whose certificate left the store some other way.
  fs::remove_all(root_.path() / "nssdb");
  fs::remove_all(Prefix());
  fs::create_directories(Anchors());
  // A SHA-1 thumbprint is 20 bytes, written as 40 hex digits. This has the right form for an
  // anchor file name but matches no certificate in the store, so sync has to recognise the file as
  // stale by its name, although its content is the current root.
  const std::string stale = std::string(40, 'A');
  testsupport::WriteFile(Anchors() / ("pellivor-" + stale + ".crt"), root.Pem());

  const ProgramRun before = RunProgram({PELLIVOR_STORE_TOOL, "--machine", "list", "Root"});
  EXPECT_TRUE(Contains(before.output, "system: not trusted by the system")) << before.output;
  EXPECT_TRUE(Contains(before.output, "NSS: not in the NSS database")) << before.output;

  const ProgramRun first = RunProgram({PELLIVOR_STORE_TOOL, "sync"});
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(Contains(first.output, "as a CA: " + root.Sha1Thumbprint())) << first.output;
  EXPECT_TRUE(Contains(first.output, "with its private key: ")) << first.output;
  EXPECT_TRUE(Contains(first.output, "Trusted by the system (update-ca-certificates): " + root.Sha1Thumbprint()))
      << first.output;
  // Comparing the whole list checks two things at once: the anchor for the root was added and the
  // stale one was taken away.
  EXPECT_EQ(Visible(Anchors()), std::vector<std::string>{"pellivor-" + root.Sha1Thumbprint() + ".crt"});
  const ProgramRun machine = RunProgram({PELLIVOR_STORE_TOOL, "--machine", "list", "Root"});
  EXPECT_TRUE(Contains(machine.output, "system: trusted by the system (update-ca-certificates)")) << machine.output;
  EXPECT_TRUE(Contains(machine.output, "NSS: a CA trusted for e-mail and object signing as \"ROVava Root Certificate\""))
      << machine.output;
  const ProgramRun mine = RunProgram({PELLIVOR_STORE_TOOL, "list", "My"});
  EXPECT_TRUE(Contains(mine.output, "NSS: with its private key as \"ROVava User Certificate\"")) << mine.output;

  auto snapshot = [&] {
    std::vector<std::string> state;
    for (const fs::path& file : {root_.path() / "nssdb/cert9.db", root_.path() / "nssdb/key4.db",
                                 EtcCerts() / "ca-certificates.crt"}) {
      struct stat st {};
      ::stat(file.c_str(), &st);
      // The inode shows a file replaced by an equal one, and the contents show one changed in
      // place. A file that is missing leaves the zeroed struct and so counts as inode 0.
      state.push_back(file.string() + " " + std::to_string(st.st_ino) + " " + testsupport::ReadFile(file));
    }
    for (const auto& name : Visible(EtcCerts())) state.push_back(name);
    return state;
  };
  const auto once = snapshot();
  const ProgramRun second = RunProgram({PELLIVOR_STORE_TOOL, "sync"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, "Everything is in place; nothing changed.\n");
  EXPECT_EQ(snapshot(), once);
}

TEST_F(Trust, TheRulesSayWhichStoresFeedWhat) {
  const auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "Rule CA", .ca = true}).get());
  const crypto::Certificate ca = crypto::Certificate::FromDer(der);
  struct Case {
    Location location;
    std::u16string store;
    bool system, nss;
  };
  // The names vary in case to show that case does not matter, while "Root CA" and "Roots" show
  // that the name must match whole. Only the machine's root store feeds the system's trust; the
  // root stores of both locations feed NSS.
  const std::vector<Case> cases = {
      {Location::LocalMachine, u"ROOT", true, true},   {Location::CurrentUser, u"root", false, true},
      {Location::LocalMachine, u"My", false, false},   {Location::CurrentUser, u"Root CA", false, false},
      {Location::LocalMachine, u"Roots", false, false}, {Location::CurrentUser, u"My", false, false},  // no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.store.begin(), c.store.end())));
    auto store = crypto::CertStore::OpenSystem(c.location, c.store);
    store->Add(der);
    EXPECT_EQ(crypto::IsSystemAnchor(crypto::FindSystemTrust(), ca), c.system);
    const crypto::NssEntry entry = crypto::NssLookup(ca);
    EXPECT_EQ(entry.present && entry.authority, c.nss);
    // All cases use the same certificate, so it has to leave the store before the next case;
    // otherwise a later store that feeds nothing would seem to feed the trust.
    store->Remove(ca.Sha1Thumbprint());
    EXPECT_FALSE(crypto::IsSystemAnchor(crypto::FindSystemTrust(), ca));
    EXPECT_FALSE(crypto::NssLookup(ca).present);
  }

  // Held by two stores that feed the NSS database, it stays there until both let it go.
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"Root")->Add(der);
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Add(der);
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"Root")->Remove(ca.Sha1Thumbprint());
  // The user's store has let go of the certificate but the machine's still holds it, so a removal
  // has to look at the other store before it touches the database.
  EXPECT_TRUE(crypto::NssLookup(ca).authority);
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")->Remove(ca.Sha1Thumbprint());
  EXPECT_FALSE(crypto::NssLookup(ca).present);
}

}  // namespace

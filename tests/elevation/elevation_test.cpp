// A user who is not root changes the local machine's stores through pkexec, the real polkitd
// and our helper, in a private machine (world.h): from the window, from the tools, and with the
// helper refusing what it must refuse.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "tests/elevation/world.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using elevationtest::FilesBelow;
using elevationtest::kNobody;
using elevationtest::Subject;
using elevationtest::World;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The certificates of a store as the crypto layer reads them, from the stores folder `stores`
// (which holds "machine" and "user"), with the owner of each certificate's file.
struct Stored {
  crypto::Certificate certificate;
  uid_t owner;
};
std::vector<Stored> StoredIn(const fs::path& stores, crypto::Location location, const std::u16string& name) {
  ::setenv("PELLIVOR_STORE_ROOT", stores.c_str(), 1);
  std::vector<Stored> found;
  if (crypto::SystemStoreExists(location, name)) {
    auto store = crypto::CertStore::OpenSystem(location, name);
    for (auto& certificate : store->Certificates()) {
      struct stat st {};
      EXPECT_EQ(::lstat((store->Directory() / (certificate.Sha1Thumbprint() + ".pem")).c_str(), &st), 0);
      found.push_back({std::move(certificate), st.st_uid});
    }
  }
  ::unsetenv("PELLIVOR_STORE_ROOT");
  return found;
}
std::vector<Stored> MachineStore(const World& world, const std::u16string& name) {
  return StoredIn(world.VarLibChanges() / "pellivor/stores", crypto::Location::LocalMachine, name);
}
std::vector<Stored> UserStore(const World& world, const std::u16string& name) {
  return StoredIn(world.UserStores().parent_path(), crypto::Location::CurrentUser, name);
}

// The trust anchors that the distribution's trust tool was given, in the private machine.
std::vector<std::string> Anchors(const World& world) {
  std::vector<std::string> anchors;
  for (const auto& file : FilesBelow(world.Changes("/usr/local") / "share/ca-certificates/pellivor"))
    if (file.rfind("pellivor-", 0) == 0) anchors.push_back(file);
  return anchors;
}

// The user's NSS database as NSS's own tool lists it, read as the user: nickname and trust.
std::string NssListing(const World& world) {
  if (!fs::exists(world.NssDatabase())) return {};
  return testsupport::RunCommandLineAs(
             kNobody, "/usr/bin/certutil",
             testsupport::CommandLineOf({"certutil", "-L", "-d", "sql:" + world.NssDatabase().string()}))
      .output;
}

// The line of `listing` that begins with `nickname`; empty when there is none.
std::string NssLine(const std::string& listing, const std::string& nickname) {
  for (const auto& line : Lines(listing))
    if (line.rfind(nickname, 0) == 0) return line;
  return {};
}

std::vector<std::string> Report(const fs::path& folder) {
  const std::string f = folder.string() + "/";
  return {"Created private key file " + f + "ROVava.pvk", "Created public key file " + f + "ROVava.cer",
          "Installed personal certificate \"ROVava User Certificate\" in \"My\" store",
          "Installed issuer certificate \"ROVava Root Certificate\" in \"Root\" store"};
}

TEST(Polkit, WindowStartedByAUserInstallsTheRootThroughPolkit) {
  REQUIRE_WORLD();
  World world;
  const auto run = world.Run({{WINDOW_RUN}, {}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out), Report(world.Home() / "work")) << run.err;
  // Seen from outside, nothing of the window's or its tool's held root; pkexec did, for the helper.
  std::string violations;
  for (const auto& line : run.watch.violations) violations += line + "\n";
  EXPECT_EQ(violations, "");
  EXPECT_GT(run.watch.subjectSamples, 0);
  EXPECT_NE(std::find(run.watch.programs.begin(), run.watch.programs.end(), "makecert.exe"), run.watch.programs.end());

  const auto roots = MachineStore(world, u"Root");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].certificate.SubjectOneLine(), "CN=ROVava Root Certificate");
  EXPECT_EQ(roots[0].owner, 0u) << "the machine's store is written with root's identity";
  const auto mine = UserStore(world, u"My");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].certificate.IssuerOneLine(), "CN=ROVava Root Certificate");
  EXPECT_EQ(mine[0].owner, kNobody) << "the user's store stays the user's";
  EXPECT_EQ(FilesBelow(world.UserStores() / "root"), std::vector<std::string>{});

  // The trust anchor came along: the system's trust tool ran, as root, on the root certificate.
  const std::string thumbprint = roots[0].certificate.Sha1Thumbprint();
  EXPECT_EQ(Anchors(world), std::vector<std::string>{"pellivor-" + thumbprint + ".crt"});
  const std::string bundle = testsupport::ReadFile(world.Changes("/etc") / "ssl/certs/ca-certificates.crt");
  EXPECT_NE(bundle.find(roots[0].certificate.Pem()), std::string::npos) << "the system's bundle holds the root";
  // The user's NSS database has it as an authority for e-mail and object signing, and stays theirs.
  struct stat st {};
  ASSERT_EQ(::stat((world.NssDatabase() / "cert9.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_NE(NssLine(NssListing(world), "ROVava Root Certificate").find(",C,C"), std::string::npos)
      << NssListing(world);
  EXPECT_EQ(FilesBelow(world.Changes("/root")), std::vector<std::string>{}) << "root's own home is not touched";

  // A second pair in the same folder, into the stores that exist now: it takes the first one's
  // place, through polkit too, at one request (the rule grants one and refuses any other) that
  // names both roots, and one run of the system's trust tool. The pane shows its four lines, and
  // the notice says what was retired.
  world.SetRules(elevationtest::GrantingOnceRules(elevationtest::RegexLiteral(HELPER_INSTALLED) +
                                                  " replace Root [0-9A-F]{40} CN=ROVava Root Certificate " + thumbprint,
                                                  "replace"));
  const auto again = world.Run({{WINDOW_RUN, "--notice"}, {}});
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  auto retired = Report(world.Home() / "work");
  const std::vector<std::string> said = Lines(again.out);
  ASSERT_GE(said.size(), retired.size()) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 4), retired) << again.err;
  EXPECT_EQ(said.size(), 6u) << again.out;
  EXPECT_TRUE(said[4].starts_with("notice: This machine and your NSS database now trust")) << again.out;
  EXPECT_TRUE(said[4].ends_with("keep it to yourself. Retired the earlier pair: what it signed no longer verifies here."))
      << again.out;
  EXPECT_EQ(said.back(), "notice: To undo it all: pellivor-store uninstall ROVava") << again.out;
  ASSERT_EQ(MachineStore(world, u"Root").size(), 1u);
  EXPECT_NE(MachineStore(world, u"Root")[0].certificate.Sha1Thumbprint(), thumbprint);
  EXPECT_EQ(UserStore(world, u"My").size(), 1u);
  EXPECT_EQ(Anchors(world).size(), 1u);
}

// One creation run asks polkit once: to add the root certificate, with a command line (which the
// prompt's message shows) that names the store, a thumbprint and the certificate's subject. The
// rule grants that first request and refuses any other, so a run that asked twice would fail.
TEST(Polkit, OneCreationRunAsksOnceNamingTheStoreAndTheCertificate) {
  REQUIRE_WORLD();
  World world;
  world.SetRules(elevationtest::GrantingOnceRules(elevationtest::RegexLiteral(HELPER_INSTALLED) +
                                                  " add Root [0-9A-F]{40} CN=ROVava Root Certificate"));
  const auto run = world.Run({{WINDOW_RUN}, {}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out), Report(world.Home() / "work")) << run.err;
  EXPECT_EQ(MachineStore(world, u"Root").size(), 1u);
  EXPECT_EQ(UserStore(world, u"My").size(), 1u);
}

TEST(Polkit, ToolsGoThroughTheHelperForTheMachineStores) {
  REQUIRE_WORLD();
  World world;
  // The tool alone, as a person runs it in a terminal: the key goes into a key container of the
  // user's, and the machine's certificate links it.
  const auto made = world.Run({{MAKECERT, "-r", "-n", "CN=Terminal Root", "-sr", "LocalMachine", "-ss", "root"}, {}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.out, "Succeeded\n");
  const auto stored = MachineStore(world, u"Root");
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].certificate.Properties().keyProvInfo.has_value());
  const auto container = stored[0].certificate.Properties().keyProvInfo->containerName;
  EXPECT_FALSE(FilesBelow(world.KeyContainers()).empty());
  const std::string thumbprint = stored[0].certificate.Sha1Thumbprint();
  EXPECT_EQ(Anchors(world), std::vector<std::string>{"pellivor-" + thumbprint + ".crt"});
  EXPECT_NE(NssLine(NssListing(world), "Terminal Root"), "");

  // Refused, a delete changes nothing: the store, the key container, the trust anchor and the
  // user's NSS database all keep it.
  world.SetRules(elevationtest::RefusingRules());
  const auto refused = world.Run({{STORE_TOOL, "--machine", "delete", "ROOT", thumbprint, "--with-key"}, {}});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("polkit did not grant them"), std::string::npos) << refused.err;
  EXPECT_EQ(MachineStore(world, u"Root").size(), 1u);
  EXPECT_FALSE(FilesBelow(world.KeyContainers()).empty());
  EXPECT_EQ(Anchors(world).size(), 1u);
  EXPECT_NE(NssLine(NssListing(world), "Terminal Root"), "") << NssListing(world);
  world.SetRules(elevationtest::GrantingRules());

  // pellivor-store takes it out again the same way, with the anchor and the NSS entry.
  const auto deleted = world.Run({{STORE_TOOL, "--machine", "delete", "ROOT", thumbprint, "--with-key"}, {}});
  ASSERT_EQ(deleted.status, 0) << deleted.out << deleted.err;
  EXPECT_EQ(MachineStore(world, u"Root").size(), 0u);
  EXPECT_NE(deleted.out.find("Deleted the key container"), std::string::npos) << deleted.out;
  EXPECT_EQ(FilesBelow(world.KeyContainers()), std::vector<std::string>{});
  EXPECT_EQ(Anchors(world), std::vector<std::string>{});
  EXPECT_EQ(NssLine(NssListing(world), "Terminal Root"), "");
}

TEST(Polkit, AnInstallWhoseNssCopyFailsAsksNothingOfTheSystem) {
  REQUIRE_WORLD();
  World world;
  // Root's file where the user's NSS folder would go: the user's process cannot make the database.
  testsupport::WriteFile(world.Home() / ".pki", "not a folder\n");
  const auto run = world.Run({{MAKECERT, "-r", "-n", "CN=No NSS", "-sr", "LocalMachine", "-ss", "Root", "-sv",
                               "nonss.pvk", "nonss.cer"}, {}});
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.out.rfind("Error: Cannot install the certificate in the local machine's store \"Root\": ", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("NSS database"), std::string::npos) << run.out;
  // The user's copy goes first, so the helper was never started: the machine is as it was.
  EXPECT_FALSE(fs::exists(world.VarLibChanges() / "pellivor"));
  EXPECT_EQ(Anchors(world), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(world.Home() / "work"), std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(world.KeyContainers()), std::vector<std::string>{});
}

TEST(Polkit, RefusedUnreachableOrNotInstalledFailsTheRunAndLeavesNothing) {
  REQUIRE_WORLD();
  struct Case {
    const char* name;
    bool bus;
    bool helper;
    std::string says;  // after "this needs administrator rights, and "
  };
  const std::string helper = HELPER_INSTALLED;
  const std::vector<Case> cases = {
      {"a rule that refuses", true, true, "polkit did not grant them (pkexec: Error executing command as another user: "},
      {"no system bus, so no polkit", false, true, "polkit did not grant them (pkexec: Error getting authority"},
      {"no helper installed", true, false,
       "the helper that does it as root is not installed (" + helper + "); install PELLIVOR with cmake --install, or "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.SetRules(elevationtest::RefusingRules());
    world.SetBus(c.bus);
    world.SetHelperInstalled(c.helper);
    const auto run = world.Run({{WINDOW_RUN}, {}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Installation failed");
    const std::string expected =
        "Error: Cannot install the certificate in the local machine's store \"Root\": this needs administrator "
        "rights, and " + c.says;
    ASSERT_EQ(lines[0].rfind(expected, 0), 0u) << run.out;
    EXPECT_NE(lines[0].find("start the program as root, with sudo -E in front of its command (for example "
                            "sudo -E pellivor)"),
              std::string::npos)
        << lines[0];
    // Nothing anywhere: not in the machine, not in the user's stores or keys, no files.
    EXPECT_FALSE(fs::exists(world.VarLibChanges() / "pellivor"));
    EXPECT_EQ(FilesBelow(world.UserStores()), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(world.KeyContainers()), std::vector<std::string>{});
    EXPECT_EQ(FilesBelow(world.Home() / "work"), std::vector<std::string>{});
    EXPECT_EQ(Anchors(world), std::vector<std::string>{});
    // The user's NSS database, made for the root before polkit was asked, holds nothing.
    EXPECT_EQ(NssLine(NssListing(world), "ROVava"), "") << NssListing(world);
  }
}

// polkit reads our three actions as the policy declares them: an administrator's password, kept for
// a while in a local, active session, and the installed helper with its first word as the only
// program that pkexec may start under each.
TEST(Polkit, ReadsThePolicysDefaultsAndProgram) {
  REQUIRE_WORLD();
  World world;
  world.SetRules("");
  for (const std::string word : {"add", "delete", "replace"}) {
    SCOPED_TRACE(word);
    const std::string id = "org.pellivor.machine-store." + word;
    const auto run = world.Run({{"/usr/bin/pkaction", "--verbose", "--action-id", id}, {}});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = Lines(run.out);
    auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(id + ":")) << run.out;
    EXPECT_TRUE(has("  implicit any:      auth_admin")) << run.out;
    EXPECT_TRUE(has("  implicit inactive: auth_admin")) << run.out;
    EXPECT_TRUE(has("  implicit active:   auth_admin_keep")) << run.out;
    EXPECT_TRUE(has(std::string("  annotation:        org.freedesktop.policykit.exec.path -> ") + HELPER_INSTALLED))
        << run.out;
    EXPECT_TRUE(has("  annotation:        org.freedesktop.policykit.exec.argv1 -> " + word)) << run.out;
  }
}

TEST(Polkit, HelperRefusesWhatItMustNotInstall) {
  REQUIRE_WORLD();
  World world;
  auto certificate = testsupport::MakeCertificate({.commonName = "Helper Input", .ca = true});
  const auto der = testsupport::Der(certificate.get());
  const crypto::Certificate parsed = crypto::Certificate::FromDer(der);
  const std::string thumb = parsed.Sha1Thumbprint();
  const std::string subject = parsed.SubjectOneLine();
  auto input = [&](const std::string& name, const std::string& bytes) {
    const fs::path path = world.Scratch() / name;
    testsupport::WriteFile(path, bytes);
    return path;
  };
  const std::string derText(der.begin(), der.end());
  const fs::path good = input("good.der", derText);
  // A certificate whose subject turns the prompt's text around (U+202E, right-to-left override).
  auto turned = testsupport::MakeCertificate({.commonName = "Helper \u202Etupni", .ca = true});
  const auto turnedDer = testsupport::Der(turned.get());
  const crypto::Certificate turnedParsed = crypto::Certificate::FromDer(turnedDer);
  const fs::path turnedInput = input("turned.der", std::string(turnedDer.begin(), turnedDer.end()));
  // A standard input that never ends: the test holds a writer open and writes nothing.
  const fs::path endless = world.Scratch() / "endless";
  ASSERT_EQ(::mkfifo(endless.c_str(), 0644), 0);
  const int writer = ::open(endless.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    fs::path input;
    const char* says;
  };
  const std::string pkexec = "/usr/bin/pkexec";
  const std::string helper = HELPER_INSTALLED;
  const std::vector<Case> cases = {
      {"not a certificate", {pkexec, helper, "add", "Root", thumb, subject}, input("text", "hello\n"),
       "the input is not one DER certificate and nothing else"},
      {"a certificate and more", {pkexec, helper, "add", "Root", thumb, subject}, input("more", derText + "x"),
       "the input is not one DER certificate and nothing else"},
      {"oversized", {pkexec, helper, "add", "Root", thumb, subject}, input("big", std::string(100000, '\x30')),
       "the input is larger than 65536 bytes"},
      {"a store name with ..", {pkexec, helper, "add", "..", thumb, subject}, good, "holds \"..\""},
      {"a store name with ../", {pkexec, helper, "add", "../../../etc", thumb, subject}, good, "holds a '/'"},
      {"a store name with /", {pkexec, helper, "add", "a/b", thumb, subject}, good, "holds a '/'"},
      {"another certificate's thumbprint", {pkexec, helper, "add", "Root", std::string(40, 'A'), subject}, good,
       "that the command line names"},
      {"started by the user without pkexec", {helper, "add", "Root", thumb, subject}, good,
       "runs only as root, started through pkexec (it was started by user 65534)"},
      {"a C1 control in the store name", {pkexec, helper, "add", "Ro\u0085ot", thumb, subject}, good,
       "the store name holds the character U+0085 (a control character)"},
      {"a bidirectional control in the store name", {pkexec, helper, "add", "\u2067Root", thumb, subject}, good,
       "the store name holds the character U+2067 (a bidirectional control)"},
      {"a line separator in the store name", {pkexec, helper, "add", "Root\u2028My", thumb, subject}, good,
       "the store name holds the character U+2028 (a line or paragraph separator)"},
      {"a bidirectional control in the subject",
       {pkexec, helper, "add", "Root", turnedParsed.Sha1Thumbprint(), turnedParsed.SubjectOneLine()}, turnedInput,
       "the subject holds the character U+202E"},
      {"a C1 control in the key container name", {pkexec, helper, "add", "Root", thumb, subject, "box\u009B", "2"},
       good, "the key container name holds the character U+009B"},
      {"a standard input that never ends", {pkexec, helper, "add", "Root", thumb, subject}, endless,
       "standard input did not end within 5 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = world.Run({c.argv, c.input});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err.rfind("pellivor-machine-store: refused: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(world.VarLibChanges() / "pellivor")) << "nothing is written";
  }
  ::close(writer);
  // The same helper, given what it takes, installs it.
  const auto run = world.Run({{pkexec, helper, "add", "Root", thumb, subject}, good});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(MachineStore(world, u"Root").size(), 1u);

  // A new root in the place of an earlier one: only one of the same subject that the store holds,
  // both roots. Each refusal leaves the store as it was.
  auto other = testsupport::MakeCertificate({.commonName = "Other Root", .ca = true});
  const auto otherDer = testsupport::Der(other.get());
  const crypto::Certificate otherParsed = crypto::Certificate::FromDer(otherDer);
  ASSERT_EQ(world.Run({{pkexec, helper, "add", "Root", otherParsed.Sha1Thumbprint(), otherParsed.SubjectOneLine()},
                       input("other.der", std::string(otherDer.begin(), otherDer.end()))})
                .status,
            0);
  auto successor = testsupport::MakeCertificate({.commonName = "Helper Input", .serial = 2, .ca = true});
  const auto successorDer = testsupport::Der(successor.get());
  const std::string next = crypto::Certificate::FromDer(successorDer).Sha1Thumbprint();
  const fs::path successorInput = input("successor.der", std::string(successorDer.begin(), successorDer.end()));
  // Of the same subject, but issued by another: no root.
  auto issued = testsupport::MakeCertificate({.commonName = "Helper Input", .serial = 3, .issuerName = "Someone"});
  const auto issuedDer = testsupport::Der(issued.get());
  const std::string issuedThumb = crypto::Certificate::FromDer(issuedDer).Sha1Thumbprint();
  const std::vector<Case> replacing = {
      {"an earlier certificate of another subject", {pkexec, helper, "replace", "Root", next, subject, otherParsed.Sha1Thumbprint()},
       successorInput, "has another subject than the one that takes its place"},
      {"an earlier certificate the store does not hold", {pkexec, helper, "replace", "Root", next, subject, std::string(40, 'B')},
       successorInput, "has no certificate with the thumbprint"},
      {"the certificate in its own place", {pkexec, helper, "replace", "Root", thumb, subject, thumb}, good,
       "cannot take its own place"},
      {"a new certificate that is no root", {pkexec, helper, "replace", "Root", issuedThumb, subject, thumb},
       input("issued.der", std::string(issuedDer.begin(), issuedDer.end())), "only a root certificate"},
      {"a thumbprint that is not one", {pkexec, helper, "replace", "Root", next, subject, "12345"}, successorInput,
       "not 40 hexadecimal digits"},
      {"a word too many", {pkexec, helper, "replace", "Root", next, subject, thumb, "box"}, successorInput,
       "Usage"},
  };
  for (const Case& c : replacing) {
    SCOPED_TRACE(c.name);
    const auto refused = world.Run({c.argv, c.input});
    EXPECT_NE(refused.status, 0) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_EQ(MachineStore(world, u"Root").size(), 2u);
  }
  const auto replaced = world.Run({{pkexec, helper, "replace", "Root", next, subject, thumb}, successorInput});
  EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
  std::vector<std::string> held;
  for (const auto& entry : MachineStore(world, u"Root")) held.push_back(entry.certificate.Sha1Thumbprint());
  std::sort(held.begin(), held.end());
  std::vector<std::string> expected = {next, otherParsed.Sha1Thumbprint()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(held, expected);
  EXPECT_EQ(Anchors(world).size(), 2u) << "the earlier root left the system's trust with the new one's coming";
}

}  // namespace

// pellivor-store as a user runs it: its output, its files and its exit codes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/text.h"
#include "tools/pellivor-store/command.h"

#include <nlohmann/json.hpp>
#include <ctime>
#include <map>
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using crypto::Location;

// The outcome of one finished run. After Tool the output also carries the error messages, since
// the tests look for them there; after ProgramWith it holds standard error only, because standard
// output went to a file.
struct Result {
  int status;
  std::string output;
};

// Takes the arguments by value so that the path of the tool can be put in front without touching
// the caller's list; a test writes {"list", "My Store"} and the program runs with its own path as
// the first word.
Result Tool(std::vector<std::string> args) {
  args.insert(args.begin(), PELLIVOR_STORE_TOOL);
  const testsupport::ProgramRun run = testsupport::RunProgram(args);
  return Result{run.exitCode, run.output};
}

// The tool with its standard input and output opened on the given files; what it says on
// standard error in `output`.
Result ProgramWith(std::vector<std::string> args, const std::string& in, const std::string& out) {
  const testsupport::ProgramRun run = testsupport::RunProgramOnFiles(args, in, out);
  return Result{run.exitCode, run.output};
}

// Needed where the kind of file behind standard input or output matters, such as /dev/full or a
// password on standard input. Otherwise Tool is the simpler call, as it returns the normal output
// too.
Result ToolWith(std::vector<std::string> args, const std::string& in, const std::string& out) {
  args.insert(args.begin(), PELLIVOR_STORE_TOOL);
  return ProgramWith(std::move(args), in, out);
}

// A plain substring search, case-sensitive. An empty part is found in every text, so an
// expectation must carry real words to prove something.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// Gives each test a store of its own with two certificates: one linked to an exportable key in the
// container "tool key", one with no link. The members are constructed before SetUp runs, so the
// store root is in place before the first store is opened, and each test may delete or damage
// entries without disturbing the next.
class StoreToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store");
    auto container = crypto::KeyContainer::Create(u"tool key");
    // The last argument makes the key exportable. The export test imports the same key again with
    // false to get the refusal.
    container.ImportKey(crypto::KeySpec::Exchange, testsupport::SharedKey(), true);
    der_ = testsupport::Der(testsupport::MakeCertificate({.commonName = "Tool User"}).get());
    // The link names the container and the key's slot in it, and both must agree with the import
    // above, or the tool would report the key as missing.
    thumb_ = store->Add(der_, {u"friend", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}})
                 .Sha1Thumbprint();
    // No key information is passed, so this certificate is listed with "key: no" and its export as
    // PKCS#12 is refused.
    plainDer_ = testsupport::Der(testsupport::MakeCertificate({.commonName = "No Key", .serial = 2}).get());
    plainThumb_ = store->Add(plainDer_).Sha1Thumbprint();
  }
  // Declared first, so it is constructed before the other members and destroyed after them.
  testsupport::ScopedStoreRoot root_;
  testsupport::TempDir out_;
  std::vector<std::uint8_t> der_, plainDer_;
  std::string thumb_, plainThumb_;
};

// Status 2 is kept for command lines that are wrong in themselves, while a well-formed request
// that fails gives 1: "list" without a store is 2, but "list Nowhere" in a later test is 1.
TEST_F(StoreToolTest, UsageErrorsExitWithTwo) {
  // The rows cover a missing or unknown command, too few or too many words, a thumbprint that is
  // no hexadecimal, a password given on the command line, an unknown format, an option of another
  // command, an unknown option and an option without its value. Forty letters A form a well-shaped
  // thumbprint, so in those rows only the option is at fault.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"frobnicate"},
      {"list"},
      {"list", "a", "b"},
      {"show", "My Store", "XYZ"},
      {"export", "My Store", "00", "f.der", "--password", "secret"},
      {"export", "My Store", "00", "f.der", "--password=secret"},
      {"export", "My Store", std::string(40, 'A'), "f.bin", "--format", "zip"},
      {"list", "My Store", "--with-key"},
      {"--bogus"},
      {"export", "My Store", std::string(40, 'A'), "f.der", "--password-file"},
  };
  for (const auto& args : wrong) {
    auto r = Tool(args);
    // The arguments are printed with a failure, since the loop would otherwise not tell which row
    // broke.
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.output;
    EXPECT_NE(r.output.find("pellivor-store: "), std::string::npos) << r.output;
  }
  auto help = Tool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"stores", "list STORE", "show STORE", "export STORE", "delete STORE", "--machine"})
    EXPECT_NE(help.output.find(command), std::string::npos) << command;
}

// Every command of the table answers --help with its own usage, and the whole usage names it
// with each of its options; an option goes with its own command only, before or after it.
TEST_F(StoreToolTest, EachCommandOfTheTableHasItsHelpAndItsOptions) {
  // Fetched once, before the loop, as every command is looked up in the same text.
  const std::string all = Tool({"--help"}).output;
  // The commands come from the tool's own table rather than from a list in the test, so a command
  // added there is checked here without a change, and one left out of the usage text fails.
  for (const storetool::Command* command : storetool::Commands()) {
    const std::string name(command->name);
    SCOPED_TRACE(name);
    for (const char* help : {"--help", "-h"}) {
      const auto own = Tool({name, help});
      EXPECT_EQ(own.status, 0);
      // rfind with position 0 tries the start of the text alone, so a result of 0 means the output
      // begins with this usage line; a usage line further down would not do.
      EXPECT_EQ(own.output.rfind("Usage: pellivor-store [--machine] " + name, 0), 0u) << own.output;
    }
    // The two spaces are the indent of the command list in the usage text; they keep a name that
    // merely occurs inside another word from counting.
    EXPECT_TRUE(Has(all, "  " + name)) << all;
    for (const storetool::OptionSpec& option : command->options) {
      EXPECT_TRUE(Has(all, std::string(option.name))) << option.name;
      EXPECT_TRUE(Has(Tool({name, "--help"}).output, std::string(option.name))) << option.name;
    }
  }
  // Options before the command, with "=", and "--" before a word that looks like one.
  EXPECT_EQ(Tool({"--with-key", "delete", "My Store", std::string(40, 'A')}).status, 1);
  // Status 1 with the store's name in the message shows that the word after "--" was taken as a
  // store and looked up. Read as an option it would have been a usage error with status 2.
  const auto ended = Tool({"list", "--", "--json-store"});
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_TRUE(Has(ended.output, "no store named \"--json-store\"")) << ended.output;
  const auto version = Tool({"--version"});
  EXPECT_EQ(version.status, 0);
  // The macro is a string literal that joins its neighbours at compile time, so this test and the
  // tool must be built with the same version. The comparison is exact: one line and nothing else.
  EXPECT_EQ(version.output, "pellivor-store " PELLIVOR_VERSION "\n");
}

TEST_F(StoreToolTest, ListsStoresAndCertificates) {
  // Opening a system store creates it, so the returned store can be dropped. It gives the local
  // machine one store that must not show up in the current user's listing.
  crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root");
  auto stores = Tool({"stores"});
  EXPECT_EQ(stores.status, 0);
  // Compared as a whole, so that a store of the other location in the output would fail the test;
  // the next check does the same the other way round.
  EXPECT_EQ(stores.output, "My Store\n");
  EXPECT_EQ(Tool({"--machine", "stores"}).output, "Root\n");

  // The store was made as "My Store"; finding it under another case shows that store names are
  // matched without regard to case.
  auto list = Tool({"list", "MY STORE"});
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find(thumb_ + "  "), std::string::npos);
  // One listing has to show both answers, one for each certificate of the fixture.
  EXPECT_NE(list.output.find("key: yes"), std::string::npos);
  EXPECT_NE(list.output.find("key: no"), std::string::npos);
  EXPECT_NE(list.output.find("subject: CN=Tool User"), std::string::npos);
  EXPECT_NE(list.output.find("2 certificates"), std::string::npos);

  // Looking never creates a store.
  auto missing = Tool({"list", "Nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.output.find("no store named \"Nowhere\""), std::string::npos);
  // Asks whether the store exists instead of opening it, because OpenSystem would create the very
  // store whose absence is being checked.
  EXPECT_FALSE(crypto::SystemStoreExists(Location::CurrentUser, u"Nowhere"));

  auto show = Tool({"show", "My Store", thumb_});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.output.find("Friendly name: friend"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("Key container: tool key"), std::string::npos);
  EXPECT_NE(show.output.find("exchange, exportable"), std::string::npos);
  // Forty zeros are a well-formed thumbprint, so the command line is accepted and the lookup fails
  // with 1; "XYZ" in the usage test is turned down with 2 before any lookup.
  auto unknown = Tool({"show", "My Store", std::string(40, '0')});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.output.find("no certificate with the thumbprint"), std::string::npos);
}

TEST_F(StoreToolTest, ExportsDerPemAndPkcs12) {
  const std::string der = out_ / "c.cer", pem = out_ / "c.pem", pfx = out_ / "c.pfx";
  std::string lower = thumb_;
  // Rewrites the thumbprint in lower case, to show that the export finds the certificate however
  // its hexadecimal letters are written.
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_EQ(Tool({"export", "My Store", lower, der}).status, 0);
  // The file must equal, byte for byte, the DER that SetUp added, so neither storing nor exporting
  // may re-encode the certificate.
  EXPECT_EQ(testsupport::ReadFile(der), std::string(der_.begin(), der_.end()));
  EXPECT_EQ(Tool({"export", "My Store", thumb_, pem}).status, 0);
  EXPECT_NE(testsupport::ReadFile(pem).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  auto toStdout = Tool({"export", "My Store", thumb_, "-", "--format", "pem"});
  // Equality with the PEM file also proves that no message is mixed into the exported data, which
  // would spoil it for a program reading from a pipe.
  EXPECT_EQ(toStdout.output, testsupport::ReadFile(pem));

  const std::string passwordFile = out_ / "password";
  // The line end is not part of the password: the file is opened below with "p4ss word" alone.
  testsupport::WriteFile(passwordFile, "p4ss word\n");
  auto r = Tool({"export", "My Store", thumb_, pfx, "--password-file", passwordFile});
  ASSERT_EQ(r.status, 0) << r.output;
  // Zeroed first, so that if stat fails the mode reads as 0 and the check below fails, instead of
  // comparing leftover memory.
  struct stat st {};
  stat(pfx.c_str(), &st);
  // The mask drops the file type and keeps the permission bits: a regular file with mode 0100600
  // gives 0600. The file holds a private key, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto p12 = testsupport::OpenPkcs12(testsupport::ReadFile(pfx), "p4ss word");
  ASSERT_TRUE(p12);
  // EVP_PKEY_eq returns 1 for equal keys, 0 for different ones and a negative number when it
  // cannot compare, so the result is checked against 1 and not just for being non-zero.
  EXPECT_EQ(EVP_PKEY_eq(p12->key.get(), testsupport::SharedKey()), 1);

  // No key linked, no key to be had, no terminal to ask at: each a plain failure.
  auto noKey = Tool({"export", "My Store", plainThumb_, out_ / "n.pfx", "--password-file", passwordFile});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.output.find("not linked to a private key"), std::string::npos);
  // Imports the same key over itself, this time not exportable. Because the key still matches the
  // certificate, the refusal can only come from the export flag and not from a wrong or missing
  // key.
  crypto::KeyContainer::Open(u"tool key").ImportKey(crypto::KeySpec::Exchange, testsupport::SharedKey(), false);
  auto locked = Tool({"export", "My Store", thumb_, out_ / "l.pfx", "--password-file", passwordFile});
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.output.find("not exportable"), std::string::npos) << locked.output;
  // A refused export must leave no file behind, not even an empty one that a script could take for
  // a result.
  EXPECT_FALSE(fs::exists(out_ / "l.pfx"));
}

TEST_F(StoreToolTest, DeletesWithOrWithoutItsKey) {
  auto plain = Tool({"delete", "My Store", plainThumb_});
  EXPECT_EQ(plain.status, 0);
  // The second delete finds nothing and fails with 1, which proves that the first one really
  // removed the entry.
  EXPECT_EQ(Tool({"delete", "My Store", plainThumb_}).status, 1);
  auto withKey = Tool({"delete", "my store", thumb_, "--with-key"});
  EXPECT_EQ(withKey.status, 0) << withKey.output;
  EXPECT_FALSE(crypto::KeyContainer::Exists(u"tool key"));
  // Both certificates of the fixture are gone by now, one deleted without --with-key and one with
  // it, so the store must be empty though it still exists.
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store")->Certificates().empty());
  EXPECT_EQ(Tool({"keys"}).output, "");
}

// Whether a certificate has its key is judged by the key itself, the same way by list, show,
// export and the details dialog.
TEST(StoreToolKeyState, ListShowExportAndTheDialogAgree) {
  // One way to alter a key container after a certificate was linked to it, with what the library
  // and each command must then say. The change takes the container by reference because some rows
  // import a new key into it.
  struct Case {
    const char* what;
    std::function<void(crypto::KeyContainer&)> change;
    crypto::KeyState state;
    const char* listed;
    const char* shown;
    const char* exportFailure;  // null: the export succeeds
  };
  // The rows cover four key states. Foreign and Missing are both listed as "key: missing"; it is
  // show and the export message that tell a container with another key from one that lacks the
  // key.
  const Case table[] = {
      {"its own key, exportable", [](crypto::KeyContainer&) {}, crypto::KeyState::Exportable, "key: yes",
       "Private key:   yes\n", nullptr},
      {"its own key, not exportable",
       [](crypto::KeyContainer& c) { c.ImportKey(crypto::KeySpec::Signature, testsupport::SharedKey(), false); },
       crypto::KeyState::Present, "key: yes", "signature, not exportable", "is not exportable"},
      {"the container re-keyed",
       [](crypto::KeyContainer& c) { c.ImportKey(crypto::KeySpec::Signature, testsupport::NewRsaKey().get(), true); },
       crypto::KeyState::Foreign, "key: missing", "holds another key than this certificate's",
       "the container holds another key"},
      {"the container gone", [](crypto::KeyContainer& c) { crypto::KeyContainer::Delete(c.Name()); },
       crypto::KeyState::Missing, "key: missing", "does not hold it", "is missing"},
      {"the key gone from the container",
       [](crypto::KeyContainer& c) { fs::remove(c.Directory() / "signature.key"); }, crypto::KeyState::Missing,
       "key: missing", "does not hold it", "is missing"},
  };
  // Every row builds its own store root and folder, so a container deleted or re-keyed by one row
  // is not there to mislead the next.
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedStoreRoot root;
    testsupport::TempDir out;
    auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My");
    // Created as "K" but linked below as "k": the first row succeeds only if container names are
    // matched without regard to case.
    auto container = crypto::KeyContainer::Create(u"K");
    container.ImportKey(crypto::KeySpec::Signature, testsupport::SharedKey(), true);
    const auto certificate =
        store->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Keyed"}).get()),
                   {u"", crypto::KeyProvInfo{u"k", crypto::PROV_RSA_FULL, crypto::KeySpec::Signature}});
    // Must come after the link is stored. The certificate's entry stays as it was and only the key
    // behind it changes, so a state remembered from the time of linking would be caught by the
    // checks below.
    c.change(container);
    const std::string thumb = certificate.Sha1Thumbprint();

    EXPECT_EQ(crypto::PrivateKeyState(certificate), c.state);
    // Having a key means a matching one that is there: true for Present and Exportable, false for
    // Foreign and Missing, even though the certificate carries a link in all of these rows.
    EXPECT_EQ(crypto::HasPrivateKey(certificate),
              c.state == crypto::KeyState::Present || c.state == crypto::KeyState::Exportable);
    EXPECT_EQ(crypto::PrivateKeyExportable(certificate), c.state == crypto::KeyState::Exportable);
    auto list = Tool({"list", "My"});
    EXPECT_TRUE(Has(list.output, c.listed)) << list.output;
    auto show = Tool({"show", "My", thumb});
    EXPECT_TRUE(Has(show.output, c.shown)) << show.output;
    const std::string passwordFile = out / "password";
    testsupport::WriteFile(passwordFile, "pass\n");
    auto exported = Tool({"export", "My", thumb, out / "k.pfx", "--password-file", passwordFile});
    if (c.exportFailure) {
      EXPECT_EQ(exported.status, 1) << exported.output;
      EXPECT_TRUE(Has(exported.output, c.exportFailure)) << exported.output;
      EXPECT_FALSE(fs::exists(out / "k.pfx"));
      // The library call refuses as well, so the rule does not depend on the tool checking the
      // state before it exports.
      EXPECT_THROW(crypto::ExportPkcs12(certificate, "pass"), crypto::Error);
    } else {
      EXPECT_EQ(exported.status, 0) << exported.output;
    }
  }
}

// Output that cannot be written is a failure, said on standard error.
TEST_F(StoreToolTest, OutputThatCannotBeWrittenFailsTheCommand) {
  // Commands that all write something to standard output when they succeed, help included, so a
  // lost write has to show in each.
  const std::vector<std::vector<std::string>> commands = {
      {"stores"}, {"list", "My Store"}, {"show", "My Store", thumb_}, {"keys"},
      {"export", "My Store", thumb_, "-", "--format", "pem"}, {"--help"},
  };
  for (const auto& args : commands) {
    // On Linux each write to /dev/full fails with "No space left on device". Output may be
    // buffered, so the error can surface as late as the final flush, and the tool must still turn
    // it into status 1.
    auto full = ToolWith(args, "/dev/null", "/dev/full");
    EXPECT_EQ(full.status, 1) << testing::PrintToString(args);
    EXPECT_TRUE(Has(full.output, "pellivor-store: cannot write the output: No space left on device"))
        << full.output;
    // The same command with a working output succeeds, which ties the failure above to the output
    // alone.
    EXPECT_EQ(ToolWith(args, "/dev/null", "/dev/null").status, 0) << testing::PrintToString(args);
  }
  // The certificate tool too: a run whose words are lost is no success.
  auto tool = ProgramWith({MAKECERT_TOOL, "-?"}, "/dev/null", "/dev/full");
  EXPECT_EQ(tool.status, 1);
  EXPECT_TRUE(Has(tool.output, "Error: Cannot write the output: No space left on device\nFailed\n")) << tool.output;
  // The same control run for the certificate tool: its help counts as a success once its words can
  // be written.
  EXPECT_EQ(ProgramWith({MAKECERT_TOOL, "-?"}, "/dev/null", "/dev/null").status, 0);
}

// The password file: its first line, a plain file, never empty, cut or huge.
TEST_F(StoreToolTest, PasswordFilesGiveTheirFirstLineOrAreRefused) {
  const std::string big = out_ / "big";
  {
    // A large file with a good first line is read no further than that line.
    testsupport::WriteFile(big, "first line\n");
    // Grows the file to 200 << 20 = 209,715,200 bytes. The added part reads as NUL bytes, so the
    // row that uses it also shows that what follows the first line is not examined; otherwise it
    // would be refused for holding a NUL byte.
    ASSERT_EQ(truncate(big.c_str(), off_t{200} << 20), 0);
  }
  const std::string fifo = out_ / "fifo";
  // Opening a FIFO for reading normally waits until someone opens it for writing, and here nobody
  // does. The tool has to turn it down without waiting, or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string contents;  // written to the file "password" unless `path` is given
    std::string path;
    std::string password;  // the one that opens the export; empty: refused
    const char* message;
  };
  // The NUL row gives its length, 6 for a, b, NUL, c, d and the line end, because a string built
  // from the bare literal would stop at the NUL and hold only "ab". The 5000 letters of the next
  // long row lie well above the limit of 1024 that the message names.
  const Case table[] = {
      {"first line only", "p4ss word\nsecond line\n", "", "p4ss word", nullptr},
      {"a line without its end", "no newline", "", "no newline", nullptr},
      {"a Windows line end", "crlf\r\n", "", "crlf", nullptr},
      {"a large file", "", big, "first line", nullptr},
      {"empty file", "", "", "", "is empty"},
      {"empty first line", "\nsecond\n", "", "", "is empty"},
      {"a NUL byte", std::string("ab\0cd\n", 6), "", "", "holds a NUL byte"},
      {"too long", std::string(5000, 'x') + "\n", "", "", "is longer than 1024 bytes"},
      {"/dev/null", "", "/dev/null", "", "is not a regular file"},
      {"a folder", "", out_.path(), "", "is not a regular file"},
      {"a FIFO", "", fifo, "", "is not a regular file"},
      {"missing", "", out_ / "none", "", "No such file or directory"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    std::string path = c.path;
    // Only rows without a path write the shared file, each replacing what the row before left
    // there; the empty-file row writes zero bytes.
    if (path.empty()) {
      path = out_ / "password";
      testsupport::WriteFile(path, c.contents);
    }
    const std::string pfx = out_ / "out.pfx";
    // Clears the result of an earlier row, so that the checks for the file speak about this run
    // only.
    fs::remove(pfx);
    auto r = Tool({"export", "My Store", thumb_, pfx, "--password-file", path});
    // A refused row needs status 1, its own message and no file. The message is null in accepted
    // rows, so it may be looked at only in here.
    if (c.password.empty()) {
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_TRUE(Has(r.output, c.message)) << r.output;
      EXPECT_FALSE(fs::exists(pfx));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.output;
    // Opening the file with openssl proves which password was really used: a trailing carriage
    // return or the second line taken along would make it fail. With -nokeys no private key is
    // written, so openssl does not ask for a pass phrase to protect one.
    const auto opened = testsupport::RunProgram({"openssl", "pkcs12", "-in", pfx, "-passin", "pass:" + c.password,
                                                 "-nokeys", "-out", out_ / "opened.pem"});
    EXPECT_EQ(opened.exitCode, 0) << opened.output;
  }
  // Standard input as the password file, from a pipe or a file.
  testsupport::WriteFile(out_ / "stdin", "from stdin\n");
  auto piped = ToolWith({"export", "My Store", thumb_, out_ / "in.pfx", "--password-file", "-"},
                        out_ / "stdin", "/dev/null");
  EXPECT_EQ(piped.status, 0) << piped.output;
  auto none = ToolWith({"export", "My Store", thumb_, out_ / "none.pfx", "--password-file", "-"}, "/dev/null",
                       "/dev/null");
  // /dev/null as standard input is refused just as it is by name in the table, so "-" does not get
  // round the check for a regular file.
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.output, "not a regular file")) << none.output;
}

// Run through sudo, pellivor-store is the user who named the password file: a file that only
// root may read gives no password, and nothing is exported with it.
TEST(StoreToolElevated, ThePasswordFileIsOpenedAsTheInvokingUser) {
  // Changing owners and switching to another user need root, so without it the test is skipped
  // rather than failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to stand in for sudo";
  // The same number is given as text in SUDO_UID and SUDO_GID below; the three must agree, since
  // the files are handed to this user.
  constexpr uid_t kUser = 65534;
  testsupport::ScopedStoreRoot root;
  // Lets other users enter the folder; without it the user could not reach even the subfolders
  // that belong to them.
  ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
  for (const char* location : {"user", "keys", "nssdb"}) {
    fs::create_directory(root.path() / location);
    // The folders are made by root and then given away, because the child below has dropped root
    // by the time it creates its container and store in them.
    ASSERT_EQ(chown((root.path() / location).c_str(), kUser, kUser), 0);
  }
  testsupport::TempDir out;
  ASSERT_EQ(chmod(out.path().c_str(), 0755), 0);
  // The exported file is written here, so the folder has to belong to the user as well.
  ASSERT_EQ(chown(out.path().c_str(), kUser, kUser), 0);
  const std::string theirs = out / "theirs", roots = out / "roots";
  testsupport::WriteFile(theirs, "their password\n");
  ASSERT_EQ(chown(theirs.c_str(), kUser, kUser), 0);
  testsupport::WriteFile(roots, "root's secret\n");
  // This file stays root's own and closed to everybody else, in contrast to the one given to the
  // user above.
  ASSERT_EQ(chmod(roots.c_str(), 0600), 0);

  // The user's certificate and key, made by the user.
  const auto der = testsupport::Der(testsupport::MakeCertificate({.commonName = "Tool User"}).get());
  // Worked out here, from the same DER bytes that the child adds, so the child has nothing to hand
  // back but its status.
  const std::string thumb = crypto::Certificate::FromDer(der).Sha1Thumbprint();
  ASSERT_EQ(testsupport::InChild([&] {
              // The order matters: the groups go first and the user last, because after setuid the
              // process no longer has the right to change its groups. If a step fails the child
              // stops with 1, rather than making the store as root.
              if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) return 1;
              auto container = crypto::KeyContainer::Create(u"tool key");
              container.ImportKey(crypto::KeySpec::Exchange, testsupport::SharedKey(), true);
              crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")
                  ->Add(der, {u"friend", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}});
              return 0;
            }),
            0);
  // The tool inherits the environment of the test, so these two variables make it believe it was
  // started through sudo while it in fact runs as root.
  setenv("SUDO_UID", "65534", 1);
  setenv("SUDO_GID", "65534", 1);
  const auto refused = Tool({"export", "My", thumb, out / "refused.pfx", "--password-file", roots});
  const auto exported = Tool({"export", "My", thumb, out / "exported.pfx", "--password-file", theirs});
  // Removed before the first ASSERT that follows, since a failed ASSERT leaves the test at once
  // and the variables would then reach later tests.
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  EXPECT_EQ(refused.status, 1) << refused.output;
  // Root could read this file whatever its mode, so "Permission denied" proves that it was opened
  // with the rights of the user.
  EXPECT_TRUE(Has(refused.output, "Permission denied")) << refused.output;
  EXPECT_FALSE(fs::exists(out / "refused.pfx"));
  ASSERT_EQ(exported.status, 0) << exported.output;
  const auto opened = testsupport::RunProgram({"openssl", "pkcs12", "-in", out / "exported.pfx", "-passin",
                                               "pass:their password", "-nokeys", "-out", out / "opened.pem"});
  EXPECT_EQ(opened.exitCode, 0) << opened.output;
}

// The key of a container goes with --with-key only when no other certificate, of either
// location, needs it.
TEST_F(StoreToolTest, DeleteWithKeyKeepsAKeyThatOthersStillUse) {
  // The link is spelled "TOOL KEY" on purpose: a different case still names the same container, so
  // this certificate has to be counted.
  const auto sibling = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Other")
                           ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Sibling"}).get()),
                                 {u"", crypto::KeyProvInfo{u"TOOL KEY", 1, crypto::KeySpec::Exchange}});
  const auto machine = crypto::CertStore::OpenSystem(Location::LocalMachine, u"Root")
                           ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Machine"}).get()),
                                 {u"", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}});
  // The user's sibling and the machine's certificate make the 2 in the expected message. Each is
  // then named with its store and location, so the reader knows where to look.
  auto refused = Tool({"delete", "My Store", thumb_, "--with-key"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Has(refused.output, "the key container \"tool key\" is the key of 2 other certificates as well, "
                                  "so nothing was deleted"))
      << refused.output;
  EXPECT_TRUE(Has(refused.output, sibling.Sha1Thumbprint() + " in \"Other\" of the current user")) << refused.output;
  EXPECT_TRUE(Has(refused.output, machine.Sha1Thumbprint() + " in \"Root\" of the local machine")) << refused.output;
  // The refusal comes before anything is removed: the certificate and its key are both still
  // there, not just the key.
  EXPECT_TRUE(crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store")->Find(thumb_));
  EXPECT_TRUE(crypto::KeyContainer::Exists(u"tool key"));

  // Deleting without --with-key takes the certificate alone. Once both are gone, thumb_ is again
  // the only certificate that uses the container.
  EXPECT_EQ(Tool({"delete", "Other", sibling.Sha1Thumbprint()}).status, 0);
  EXPECT_EQ(Tool({"--machine", "delete", "Root", machine.Sha1Thumbprint()}).status, 0);

  // A run of the certificate tool that holds the container while it links a certificate to it:
  // the delete waits for it, and then finds the new link.
  std::optional<crypto::KeyContainerLock> run(std::in_place, u"tool key");
  // Written by the thread and read only after join, so the two never touch it at the same time.
  Result during;
  std::thread deleting([&] { during = Tool({"delete", "My Store", thumb_, "--with-key"}); });
  // Gives the tool time to start and run into the lock. The result does not hang on the exact
  // time: a tool that starts later than this simply finds the new link already in place and
  // refuses as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto linked = crypto::CertStore::OpenSystem(Location::CurrentUser, u"Other")
                          ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "Linked"}).get()),
                                {u"", crypto::KeyProvInfo{u"tool key", 1, crypto::KeySpec::Exchange}});
  // Destroying the lock object releases the container. This has to happen before join, or the test
  // would wait for the tool while the tool waits for the lock.
  run.reset();
  deleting.join();
  EXPECT_EQ(during.status, 1) << during.output;
  // Naming the new certificate proves that the search for other users of the key took place after
  // the lock was obtained; a search made before the wait would have missed it.
  EXPECT_TRUE(Has(during.output, linked.Sha1Thumbprint() + " in \"Other\" of the current user")) << during.output;
  EXPECT_TRUE(crypto::KeyContainer::Exists(u"tool key"));
  EXPECT_EQ(Tool({"delete", "Other", linked.Sha1Thumbprint()}).status, 0);

  // With the last other link gone the same command goes through and takes the container along.
  auto deleted = Tool({"delete", "My Store", thumb_, "--with-key"});
  EXPECT_EQ(deleted.status, 0) << deleted.output;
  EXPECT_FALSE(crypto::KeyContainer::Exists(u"tool key"));
}

// A friendly name or store name may hold anything; what reaches the terminal is escaped.
TEST_F(StoreToolTest, ControlCharactersInNamesNeverReachTheTerminal) {
  // Holds an escape sequence that would change a terminal's title, and a line break that would
  // make the rest look like a line of its own.
  const std::u16string storeName = u"Esc\x1b]0;owned\x07 store\nfake line";
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, storeName);
  // The friendly name imitates a line of show's own output, spacing included, so that an unescaped
  // line break would present a false thumbprint.
  const auto c = store->Add(der_, {u"evil\x1b[2J\nSHA-1:         FAKE", std::nullopt});
  const std::string name = kernel::ToUtf8(storeName);
  // The checks below pick runs by position: 0 is stores, 2 is show, and 3 is a failing show, which
  // covers error messages as well as normal output.
  const std::vector<Result> runs = {Tool({"stores"}), Tool({"list", name}), Tool({"show", name, thumb_}),
                                    Tool({"show", name, std::string(40, 'A')})};
  for (const auto& r : runs) {
    EXPECT_EQ(r.output.find_first_of("\x1b\x07"), std::string::npos) << r.output;
    // The search begins with a real line break. The same words after an escaped one are allowed,
    // because they then stay inside the line of the friendly name.
    EXPECT_FALSE(Has(r.output, "\nSHA-1:         FAKE")) << r.output;
    EXPECT_FALSE(Has(r.output, "\nfake line")) << r.output;
  }
  // A control character becomes a backslash, an x and two upper-case hexadecimal digits: ESC turns
  // into \x1B, BEL into \x07 and the line break into \x0A. The line break at the end is the tool's
  // own.
  EXPECT_TRUE(Has(runs[0].output, "Esc\\x1B]0;owned\\x07 store\\x0Afake line\n")) << runs[0].output;
  EXPECT_TRUE(Has(runs[2].output, "Friendly name: evil\\x1B[2J\\x0ASHA-1:         FAKE\n")) << runs[2].output;
  EXPECT_TRUE(Has(runs[3].output, "\"Esc\\x1B]0;owned\\x07 store\\x0Afake line\" has no certificate"))
      << runs[3].output;

  // A name that is no UTF-8 is refused, not folded into another store's name.
  crypto::CertStore::OpenSystem(Location::CurrentUser, u"\uFFFD");
  // The byte 0xFF never occurs in UTF-8. A lenient conversion would replace it with U+FFFD, the
  // name of the store just made, and the delete would then act on a store nobody named.
  for (const auto& args : std::vector<std::vector<std::string>>{{"list", "\xff"}, {"delete", "\xff", thumb_}}) {
    auto r = ToolWith(args, "/dev/null", "/dev/null");  // the words reach it byte for byte
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(Has(r.output, "the store name \"\\xFF\" is not UTF-8 text")) << r.output;
  }
}

// Entries that cannot be read are told by list and can be deleted by their file's name.
TEST_F(StoreToolTest, DamagedEntriesAreToldAndCanBeDeleted) {
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store");
  const fs::path folder = store->Directory();
  // Overwrites a real entry: the name is still a proper thumbprint, but the contents no longer
  // form a certificate.
  testsupport::WriteFile(folder / (plainThumb_ + ".pem"), "-----BEGIN CERTIFICATE-----\nbroken\n");
  const std::string other(40, 'B');
  // The reverse case, a sound certificate filed under a thumbprint that is not its own.
  testsupport::WriteFile(folder / (other + ".pem"), testsupport::Pem(testsupport::MakeCertificate({.commonName = "Else"}).get()));
  // A folder whose name merely ends like an entry. It has no thumbprint for a name, so the deletes
  // below cannot address it and it remains for the last check.
  fs::create_directory(folder / "stray.pem");

  auto list = Tool({"list", "My Store"});
  // Damaged entries do not make list fail; what can be read is shown, and the rest is reported
  // beside it.
  EXPECT_EQ(list.status, 0);
  // Only the certificate with the key is still readable, hence 1, and the three entries spoiled
  // above are each given with their own reason.
  EXPECT_TRUE(Has(list.output, "1 certificate in \"My Store\"; 3 entries skipped because they cannot be read:\n"))
      << list.output;
  EXPECT_TRUE(Has(list.output, "  " + plainThumb_ + ".pem holds no PEM certificate\n")) << list.output;
  EXPECT_TRUE(Has(list.output, "  " + other + ".pem is damaged: its contents do not match the thumbprint in its name\n"))
      << list.output;
  EXPECT_TRUE(Has(list.output, "  stray.pem is not named by its SHA-1 thumbprint\n")) << list.output;

  auto show = Tool({"show", "My Store", plainThumb_});
  EXPECT_EQ(show.status, 1);
  EXPECT_TRUE(Has(show.output, "is damaged and cannot be read as a certificate; it can still be deleted"));
  // Both damaged kinds are addressed by the thumbprint in the file's name, since the contents
  // cannot supply one that matches.
  for (const std::string& thumb : {plainThumb_, other}) {
    auto deleted = Tool({"delete", "My Store", thumb});
    EXPECT_EQ(deleted.status, 0) << deleted.output;
    EXPECT_TRUE(Has(deleted.output, "Deleted the damaged entry " + thumb)) << deleted.output;
    EXPECT_FALSE(fs::exists(folder / (thumb + ".pem")));
  }
  // No hash link is left pointing at what was deleted.
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_symlink()) EXPECT_TRUE(fs::exists(entry.path())) << entry.path();
  // With a single entry left the wording has to change to the singular, "1 entry" and "it cannot".
  EXPECT_TRUE(Has(Tool({"list", "My Store"}).output, "1 entry skipped because it cannot be read:\n  stray.pem"));
}

// A real client reads what we wrote: the key, the certificate with its friendly name, and the
// issuer found in the stores, opened without -legacy.
TEST(StoreToolPkcs12, CarriesTheChainAndTheFriendlyName) {
  // A friendly name to store and the text openssl must print for it; the text is also the source
  // of the nickname expected from the NSS tool.
  struct Case {
    std::u16string friendlyName;
    const char* shown;
  };
  // The second case has no friendly name, and the export then has to use the common name of the
  // certificate instead of leaving the entry unnamed.
  for (const Case& c : {Case{u"ROVava signing", "friendlyName: ROVava signing"},
                        Case{u"", "friendlyName: ROVava User Certificate"}}) {
    testsupport::ScopedStoreRoot root;
    testsupport::TempDir out;
    const auto pair = testsupport::MakePair({.friendlyName = c.friendlyName});
    testsupport::WriteFile(out / "password", "chain pass\n");
    const std::string pfx = out / "user.pfx";
    auto r = Tool({"export", "My", pair.user.Sha1Thumbprint(), pfx, "--password-file", out / "password"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto certs = testsupport::RunProgram(
        {"openssl", "pkcs12", "-in", pfx, "-passin", "pass:chain pass", "-nokeys", "-out", out / "certs.pem"});
    ASSERT_EQ(certs.exitCode, 0) << certs.output;
    const std::string pem = testsupport::ReadFile(out / "certs.pem");
    EXPECT_TRUE(Has(pem, c.shown)) << pem;
    EXPECT_TRUE(Has(pem, "subject=CN = ROVava User Certificate")) << pem;
    EXPECT_TRUE(Has(pem, "subject=CN = ROVava Root Certificate")) << pem;
    // Looks for the whole PEM text of the root, so a different certificate with the same subject
    // would not pass.
    EXPECT_TRUE(Has(pem, testsupport::Pem(X509Of(pair.root)))) << pem;
    // With -info openssl names the encryption of each part. These algorithms belong to its default
    // set, which is why the file opens without -legacy.
    const auto info = testsupport::RunProgram({"openssl", "pkcs12", "-in", pfx, "-passin", "pass:chain pass",
                                               "-info", "-noout"});
    EXPECT_TRUE(Has(info.output, "PBES2, PBKDF2, AES-256-CBC")) << info.output;
    // NSS's tool too (in a database of its own): the nickname, and the root beside the user.
    const auto db = "sql:" + (out / "nssdb").string();
    // The "sql:" prefix asks NSS for its SQLite database format. The folder has to exist before
    // certutil creates the database in it, and the database before pk12util can use it.
    fs::create_directory(out / "nssdb");
    ASSERT_EQ(testsupport::RunProgram({"certutil", "-N", "--empty-password", "-d", db}).exitCode, 0);
    const auto nss = testsupport::RunProgram({"pk12util", "-l", pfx, "-W", "chain pass", "-d", db});
    EXPECT_EQ(nss.exitCode, 0) << nss.output;
    // Steps over the prefix in the expected openssl text: from "friendlyName: ROVava signing" the
    // pointer moves to "ROVava signing", which is then put after the label that NSS prints.
    const std::string nickname = std::string("Friendly Name: ") + (c.shown + std::strlen("friendlyName: "));
    EXPECT_TRUE(Has(nss.output, "Certificate(has private key):")) << nss.output;
    EXPECT_TRUE(Has(nss.output, nickname)) << nss.output;
    EXPECT_TRUE(Has(nss.output, "Subject: \"CN=ROVava Root Certificate\"")) << nss.output;
    EXPECT_FALSE(Has(nss.output, "no nickname")) << nss.output;
    // The key opens and is the user certificate's.
    const auto key = testsupport::RunProgram({"openssl", "pkcs12", "-in", pfx, "-passin", "pass:chain pass",
                                              "-nocerts", "-nodes", "-out", out / "key.pem"});
    EXPECT_EQ(key.exitCode, 0) << key.output;
    // openssl x509 reads the first certificate of a file, so this also relies on the user's
    // certificate coming before the root in the export. The two public keys are then compared as
    // PEM text.
    const auto match = testsupport::RunProgram({"openssl", "x509", "-in", out / "certs.pem", "-noout", "-pubkey"});
    const auto keyPub = testsupport::RunProgram({"openssl", "pkey", "-in", out / "key.pem", "-pubout"});
    EXPECT_TRUE(Has(match.output, keyPub.output)) << match.output << keyPub.output;
  }
}

}  // namespace

namespace {

// A time as the test certificates take it, `days` from now.
std::string GeneralizedTimeIn(long days) {
  // A negative number gives a time in the past: -10 days is -864,000 seconds.
  const std::time_t when = std::time(nullptr) + days * 24 * 60 * 60;
  struct tm tm {};
  gmtime_r(&when, &tm);
  // The result has 15 characters, as in "20210101000000Z", and needs 16 bytes with its terminator.
  char text[20];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

// list and show as scripts read them, parsed by a JSON parser, and the filters that pick
// certificates out of a store that holds others.
TEST_F(StoreToolTest, ListAndShowAsJsonAndTheFiltersOfList) {
  auto store = crypto::CertStore::OpenSystem(Location::CurrentUser, u"My Store");
  const std::string expired =
      store->Add(testsupport::Der(testsupport::MakeCertificate(
                     {.commonName = "Old One", .serial = 3, .validity = testsupport::Validity{"20200101000000Z", "20210101000000Z"}})
                                      .get()))
          .Sha1Thumbprint();
  // Valid since ten days ago and for five more, so it lies inside --expiring 10 and outside
  // --expiring 3. Code signing is set to have an extended key usage to look for.
  const std::string soon =
      store->Add(testsupport::Der(testsupport::MakeCertificate(
                     {.commonName = "Soon Gone", .serial = 4,
                      .validity = testsupport::Validity{GeneralizedTimeIn(-10), GeneralizedTimeIn(5)}, .codeSigning = true})
                                      .get()))
          .Sha1Thumbprint();

  const auto list = Tool({"list", "My Store", "--json"});
  ASSERT_EQ(list.status, 0) << list.output;
  // The whole output goes to the parser, so a stray word before or after the JSON would make it
  // throw and fail the test.
  const auto json = nlohmann::json::parse(list.output);
  EXPECT_EQ(json["store"], "My Store");
  EXPECT_EQ(json["location"], "CurrentUser");
  // The two certificates of the fixture and the two added above.
  ASSERT_EQ(json["certificates"].size(), 4u) << list.output;
  // Indexed by thumbprint so that the test does not depend on the order of the listing. at() is
  // used for the lookups because it throws for an absent entry, where [] would quietly add an
  // empty one.
  std::map<std::string, nlohmann::json> byThumbprint;
  for (const auto& c : json["certificates"]) byThumbprint[c["thumbprint"]] = c;
  const auto& user = byThumbprint.at(thumb_);
  EXPECT_EQ(user["subject"], "CN=Tool User");
  EXPECT_EQ(user["issuer"], "CN=Tool User");
  EXPECT_EQ(user["serial"], "01");
  EXPECT_EQ(user["keyAlgorithm"], "RSA");
  EXPECT_EQ(user["keyBits"], EVP_PKEY_get_bits(testsupport::SharedKey()));
  EXPECT_EQ(user["signatureAlgorithm"], "sha256WithRSAEncryption");
  EXPECT_EQ(user["key"]["state"], "exportable");
  EXPECT_EQ(user["key"]["container"], "tool key");
  EXPECT_EQ(user["key"]["spec"], "exchange");
  EXPECT_EQ(user["friendlyName"], "friend");
  EXPECT_EQ(user["validity"], "valid");
  EXPECT_EQ(byThumbprint.at(plainThumb_)["key"]["state"], "none");
  EXPECT_EQ(byThumbprint.at(expired)["validity"], "expired");
  // The same moment that was given to the certificate as "20210101000000Z", now in the ISO 8601
  // form that scripts can parse.
  EXPECT_EQ(byThumbprint.at(expired)["notAfter"], "2021-01-01T00:00:00Z");
  // The object identifier for code signing, given as a number and not as a name.
  EXPECT_EQ(byThumbprint.at(soon)["eku"], nlohmann::json::array({"1.3.6.1.5.5.7.3.3"}));
  // show says the same of one certificate.
  const auto show = Tool({"show", "My Store", soon, "--json"});
  ASSERT_EQ(show.status, 0) << show.output;
  // Compares complete objects, so a field that only one of the two commands writes, or writes
  // differently, fails the test.
  EXPECT_EQ(nlohmann::json::parse(show.output), byThumbprint.at(soon));

  // The filters, alone and together; --thumbprints prints the thumbprints alone.
  const struct Case {
    std::vector<std::string> options;
    std::vector<std::string> kept;
  } cases[] = {
      {{"--subject", "tool user"}, {thumb_}},
      {{"--subject", "CN=TOOL USER"}, {thumb_}},
      {{"--subject", "Tool"}, {}},
      {{"--expired"}, {expired}},
      {{"--expiring", "10"}, {soon}},
      {{"--expiring", "3"}, {}},
      {{"--expiring=10", "--subject", "Soon Gone"}, {soon}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {"list", "My Store", "--thumbprints"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.output;
    // One thumbprint and a line break for each kept certificate. Where none is kept the output
    // must be empty and the status still 0, so an empty result is no error.
    std::string expected;
    for (const auto& t : c.kept) expected += t + "\n";
    EXPECT_EQ(run.output, expected);
  }
  // A limit that is no number, two pairs of options that exclude each other, and a filter of list
  // given to show.
  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"list", "My Store", "--expiring", "soon"}, {"list", "My Store", "--expired", "--expiring", "3"},
           {"list", "My Store", "--json", "--thumbprints"}, {"show", "My Store", soon, "--subject", "x"}})
    EXPECT_EQ(Tool(wrong).status, 2) << testing::PrintToString(wrong);

  // The human listing says what has expired and what will soon, and how many of how many.
  const auto text = Tool({"list", "My Store"});
  EXPECT_TRUE(Has(text.output, expired + "  2021-01-01 00:00:00 UTC (expired)  key: no")) << text.output;
  // The end was set to five days ahead before this run. As soon as a second has passed only four
  // whole days remain, while a run within the same second still sees five, so both texts are
  // right.
  EXPECT_TRUE(Has(text.output, " (expires in 4 days)  key: no") || Has(text.output, " (expires in 5 days)  key: no"))
      << text.output;
  // The first number counts what the filter kept and the second the whole store.
  EXPECT_TRUE(Has(Tool({"list", "My Store", "--expired"}).output, "1 certificate of 4 in \"My Store\"\n"));
}

}  // namespace

namespace {

// pfx: from a common name, in one step, to a PKCS#12 file that holds the user certificate, its
// key and its issuer, as a real client (openssl pkcs12) reads it; a name that is ambiguous or
// unknown writes nothing.
TEST(StoreToolPfx, FromACommonNameToAFileWithKeyCertificateAndChain) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  const testsupport::Pair pair = testsupport::MakePair();
  const std::string password = (out / "password").string();
  testsupport::WriteFile(password, "one step\n");
  // A short form and the full name in another case must both lead to the user's certificate,
  // although the root's name starts with the same word.
  for (const char* name : {"ROVava", "rovava user certificate"}) {
    SCOPED_TRACE(name);
    const std::string file = (out / "signer.pfx").string();
    // Both names write to the same path, so the file of the first pass must be gone for the second
    // to prove anything.
    fs::remove(file);
    const auto made = Tool({"pfx", name, file, "--password-file", password});
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_TRUE(Has(made.output, pair.user.Sha1Thumbprint())) << made.output;
    const auto p12 = testsupport::OpenPkcs12(testsupport::ReadFile(file), "one step");
    ASSERT_TRUE(p12);
    // X509_cmp returns 0 for equal certificates, while X509_check_private_key in the next line
    // returns 1 for a key that belongs to the certificate.
    EXPECT_EQ(X509_cmp(p12->certificate.get(), X509Of(pair.user)), 0);
    EXPECT_EQ(X509_check_private_key(p12->certificate.get(), p12->key.get()), 1);
    // openssl takes the password from the first line of the very file the tool was given, so both
    // have to read that line alike.
    const auto listed = testsupport::RunProgram(
        {"openssl", "pkcs12", "-in", file, "-passin", "file:" + password, "-nokeys", "-info"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(Has(listed.output, "subject=CN = ROVava User Certificate")) << listed.output;
    EXPECT_TRUE(Has(listed.output, "subject=CN = ROVava Root Certificate")) << listed.output;
  }
  const auto unknown = Tool({"pfx", "Nobody", (out / "n.pfx").string(), "--password-file", password});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_TRUE(Has(unknown.output, "has no certificate named \"Nobody\"")) << unknown.output;
  // The same common name with another serial number gives a second certificate with its own
  // thumbprint, and the name that worked in the loop above becomes ambiguous.
  const std::string second =
      crypto::CertStore::OpenSystem(Location::CurrentUser, u"My")
          ->Add(testsupport::Der(testsupport::MakeCertificate({.commonName = "ROVava User Certificate", .serial = 99}).get()))
          .Sha1Thumbprint();
  const auto twice = Tool({"pfx", "ROVava", (out / "t.pfx").string(), "--password-file", password});
  EXPECT_EQ(twice.status, 1);
  // Both candidates are named by thumbprint, so the user can go on with export, which takes one.
  EXPECT_TRUE(Has(twice.output, pair.user.Sha1Thumbprint()) && Has(twice.output, second)) << twice.output;
  EXPECT_FALSE(fs::exists(out / "n.pfx"));
  EXPECT_FALSE(fs::exists(out / "t.pfx"));
  // pfx needs a real file name; "-" for standard output is turned down as a usage error, unlike in
  // export.
  EXPECT_EQ(Tool({"pfx", "ROVava", "-"}).status, 2);
}

}  // namespace

namespace {

// pfx at a terminal: the password is asked for twice, without echo, as a person answers each
// prompt once it shows; two answers that differ write nothing.
TEST(StoreToolPfx, AtATerminalThePasswordIsAskedTwice) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  testsupport::MakePair();
  // Runs the tool once on a terminal of its own, gives the two answers and returns the exit status
  // with what was shown after the second answer.
  const auto answer = [&](const std::string& first, const std::string& second, const std::string& file) {
    int terminal = -1;
    // The child gets a new terminal as its standard streams and as its controlling terminal, so it
    // can ask for a password there; the test plays the person through the other end.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
      // The argument list must end with a null pointer, and the cast makes sure that a pointer is
      // passed through the variable arguments.
      execl(PELLIVOR_STORE_TOOL, PELLIVOR_STORE_TOOL, "pfx", "ROVava", file.c_str(), static_cast<char*>(nullptr));
      // Reached only if the tool could not be started. _exit leaves without running the exit
      // handlers and buffers copied from the test process.
      _exit(127);
    }
    std::string seen;
    // Reads what the terminal shows until `prompt` is there, then types `line`.
    const auto typeAfter = [&](const std::string& prompt, const std::string& line) {
      char buffer[256];
      // A prompt may arrive in several pieces, so the text is gathered until it is complete; for
      // this reason the search runs over everything seen and not over the last read.
      while (seen.find(prompt) == std::string::npos) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        // The tool has ended or the terminal is closed, so the prompt will not come any more.
        // Giving up here keeps the test from waiting for ever.
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
      }
      // Starts afresh for the next prompt, which must not be satisfied by text that was shown
      // before this answer.
      seen.clear();
      // The line break stands for the Enter key. "typed twice" has 11 characters, so 12 bytes must
      // be written for the answer to count as given.
      return write(terminal, (line + "\n").data(), line.size() + 1) == static_cast<ssize_t>(line.size() + 1);
    };
    EXPECT_TRUE(typeAfter("Password for the PKCS#12 file: ", first));
    EXPECT_TRUE(typeAfter("The same password again: ", second));
    char buffer[256];
    std::string rest;
    // Reads until the tool has closed its end, which Linux reports as a failed read and not as an
    // end of file. Doing this before waitpid keeps the tool from blocking on output that nobody
    // takes.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    // The text read here follows the second answer, so when both answers are the same an echo of
    // the second would be found in it.
    EXPECT_EQ(rest.find(first), std::string::npos) << "the password was echoed: " << rest;
    // -1 marks a tool that was ended by a signal; it cannot be mistaken for an exit status, which
    // lies between 0 and 255.
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, rest);
  };
  const std::string good = (out / "good.pfx").string(), bad = (out / "bad.pfx").string();
  const auto [okStatus, okText] = answer("typed twice", "typed twice", good);
  EXPECT_EQ(okStatus, 0) << okText;
  // The typed password opens the file, so the line break that ended the answer did not become part
  // of it.
  EXPECT_TRUE(testsupport::OpenPkcs12(testsupport::ReadFile(good), "typed twice"));
  const auto [badStatus, badText] = answer("one thing", "another", bad);
  EXPECT_EQ(badStatus, 1);
  EXPECT_TRUE(Has(badText, "the two passwords differ")) << badText;
  EXPECT_FALSE(fs::exists(bad));
}

}  // namespace

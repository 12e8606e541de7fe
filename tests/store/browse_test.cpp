// "browse" through the real window: the button is clicked, the dialogs are answered as a person
// would answer them, and what they showed is read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/vcl/qt/Native.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/dialogperson.h"
#include "tests/support/modal.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/support/window.h"

namespace fs = std::filesystem;
using testsupport::DialogPerson;
using testsupport::ModalAnswerer;

namespace {

class Browse : public ::testing::Test {
 protected:
  // The window opens the tool resource when it is made; browse never reads it.
  void SetUp() override { window_.emplace(std::vector<std::uint8_t>(1)); }
  void TearDown() override { window_.reset(); }

  // Types `name` into "Personal store", clicks "browse" and answers as `person` does.
  void ClickBrowse(const std::u16string& name, DialogPerson& person) {
    Form1->Personalstore->SetText(name);
    ModalAnswerer answerer([&person](QWidget* modal) { person.Answer(modal); });
    Form1->details->Click();
  }

  testsupport::ScopedStoreRoot root_;
  std::optional<testsupport::ShownWindow> window_;
};

TEST_F(Browse, PickingTheToolsPairShowsItsDetails) {
  const testsupport::Pair pair = testsupport::MakePair();
  crypto::KeyContainer::Create(u"My");
  DialogPerson person(QStringLiteral("ROVava User Certificate"));
  ClickBrowse(u"My", person);

  EXPECT_TRUE(person.messages.isEmpty()) << person.messages.join(u'|').toStdString();
  ASSERT_EQ(person.selections.size(), 1u);
  EXPECT_EQ(person.selections[0].title, QStringLiteral("PERSONAL STORE - select certificate"));
  EXPECT_EQ(person.selections[0].displayText, QStringLiteral("My"));
  EXPECT_EQ(person.selections[0].parent, vcl::QtWidget(Form1));
  EXPECT_TRUE(person.selections[0].modal);
  ASSERT_EQ(person.selections[0].rows.size(), 1u);
  EXPECT_EQ(person.selections[0].rows[0],
            (QStringList{"ROVava User Certificate", "ROVava Root Certificate", "Code Signing",
                         "ROVava signing", "2039-12-31"}));

  ASSERT_EQ(person.details.size(), 1u);
  const auto& shown = person.details[0];
  EXPECT_EQ(shown.title, QStringLiteral("ZoriRozave details"));
  EXPECT_EQ(shown.parent, vcl::QtWidget(Form1));
  EXPECT_TRUE(shown.modal);
  EXPECT_EQ(shown.labels.at("issuedTo"), QStringLiteral("ROVava User Certificate"));
  EXPECT_EQ(shown.labels.at("issuedBy"), QStringLiteral("ROVava Root Certificate"));
  EXPECT_EQ(shown.labels.at("validFrom"), QStringLiteral("2024-01-01 00:00:00 UTC"));
  EXPECT_EQ(shown.labels.at("validTo"), QStringLiteral("2039-12-31 23:59:59 UTC"));
  EXPECT_TRUE(shown.privateKeyLine);
  EXPECT_EQ(shown.privateKeyText,
            QStringLiteral("You have a private key that corresponds to this certificate."));
  EXPECT_EQ(shown.chainStatusWords, QStringLiteral("valid"));
  EXPECT_EQ(shown.chain, (QStringList{"ROVava Root Certificate", "ROVava User Certificate"}));
}

TEST_F(Browse, NoPrivateKeyLineWithoutTheCertificatesOwnKey) {
  struct Case {
    const char* what;
    void (*change)(const std::u16string& container);
  };
  for (const Case& c : {
           Case{"container gone", [](const std::u16string& name) { crypto::KeyContainer::Delete(name); }},
           Case{"key replaced", [](const std::u16string& name) {
                  crypto::KeyContainer::Open(name).GenerateKey(crypto::KeySpec::Signature, 1024, true);
                }},
       }) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedStoreRoot root;
    const testsupport::Pair pair = testsupport::MakePair();
    c.change(pair.keyContainer);
    DialogPerson person(QStringLiteral("ROVava User Certificate"));
    ClickBrowse(u"My", person);
    ASSERT_EQ(person.details.size(), 1u);
    EXPECT_FALSE(person.details[0].privateKeyLine);
  }
}

TEST_F(Browse, CancellingShowsNoDetailsAndNoMessage) {
  testsupport::MakePair();
  DialogPerson person;  // picks nothing: Cancel
  ClickBrowse(u"My", person);
  EXPECT_EQ(person.selections.size(), 1u);
  EXPECT_TRUE(person.details.empty());
  EXPECT_TRUE(person.messages.isEmpty());

  // The window is ready for the next click.
  DialogPerson again(QStringLiteral("ROVava User Certificate"));
  ClickBrowse(u"My", again);
  EXPECT_EQ(again.details.size(), 1u);
}

TEST_F(Browse, AnEmptyStoreShowsAnEmptyList) {
  DialogPerson person;
  ClickBrowse(u"Nothing here", person);
  ASSERT_EQ(person.selections.size(), 1u);
  EXPECT_TRUE(person.selections[0].rows.empty());
  EXPECT_TRUE(person.messages.isEmpty());
}

// Looking leaves nothing that our own check calls a problem: a mistyped store name shows an
// empty list and makes no store, and the empty key container the browse makes (as it always
// has) is no leftover.
TEST_F(Browse, LookingMakesNoStoreAndLeavesNothingForCheck) {
  testsupport::MakePair();
  for (const char16_t* name : {u"My", u"Mx"}) {
    DialogPerson person;
    ClickBrowse(name, person);
    EXPECT_TRUE(person.messages.isEmpty()) << person.messages.join(u'|').toStdString();
    ASSERT_EQ(person.selections.size(), 1u);
  }
  EXPECT_FALSE(crypto::SystemStoreExists(crypto::Location::CurrentUser, u"Mx"));
  EXPECT_EQ(crypto::ListSystemStores(crypto::Location::CurrentUser), std::vector<std::u16string>{u"My"});
  EXPECT_TRUE(crypto::KeyContainer::Exists(u"Mx"));
  const auto check = testsupport::RunProgram({PELLIVOR_STORE_TOOL, "check"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(check.output, "No problems found\n");
  // A container that holds a key and that nothing links is still told.
  crypto::KeyContainer::Create(u"Forgotten").ImportKey(crypto::KeySpec::Signature, testsupport::SharedKey(), false);
  const auto found = testsupport::RunProgram({PELLIVOR_STORE_TOOL, "check"});
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_NE(found.output.find("the key container \"Forgotten\" is linked by no certificate"), std::string::npos)
      << found.output;
}

TEST_F(Browse, AMissingContainerIsCreatedSilentlyAndFoundOnTheNextClick) {
  ASSERT_FALSE(crypto::KeyContainer::Exists(u"Fresh store"));
  DialogPerson first;
  ClickBrowse(u"Fresh store", first);
  EXPECT_TRUE(first.messages.isEmpty()) << first.messages.join(u'|').toStdString();
  EXPECT_EQ(first.selections.size(), 1u);
  EXPECT_TRUE(crypto::KeyContainer::Exists(u"Fresh store"));

  // Were it not found at the first acquisition, creating it again would fail and say so.
  DialogPerson second;
  ClickBrowse(u"Fresh store", second);
  EXPECT_TRUE(second.messages.isEmpty()) << second.messages.join(u'|').toStdString();
  EXPECT_EQ(second.selections.size(), 1u);
}

// The field's text reaches the container name, the store name and the display text unchanged.
TEST_F(Browse, TheFieldIsTakenAsItStands) {
  struct Case {
    std::u16string field;
    std::u16string trimmed;  // a different name that must not be used
  };
  for (const Case& c : {Case{u"  My  ", u"My"}, Case{u"\tMy", u"My"}, Case{u"", u"_"}}) {
    SCOPED_TRACE(kernel::ToUtf8(u"[" + c.field + u"]"));
    testsupport::ScopedStoreRoot root;
    testsupport::PairOptions asTyped;
    asTyped.commonName = "AsTyped";
    asTyped.userStore = c.field;
    testsupport::MakePair(asTyped);
    testsupport::PairOptions other;
    other.commonName = "Other";
    other.userStore = c.trimmed;
    testsupport::MakePair(other);

    DialogPerson person;
    ClickBrowse(c.field, person);
    EXPECT_TRUE(person.messages.isEmpty()) << person.messages.join(u'|').toStdString();
    ASSERT_EQ(person.selections.size(), 1u);
    EXPECT_EQ(person.selections[0].displayText, QString::fromStdU16String(c.field));
    EXPECT_EQ(person.selections[0].issuedTo, QStringList{"AsTyped User Certificate"});
    EXPECT_TRUE(crypto::KeyContainer::Exists(c.field));
    EXPECT_FALSE(crypto::KeyContainer::Exists(c.trimmed));
  }
}

TEST_F(Browse, ACertificateWhoseRootIsAbsentIsNotTrusted) {
  testsupport::PairOptions options;
  options.installRoot = false;
  testsupport::MakePair(options);
  DialogPerson person(QStringLiteral("ROVava User Certificate"));
  ClickBrowse(u"My", person);
  ASSERT_EQ(person.details.size(), 1u);
  EXPECT_EQ(person.details[0].chainStatusWords, QStringLiteral("not trusted"));
  EXPECT_TRUE(person.details[0].chainStatus.contains(QStringLiteral("not trusted")));
  EXPECT_EQ(person.details[0].chain, QStringList{"ROVava User Certificate"});
}

TEST_F(Browse, AStoreThatCannotBeOpenedIsToldAndNoDialogShows) {
  // The current user's stores lie under a regular file, so no store can be a folder there.
  std::ofstream(root_.path() / "user") << "not a folder";
  DialogPerson person;
  ClickBrowse(u"My", person);
  EXPECT_TRUE(person.selections.empty());
  EXPECT_TRUE(person.details.empty());
  ASSERT_EQ(person.messages.size(), 1);
  EXPECT_EQ(person.messages[0],
            QStringLiteral("Cannot open the current user's certificate store \"My\" - a part of "
                           "the path does not exist or is not a folder, code 00000003."));
}

// ---- Failures of the acquisitions, made real by a process that may not reach the keys ----

// Runs in a child process only (BROWSE_CHILD_STORE_ROOT set): clicks "browse" once with "My" and prints
// every message box's text on a line of its own.
TEST_F(Browse, ChildClicksOnce) {
  const char* storeRoot = std::getenv("BROWSE_CHILD_STORE_ROOT");
  if (!storeRoot) GTEST_SKIP() << "runs inside the unprivileged child";
  setenv("PELLIVOR_STORE_ROOT", storeRoot, 1);  // the parent's, in place of the fixture's own
  DialogPerson person;
  ClickBrowse(u"My", person);
  for (const QString& message : person.messages)
    std::cout << "MESSAGE[" << message.toStdString() << "]\n";
  std::cout.flush();
}

// Starts this test program again as an unprivileged user (nobody, when we are root), running
// ChildClicksOnce against `storeRoot`; returns the messages it saw.
std::vector<std::string> MessagesOfUnprivilegedClick(const fs::path& storeRoot) {
  int out[2];
  if (pipe(out) != 0) return {"pipe failed"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(97);
    }
    setenv("BROWSE_CHILD_STORE_ROOT", storeRoot.c_str(), 1);
    setenv("HOME", storeRoot.c_str(), 1);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    execl(exe.c_str(), exe.c_str(), "--gtest_filter=Browse.ChildClicksOnce", nullptr);
    _exit(98);
  }
  close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  std::vector<std::string> messages;
  for (std::size_t at = 0; (at = output.find("MESSAGE[", at)) != std::string::npos;) {
    const std::size_t end = output.find("]\n", at);
    messages.push_back(output.substr(at + 8, end - at - 8));
    at = end;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    messages.push_back("child ended with status " + std::to_string(status) + ": " + output);
  return messages;
}

TEST_F(Browse, AcquisitionFailuresGiveTheirExactMessages) {
  struct Case {
    const char* what;
    fs::perms keys;  // the key containers' folder, owned by us, as the child meets it
    std::string message;
  };
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  for (const Case& c : {
           // May not even look into the folder: the container cannot be opened.
           Case{"keys unreadable", fs::perms::owner_all,
                "Cannot create crtyptographic context - 00000005."},
           // May look but not write: the missing container cannot be created.
           Case{"keys read-only", open, "Cannot create KEYSET - code 00000005."},
       }) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir storeRoot;
    fs::permissions(storeRoot.path(), open);
    fs::create_directories(storeRoot / "keys");
    fs::create_directories(storeRoot / "user");
    fs::permissions(storeRoot / "keys", c.keys);
    fs::permissions(storeRoot / "user", fs::perms::all);
    EXPECT_EQ(MessagesOfUnprivilegedClick(storeRoot.path()), std::vector<std::string>{c.message});
  }
}

}  // namespace

// What a person types reaches the certificates, the files, the stores and the report exactly,
// with the real tool in the program's resource; and a failed run gives back the old key and
// certificate files byte for byte, also when the program is killed in the middle of it.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/kernel/text.h"
#include "tests/support/certificates.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/support/window.h"

namespace fs = std::filesystem;
using testsupport::ModalAnswerer;
using testsupport::PaneLines;

namespace {

std::u16string U(const std::string& utf8) { return kernel::FromUtf8(utf8); }

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class TypedValues : public ::testing::Test {
 protected:
  void SetUp() override { window_.emplace(testsupport::ReadFileBytes(REAL_TOOL)); }
  void TearDown() override { window_.reset(); }

  // Types the four values and clicks, with the program's working folder elsewhere.
  void Run(const std::u16string& cn, const std::u16string& root, const std::u16string& personal,
           const std::u16string& folder) {
    Form1->Cn->SetText(cn);
    Form1->rootstore->SetText(root);
    Form1->Personalstore->SetText(personal);
    Form1->Folder->SetText(folder);
    const fs::path before = fs::current_path();
    fs::current_path(workingFolder_.path());
    Form1->Button1->Click();
    fs::current_path(before);
  }

  testsupport::ScopedStoreRoot stores_;  // each case makes its own as well, to see what it made
  testsupport::TempDir outer_;           // holds the target folder and nothing else
  testsupport::TempDir workingFolder_;
  std::optional<testsupport::ShownWindow> window_;
};

struct Typed {
  std::string cn, rootStore, personalStore;
  std::string folderName = "work";
};

TEST_F(TypedValues, WhatIsTypedIsWhatIsMade) {
  const Typed table[] = {
      {"Acme, Inc.", "Root", "My"},
      {"a;b; c", "Root", "My"},
      {"x+y=z", "Root", "My"},
      {"Jörg \"Q\" ærø", "Root", "My"},
      {"back\\slash\\", "Root", "My"},
      {"<tag> & >", "Root", "My"},
      {"#1 \\\"both\\\"", "Root", "My"},
      {"ROVava", "Root", "My Store"},
      {"ROVava", "Trusted \"Q\" Root", "Mine \"Q\""},
      {"Q \"folder\"", "Root", "My", "it's \"here\""},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.cn + " | " + row.rootStore + " | " + row.personalStore + " | " + row.folderName);
    testsupport::ScopedStoreRoot stores;
    const fs::path folder = outer_ / row.folderName;
    fs::create_directory(folder);
    ModalAnswerer person;
    Run(U("  " + row.cn + "\t"), U(row.rootStore), U(" " + row.personalStore), U(folder.string()));
    EXPECT_TRUE(person.Seen().empty());

    const std::string f = folder.string() + "/";
    EXPECT_EQ(PaneLines(),
              (std::vector<std::string>{
                  "Created private key file " + f + row.cn + ".pvk",
                  "Created public key file " + f + row.cn + ".cer",
                  "Installed personal certificate \"" + row.cn + " User Certificate\" in \"" + row.personalStore +
                      "\" store",
                  "Installed issuer certificate \"" + row.cn + " Root Certificate\" in \"" + row.rootStore + "\" store"}));

    // The files: named as typed, in the folder, and nothing anywhere else.
    EXPECT_EQ(Names(folder), (std::set<std::string>{row.cn + ".pvk", row.cn + ".cer"}));
    EXPECT_EQ(Names(outer_.path()), std::set<std::string>{row.folderName});
    EXPECT_TRUE(fs::is_empty(workingFolder_.path()));

    // The root: its file and the one certificate in the machine's store of that name.
    const auto root = testsupport::ReadDerFile(folder / (row.cn + ".cer"));
    ASSERT_TRUE(root);
    EXPECT_EQ(testsupport::OnlyCommonName(X509_get_subject_name(root.get())), row.cn + " Root Certificate");
    EXPECT_EQ(crypto::ListSystemStores(crypto::Location::LocalMachine), std::vector<std::u16string>{U(row.rootStore)});
    const auto roots = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, U(row.rootStore))->Certificates();
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(X509_cmp(X509Of(roots[0]), root.get()), 0);

    // The user certificate: the one certificate of the personal store of that name, issued by it.
    EXPECT_EQ(crypto::ListSystemStores(crypto::Location::CurrentUser),
              std::vector<std::u16string>{U(row.personalStore)});
    const auto mine = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, U(row.personalStore))->Certificates();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(testsupport::OnlyCommonName(X509_get_subject_name(X509Of(mine[0]))), row.cn + " User Certificate");
    EXPECT_EQ(X509_check_issued(root.get(), const_cast<X509*>(X509Of(mine[0]))), X509_V_OK);
    fs::remove_all(folder);
  }
}

// A machine store or a personal store that cannot be written makes the run fail for real; the
// key and certificate files of the run before are back in their places as they were.
TEST_F(TypedValues, AFailedRunGivesBackTheOldFiles) {
  const struct {
    const char* name;
    const char* brokenStores;  // a file where this location's stores belong
    std::string failure;
  } cases[] = {
      {"the machine's store cannot be written", "machine",
       "Error: Cannot install the certificate in the local machine's store \"Root\""},
      {"the personal store cannot be written", "user",
       "Error: Cannot install the certificate in the current user's store \"My\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedStoreRoot stores;
    const fs::path folder = outer_ / "work";
    fs::create_directory(folder);
    ModalAnswerer person;
    Run(u"Acme, Inc.", u"Root", u"My", U(folder.string()));
    ASSERT_EQ(PaneLines().size(), 4u);
    const std::string oldKey = testsupport::ReadFile(folder / "Acme, Inc..pvk");
    const std::string oldCertificate = testsupport::ReadFile(folder / "Acme, Inc..cer");
    ASSERT_FALSE(oldKey.empty());

    fs::remove_all(stores.path() / c.brokenStores);
    testsupport::WriteFile(stores.path() / c.brokenStores, "no stores here");
    Run(u"Acme, Inc.", u"Root", u"My", U(folder.string()));
    const auto pane = PaneLines();
    ASSERT_FALSE(pane.empty());
    EXPECT_EQ(pane.back(), "Installation failed");
    bool told = false;
    for (const auto& line : pane) told = told || line.rfind(c.failure, 0) == 0;
    EXPECT_TRUE(told) << testing::PrintToString(pane);
    EXPECT_TRUE(person.Seen().empty());
    EXPECT_EQ(Names(folder), (std::set<std::string>{"Acme, Inc..pvk", "Acme, Inc..cer"}));
    // Compared whole, not printed: the files are binary.
    EXPECT_TRUE(testsupport::ReadFile(folder / "Acme, Inc..pvk") == oldKey) << "the key file is not the old one";
    EXPECT_TRUE(testsupport::ReadFile(folder / "Acme, Inc..cer") == oldCertificate)
        << "the certificate file is not the old one";
    fs::remove_all(folder);
  }
}

// The program killed in the middle of a run: the old files are where the README says, whole,
// and renaming them back restores them.
TEST_F(TypedValues, AKilledRunLeavesTheOldFilesRecoverable) {
  const fs::path folder = outer_ / "work";
  fs::create_directory(folder);
  testsupport::WriteFile(folder / "ROVava.pvk", "old key");
  testsupport::WriteFile(folder / "ROVava.cer", "old cert");
  setenv("STANDIN_KILL_PARENT", "1", 1);
  const auto run = testsupport::RunProgram({CLICK_ONCE, STANDIN_TOOL, folder.string(), "ROVava"});
  unsetenv("STANDIN_KILL_PARENT");
  ASSERT_EQ(run.exitCode, 128 + SIGKILL) << run.output;

  std::map<std::string, std::string> aside;
  for (const auto& name : Names(folder)) {
    if (name == "makecert.exe") continue;  // the killed run could not delete it
    const std::string extension = name.substr(0, name.size() - 6);
    ASSERT_TRUE(extension == ".ROVava.pvk.pellivor-" || extension == ".ROVava.cer.pellivor-") << name;
    aside[extension] = name;
  }
  ASSERT_EQ(aside.size(), 2u);
  EXPECT_EQ(testsupport::ReadFile(folder / aside[".ROVava.pvk.pellivor-"]), "old key");
  EXPECT_EQ(testsupport::ReadFile(folder / aside[".ROVava.cer.pellivor-"]), "old cert");
  fs::rename(folder / aside[".ROVava.pvk.pellivor-"], folder / "ROVava.pvk");
  fs::rename(folder / aside[".ROVava.cer.pellivor-"], folder / "ROVava.cer");
  EXPECT_EQ(testsupport::ReadFile(folder / "ROVava.pvk"), "old key");
}

// Run by a user who may not write into the machine's stores, the run fails as the tool says,
// and the user's old files are back.
TEST_F(TypedValues, AnUnprivilegedRunGivesBackTheOldFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another user";
  testsupport::ScopedStoreRoot stores;
  const uid_t nobody = 65534;
  fs::permissions(stores.path(), fs::perms(0755));
  fs::create_directories(stores.path() / "machine");
  fs::permissions(stores.path() / "machine", fs::perms(0755));
  fs::permissions(outer_.path(), fs::perms(0755));
  const fs::path folder = outer_ / "work";
  fs::create_directory(folder);
  testsupport::WriteFile(folder / "ROVava.pvk", "old key");
  testsupport::WriteFile(folder / "ROVava.cer", "old cert");
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown((folder / "ROVava.pvk").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chown((folder / "ROVava.cer").c_str(), nobody, nobody), 0);

  const auto run = testsupport::RunCommandLineAs(
      nobody, CLICK_ONCE, testsupport::CommandLineOf({CLICK_ONCE, REAL_TOOL, folder.string(), "ROVava"}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Error: Cannot install the certificate in the local machine's store \"Root\": this "
                            "needs administrator rights"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\nInstallation failed\n"), std::string::npos) << run.output;
  EXPECT_EQ(Names(folder), (std::set<std::string>{"ROVava.pvk", "ROVava.cer"}));
  EXPECT_EQ(testsupport::ReadFile(folder / "ROVava.pvk"), "old key");
  EXPECT_EQ(testsupport::ReadFile(folder / "ROVava.cer"), "old cert");
}

}  // namespace

// The certificate creation run, end to end through the real window: Button1 is clicked, the
// tool in the program's resource is written out and run, and the pane and the files are read.
// Stand-in tools take the real tool's place to produce each outcome.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <thread>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/vcl/qt/Native.h"
#include "features/trust/Trust.h"
#include "tests/support/certificates.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"
#include "tests/support/modal.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"
#include "tests/support/window.h"

namespace fs = std::filesystem;
using testsupport::ModalAnswerer;

namespace {

std::u16string U(const std::string& utf8) { return kernel::FromUtf8(utf8); }

std::vector<std::u16string> PaneLines() {
  std::vector<std::u16string> lines;
  for (int i = 0; i < Form1->Memo1->Lines->Count(); ++i) lines.push_back(Form1->Memo1->Lines->Get(i));
  return lines;
}

std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(kernel::ToUtf8(line));
  return out;
}

// The names in the folder, without the tool.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "makecert.exe") names.insert(entry.path().filename().string());
  return names;
}

bool IsAsideName(const std::string& line, const std::string& file) {
  const std::string prefix = "." + file + ".pellivor-";
  return line.size() == prefix.size() + 6 && line.rfind(prefix, 0) == 0 &&
         line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", prefix.size()) == std::string::npos;
}

class CreationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.emplace(testsupport::ReadFileBytes(STANDIN_TOOL));
    Form1->Folder->SetText(U(folder_.path().string()));
    setenv("STANDIN_LOG", log_.c_str(), 1);
    for (const char* name : {"STANDIN_ROOT_OUTPUT", "STANDIN_USER_OUTPUT", "STANDIN_WRITE",
                             "STANDIN_SLEEP_MS", "STANDIN_WAIT_FOR", "STANDIN_LISTING",
                             "STANDIN_KILL_PARENT"})
      unsetenv(name);
  }

  void TearDown() override { window_.reset(); }

  // Puts the program at `path` in the place of the tool resource.
  void UseTool(const fs::path& path) { window_->UseTool(testsupport::ReadFileBytes(path)); }

  void UseToolBytes(const std::string& content) { window_->UseTool({content.begin(), content.end()}); }

  // Both tool runs print "Succeeded"; the first writes the files named in `writes`.
  static void BothRunsSucceed(const char* writes) {
    setenv("STANDIN_ROOT_OUTPUT", "Succeeded\\r\\n", 1);
    setenv("STANDIN_USER_OUTPUT", "Succeeded\\r\\n", 1);
    setenv("STANDIN_WRITE", writes, 1);
  }

  // Clicks "Create certificates" as a person would, and answers every box that shows.
  void Click() { Form1->Button1->Click(); }

  int Runs() const {
    std::ifstream in(log_);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }

  fs::path Pvk() const { return folder_ / "ROVava.pvk"; }
  fs::path Cer() const { return folder_ / "ROVava.cer"; }
  fs::path Tool() const { return folder_ / "makecert.exe"; }
  std::string Folder() const { return folder_.path().string() + "/"; }

  std::vector<std::string> Report(const std::string& cn = "ROVava", const std::string& my = "My",
                                  const std::string& root = "Root") const {
    return {"Created private key file " + Folder() + cn + ".pvk",
            "Created public key file " + Folder() + cn + ".cer",
            "Installed personal certificate \"" + cn + " User Certificate\" in \"" + my + "\" store",
            "Installed issuer certificate \"" + cn + " Root Certificate\" in \"" + root + "\" store"};
  }
  // The notice after a run that made a pair in place of an earlier one of the same name: the
  // retirement follows the trust words, before the undo command; the pane shows the four report
  // lines as after any run.
  static constexpr const char* kRetired =
      "keep it to yourself. Retired the earlier pair: what it signed no longer verifies here.\n"
      "To undo it all: pellivor-store uninstall ROVava";
  static bool SaysRetired() { return kernel::ToUtf8(Form1->Notice->Caption()).find(kRetired) != std::string::npos; }

  testsupport::ScopedStoreRoot stores_;
  testsupport::TempDir folder_;
  testsupport::TempDir scratch_;
  std::string log_ = (scratch_ / "runs.log").string();
  std::optional<testsupport::ShownWindow> window_;
};

struct Outcome {
  const char* name;
  const char* rootOutput;
  const char* userOutput;
  const char* writes;  // files the first run leaves
  std::vector<std::string> pane;  // "@report" for the four report lines
};

TEST_F(CreationRun, PaneAtTheEndOfEachOutcome) {
  const std::vector<Outcome> outcomes = {
      {"success with CR LF", "Succeeded\\r\\n", "Succeeded\\r\\n", "pvk,cer", {"@report"}},
      {"success with lone LF", "Succeeded\\n", "Succeeded\\n", "pvk,cer", {"@report"}},
      {"success without line end", "Succeeded", "Succeeded", "pvk,cer", {"@report"}},
      {"second run's later lines are not read", "Succeeded\\r\\n", "Succeeded\\r\\nnote\\r\\n",
       "pvk,cer", {"@report"}},
      {"lower case", "succeeded\\r\\n", "Succeeded\\r\\n", "pvk,cer",
       {"succeeded", "Succeeded", "Installation failed"}},
      {"blank after the word", "Succeeded \\r\\n", "Succeeded\\r\\n", "pvk,cer",
       {"Succeeded ", "Succeeded", "Installation failed"}},
      {"line before the first run's word", "Working\\r\\nSucceeded\\r\\n", "Succeeded\\r\\n",
       "pvk,cer", {"Working", "Succeeded", "Succeeded", "Installation failed"}},
      {"line after the first run's word", "Succeeded\\r\\nDone\\r\\n", "Succeeded\\r\\n",
       "pvk,cer", {"Succeeded", "Done", "Succeeded", "Installation failed"}},
      {"first run fails, second still made", "Error: no key\\r\\nFailed\\r\\n",
       "Error: no issuer\\r\\nFailed\\r\\n", "",
       {"Error: no key", "Failed", "Error: no issuer", "Failed", "Installation failed"}},
      {"second run fails", "Succeeded\\r\\n", "Error: store\\r\\nFailed\\r\\n", "pvk,cer",
       {"Succeeded", "Error: store", "Failed", "Installation failed"}},
      {"nothing printed", "", "", "", {"Installation failed"}},
      {"key file missing", "Succeeded\\r\\n", "Succeeded\\r\\n", "cer", {"Succeeded", "Succeeded"}},
      {"certificate file missing", "Succeeded\\r\\n", "Succeeded\\r\\n", "pvk",
       {"Created private key file " + Folder() + "ROVava.pvk"}},
      // The tool is deleted before the files are looked at, so a link to it counts as missing.
      {"key file links to the deleted tool", "Succeeded\\r\\n", "Succeeded\\r\\n",
       "pvk-link,cer", {"Succeeded", "Succeeded"}},
  };
  for (const auto& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    fs::remove(Pvk());
    fs::remove(Cer());
    fs::remove(log_);
    setenv("STANDIN_ROOT_OUTPUT", outcome.rootOutput, 1);
    setenv("STANDIN_USER_OUTPUT", outcome.userOutput, 1);
    setenv("STANDIN_WRITE", outcome.writes, 1);
    ModalAnswerer person;
    Click();
    const auto expected = outcome.pane.front() == "@report" ? Report() : outcome.pane;
    EXPECT_EQ(Utf8(PaneLines()), expected);
    EXPECT_TRUE(person.Seen().empty());
    EXPECT_EQ(Runs(), 2);
    EXPECT_FALSE(fs::exists(Tool()));
    EXPECT_TRUE(Form1->Button1->Enabled());
  }
}

TEST_F(CreationRun, ToolThatCannotStartGivesTwoBoxesAndTheFailureLine) {
  UseToolBytes("this is no program\n");
  // The boxes wait for the user: they show the normal cursor, though the run is busy.
  std::vector<Qt::CursorShape> cursorsAtTheBoxes;
  ModalAnswerer person([&](QWidget* modal) {
    const QCursor* cursor = QApplication::overrideCursor();
    cursorsAtTheBoxes.push_back(cursor ? cursor->shape() : Qt::BitmapCursor);
    ModalAnswerer::PressDefault(modal);
  });
  Click();
  const QString expected = QString::fromStdString("Unable to run " + Tool().string());
  EXPECT_EQ(person.Texts(), QStringList({expected, expected}));
  EXPECT_EQ(cursorsAtTheBoxes, (std::vector<Qt::CursorShape>{Qt::ArrowCursor, Qt::ArrowCursor}));
  EXPECT_EQ(Utf8(PaneLines()), std::vector<std::string>{"Installation failed"});
  EXPECT_FALSE(fs::exists(Tool()));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CreationRun, FolderThatFailsTheProbeChangesNothing) {
  testsupport::WriteFile(Pvk(), "old key");
  testsupport::WriteFile(Cer(), "old cert");
  Form1->Memo1->Lines->SetText(u"typed by the user");
  // The probe's own name taken by a folder: writable, yet no probe file can be made.
  fs::create_directory(folder_ / "tmp1234.tmp");
  ModalAnswerer person;
  Form1->Folder->SetText(U("  " + folder_.path().string() + "\t"));
  Click();
  EXPECT_EQ(person.Texts(),
            QStringList({QString::fromStdString("Cannot write to the target directory " + Folder())}));
  EXPECT_EQ(Utf8(PaneLines()), std::vector<std::string>{"typed by the user"});
  EXPECT_FALSE(fs::exists(Tool()));
  EXPECT_EQ(testsupport::ReadFile(Pvk()), "old key");
  EXPECT_EQ(testsupport::ReadFile(Cer()), "old cert");
  EXPECT_EQ(Runs(), 0);

  // A folder that cannot exist, because its parent is a file.
  testsupport::WriteFile(scratch_ / "plain-file", "x");
  Form1->Folder->SetText(U((scratch_ / "plain-file" / "sub").string()));
  Click();
  ASSERT_EQ(person.Texts().size(), 2);
  EXPECT_EQ(person.Texts()[1], QString::fromStdString("Cannot write to the target directory " +
                                                      (scratch_ / "plain-file" / "sub").string() + "/"));
}

TEST_F(CreationRun, OldFilesAndALeftoverToolAreReplacedAndTheToolIsGoneAfterwards) {
  testsupport::WriteFile(Pvk(), "old key");
  testsupport::WriteFile(Cer(), "old cert");
  // A copy of the program's own tool, left by an earlier run that ended early.
  fs::copy_file(STANDIN_TOOL, Tool());
  BothRunsSucceed("pvk,cer");
  ModalAnswerer person;
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report());
  EXPECT_EQ(testsupport::ReadFile(Pvk()), "key");
  EXPECT_EQ(testsupport::ReadFile(Cer()), "cert");
  EXPECT_FALSE(fs::exists(Tool()));
  EXPECT_EQ(Runs(), 2);
  EXPECT_EQ(Names(folder_.path()), (std::set<std::string>{"ROVava.cer", "ROVava.pvk"}));
}

// A makecert.exe that is not the program's own tool is somebody's file: the run stops with a
// plain box that names it and says to move it, and the file stays exactly as it was.
TEST_F(CreationRun, SomebodysMakecertExeIsLeftExactlyAsItWas) {
  testsupport::WriteFile(scratch_ / "elsewhere", "a file of theirs");
  fs::copy_file(STANDIN_TOOL, scratch_ / "our-tool");
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"their own program", [&] { testsupport::WriteFile(Tool(), "#!/bin/sh\necho mine\n"); }},
      {"a longer file", [&] { testsupport::WriteFile(Tool(), std::string(window_->tool().size() + 1, 'x')); }},
      {"a link to a file of theirs", [&] { fs::create_symlink(scratch_ / "elsewhere", Tool()); }},
      {"a link to our own tool's bytes", [&] { fs::create_symlink(scratch_ / "our-tool", Tool()); }},
      {"a folder", [&] { fs::create_directory(Tool()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(Pvk(), "old key");
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(Tool().c_str(), &before), 0);
    const std::string contentBefore = fs::is_regular_file(fs::symlink_status(Tool())) ? testsupport::ReadFile(Tool()) : "";
    Form1->Memo1->Lines->SetText(u"before");
    BothRunsSucceed("pvk,cer");
    ModalAnswerer person;
    Click();
    EXPECT_EQ(person.Texts(), QStringList({QString::fromStdString(
                                  "The target directory already holds a file " + Tool().string() +
                                  " that is not PELLIVOR's certificate tool. Move it to another folder, "
                                  "then create the certificates again.")}));
    EXPECT_EQ(person.Seen().at(0).icon, QMessageBox::NoIcon);
    EXPECT_EQ(Utf8(PaneLines()), std::vector<std::string>{"before"});
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(testsupport::ReadFile(Pvk()), "old key");
    struct stat after {};
    ASSERT_EQ(::lstat(Tool().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    if (!contentBefore.empty()) EXPECT_EQ(testsupport::ReadFile(Tool()), contentBefore);
    fs::remove(Tool());
  }
  EXPECT_EQ(testsupport::ReadFile(scratch_ / "elsewhere"), "a file of theirs");
}

// While the tool runs, the old files are under hidden names beside their own, so that the tool
// makes new ones; when the run fails they take their places again, and when it succeeds they go.
TEST_F(CreationRun, OldFilesAreAsideDuringTheRunAndBackUnlessItSucceeds) {
  const struct {
    const char* name;
    const char* rootOutput;
    const char* writes;
    bool succeeds;
  } cases[] = {
      {"success", "Succeeded\\r\\n", "pvk,cer", true},
      {"the tool fails after writing both files", "Error: no\\r\\nFailed\\r\\n", "pvk,cer", false},
      {"both runs succeed but no files are made", "Succeeded\\r\\n", "", false},
      {"both runs succeed but the certificate file is missing", "Succeeded\\r\\n", "pvk", false},
  };
  const std::string listing = (scratch_ / "listing").string();
  setenv("STANDIN_LISTING", listing.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::WriteFile(Pvk(), "old key");
    testsupport::WriteFile(Cer(), "old cert");
    setenv("STANDIN_ROOT_OUTPUT", c.rootOutput, 1);
    setenv("STANDIN_USER_OUTPUT", "Succeeded\\r\\n", 1);
    setenv("STANDIN_WRITE", c.writes, 1);
    ModalAnswerer person;
    Click();
    EXPECT_TRUE(person.Seen().empty());

    // What the tool saw: no key or certificate file, and the old ones aside, whole.
    std::ifstream seen(listing);
    std::vector<std::string> lines;
    for (std::string line; std::getline(seen, line);)
      if (line.rfind("makecert.exe ", 0) != 0) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsAsideName(lines[0].substr(0, lines[0].find(' ')), "ROVava.cer")) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), "old cert");
    EXPECT_TRUE(IsAsideName(lines[1].substr(0, lines[1].find(' ')), "ROVava.pvk")) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].find(' ') + 1), "old key");

    // Afterwards: the new files or the old ones, and nothing aside.
    EXPECT_EQ(Names(folder_.path()), (std::set<std::string>{"ROVava.cer", "ROVava.pvk"}));
    EXPECT_EQ(testsupport::ReadFile(Pvk()), c.succeeds ? "key" : "old key");
    EXPECT_EQ(testsupport::ReadFile(Cer()), c.succeeds ? "cert" : "old cert");
    if (c.succeeds) {
      EXPECT_EQ(Utf8(PaneLines()), Report());
    }
  }
}

// A name that cannot name the files is refused before anything is cleared, written or deleted.
TEST_F(CreationRun, CommonNameThatCannotBeAFileNameIsRefused) {
  fs::create_directory(folder_ / "sub");
  testsupport::WriteFile(folder_ / "esc.pvk", "old key");
  testsupport::WriteFile(folder_ / "esc.cer", "old cert");
  Form1->Memo1->Lines->SetText(u"before");
  BothRunsSucceed("pvk,cer");
  Form1->Folder->SetText(U((folder_ / "sub").string()));
  const std::vector<std::u16string> names = {u"../esc", u"a/b", u" .. ", u".", std::u16string(u"a\0b", 3)};
  ModalAnswerer person;
  for (const auto& name : names) {
    Form1->Cn->SetText(name);
    Click();
  }
  ASSERT_EQ(person.Texts().size(), static_cast<int>(names.size()));
  EXPECT_EQ(person.Texts()[0], QStringLiteral("The common name \"../esc\" cannot be used: a file name cannot hold "
                                              "\"/\", which separates folders. The key and certificate files are "
                                              "named after it: type a name that can be one."));
  EXPECT_TRUE(person.Texts()[2].startsWith(QStringLiteral("The common name \"..\" cannot be used:")));
  EXPECT_TRUE(person.Texts()[4].contains(QStringLiteral("U+0000")));
  for (const auto& seen : person.Seen()) EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(Utf8(PaneLines()), std::vector<std::string>{"before"});
  EXPECT_EQ(Names(folder_.path()), (std::set<std::string>{"esc.cer", "esc.pvk", "sub"}));
  EXPECT_TRUE(fs::is_empty(folder_ / "sub"));
  EXPECT_EQ(testsupport::ReadFile(folder_ / "esc.pvk"), "old key");
  EXPECT_EQ(Runs(), 0);
}

TEST_F(CreationRun, BlanksAroundTheNamesDoNotReachTheReport) {
  Form1->Cn->SetText(u" \tROVava  ");
  Form1->Personalstore->SetText(u"  My\t");
  Form1->rootstore->SetText(u"\tRoot ");
  BothRunsSucceed("pvk,cer");
  ModalAnswerer person;
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report());
}

// Each tool run waits for a file that only a timer of the window's thread makes: the run succeeds
// only if the event loop runs while the tool works. Meanwhile the window is busy and refuses a second run
// and a browse.
TEST_F(CreationRun, WindowRunsItsEventsWhileTheToolWorks) {
  BothRunsSucceed("pvk,cer");
  const fs::path gate = scratch_ / "gate";
  setenv("STANDIN_WAIT_FOR", gate.c_str(), 1);
  struct During {
    int ticks = 0;
    bool busyCursor = false;
    bool createDisabled = false;
    bool browseDisabled = false;
  } during;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (during.ticks++ > 0) return;
    const QCursor* cursor = QApplication::overrideCursor();
    during.busyCursor = cursor && cursor->shape() == Qt::WaitCursor;
    during.createDisabled = !Form1->Button1->Enabled();
    during.browseDisabled = !Form1->details->Enabled();
    Form1->Button1->Click();
    Form1->details->Click();
    testsupport::WriteFile(gate, "open");
  });
  timer.start();
  ModalAnswerer person;
  Click();
  timer.stop();
  EXPECT_GE(during.ticks, 1);
  EXPECT_TRUE(during.busyCursor);
  EXPECT_TRUE(during.createDisabled);
  EXPECT_TRUE(during.browseDisabled);
  EXPECT_TRUE(person.Seen().empty()) << "a click during the run opened "
                                     << person.Seen()[0].className.toStdString();
  EXPECT_EQ(Runs(), 2);
  // "Gate never opened" here: the window's timer did not fire while the tool worked.
  EXPECT_EQ(Utf8(PaneLines()), Report());
  EXPECT_TRUE(Form1->Button1->Enabled());
  EXPECT_TRUE(Form1->details->Enabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CreationRun, ToolThatCannotBeWrittenIsShownByTheEventLoop) {
  testsupport::WriteFile(Pvk(), "old key");
  Form1->Memo1->Lines->SetText(u"before");
  ModalAnswerer person;
  {
    // A file size limit smaller than the tool makes its writing fall short for real, though the
    // folder passes the probe; the limit is put back at once.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit small {4096, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Click();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
  }
  ASSERT_EQ(person.Seen().size(), 1u);
  EXPECT_EQ(person.Seen()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(person.Texts()[0], QString::fromStdString("Cannot write file \"" + Tool().string() + "\". File too large."));
  EXPECT_TRUE(PaneLines().empty());
  EXPECT_EQ(testsupport::ReadFile(Pvk()), "old key");
  EXPECT_FALSE(fs::exists(Tool()));
  EXPECT_EQ(Runs(), 0);
  // The error ended the run: the window is ready again, with its normal cursor.
  EXPECT_TRUE(Form1->Button1->Enabled());
  EXPECT_TRUE(Form1->details->Enabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(CreationRun, MissingToolResourceIsReportedBeforeAnythingIsWritten) {
  testsupport::WriteFile(Pvk(), "old key");
  Form1->Memo1->Lines->SetText(u"before");
  Form1->rs.reset();
  ModalAnswerer person;
  Click();
  ASSERT_EQ(person.Texts().size(), 1);
  EXPECT_TRUE(person.Texts()[0].contains(QStringLiteral("certificate tool is missing")));
  EXPECT_EQ(Utf8(PaneLines()), std::vector<std::string>{"before"});
  EXPECT_FALSE(fs::exists(Tool()));
  EXPECT_EQ(testsupport::ReadFile(Pvk()), "old key");
}

TEST_F(CreationRun, RealToolCreatesAndInstallsThePair) {
  UseTool(REAL_TOOL);
  ModalAnswerer person;
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report());
  EXPECT_TRUE(person.Seen().empty());
  EXPECT_TRUE(fs::is_regular_file(Pvk()));
  EXPECT_TRUE(fs::is_regular_file(Cer()));
  EXPECT_FALSE(fs::exists(Tool()));

  auto roots = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].SubjectDisplayName(), u"ROVava Root Certificate");
  auto personal = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates();
  ASSERT_EQ(personal.size(), 1u);
  EXPECT_EQ(personal[0].SubjectDisplayName(), u"ROVava User Certificate");
  EXPECT_EQ(personal[0].IssuerDisplayName(), u"ROVava Root Certificate");
  EXPECT_TRUE(personal[0].Properties().keyProvInfo.has_value());
}

// The window and its tool killed together at a dozen points of a run (the same name in one
// folder, so later runs also retire the pair before them), then a repair: every root that the
// machine's store and the system's trust hold has its key in a key file of the folder, and every
// user certificate left chains to one of them.
TEST_F(CreationRun, WindowAndToolKilledAtADozenPointsAreTakenBackByARepair) {
  const std::string folder = folder_.path().string();
  const auto start = [&] {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);  // a group of its own: the window and the tool it starts die together
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(CLICK_ONCE, CLICK_ONCE, REAL_TOOL, folder.c_str(), "ROVava", static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    return pid;
  };
  const auto began = std::chrono::steady_clock::now();
  const pid_t first = start();
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto runTime = std::chrono::steady_clock::now() - began;
  for (int i = 1; i <= 12; ++i) {
    const pid_t run = start();
    std::this_thread::sleep_for(runTime * i / 12);
    kill(-run, SIGKILL);
    waitpid(run, nullptr, 0);
  }
  const auto repair = testsupport::RunProgram({STORE_TOOL, "check", "--repair", folder});
  EXPECT_EQ(repair.exitCode, 0) << repair.output;

  // The public keys of every key file in the folder, also those set aside by a run.
  std::set<std::string> keys;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (entry.path().filename().string().find(".pvk") == std::string::npos) continue;
    const auto key = testsupport::RunProgram({"openssl", "rsa", "-inform", "PVK", "-in", entry.path().string(), "-pubout"});
    if (key.exitCode == 0) keys.insert(key.output.substr(key.output.find("-----BEGIN")));
  }
  const auto roots = crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates();
  const fs::path anchors = stores_.path() / "system-trust/usr/local/share/ca-certificates/pellivor";
  std::size_t anchored = 0;
  if (fs::exists(anchors))
    for (const auto& entry : fs::directory_iterator(anchors)) anchored += entry.path().filename().string()[0] != '.';
  EXPECT_EQ(anchored, roots.size());
  std::string bundle;
  for (const auto& root : roots) {
    SCOPED_TRACE(root.Sha1Thumbprint());
    const std::string pem = (scratch_ / (root.Sha1Thumbprint() + ".pem")).string();
    testsupport::WriteFile(pem, root.Pem());
    bundle += root.Pem();
    const auto key = testsupport::RunProgram({"openssl", "x509", "-in", pem, "-pubkey", "-noout"});
    EXPECT_TRUE(keys.count(key.output.substr(key.output.find("-----BEGIN")))) << "a trusted root without its key";
  }
  testsupport::WriteFile(scratch_ / "roots.pem", bundle);
  for (const auto& user : crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates()) {
    const std::string pem = (scratch_ / (user.Sha1Thumbprint() + ".pem")).string();
    testsupport::WriteFile(pem, user.Pem());
    EXPECT_EQ(testsupport::RunProgram({"openssl", "verify", "-CAfile", (scratch_ / "roots.pem").string(), pem}).exitCode, 0)
        << user.SubjectOneLine();
  }
}

// The same name made again and again in the same folder, in a moved store tree with the real
// trust tool: every run succeeds, and each leaves one pair behind, in the stores, the system's
// trust and the NSS database alike, however many came before (more than the 256 certificates of
// one subject that OpenSSL's rehash takes). The entries are counted, not the time.
TEST_F(CreationRun, ThePairMadeAgainAndAgainLeavesOnePairEverywhere) {
  UseTool(REAL_TOOL);
  const fs::path store = stores_.path();
  const auto count = [](const fs::path& folder) {
    std::error_code error;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) ++n;
    return n;
  };
  const auto nss = [&] {
    const auto listing = testsupport::RunProgram({"certutil", "-L", "-d", "sql:" + (store / "nssdb").string()});
    return std::count(listing.output.begin(), listing.output.end(), '\n');
  };
  std::size_t trustEntries = 0;
  long nssEntries = 0;
  for (int round = 0; round < 260; ++round) {
    SCOPED_TRACE(round);
    ModalAnswerer person;
    Click();
    ASSERT_EQ(Utf8(PaneLines()), Report());
    ASSERT_EQ(SaysRetired(), round > 0) << kernel::ToUtf8(Form1->Notice->Caption());
    // Counted once a pair has taken another's place: the trust tool's rehash may leave one more
    // link then, to the same root.
    if (round == 1) {
      trustEntries = count(store / "system-trust/etc/ssl/certs");
      nssEntries = nss();
    }
  }
  std::string names;
  for (const auto& entry : fs::directory_iterator(store / "system-trust/etc/ssl/certs"))
    names += " " + entry.path().filename().string() + (fs::is_symlink(entry.path()) ? "->" + fs::read_symlink(entry.path()).string() : "");
  EXPECT_EQ(count(store / "system-trust/etc/ssl/certs"), trustEntries) << names;
  EXPECT_EQ(nss(), nssEntries);
  EXPECT_EQ(crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates().size(), 1u);
  EXPECT_EQ(crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates().size(), 1u);
  EXPECT_EQ(crypto::KeyContainer::List().size(), 1u);
}

// Pairs of one name made in other folders: a root whose key file is still there stays trusted;
// one whose key file is gone (its folder deleted, or its key file made again for another root)
// is retired by the next run of the name, at the trust tool's one run, and the notice says so.
// Folder after folder, each deleted once the next pair is made, the trust stays at one root.
TEST_F(CreationRun, ARootWhoseKeyFileIsGoneIsRetiredByTheNextRunOfTheNameAndOneWithItsKeyStays) {
  UseTool(REAL_TOOL);
  const auto roots = [] { return crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates().size(); };
  std::vector<std::unique_ptr<testsupport::TempDir>> folders;
  auto runIn = [&](testsupport::TempDir& folder) {
    Form1->Folder->SetText(kernel::FromUtf8(folder.path().string()));
    ModalAnswerer person;
    Click();
    EXPECT_EQ(Utf8(PaneLines()).size(), 4u) << kernel::ToUtf8(Form1->Memo1->Lines->Text());
    EXPECT_EQ(Utf8(PaneLines()).back(), "Installed issuer certificate \"ROVava Root Certificate\" in \"Root\" store");
    return kernel::ToUtf8(Form1->Notice->Caption());
  };
  for (int i = 0; i < 3; ++i) folders.push_back(std::make_unique<testsupport::TempDir>());
  EXPECT_EQ(runIn(*folders[0]).find("Retired"), std::string::npos);
  EXPECT_EQ(runIn(*folders[1]).find("Retired"), std::string::npos) << "the first root still has its key";
  EXPECT_EQ(roots(), 2u);
  fs::remove(folders[0]->path() / "ROVava.pvk");
  const std::string notice = runIn(*folders[2]);
  EXPECT_TRUE(SaysRetired()) << notice;
  EXPECT_EQ(roots(), 2u) << "the second root has its key still, the third took the first's place";
  EXPECT_EQ(crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My")->Certificates().size(), 2u);
  for (int i = 3; i < 8; ++i) {
    SCOPED_TRACE(i);
    folders[static_cast<std::size_t>(i) - 2].reset();
    folders.push_back(std::make_unique<testsupport::TempDir>());
    runIn(*folders.back());
    EXPECT_TRUE(SaysRetired()) << kernel::ToUtf8(Form1->Notice->Caption());
    EXPECT_EQ(roots(), 2u);
  }
  std::size_t anchored = 0;
  for (const auto& entry : fs::directory_iterator(stores_.path() / "system-trust/usr/local/share/ca-certificates/pellivor"))
    anchored += entry.path().filename().string().rfind("pellivor-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(anchored, 2u);
}

// Where the system's trust holds the most roots of the name that it takes (the trust tool's
// rehash takes 256 of one subject hash), the run still succeeds: the root is in the Root store
// and the NSS database, left out of the system's trust, and the notice says so, with the undo.
TEST_F(CreationRun, WhereTheSystemsTrustHoldsTheMostRootsOfTheNameTheRunSucceedsAndSaysSo) {
  if (crypto::FindSystemTrust().kind != crypto::SystemTrustKind::UpdateCaCertificates)
    GTEST_SKIP() << "needs update-ca-certificates, root's tool";
  UseTool(REAL_TOOL);
  const fs::path certs = stores_.path() / "system-trust/etc/ssl/certs";
  fs::create_directories(certs);
  auto root = testsupport::MakeCertificate({.commonName = "ROVava Root Certificate", .ca = true});
  char name[32];
  for (int i = 0; i < 256; ++i) {
    std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(root.get()), i);
    fs::create_symlink("other-root-" + std::to_string(i) + ".pem", certs / name);
  }
  ModalAnswerer person;
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report());
  const std::string notice = kernel::ToUtf8(Form1->Notice->Caption());
  EXPECT_EQ(notice.rfind("Your NSS database now trusts \"ROVava Root Certificate\"", 0), 0u) << notice;
  EXPECT_NE(notice.find("keep it to yourself. The system's trust takes no more roots of this name (it holds 256).\n"
                        "To undo it all: pellivor-store uninstall ROVava"),
            std::string::npos)
      << notice;
  EXPECT_EQ(crypto::CertStore::OpenSystem(crypto::Location::LocalMachine, u"Root")->Certificates().size(), 1u);
  EXPECT_FALSE(fs::exists(stores_.path() / "system-trust/usr/local/share/ca-certificates/pellivor"));
  EXPECT_TRUE(person.Seen().empty());
}

// Run by root in a folder of an unprivileged user's, whose process renames a script of theirs
// over makecert.exe the moment it appears: the script never runs as root, and each run still
// ends as a run of the real tool does.
TEST_F(CreationRun, RunByRootInAUsersFolderAScriptRenamedOverTheToolNeverRuns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, with a folder of another user's";
  constexpr uid_t kUser = 65534;
  UseTool(REAL_TOOL);
  ASSERT_EQ(::chown(folder_.path().c_str(), kUser, kUser), 0);
  const std::string tool = Tool().string();
  const std::string staged = (folder_ / ".theirs").string();
  const std::string proof = (folder_ / "script-ran").string();
  const std::string script = "#!/bin/sh\nid -u > " + proof + "\necho Succeeded\n";
  const std::string replaced = (folder_ / ".replaced").string();

  const pid_t renamer = fork();
  ASSERT_GE(renamer, 0);
  if (renamer == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(1);
    ino_t last = 0;
    const time_t end = time(nullptr) + 60;  // bounded, should the test end without killing it
    while (time(nullptr) < end) {
      struct stat st {};
      if (::lstat(tool.c_str(), &st) != 0 || st.st_ino == last) continue;
      const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
      if (fd < 0) continue;
      (void)!::write(fd, script.data(), script.size());
      ::fstat(fd, &st);
      ::close(fd);
      last = st.st_ino;
      if (::rename(staged.c_str(), tool.c_str()) == 0) {
        const int mark = ::open(replaced.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (mark >= 0) (void)!::write(mark, "x", 1), ::close(mark);
      }
    }
    _exit(0);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ModalAnswerer person;
    Click();
    EXPECT_EQ(Utf8(PaneLines()), Report());
    EXPECT_EQ(SaysRetired(), round > 0) << kernel::ToUtf8(Form1->Notice->Caption());
    EXPECT_TRUE(person.Seen().empty());
    EXPECT_FALSE(fs::exists(proof));
    // What the user renamed there is theirs, and stays; the next round starts without it.
    if (fs::exists(Tool())) EXPECT_EQ(testsupport::ReadFile(Tool()), script);
    fs::remove(Tool());
  }
  ::kill(renamer, SIGKILL);
  ::waitpid(renamer, nullptr, 0);
  EXPECT_TRUE(fs::exists(replaced)) << "the renamer never got its script in";
  EXPECT_FALSE(fs::exists(proof));
  struct stat key {};
  ASSERT_EQ(::stat(Pvk().c_str(), &key), 0);
  EXPECT_EQ(key.st_uid, 0u);
}

}  // namespace

namespace {

// Where the keyboard is: the focused widget, and whether the style draws the focus on it.
bool FocusDrawnOn(QWidget* widget) {
  QStyleOption option;
  option.initFrom(widget);
  return QApplication::focusWidget() == widget && (option.state & QStyle::State_HasFocus) &&
         (option.state & QStyle::State_KeyboardFocusChange);
}

// The first minute of a keyboard user: the focus drawn from the start on the first button;
// after a run that installed the pair, the four report lines as ever, a notice of who trusts the
// root now and how to undo it, and the focus on browse (a second Space installs nothing); after
// a failure, no notice and the focus where it was.
TEST_F(CreationRun, FocusIsShownAndAfterARunTheWindowSaysWhoTrustsTheRoot) {
  vcl::QtWidget(Form1)->activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(FocusDrawnOn(vcl::QtWidget(Form1->Button1)));
  EXPECT_TRUE(Form1->Notice->Caption().empty());

  BothRunsSucceed("pvk,cer");
  ModalAnswerer person;
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report());
  const std::string notice = kernel::ToUtf8(Form1->Notice->Caption());
  EXPECT_NE(notice.find("This machine and your NSS database now trust \"ROVava Root Certificate\""), std::string::npos)
      << notice;
  EXPECT_NE(notice.find("ROVava.pvk"), std::string::npos) << notice;
  EXPECT_NE(notice.find("To undo it all: pellivor-store uninstall ROVava"), std::string::npos) << notice;
  EXPECT_TRUE(FocusDrawnOn(vcl::QtWidget(Form1->details)));

  // The undo command is one a shell reads back as the name, whatever the name holds.
  for (const std::u16string name : {u"It's \"mine\" $HOME `id` \\ *", u"-n x"}) {
    Form1->Cn->SetText(name);
    Click();
    const std::string words = kernel::ToUtf8(Form1->Notice->Caption());
    const std::string command = words.substr(words.find("pellivor-store uninstall "));
    // The name comes back as the one argument, after a "--" when it could pass for an option.
    const std::string echo =
        "f() { shift; if [ \"$1\" = -- ]; then shift; else case \"$1\" in -*) return;; esac; fi; "
        "[ $# -eq 1 ] && printf '%s' \"$1\"; }; f " +
        command.substr(std::string("pellivor-store ").size());
    EXPECT_EQ(testsupport::RunProgram({"bash", "-c", echo}).output, kernel::ToUtf8(name)) << command;
  }
  Form1->Cn->SetText(u"ROVava");

  // A root store that feeds no trust is said to be trusted by nobody.
  Form1->rootstore->SetText(u"Test CA");
  Click();
  EXPECT_EQ(Utf8(PaneLines()), Report("ROVava", "My", "Test CA"));
  EXPECT_TRUE(Form1->Notice->Caption().empty()) << kernel::ToUtf8(Form1->Notice->Caption());

  Form1->rootstore->SetText(u"Root");
  setenv("STANDIN_USER_OUTPUT", "Error: store\\r\\nFailed\\r\\n", 1);
  vcl::QtWidget(Form1->Button1)->setFocus(Qt::TabFocusReason);
  Click();
  EXPECT_EQ(Utf8(PaneLines()).back(), "Installation failed");
  EXPECT_TRUE(Form1->Notice->Caption().empty());
  EXPECT_TRUE(FocusDrawnOn(vcl::QtWidget(Form1->Button1)));
  EXPECT_TRUE(person.Seen().empty());
}

}  // namespace

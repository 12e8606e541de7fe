// The main window: its layout, resizing, start-up and the folder chooser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontInfo>
#include <QTest>
#include <array>
#include <filesystem>
#include <string>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/Uselfsign.h"
#include "platform/kernel/resources.h"
#include "platform/vcl/qt/Native.h"
#include "platform/kernel/text.h"
#include "tests/support/modal.h"
#include "tests/support/scoped.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ModalAnswerer;
namespace fs = std::filesystem;

using testsupport::ScopedCurrentDirectory;
using vcl::QtWidget;

// The window as the program makes it, with the boxes shown during its creation answered.
class Window : public ::testing::Test {
 protected:
  // The answerer lives only while the form is created. Its texts are kept in creationBoxes_,
  // because a test body starts too late to see those boxes itself.
  void SetUp() override {
    ModalAnswerer person;
    Application->CreateForm(Form1);
    creationBoxes_ = person.Texts();
  }
  QStringList creationBoxes_;
  // As a member it is constructed before SetUp runs, so it is already in place when the form is
  // created.
  testsupport::ScopedStoreRoot storeRoot_;
};

TEST_F(Window, ControlsStandWhereTheLayoutPutsThem) {
  EXPECT_EQ(QtWidget(Form1)->windowTitle(),
            "PELLIVOR - v1.1 create and install test document signing certificate");
  EXPECT_EQ(QtWidget(Form1)->size(), QSize(741, 412));
  EXPECT_EQ(QtWidget(Form1->GroupBox1)->title(), "Certifificate information");

  struct Expected {
    TControl* control;
    TControl* parent;
    QRect geometry;
    QString caption;  // a button's caption or an edit's label
    QString text;     // an edit's initial text
  };
  const Expected controls[] = {
      {Form1->GroupBox1, Form1, {0, 0, 741, 201}, {}, {}},
      {Form1->Memo1, Form1, {0, 201, 741, 211}, {}, {}},
      {Form1->Button1, Form1->GroupBox1, {16, 161, 129, 25}, "Create certificates", {}},
      {Form1->Button2, Form1->GroupBox1, {688, 88, 25, 25}, "...", {}},
      {Form1->Personalstore, Form1->GroupBox1, {296, 41, 81, 25}, "Personal store", "My"},
      {Form1->rootstore, Form1->GroupBox1, {152, 41, 121, 25}, "Root store", "Root"},
      {Form1->Cn, Form1->GroupBox1, {16, 41, 121, 25}, "Common name", "ROVava"},
      {Form1->Folder, Form1->GroupBox1, {16, 88, 649, 25}, "Folder", {}},
      {Form1->details, Form1->GroupBox1, {383, 41, 75, 25}, "browse", {}},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(kernel::ToUtf8(c.control->Name()));
    EXPECT_EQ(QtWidget(c.control)->parentWidget(), QtWidget(c.parent));
    EXPECT_EQ(QtWidget(c.control)->geometry(), c.geometry);
    if (auto* button = dynamic_cast<TButton*>(c.control)) {
      EXPECT_EQ(QtWidget(button)->text(), c.caption);
      EXPECT_FALSE(QtWidget(button)->isDefault());
      EXPECT_FALSE(QtWidget(button)->autoDefault());
      EXPECT_TRUE(button->OnClick) << "no handler bound";
    }
    if (auto* edit = dynamic_cast<TLabeledEdit*>(c.control)) {
      QLabel* label = vcl::QtEditLabel(edit);
      EXPECT_EQ(label->text(), c.caption);
      EXPECT_EQ(label->x(), QtWidget(edit)->x());
      EXPECT_EQ(label->geometry().bottom() + 1 + 3, QtWidget(edit)->y());
      if (edit != Form1->Folder) {
        EXPECT_EQ(QtWidget(edit)->text(), c.text);
      }
    }
  }

  TStrings& lines = *Form1->Memo1->Lines;
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Get(0), u"PELLIVOR - v1.1 create and install test document signing certificates");
  EXPECT_FALSE(lines.Get(1).empty());
  EXPECT_EQ(lines.Get(2), u"");
}

TEST_F(Window, TabOrderAndFonts) {
  const std::array<QWidget*, 8> order = {QtWidget(Form1->Button1), QtWidget(Form1->Button2),
                                         QtWidget(Form1->Personalstore), QtWidget(Form1->rootstore),
                                         QtWidget(Form1->Cn), QtWidget(Form1->Folder),
                                         QtWidget(Form1->details), QtWidget(Form1->Memo1)};
  QWidget* form = QtWidget(Form1);
  QWidget* at = order.front();
  for (std::size_t i = 1; i < order.size(); ++i) {
    do at = at->nextInFocusChain();
    while (at->focusPolicy() == Qt::NoFocus || !form->isAncestorOf(at));
    EXPECT_EQ(at, order[i]) << "after " << kernel::ToUtf8(vcl::ControlOf(order[i - 1])->Name());
  }

  // "Segoe UI" and "Consolas" first where they are installed; a missing family is not asked for.
  const QStringList installed = QFontDatabase::families();
  const auto first = [&](const QString& wanted, const QString& otherwise) {
    return installed.contains(wanted, Qt::CaseInsensitive) ? wanted : otherwise;
  };
  for (QWidget* w : {form, static_cast<QWidget*>(QtWidget(Form1->Cn)),
                     static_cast<QWidget*>(QtWidget(Form1->Button1))}) {
    EXPECT_EQ(w->font().families().value(0), first("Segoe UI", "Sans Serif"));
    EXPECT_EQ(w->font().pixelSize(), 13);
  }
  // Every family asked for is one the font database lists; any other costs a fallback search.
  for (const QFont& font : {form->font(), QtWidget(Form1->Memo1)->font()})
    for (const QString& family : font.families())
      EXPECT_TRUE(installed.contains(family, Qt::CaseInsensitive)) << family.toStdString();
  EXPECT_EQ(QtWidget(Form1->Memo1)->font().families().value(0), first("Consolas", "monospace"));
  EXPECT_EQ(QtWidget(Form1->Memo1)->font().pixelSize(), 13);
  // Monospaced as the text shows it: every character as wide as any other. (Whether fontconfig
  // flags the family as fixed-pitch depends on the fonts installed: it does not for Noto Mono.)
  const QFontMetrics metrics(QtWidget(Form1->Memo1)->font());
  for (const QChar c : QStringLiteral("W.m|0"))
    EXPECT_EQ(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('i'))) << QString(c).toStdString();
}

// Keyboard only: Tab and Shift+Tab go round every control, the pane included (Tab does not type
// into it), and Enter or Space presses the focused button.
TEST_F(Window, TheKeyboardReachesEveryControlAndPressesButtons) {
  Form1->Show();
  QApplication::setActiveWindow(QtWidget(Form1));
  QtWidget(Form1->Button1)->setFocus();
  Application->ProcessMessages();
  const std::vector<QWidget*> order = {QtWidget(Form1->Button1), QtWidget(Form1->Button2),
                                       QtWidget(Form1->Personalstore), QtWidget(Form1->rootstore),
                                       QtWidget(Form1->Cn), QtWidget(Form1->Folder),
                                       QtWidget(Form1->details), QtWidget(Form1->Memo1),
                                       QtWidget(Form1->Button1)};
  for (std::size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Tab number " << i;
  }
  for (std::size_t i = order.size() - 1; i-- > 0;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), order[i]) << "Shift+Tab back to " << i;
  }
  EXPECT_FALSE(QtWidget(Form1->Memo1)->toPlainText().contains(QLatin1Char('\t')));

  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    ModalAnswerer person;
    QtWidget(Form1->Button2)->setFocus();
    QTest::keyClick(QtWidget(Form1->Button2), key);
    ASSERT_EQ(person.Seen().size(), 1u) << key;
    EXPECT_EQ(person.Seen().front().className, "QFileDialog");
  }
  Form1->Hide();
}

TEST_F(Window, ResizingWidensFolderAndMemoAndGivesAllHeightToTheMemo) {
  Form1->Show();
  QtWidget(Form1)->resize(941, 512);
  for (int i = 0; i < 100 && QtWidget(Form1)->size() != QSize(941, 512); ++i) Application->ProcessMessages();
  Application->ProcessMessages();
  ASSERT_EQ(QtWidget(Form1)->size(), QSize(941, 512));
  EXPECT_EQ(QtWidget(Form1->GroupBox1)->geometry(), QRect(0, 0, 941, 201));
  EXPECT_EQ(QtWidget(Form1->Memo1)->geometry(), QRect(0, 201, 941, 311));
  EXPECT_EQ(QtWidget(Form1->Folder)->geometry(), QRect(16, 88, 849, 25));
  EXPECT_EQ(QtWidget(Form1->Button2)->geometry(), QRect(888, 88, 25, 25));
  EXPECT_EQ(QtWidget(Form1->GroupBox1)->width() - QtWidget(Form1->Button2)->geometry().right(), 741 - 712);
  EXPECT_EQ(QtWidget(Form1->Cn)->geometry(), QRect(16, 41, 121, 25));
  EXPECT_EQ(QtWidget(Form1->Button1)->geometry(), QRect(16, 161, 129, 25));
  EXPECT_EQ(QtWidget(Form1->details)->geometry(), QRect(383, 41, 75, 25));
  Form1->Hide();
}

// The test program embeds no TESTDOC: the window opens without the stream and says why.
TEST_F(Window, MissingToolResourceIsReportedAndTheWindowOpensAnyway) {
  EXPECT_EQ(creationBoxes_, QStringList{"Resource TESTDOC not found."});
  EXPECT_EQ(Form1->rs, nullptr);
  EXPECT_FALSE(Form1->Folder->Text().empty());

  // The window is usable after the error: the folder chooser runs (and is cancelled).
  ModalAnswerer person;
  Form1->Button2->Click();
  ASSERT_EQ(person.Seen().size(), 1u);
  EXPECT_EQ(person.Seen().front().className, "QFileDialog");
}

TEST(StartUp, ToolResourceOpensInPlaceWhenPresent) {
  // Static because the form's stream reads these very bytes without a copy, and Form1 outlives
  // this test's body.
  static const std::array<std::byte, 5> tool{std::byte{'M'}, std::byte{'Z'}, std::byte{1},
                                             std::byte{2}, std::byte{3}};
  kernel::RegisterResource(u"TESTDOC", kernel::ResourceType::RCData, tool);
  ModalAnswerer person;
  Application->CreateForm(Form1);
  // Taken out again at once, since other tests in this process expect the resource to be missing.
  // The stream already open still points at the array.
  kernel::UnregisterResource(u"TESTDOC", kernel::ResourceType::RCData);
  EXPECT_TRUE(person.Seen().empty());
  ASSERT_NE(Form1->rs, nullptr);
  EXPECT_EQ(Form1->rs->Size(), tool.size());
  // Equal addresses, not just equal content: the stream has to use the registered bytes in place.
  EXPECT_EQ(Form1->rs->Memory().data(), tool.data());
}

TEST(StartUp, FolderShowsTheCurrentDirectoryAsTheSystemGivesIt) {
  testsupport::TempDir dir;
  fs::create_directories(dir / "Work dir");
  const struct {
    fs::path directory;
    QString shown;
  } cases[] = {
      {dir / "Work dir", QString::fromStdString((dir / "Work dir").string())},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    ScopedCurrentDirectory cwd(c.directory);
    ModalAnswerer person;
    Application->CreateForm(Form1);
    EXPECT_EQ(QtWidget(Form1->Folder)->text(), c.shown);
  }
}

// The folder chooser, answered by a person at the screen.
class FolderChooser : public Window {
 protected:
  // Answers the dialog by choosing `folder`, after noting where it opened.
  ModalAnswerer::Answer Choose(const QString& folder) {
    // The answer runs later, when the dialog shows, so it holds its own copy of the folder. It
    // writes openedIn_ through this, so the fixture must outlive the answerer that holds it.
    return [this, folder](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      // Read first, because setDirectory below replaces the place where the dialog opened.
      openedIn_ = dialog->directory().absolutePath();
      dialog->setDirectory(folder);
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "accept");
    };
  }
  QString openedIn_;
  testsupport::TempDir dir_;
};

TEST_F(FolderChooser, CancelLeavesTheFolderAndShowsNothing) {
  QtWidget(Form1->Folder)->setText("typed, not a folder");
  ModalAnswerer person;  // rejects the dialog
  Form1->Button2->Click();
  EXPECT_EQ(QtWidget(Form1->Folder)->text(), "typed, not a folder");
  ASSERT_EQ(person.Seen().size(), 1u);  // the dialog itself, and no box after it
  EXPECT_EQ(person.Seen().front().className, "QFileDialog");
}

TEST_F(FolderChooser, ChoiceReplacesTheWholeTextAndOpensInTheNamedFolder) {
  fs::create_directories(dir_ / "start");
  fs::create_directories(dir_ / "chosen");
  const QString start = QString::fromStdString((dir_ / "start").string());
  const QString chosen = QString::fromStdString((dir_ / "chosen").string());
  QtWidget(Form1->Folder)->setText(start);
  ModalAnswerer person(Choose(chosen));
  Form1->Button2->Click();
  EXPECT_EQ(openedIn_, start);
  EXPECT_EQ(QtWidget(Form1->Folder)->text(), chosen);
  EXPECT_EQ(person.Texts(), QStringList{});
}

TEST_F(FolderChooser, ChoosingTheRootGivesASlash) {
  QtWidget(Form1->Folder)->setText("no such folder at all");
  ModalAnswerer person(Choose("/"));
  Form1->Button2->Click();
  EXPECT_EQ(QtWidget(Form1->Folder)->text(), "/");
  EXPECT_EQ(person.Texts(), QStringList{});
}

}  // namespace

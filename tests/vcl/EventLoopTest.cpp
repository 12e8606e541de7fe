// The event loop's error display and the message boxes.
#include <gtest/gtest.h>

#include <QWidget>
#include <new>
#include <stdexcept>

#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/qt/Native.h"
#include "tests/support/modal.h"

namespace {

using testsupport::ModalAnswerer;

QString Title() { return QString::fromStdU16String(Application->Title()); }

// The expected text is the test program's own name, so renaming that target means changing this
// line.
TEST(EventLoop, TitleComesFromTheExecutableName) {
  EXPECT_EQ(Title(), QStringLiteral("vcl_gui_tests"));
}

// The last character decides. A letter, a digit or the > of the markup case gets a full stop; a
// full stop, a closing parenthesis or a blank does not. The rule also holds for standard
// exceptions, and a thrown value of another type gets a fixed text.
TEST(EventLoop, ShowsErrorsInAnErrorBoxWithTheRuleForTheFullStop) {
  const struct {
    const char* name;
    std::function<void()> raise;
    QString shown;
  } cases[] = {
      {"letter", [] { throw Exception(u"Cannot open the store"); }, "Cannot open the store."},
      {"digit", [] { throw Exception(u"Error 5"); }, "Error 5."},
      {"full stop", [] { throw Exception(u"Done."); }, "Done."},
      {"parenthesis", [] { throw Exception(u"failed (5)"); }, "failed (5)"},
      {"blank", [] { throw Exception(u"failed "); }, "failed "},
      {"markup stays text", [] { throw Exception(u"<b>x</b>"); }, "<b>x</b>."},
      {"file error", [] { throw EFCreateError(u"Cannot create file \"/x\". Permission denied"); },
       "Cannot create file \"/x\". Permission denied."},
      {"standard error in UTF-8", [] { throw std::runtime_error("kaputt: Größe"); },
       QString::fromUtf8("kaputt: Größe.")},
      {"out of memory", [] { throw std::bad_alloc(); }, "Out of memory."},
      {"anything else", [] { throw 42; }, "An unexpected error occurred."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so Seen() starts empty, and made before Dispatch, so it is in place
    // when the box opens.
    ModalAnswerer person;
    Application->Dispatch(c.raise);
    ASSERT_EQ(person.Seen().size(), 1u);
    const auto& box = person.Seen().front();
    EXPECT_EQ(box.className, "QMessageBox");
    EXPECT_EQ(box.text, c.shown);
    EXPECT_EQ(box.title, Title());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons.size(), 1);
  }
}

// With no last character to judge, no full stop is added, but the box still appears.
TEST(EventLoop, EmptyMessageStaysEmpty) {
  ModalAnswerer person;
  Application->Dispatch([] { throw Exception(u""); });
  ASSERT_EQ(person.Seen().size(), 1u);
  EXPECT_EQ(person.Seen().front().text, QString());
}

TEST(EventLoop, SilentAbortShowsNothing) {
  ModalAnswerer person;
  bool after = false;
  Application->Dispatch([&] {
    // Abort() leaves the function by an exception, which is why the next line must not run.
    Abort();
    after = true;
  });
  // Gives a box that was merely queued the chance to appear before the check that there was none.
  Application->ProcessMessages();
  EXPECT_FALSE(after);
  EXPECT_TRUE(person.Seen().empty());
}

TEST(EventLoop, AnErrorInOneClickLeavesTheNextClickWorking) {
  TForm form;
  auto* button = new TButton(&form);
  int clicks = 0;
  button->OnClick = [&](TObject* sender) {
    EXPECT_EQ(sender, button);
    // The count goes up before the throw, so the second click takes the quiet path. The exception
    // must not come out of Click(), or the test would end there.
    if (++clicks == 1) throw Exception(u"first click fails");
  };
  form.Show();
  ModalAnswerer person;
  button->Click();
  button->Click();
  EXPECT_EQ(clicks, 2);
  // Two clicks, one box: the text has its full stop added, so errors in a handler get the same
  // treatment as those in Dispatch.
  EXPECT_EQ(person.Texts(), QStringList{"first click fails."});
  EXPECT_TRUE(vcl::QtWidget(&form)->isVisible());
}

TEST(MessageBoxes, PlainBoxHasNoIconAndOneButton) {
  ModalAnswerer person;
  // Neither text ends in a full stop, so an added one would show up in either box. Seen() keeps
  // the order of the calls.
  ShowMessage(u"Cannot write to the target directory /x/");
  ShowErrorMessage(u"Broken");
  ASSERT_EQ(person.Seen().size(), 2u);
  EXPECT_EQ(person.Seen()[0].text, "Cannot write to the target directory /x/");
  EXPECT_EQ(person.Seen()[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(person.Seen()[0].buttons.size(), 1);
  EXPECT_EQ(person.Seen()[0].title, Title());
  EXPECT_EQ(person.Seen()[1].text, "Broken");  // shown as given: the rule is the event loop's
  EXPECT_EQ(person.Seen()[1].icon, QMessageBox::Critical);
}

}  // namespace

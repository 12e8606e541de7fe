// The main window at twice the scale on a 1024 x 600 screen (512 x 300 pixels of the layout):
// it opens on the screen, and no size it can be given hides or clips a control.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QScreen>
#include <QScrollBar>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "app/Uselfsign.h"
#include "platform/vcl/qt/Native.h"
#include "tests/support/modal.h"
#include "tests/support/tempdir.h"

namespace {

using vcl::QtWidget;

// Before main, where the application object is made: its screen and its scale.
const bool screenSetUp = [] {
  setenv("QT_QPA_PLATFORM", "offscreen:configfile=" SMALL_SCREEN_CONFIG, 1);
  setenv("QT_SCALE_FACTOR", "2", 1);
  return true;
}();

// Every control, and every edit's label, whole inside its parent and inside the window.
void ExpectEveryControlWhole() {
  QWidget* form = QtWidget(Form1);
  const QRect window = form->rect();
  std::vector<QWidget*> controls;
  for (TControl* control : std::initializer_list<TControl*>{Form1->GroupBox1, Form1->Memo1, Form1->Button1,
                                                            Form1->Button2, Form1->details})
    controls.push_back(QtWidget(control));
  for (TLabeledEdit* edit : {Form1->Personalstore, Form1->rootstore, Form1->Cn, Form1->Folder}) {
    controls.push_back(QtWidget(edit));
    controls.push_back(vcl::QtEditLabel(edit));
  }
  controls.push_back(QtWidget(Form1->Memo1)->verticalScrollBar());
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().isEmpty() ? control->metaObject()->className()
                                                 : control->objectName().toStdString());
    EXPECT_TRUE(control->parentWidget()->rect().contains(control->geometry()))
        << control->geometry().x() << "," << control->geometry().y() << " "
        << control->width() << "x" << control->height();
    const QRect inWindow(control->mapTo(form, QPoint(0, 0)), control->size());
    EXPECT_TRUE(window.contains(inWindow));
    EXPECT_GT(control->width(), 0);
  }
  // The folder edit keeps room for a path beside "...".
  EXPECT_GE(QtWidget(Form1->Folder)->width(), QtWidget(Form1->Folder)->minimumSizeHint().width());
}

TEST(SmallScreen, WindowOpensOnTheScreenAndKeepsEveryControlWhole) {
  testsupport::ScopedStoreRoot storeRoot;
  {
    testsupport::ModalAnswerer person;
    Application->CreateForm(Form1);
  }
  QWidget* form = QtWidget(Form1);
  const QSize screen = form->screen()->availableGeometry().size();
  ASSERT_EQ(screen, QSize(512, 300)) << "the screen of small-screen.json at QT_SCALE_FACTOR=2";

  Form1->Show();
  Application->ProcessMessages();
  EXPECT_LE(form->width(), screen.width());
  EXPECT_LE(form->height(), screen.height());
  EXPECT_GE(form->width(), form->minimumWidth());
  EXPECT_GE(form->height(), form->minimumHeight());
  // The minimum size fits this screen too.
  EXPECT_LE(form->minimumWidth(), screen.width());
  EXPECT_LE(form->minimumHeight(), screen.height());
  ExpectEveryControlWhole();

  // Made as small as it will go, by a person dragging its corner.
  form->resize(100, 100);
  Application->ProcessMessages();
  EXPECT_EQ(form->size(), form->minimumSize());
  ExpectEveryControlWhole();
  Form1->Hide();
}

}  // namespace

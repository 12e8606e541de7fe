// The controls: labelled edits, the memo and its lines, placement on resize.
#include <gtest/gtest.h>

#include <QScrollBar>

#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"

namespace {

// Checks the controls against real Qt widgets: a label that follows its edit, a memo whose Lines
// object reads and writes the widget's own text, and children that are placed again when their
// parent changes size. The placement test sets geometry and properties first, then calls
// AnchorControls, then resizes and lets events run before it reads any rectangle.
TEST(LabeledEdit, LabelSitsAboveLeftAlignedThreePixelsApart) {
  TForm form;
  auto* edit = new TLabeledEdit(&form);
  edit->setLabelText("Common name");
  edit->setGeometry(16, 41, 121, 25);
  form.show();
  QLabel* label = edit->EditLabel();
  EXPECT_EQ(label->text(), "Common name");
  EXPECT_EQ(label->x(), 16);
  // QRect::bottom() is y + height - 1, so adding 1 gives the first row below the label. With the
  // gap of 3, a bottom of 37 puts the edit at 41.
  EXPECT_EQ(label->geometry().bottom() + 1 + 3, 41);
  edit->move(100, 200);
  EXPECT_EQ(label->x(), 100);
  EXPECT_EQ(label->geometry().bottom() + 1 + 3, 200);
  edit->SetText(u"  as typed ");
  EXPECT_EQ(edit->Text(), u"  as typed ");
  // QLineEdit's default limit of 32767 would fail this.
  EXPECT_GT(edit->maxLength(), 1 << 20);
}

TEST(Memo, LinesBehaveAsAnEditControlsLines) {
  TMemo memo;
  TStrings& lines = *memo.Lines;
  EXPECT_EQ(lines.Count(), 0);
  // The tail "\n\r\n" is an LF and then a CRLF: the first ends "three", the second ends an empty
  // fourth line.
  lines.SetText(u"one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Get(2), u"three");
  EXPECT_EQ(lines.Get(3), u"");
  EXPECT_EQ(lines.Get(4), u"");  // a missing line reads as empty
  EXPECT_EQ(lines.Get(-1), u"");
  EXPECT_EQ(memo.toPlainText(), "one\ntwo\nthree\n\n");

  lines.Clear();
  lines.Add(u"first");
  lines.Add(u"second");
  EXPECT_EQ(lines.Text(), u"first\r\nsecond\r\n");
  TStringList more;
  more.SetText(u"third\r\nfourth");
  lines.AddStrings(more);
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Get(3), u"fourth");

  // A text without a final line end: the next line still starts on its own line.
  lines.SetText(u"a\r\nb");
  lines.Add(u"c");
  EXPECT_EQ(lines.Text(), u"a\r\nb\r\nc\r\n");
  // The widget's text has no line end after "c", although Text() reports one after every line.
  EXPECT_EQ(memo.toPlainText(), "a\nb\nc");
}

TEST(Memo, NoBorderVerticalBarOnlyWrapsAndIsEditable) {
  TMemo memo;
  EXPECT_EQ(memo.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(memo.isReadOnly());
}

TEST(Placement, AlignAndAnchorsFollowTheParent) {
  TForm form;
  form.resize(300, 200);
  auto* top = new QWidget(&form);
  top->setGeometry(0, 0, 300, 50);
  top->setProperty("Align", "alTop");
  auto* client = new QWidget(&form);
  client->setGeometry(0, 50, 300, 150);
  client->setProperty("Align", "alClient");
  auto* fixed = new QWidget(top);
  fixed->setGeometry(10, 10, 20, 20);
  auto* wide = new QWidget(top);
  wide->setGeometry(10, 30, 200, 10);
  wide->setProperty("Anchors", "akLeft,akTop,akRight");
  auto* right = new QWidget(top);
  right->setGeometry(260, 10, 20, 20);
  right->setProperty("Anchors", "akTop,akRight");
  auto* corner = new QWidget(&form);
  corner->setGeometry(250, 150, 10, 10);
  corner->setProperty("Anchors", "akRight,akBottom");
  form.AnchorControls();
  form.show();

  form.resize(400, 260);
  // Lets pending resize events reach the children before their rectangles are read.
  Application->ProcessMessages();
  ASSERT_EQ(form.size(), QSize(400, 260));
  EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 50));
  EXPECT_EQ(client->geometry(), QRect(0, 50, 400, 210));
  EXPECT_EQ(fixed->geometry(), QRect(10, 10, 20, 20));
  // The parent grew from 300 to 400 wide. Left stays 10 and the right margin stays 300 - 210 = 90,
  // so the width becomes 300.
  EXPECT_EQ(wide->geometry(), QRect(10, 30, 300, 10));
  EXPECT_EQ(right->geometry(), QRect(360, 10, 20, 20));
  EXPECT_EQ(corner->geometry(), QRect(350, 210, 10, 10));

  form.resize(300, 200);
  Application->ProcessMessages();
  // Going back to the first size must restore the first rectangles, so no error may build up over
  // repeated resizes.
  EXPECT_EQ(wide->geometry(), QRect(10, 30, 200, 10));
  EXPECT_EQ(client->geometry(), QRect(0, 50, 300, 150));
}

}  // namespace

// The controls: labelled edits, the memo and its lines, placement on resize, ownership.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>

#include <span>
#include <string_view>

#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/qt/Native.h"

namespace {

using vcl::QtWidget;

// Left and top of the edit drive the label: it takes the same x and ends three pixels above the
// edit, in the same coordinates. The second SetBounds shows that the label moves along and is not
// placed just once.
TEST(LabeledEdit, LabelSitsAboveLeftAlignedThreePixelsApart) {
  TForm form;
  auto* edit = new TLabeledEdit(&form);
  edit->SetLabelCaption(u"Common name");
  edit->SetBounds(16, 41, 121, 25);
  form.Show();
  QLabel* label = vcl::QtEditLabel(edit);
  EXPECT_EQ(edit->LabelCaption(), u"Common name");
  EXPECT_EQ(label->text(), "Common name");
  EXPECT_EQ(label->x(), 16);
  // QRect::bottom() is the last row inside the rectangle, so +1 gives the edge and +3 the gap.
  // With the edit at 41 the label's last row is 37: 37 + 1 + 3 = 41.
  EXPECT_EQ(label->geometry().bottom() + 1 + 3, 41);
  edit->SetBounds(100, 200, 121, 25);
  EXPECT_EQ(label->x(), 100);
  EXPECT_EQ(label->geometry().bottom() + 1 + 3, 200);
  // Blanks at either end must survive in the control and in the widget, so neither side may trim.
  edit->SetText(u"  as typed ");
  EXPECT_EQ(edit->Text(), u"  as typed ");
  EXPECT_EQ(QtWidget(edit)->text(), "  as typed ");
  // A plain QLineEdit stops at 32767 characters; a limit above 1 << 20 means the control has to
  // raise it, or long texts would be cut off.
  EXPECT_GT(QtWidget(edit)->maxLength(), 1 << 20);
}

TEST(Memo, LinesBehaveAsAnEditControlsLines) {
  TMemo memo;
  TStrings& lines = *memo.Lines;
  EXPECT_EQ(lines.Count(), 0);
  // CR LF, a lone CR and a lone LF each end a line. The last CR LF closes an empty fourth line and
  // does not open a fifth, so the count is 4, although the widget's text ends in two line feeds.
  lines.SetText(u"one\r\ntwo\rthree\n\r\n");
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Get(2), u"three");
  EXPECT_EQ(lines.Get(3), u"");
  EXPECT_EQ(lines.Get(4), u"");  // a missing line reads as empty
  // An index below zero is treated like one past the end: it yields an empty string and raises
  // nothing.
  EXPECT_EQ(lines.Get(-1), u"");
  EXPECT_EQ(QtWidget(&memo)->toPlainText(), "one\ntwo\nthree\n\n");

  lines.Clear();
  lines.Add(u"first");
  lines.Add(u"second");
  // Text() joins with CR LF whatever the widget stores, and puts one after the last line too.
  EXPECT_EQ(lines.Text(), u"first\r\nsecond\r\n");
  TStringList more;
  // Here the last line has no line end but still counts, so AddStrings brings two lines and the
  // count goes from 2 to 4.
  more.SetText(u"third\r\nfourth");
  lines.AddStrings(more);
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Get(3), u"fourth");

  // A text without a final line end: the next line still starts on its own line.
  lines.SetText(u"a\r\nb");
  lines.Add(u"c");
  EXPECT_EQ(lines.Text(), u"a\r\nb\r\nc\r\n");
  // The widget holds no line end after "c", while Text() reports one. The two differ in more than
  // the kind of line end, so one cannot stand in for the other.
  EXPECT_EQ(QtWidget(&memo)->toPlainText(), "a\nb\nc");
}

// Wrapping at the widget's width goes together with the missing horizontal bar: without wrapping,
// the end of a long line would have no bar to reach it by.
TEST(Memo, NoBorderVerticalBarOnlyWrapsAndIsEditable) {
  TMemo memo;
  const QPlainTextEdit* pane = QtWidget(&memo);
  EXPECT_EQ(pane->frameShape(), QFrame::NoFrame);
  EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(pane->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(pane->isReadOnly());
}

// A form whose layout the test builds by hand, then finishes as a layout's reading does.
class HandMadeForm : public TForm {
 public:
  // Called once the bounds, alignments and anchors are set, so that the distances to the parent's
  // edges are those of the finished design.
  void Finish() { Loaded(); }
};

TEST(Placement, AlignAndAnchorsFollowTheParent) {
  HandMadeForm form;
  // The design size. The distances to the right and bottom edges that the resizes below must keep
  // are measured against 300 x 200.
  form.SetClientSize(300, 200);
  auto* top = new TGroupBox(&form);
  top->SetBounds(0, 0, 300, 50);
  top->SetAlign(TAlign::Top);
  auto* client = new TGroupBox(&form);
  client->SetBounds(0, 50, 300, 150);
  client->SetAlign(TAlign::Client);
  auto* fixed = new TLabel(top);
  fixed->SetBounds(10, 10, 20, 20);
  // Held on both sides, so its width gives way. The right edge is at 210, 90 short of the parent's
  // 300; at 400 the width becomes 400 - 10 - 90 = 300.
  auto* wide = new TLabel(top);
  wide->SetBounds(10, 30, 200, 10);
  wide->SetAnchors(akLeft | akTop | akRight);
  // Without akLeft the width stays and the control moves. It ends 20 before the right edge, so at
  // 400 its left is 400 - 20 - 20 = 360.
  auto* right = new TLabel(top);
  right->SetBounds(260, 10, 20, 20);
  right->SetAnchors(akTop | akRight);
  // Neither left nor top is held, so it moves both ways, 40 from the right and the bottom: 400 -
  // 40 - 10 = 350 and 260 - 40 - 10 = 210.
  auto* corner = new TLabel(&form);
  corner->SetBounds(250, 150, 10, 10);
  corner->SetAnchors(akRight | akBottom);
  form.Finish();
  form.Show();

  const auto geometry = [](const TControl* c) {
    return QRect(c->Left(), c->Top(), c->Width(), c->Height());
  };
  // The size is changed on the native widget, as a user's drag would do it, and the pending events
  // are run before the controls' own bounds are read. The two assertions stop the test if the
  // window did not take the size, since the numbers after them would mean nothing.
  QtWidget(&form)->resize(400, 260);
  Application->ProcessMessages();
  ASSERT_EQ(form.ClientWidth(), 400);
  ASSERT_EQ(form.ClientHeight(), 260);
  EXPECT_EQ(geometry(top), QRect(0, 0, 400, 50));
  EXPECT_EQ(geometry(client), QRect(0, 50, 400, 210));
  EXPECT_EQ(geometry(fixed), QRect(10, 10, 20, 20));
  // This passes through two levels: the form widens the top box, and the box then widens its
  // label.
  EXPECT_EQ(geometry(wide), QRect(10, 30, 300, 10));
  EXPECT_EQ(geometry(right), QRect(360, 10, 20, 20));
  EXPECT_EQ(geometry(corner), QRect(350, 210, 10, 10));

  // Going back to the design size must give the design bounds exactly; rounding or distances
  // measured anew at each step would show here as drift.
  QtWidget(&form)->resize(300, 200);
  Application->ProcessMessages();
  EXPECT_EQ(geometry(wide), QRect(10, 30, 200, 10));
  EXPECT_EQ(geometry(client), QRect(0, 50, 300, 150));
}

// A control made in a parent goes with it, and one deleted before its parent leaves the
// parent's list; the widgets go with their controls.
TEST(Ownership, ControlsGoWithTheirParentAndLeaveItWhenDeleted) {
  // A QPointer turns null when its widget is destroyed, so the test can ask about a widget after
  // its control is gone without touching freed memory.
  QPointer<QWidget> kept, gone, label;
  {
    TForm form;
    auto* box = new TGroupBox(&form);
    auto* first = new TButton(box);
    auto* second = new TLabeledEdit(box);
    kept = QtWidget(first);
    gone = QtWidget(second);
    label = vcl::QtEditLabel(second);
    ASSERT_EQ(box->Controls().size(), 2u);
    // No events run between the delete and the checks, so the edit's widget and its label must go
    // at once and not by a deferred deletion.
    delete second;
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(label.isNull());
    ASSERT_EQ(box->Controls().size(), 1u);
    EXPECT_EQ(box->Controls().front(), first);
    EXPECT_EQ(first->Parent(), box);
    EXPECT_EQ(vcl::ControlOf(kept), first);
  }
  // Nothing deleted the first button by hand: the form's end took the box, and the box took the
  // button and its widget.
  EXPECT_TRUE(kept.isNull());
}

// A form built from a text form of the test's own, registered as its resource.
class LaidOutForm : public TForm {
 public:
  // The resource is made from a view of the caller's characters, so the layout text has to outlive
  // the constructor; the string literals used here do.
  explicit LaidOutForm(std::string_view layout, const THandlers& handlers = {}) : layout_(layout) {
    kernel::RegisterResource(u"TESTFORM", kernel::ResourceType::RCData, std::as_bytes(std::span(layout_)));
    // A constructor that throws runs no destructor for its own object, so this local one takes the
    // resource away whether ReadLayout returns or throws. The name is then free for the next form.
    struct Unregister {
      ~Unregister() { kernel::UnregisterResource(u"TESTFORM", kernel::ResourceType::RCData); }
    } unregister;
    ReadLayout(u"TESTFORM", handlers);
  }
  using TForm::Field;

 private:
  std::string_view layout_;
};

TEST(FormLayout, BuildsTheControlsWithTheirPropertiesAndHandlers) {
  int clicks = 0;
  // Declaration order and tab order differ on purpose: Box comes before Pane and Second before
  // First, with TabOrder the other way round. Following the order of the text would fail the focus
  // check below.
  const LaidOutForm form(
      "object Form: TForm\n"
      "  Caption = 'Title'\n  ClientWidth = 300\n  ClientHeight = 200\n"
      "  object Box: TGroupBox\n"
      "    Left = 0\n    Top = 0\n    Width = 300\n    Height = 100\n    Align = alTop\n"
      "    Caption = 'Box'\n    TabOrder = 1\n"
      "    object Second: TButton\n      Left = 8\n      Top = 8\n      Width = 50\n      Height = 25\n"
      "      Caption = 'Two'\n      TabOrder = 1\n      Enabled = False\n    end\n"
      "    object First: TButton\n      Left = 70\n      Top = 8\n      Width = 50\n      Height = 25\n"
      "      Caption = 'One'\n      TabOrder = 0\n      OnClick = Clicked\n    end\n"
      "    object Name: TLabeledEdit\n      Left = 8\n      Top = 60\n      Width = 100\n      Height = 25\n"
      "      Anchors = [akLeft, akTop, akRight]\n      EditLabel.Caption = 'Name'\n      Text = 'typed'\n    end\n"
      "    object Note: TLabel\n      Left = 120\n      Top = 60\n      Width = 100\n      Height = 30\n"
      "      Caption = 'note'\n      Layout = tlBottom\n    end\n"
      "  end\n"
      "  object Pane: TMemo\n    Left = 0\n    Top = 100\n    Width = 300\n    Height = 100\n"
      "    Align = alClient\n    TabOrder = 0\n    Font.Name = 'No Such Family Here'\n"
      "    Font.Height = -11\n    Font.Pitch = fpFixed\n"
      "    Lines.Strings = (\n      'a'\n      'b')\n  end\n"
      "end\n",
      {{u"Clicked", [&](TObject*) { ++clicks; }}});

  EXPECT_EQ(form.Name(), u"Form");
  EXPECT_EQ(form.Caption(), u"Title");
  EXPECT_EQ(QtWidget(&form)->size(), QSize(300, 200));
  auto* box = form.Field<TGroupBox>(u"Box");
  auto* first = form.Field<TButton>(u"First");
  auto* second = form.Field<TButton>(u"Second");
  auto* edit = form.Field<TLabeledEdit>(u"Name");
  auto* note = form.Field<TLabel>(u"Note");
  auto* pane = form.Field<TMemo>(u"Pane");
  EXPECT_EQ(box->Caption(), u"Box");
  EXPECT_EQ(box->Align(), TAlign::Top);
  EXPECT_EQ(first->Parent(), box);
  // Positions are relative to the box that holds the button, not to the form.
  EXPECT_EQ(QRect(first->Left(), first->Top(), first->Width(), first->Height()), QRect(70, 8, 50, 25));
  EXPECT_EQ(first->Caption(), u"One");
  EXPECT_FALSE(second->Enabled());
  EXPECT_EQ(edit->LabelCaption(), u"Name");
  EXPECT_EQ(edit->Text(), u"typed");
  EXPECT_EQ(edit->Anchors(), akLeft | akTop | akRight);
  EXPECT_EQ(vcl::QtEditLabel(edit)->geometry().bottom() + 1 + 3, 60);
  EXPECT_EQ(note->Caption(), u"note");
  EXPECT_EQ(QtWidget(note)->alignment(), Qt::AlignLeft | Qt::AlignBottom);
  EXPECT_EQ(pane->Lines->Text(), u"a\r\nb\r\n");
  // A family this machine lacks is not asked for; the pitch gives the generic family.
  EXPECT_EQ(QtWidget(pane)->font().families(), QStringList{"monospace"});
  // A Font.Height of -11 becomes a size of 11 pixels.
  EXPECT_EQ(QtWidget(pane)->font().pixelSize(), 11);

  // Tab order: the pane (0) before the box (1), and in the box First (0) before Second (1).
  QWidget* at = QtWidget(pane);
  for (QWidget* next : {static_cast<QWidget*>(QtWidget(first)), static_cast<QWidget*>(QtWidget(second)),
                        static_cast<QWidget*>(QtWidget(edit))}) {
    // Steps at least once, so the search leaves the widget found last, then passes over those that
    // take no focus, such as labels. The disabled button still counts, because the focus policy is
    // tested and not whether it is enabled.
    do at = at->nextInFocusChain();
    while (at->focusPolicy() == Qt::NoFocus);
    EXPECT_EQ(at, next);
  }

  first->Click();
  second->Click();  // disabled: no click
  EXPECT_EQ(clicks, 1);
  // Looking up an unknown name gives null, whereas Field raises when the class does not fit, as
  // the next test shows.
  EXPECT_EQ(form.FindControl(u"Nothing"), nullptr);
}

// The messages count lines from 1 in the layout text. A bad property is reported at its own line,
// a bad class or a misplaced child at the line of its object.
TEST(FormLayout, WhatTheWindowDoesNotKnowIsAnErrorThatNamesIt) {
  const struct {
    const char* layout;
    const char16_t* message;
  } cases[] = {
      {"object F: TForm\n  OnCreate = Missing\nend\n",
       u"The window's layout, line 2: the handler Missing is not one the window has"},
      {"object F: TForm\n  object B: TButton\n    Colour = 5\n  end\nend\n",
       u"The window's layout, line 3: TButton has no property Colour"},
      {"object F: TForm\n  object B: TTreeView\n  end\nend\n",
       u"The window's layout, line 2: no control of the class TTreeView"},
      {"object F: TForm\n  object B: TButton\n    Left = 'x'\n  end\nend\n",
       u"The window's layout, line 3: Left takes a number"},
      {"object F: TForm\n  object B: TButton\n    Anchors = [akSideways]\n  end\nend\n",
       u"The window's layout, line 3: Anchors takes akLeft, akTop, akRight and akBottom"},
      {"object F: TForm\n  object L: TLabel\n    object B: TButton\n    end\n  end\nend\n",
       u"The window's layout, line 3: TLabel holds no controls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    try {
      LaidOutForm form(c.layout);
      // Reached when the constructor did not throw; without it a layout wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "built without an error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  const LaidOutForm form("object F: TForm\n  object B: TButton\n  end\nend\n");
  try {
    // The name exists but belongs to a button. The message has no line number, as the lookup comes
    // after the reading.
    form.Field<TLabel>(u"B");
    ADD_FAILURE() << "a button taken for a label";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"The window's layout has no control B of the class the window expects");
  }
}

}  // namespace

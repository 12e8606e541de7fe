// The controls over Qt Widgets.
#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/vcl/Events.h"
#include "platform/vcl/qt/Native.h"
#include "platform/vcl/qt/Widgets.h"

namespace vcl {

void NativeControlDeleter::operator()(NativeControl* native) const noexcept {
  delete native->widget.data();
  delete native;
}

// Puts a labelled edit's label in its place after the edit moved; nothing for other widgets.
void PlaceEditLabel(QWidget* widget);

namespace {

// A Qt widget that is the one behind a control.
template <class Base>
class Widget : public Base, public ControlWidget {
 public:
  Widget(TControl* control, QWidget* parent) : Base(parent), ControlWidget(control) {}
};

// The families asked for, without those this machine does not have: a family that is asked
// for but missing costs a fallback search each time a font is resolved. The last one, kept
// always, is the platform's generic family under the name Qt's font database gives it.
QFont FontOf(const QStringList& families, QFont::StyleHint hint, int pixelSize) {
  static const QStringList installed = QFontDatabase::families();
  QStringList present;
  for (const QString& family : families)
    if (installed.contains(family, Qt::CaseInsensitive) || &family == &families.back()) present << family;
  QFont font;
  font.setFamilies(present);
  font.setStyleHint(hint);
  if (pixelSize > 0) font.setPixelSize(pixelSize);
  return font;
}

// ---- the form ----

class FormWidget : public Widget<QWidget> {
 public:
  using Widget::Widget;

 protected:
  // On its first showing the form opens at its design size, or smaller where the screen is
  // smaller (never below its minimum size), so that the whole window is on the screen; and it
  // draws the keyboard focus from then on.
  void showEvent(QShowEvent* event) override {
    if (!shown_ && isWindow()) {
      shown_ = true;
      // The focus is drawn from the start, not only once the keyboard has moved it: a keyboard
      // user sees which button Space and Enter press before pressing them.
      setAttribute(Qt::WA_KeyboardFocusChange, true);
      if (const QScreen* screen = this->screen()) {
        // Room for the window's frame and title bar, which the window system adds outside it.
        const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
        const QSize room = screen->availableGeometry().size() - QSize(2 * border, title + 2 * border);
        if (width() > room.width() || height() > room.height())
          resize(size().boundedTo(room).expandedTo(minimumSize()));
      }
    }
    QWidget::showEvent(event);
  }

 private:
  bool shown_ = false;
};

TAlign AlignOf(const QWidget* widget) {
  const TControl* control = ControlOf(widget);
  return control ? control->Align() : TAlign::None;
}

TAnchors AnchorsOf(const QWidget* widget) {
  const TControl* control = ControlOf(widget);
  return control ? control->Anchors() : (akLeft | akTop);
}

// Re-lays the children of one parent from their design geometry whenever the parent is
// resized, the way the VCL's Align and Anchors place controls.
class Placement : public QObject {
 public:
  struct Entry {
    QPointer<QWidget> widget;
    TAlign align;
    TAnchors anchors;
    QRect design;
  };

  Placement(QWidget* parent, QSize designSize) : QObject(parent), parent_(parent), design_(designSize) {
    parent->installEventFilter(this);
  }

  void Add(Entry entry) { entries_.push_back(std::move(entry)); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent_ && event->type() == QEvent::Resize) Relayout();
    return false;
  }

  void Relayout() {
    const int width = parent_->width();
    const int height = parent_->height();
    const int dx = width - design_.width();
    const int dy = height - design_.height();
    // Top-aligned controls first, in their order, then the client control fills the rest.
    int top = 0;
    for (const auto& e : entries_) {
      if (!e.widget || e.align != TAlign::Top) continue;
      e.widget->setGeometry(0, top, width, e.design.height());
      top += e.design.height();
    }
    for (const auto& e : entries_) {
      if (!e.widget) continue;
      if (e.align == TAlign::Client) {
        e.widget->setGeometry(0, top, width, std::max(0, height - top));
      } else if (e.align == TAlign::None) {
        QRect r = e.design;
        if (e.anchors & akRight) {
          if (e.anchors & akLeft)
            r.setWidth(std::max(0, e.design.width() + dx));
          else
            r.moveLeft(e.design.left() + dx);
        }
        if (e.anchors & akBottom) {
          if (e.anchors & akTop)
            r.setHeight(std::max(0, e.design.height() + dy));
          else
            r.moveTop(e.design.top() + dy);
        }
        e.widget->setGeometry(r);
      }
    }
  }

 private:
  QWidget* parent_;
  QSize design_;
  std::vector<Entry> entries_;
};

// The smallest size of `parent` at which each of its children, placed by its Align and Anchors
// from the design geometry it has now, stays whole and keeps the margin that the design gives the
// parent's controls (their smallest distance from its left edge). A child that fills the client
// area or widens with its parent keeps at least its own minimum size. An edit's label counts as
// a control that stays where it is.
QSize SmallestSize(const QWidget* parent) {
  std::vector<const QWidget*> children;
  int margin = INT_MAX;
  for (const QObject* object : parent->children()) {
    const auto* child = qobject_cast<const QWidget*>(object);
    if (!child || child->isWindow())
      continue;
    children.push_back(child);
    if (AlignOf(child) == TAlign::None && (AnchorsOf(child) & akLeft) && child->x() > 0)
      margin = std::min(margin, child->x());
  }
  if (margin == INT_MAX) margin = 0;

  const int designWidth = parent->width();
  int width = 0, height = 0, stacked = 0, client = 0;
  for (const QWidget* child : children) {
    const QRect r = child->geometry();
    const QSize own = child->minimumSizeHint().expandedTo(child->minimumSize());
    switch (AlignOf(child)) {
      case TAlign::Top:
        stacked += r.height();
        width = std::max(width, SmallestSize(child).width());
        continue;
      case TAlign::Client:
        client = std::max(own.height(), SmallestSize(child).height());
        width = std::max({width, own.width(), SmallestSize(child).width()});
        continue;
      case TAlign::None:
        break;
    }
    const TAnchors anchors = AnchorsOf(child);
    const int rightGap = designWidth - (r.x() + r.width());
    if ((anchors & akLeft) && (anchors & akRight))
      width = std::max(width, r.x() + std::max(own.width(), 0) + rightGap);
    else if (anchors & akRight)
      width = std::max(width, margin + r.width() + rightGap);
    else
      width = std::max(width, r.x() + r.width() + margin);
    height = std::max(height, r.y() + r.height());
  }
  return {width, std::max(height, stacked + client)};
}

// The controls of `parent` in their Tab order: those with a TabOrder by it, then the others in
// the order they were made; each container's controls in the container's place.
void InTabOrder(const TWinControl& parent, std::vector<QWidget*>& order) {
  std::vector<TControl*> controls = parent.Controls();
  std::stable_sort(controls.begin(), controls.end(), [](const TControl* a, const TControl* b) {
    const unsigned left = static_cast<unsigned>(a->TabOrder()), right = static_cast<unsigned>(b->TabOrder());
    return left < right;  // -1 becomes the largest
  });
  for (TControl* control : controls) {
    QWidget* widget = control->Native().widget;
    if (widget && (widget->focusPolicy() & Qt::TabFocus)) order.push_back(widget);
    if (const auto* holder = dynamic_cast<const TWinControl*>(control)) InTabOrder(*holder, order);
  }
}

}  // namespace

QWidget* QtWidget(const TControl* control) { return control ? control->Native().widget.data() : nullptr; }
QWidget* QtWidget(const TForm* form) { return QtWidget(static_cast<const TControl*>(form)); }
QGroupBox* QtWidget(const TGroupBox* box) { return static_cast<QGroupBox*>(QtWidget(static_cast<const TControl*>(box))); }
QPushButton* QtWidget(const TButton* button) {
  return static_cast<QPushButton*>(QtWidget(static_cast<const TControl*>(button)));
}
QLineEdit* QtWidget(const TLabeledEdit* edit) { return static_cast<QLineEdit*>(QtWidget(static_cast<const TControl*>(edit))); }
QLabel* QtWidget(const TLabel* label) { return static_cast<QLabel*>(QtWidget(static_cast<const TControl*>(label))); }
QPlainTextEdit* QtWidget(const TMemo* memo) {
  return static_cast<QPlainTextEdit*>(QtWidget(static_cast<const TControl*>(memo)));
}

QWidget* QtWidgetOf(const TComponent* component) { return QtWidget(dynamic_cast<const TControl*>(component)); }

TControl* ControlOf(const QWidget* widget) {
  const auto* marked = dynamic_cast<const ControlWidget*>(widget);
  return marked ? marked->Control() : nullptr;
}

}  // namespace vcl

using vcl::QtWidget;

// ---- every control ----

int TControl::Left() const { return native_->widget->x(); }
int TControl::Top() const { return native_->widget->y(); }
int TControl::Width() const { return native_->widget->width(); }
int TControl::Height() const { return native_->widget->height(); }
void TControl::SetBounds(int left, int top, int width, int height) {
  native_->widget->setGeometry(left, top, width, height);
  // A hidden widget hears of its move only when shown; the edit's label goes along now.
  vcl::PlaceEditLabel(native_->widget);
}
bool TControl::Enabled() const { return native_->widget->isEnabled(); }
void TControl::SetEnabled(bool enabled) { native_->widget->setEnabled(enabled); }

void TControl::SetFont(const TFont& font) {
  // "Sans Serif" is how Qt lists the platform's sans-serif family (fontconfig's own spelling,
  // "sans-serif", is not in its list). No style hint for it: with that family always there a
  // hint chooses nothing, but it would give this font a list of fallback families (for the
  // scripts the family lacks) apart from that of Qt's default font, which is the same family
  // where the desktop sets none, and each such list costs fontconfig a sort of every installed
  // font.
  const bool fixed = font.Pitch == TFontPitch::Fixed;
  QStringList families;
  if (!font.Name.empty()) families << QString::fromStdU16String(font.Name);
  families << (fixed ? QStringLiteral("monospace") : QStringLiteral("Sans Serif"));
  const int pixels = font.Height < 0 ? -font.Height : font.Height;
  native_->widget->setFont(vcl::FontOf(families, fixed ? QFont::Monospace : QFont::AnyStyle, pixels));
}

// ---- the form ----

TForm::TForm() : TWinControl(nullptr) { native_ = vcl::Adopt(new vcl::FormWidget(this, nullptr)); }

TForm::~TForm() = default;

std::u16string TForm::Caption() const { return native_->widget->windowTitle().toStdU16String(); }

void TForm::SetCaption(const std::u16string& caption) {
  native_->widget->setWindowTitle(QString::fromStdU16String(caption));
}

int TForm::ClientWidth() const { return native_->widget->width(); }
int TForm::ClientHeight() const { return native_->widget->height(); }
void TForm::SetClientSize(int width, int height) { native_->widget->resize(width, height); }

void TForm::Show() { native_->widget->show(); }
void TForm::Hide() { native_->widget->hide(); }

void TForm::Loaded() {
  QWidget* form = native_->widget;
  std::vector<QWidget*> order;
  vcl::InTabOrder(*this, order);
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  std::vector<QWidget*> parents{form};
  for (QWidget* child : form->findChildren<QWidget*>()) parents.push_back(child);
  for (QWidget* parent : parents) {
    vcl::Placement* placement = nullptr;
    // A copy: creating the placement adds a child to the parent.
    const QObjectList children = parent->children();
    for (QObject* object : children) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (!widget || widget->isWindow()) continue;
      const TAlign align = vcl::AlignOf(widget);
      const TAnchors anchors = vcl::AnchorsOf(widget);
      if (align == TAlign::None && anchors == (akLeft | akTop)) continue;
      if (!placement) placement = new vcl::Placement(parent, parent->size());
      placement->Add({widget, align, anchors, widget->geometry()});
    }
  }
  form->setMinimumSize(vcl::SmallestSize(form));
}

// ---- the group box ----

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::Adopt(new vcl::Widget<QGroupBox>(this, vcl::ParentWidget(parent)));
}

TGroupBox::~TGroupBox() = default;

std::u16string TGroupBox::Caption() const { return QtWidget(this)->title().toStdU16String(); }

void TGroupBox::SetCaption(const std::u16string& caption) { QtWidget(this)->setTitle(QString::fromStdU16String(caption)); }

// ---- the button ----

namespace vcl {
namespace {

class ButtonWidget : public Widget<QPushButton> {
 public:
  ButtonWidget(TButton* button, QWidget* parent) : Widget(button, parent) {
    // A push button of the VCL is never the default button unless made so.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [button] { Fire(button->OnClick, button); });
  }

 protected:
  // Enter presses the focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace
}  // namespace vcl

TButton::TButton(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::Adopt(new vcl::ButtonWidget(this, vcl::ParentWidget(parent)));
}

TButton::~TButton() = default;

std::u16string TButton::Caption() const { return QtWidget(this)->text().toStdU16String(); }

void TButton::SetCaption(const std::u16string& caption) { QtWidget(this)->setText(QString::fromStdU16String(caption)); }

void TButton::Click() { QtWidget(this)->click(); }

// ---- the labelled edit ----

namespace vcl {
namespace {

class LabeledEditWidget : public Widget<QLineEdit> {
 public:
  LabeledEditWidget(TLabeledEdit* edit, QWidget* parent) : Widget(edit, parent), label_(new QLabel(parent)) {
    // The VCL's edit has no length limit of its own.
    setMaxLength(INT_MAX);
    label_->setBuddy(this);
    placeLabel();
  }
  ~LabeledEditWidget() override { delete label_; }

  QLabel* label() const { return label_; }

  void setLabelText(const QString& text) {
    if (!label_) return;
    label_->setText(text);
    placeLabel();
  }

 protected:
  bool event(QEvent* event) override {
    if (label_) {
      switch (event->type()) {
        case QEvent::ParentChange:
          label_->setParent(parentWidget());
          label_->setVisible(isVisibleTo(parentWidget()));
          placeLabel();
          break;
        case QEvent::ShowToParent:
          label_->show();
          placeLabel();
          break;
        case QEvent::HideToParent:
          label_->hide();
          break;
        default:
          break;
      }
    }
    return QLineEdit::event(event);
  }

  void moveEvent(QMoveEvent* event) override {
    QLineEdit::moveEvent(event);
    placeLabel();
  }

  void resizeEvent(QResizeEvent* event) override {
    QLineEdit::resizeEvent(event);
    placeLabel();
  }

 public:
  void placeLabel() {
    if (!label_) return;
    // Above the edit, left-aligned with it, 3 pixels between the label's bottom and the edit's top.
    const int height = label_->sizeHint().height();
    label_->setGeometry(x(), y() - 3 - height, label_->sizeHint().width(), height);
  }


 private:
  QPointer<QLabel> label_;
};

LabeledEditWidget* EditWidget(const TLabeledEdit* edit) {
  return static_cast<LabeledEditWidget*>(QtWidget(static_cast<const TControl*>(edit)));
}

}  // namespace

QLabel* QtEditLabel(const TLabeledEdit* edit) { return EditWidget(edit)->label(); }

void PlaceEditLabel(QWidget* widget) {
  if (auto* edit = dynamic_cast<LabeledEditWidget*>(widget)) edit->placeLabel();
}

}  // namespace vcl

TLabeledEdit::TLabeledEdit(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::Adopt(new vcl::LabeledEditWidget(this, vcl::ParentWidget(parent)));
}

TLabeledEdit::~TLabeledEdit() = default;

std::u16string TLabeledEdit::LabelCaption() const {
  const QLabel* label = vcl::QtEditLabel(this);
  return label ? label->text().toStdU16String() : std::u16string();
}

void TLabeledEdit::SetLabelCaption(const std::u16string& caption) {
  vcl::EditWidget(this)->setLabelText(QString::fromStdU16String(caption));
}

std::u16string TLabeledEdit::Text() const { return QtWidget(this)->text().toStdU16String(); }

void TLabeledEdit::SetText(const std::u16string& text) { QtWidget(this)->setText(QString::fromStdU16String(text)); }

// ---- the label ----

TLabel::TLabel(TWinControl* parent) : TControl(parent) {
  auto* label = new vcl::Widget<QLabel>(this, vcl::ParentWidget(parent));
  native_ = vcl::Adopt(label);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFocusPolicy(Qt::NoFocus);
}

TLabel::~TLabel() = default;

std::u16string TLabel::Caption() const { return QtWidget(this)->text().toStdU16String(); }

void TLabel::SetCaption(const std::u16string& caption) { QtWidget(this)->setText(QString::fromStdU16String(caption)); }

void TLabel::SetLayout(TTextLayout layout) {
  const Qt::Alignment vertical = layout == TTextLayout::Top      ? Qt::AlignTop
                                 : layout == TTextLayout::Bottom ? Qt::AlignBottom
                                                                 : Qt::AlignVCenter;
  QtWidget(this)->setAlignment(Qt::AlignLeft | vertical);
}

// ---- the memo ----

namespace vcl {
namespace {

// Line ends in text put into the pane become the document's own block ends.
QString WithLineFeeds(std::u16string_view text) {
  QString result;
  const auto lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += QLatin1Char('\n');
    result += QString::fromStdU16String(lines[i]);
  }
  if (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) result += QLatin1Char('\n');
  return result;
}

// The memo's lines are the blocks of its document. Like an edit control's, an empty last line
// (the place after a final line end) is not counted.
class MemoLines : public TStrings {
 public:
  explicit MemoLines(const TMemo& memo) : memo_(memo) {}

  int Count() const override {
    const QTextDocument* document = edit()->document();
    const int blocks = document->blockCount();
    return document->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
  }

  std::u16string Get(int index) const override {
    if (index < 0 || index >= Count()) return {};
    return edit()->document()->findBlockByNumber(index).text().toStdU16String();
  }

  void Clear() override { edit()->clear(); }

  void SetText(std::u16string_view text) override { edit()->setPlainText(WithLineFeeds(text)); }

  void Add(const std::u16string& line) override {
    QPlainTextEdit* pane = edit();
    QTextCursor cursor(pane->document());
    cursor.movePosition(QTextCursor::End);
    const QString text = WithLineFeeds(line);
    // After a final line end the new line goes in that empty last line; otherwise it starts one.
    if (pane->document()->lastBlock().text().isEmpty())
      cursor.insertText(text + QLatin1Char('\n'));
    else
      cursor.insertText(QLatin1Char('\n') + text);
  }

 private:
  QPlainTextEdit* edit() const { return QtWidget(&memo_); }
  const TMemo& memo_;
};

}  // namespace
}  // namespace vcl

TMemo::TMemo(TWinControl* parent) : TWinControl(parent), Lines(std::make_unique<vcl::MemoLines>(*this)) {
  auto* pane = new vcl::Widget<QPlainTextEdit>(this, vcl::ParentWidget(parent));
  native_ = vcl::Adopt(pane);
  pane->setFrameShape(QFrame::NoFrame);
  pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  pane->setTabChangesFocus(true);
  pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

TMemo::~TMemo() = default;

// ---- the focus ----

namespace vcl {
struct FocusTarget {
  QPointer<QWidget> widget;
};
}  // namespace vcl

TFocusReturn::TFocusReturn(TWinControl* fallback)
    : target_(std::make_unique<vcl::FocusTarget>(vcl::FocusTarget{QApplication::focusWidget()})) {
  if (!target_->widget) target_->widget = QtWidget(fallback);
}

TFocusReturn::~TFocusReturn() {
  if (target_->widget && target_->widget->isEnabled()) target_->widget->setFocus(Qt::OtherFocusReason);
}

void TFocusReturn::MoveTo(TWinControl* control) { target_->widget = QtWidget(control); }

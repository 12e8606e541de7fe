#include "platform/vcl/Controls.h"

#include <QApplication>

#include <QFontDatabase>

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <climits>
#include <vector>

#include "platform/vcl/Application.h"
#include "platform/vcl/Exceptions.h"

namespace {

// Every call of our handlers passes through the event loop's error display, so no exception
// reaches Qt's own dispatch.
void Fire(const TNotifyEvent& handler, TObject* sender) noexcept {
  if (!handler) return;
  if (Application) {
    Application->Dispatch([&] { handler(sender); });
  } else {
    try {
      handler(sender);
    } catch (...) {
      // Without an application object there is nowhere to show it.
    }
  }
}

// The families asked for, without those this machine does not have: a family that is asked
// for but missing costs a fallback search each time a font is resolved. The last one, kept
// always, is the platform's generic family under the name Qt's font database gives it.
QFont FontOf(const QStringList& families, QFont::StyleHint hint) {
  static const QStringList installed = QFontDatabase::families();
  QStringList present;
  for (const QString& family : families)
    if (installed.contains(family, Qt::CaseInsensitive) || &family == &families.back()) present << family;
  QFont font;
  font.setFamilies(present);
  font.setStyleHint(hint);
  font.setPixelSize(13);
  return font;
}

// Re-lays the children of one parent from their design geometry whenever the parent is
// resized, the way the VCL's Align and Anchors place controls.
class Placement : public QObject {
 public:
  struct Entry {
    QPointer<QWidget> widget;
    TAlign align;
    unsigned anchors;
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

TAlign AlignOf(const QWidget* widget) {
  const QString align = widget->property("Align").toString();
  if (align == QLatin1String("alTop")) return TAlign::Top;
  if (align == QLatin1String("alClient")) return TAlign::Client;
  return TAlign::None;
}

unsigned AnchorsOf(const QWidget* widget) {
  const QVariant value = widget->property("Anchors");
  if (!value.isValid()) return akLeft | akTop;
  unsigned anchors = 0;
  for (const QString& kind : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QString k = kind.trimmed();
    if (k == QLatin1String("akLeft")) anchors |= akLeft;
    if (k == QLatin1String("akTop")) anchors |= akTop;
    if (k == QLatin1String("akRight")) anchors |= akRight;
    if (k == QLatin1String("akBottom")) anchors |= akBottom;
  }
  return anchors;
}

// The smallest size of `parent` at which each of its children, placed by its Align and Anchors
// from the design geometry it has now, stays whole and keeps the margin that the design gives the
// parent's controls (their smallest distance from its left edge). A child that fills the client
// area or widens with its parent keeps at least its own minimum size.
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
    const unsigned anchors = AnchorsOf(child);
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

}  // namespace

// ---- TForm ----

TForm::TForm(QWidget* parent) : QWidget(parent) {
  // "Sans Serif" is how Qt lists the platform's sans-serif family (fontconfig's own spelling,
  // "sans-serif", is not in its list). No style hint: with that family always there a hint
  // chooses nothing, but it would give this font a list of fallback families (for the scripts
  // the family lacks) apart from that of Qt's default font, which is the same family where the
  // desktop sets none, and each such list costs fontconfig a sort of every installed font.
  setFont(FontOf({QStringLiteral("Segoe UI"), QStringLiteral("Sans Serif")}, QFont::AnyStyle));
}

TForm::~TForm() = default;

void TForm::DoCreate() { Fire(onCreate_, this); }

void TForm::BindHandlers(const std::function<TNotifyEvent(const QString& handlerName)>& handlers) {
  auto bind = [&](const QObject* object, const char* event) -> TNotifyEvent {
    const QString name = object->property(event).toString();
    if (name.isEmpty()) return {};
    TNotifyEvent handler = handlers(name);
    if (!handler)
      throw Exception(u"The window's layout names the handler " + name.toStdU16String() +
                      u", which the window does not have");
    return handler;
  };
  onCreate_ = bind(this, "OnCreate");
  for (TButton* button : findChildren<TButton*>()) button->OnClick = bind(button, "OnClick");
}

void TForm::AnchorControls() {
  std::vector<QWidget*> parents{this};
  for (QWidget* child : findChildren<QWidget*>()) parents.push_back(child);
  for (QWidget* parent : parents) {
    Placement* placement = nullptr;
    // A copy: creating the placement adds a child to the parent.
    const QObjectList children = parent->children();
    for (QObject* object : children) {
      auto* widget = qobject_cast<QWidget*>(object);
      if (!widget || widget->isWindow()) continue;
      const TAlign align = AlignOf(widget);
      const unsigned anchors = AnchorsOf(widget);
      if (align == TAlign::None && anchors == (akLeft | akTop)) continue;
      if (!placement) placement = new Placement(parent, parent->size());
      placement->Add({widget, align, anchors, widget->geometry()});
    }
  }
  setMinimumSize(SmallestSize(this));
}

std::u16string TForm::Caption() const { return windowTitle().toStdU16String(); }

void TForm::SetCaption(const std::u16string& caption) { setWindowTitle(QString::fromStdU16String(caption)); }

void TForm::showEvent(QShowEvent* event) {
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

// ---- controls ----

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent) {}

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  // A push button of the VCL is never the default button unless made so.
  setAutoDefault(false);
  connect(this, &QPushButton::clicked, this, [this] { Fire(OnClick, this); });
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

TLabeledEdit::TLabeledEdit(QWidget* parent) : QLineEdit(parent), label_(new QLabel(parent)) {
  // The VCL's edit has no length limit of its own.
  setMaxLength(INT_MAX);
  label_->setBuddy(this);
  placeLabel();
}

TLabeledEdit::~TLabeledEdit() { delete label_; }

QString TLabeledEdit::labelText() const { return label_ ? label_->text() : QString(); }

void TLabeledEdit::setLabelText(const QString& text) {
  if (!label_) return;
  label_->setText(text);
  label_->adjustSize();
  placeLabel();
}

std::u16string TLabeledEdit::Text() const { return text().toStdU16String(); }

void TLabeledEdit::SetText(const std::u16string& text) { setText(QString::fromStdU16String(text)); }

QLabel* TLabeledEdit::EditLabel() const { return label_; }

bool TLabeledEdit::event(QEvent* event) {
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

void TLabeledEdit::moveEvent(QMoveEvent* event) {
  QLineEdit::moveEvent(event);
  placeLabel();
}

void TLabeledEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  placeLabel();
}

void TLabeledEdit::placeLabel() {
  if (!label_) return;
  // Above the edit, left-aligned with it, 3 pixels between the label's bottom and the edit's top.
  const int height = label_->sizeHint().height();
  label_->setGeometry(x(), y() - 3 - height, label_->sizeHint().width(), height);
}

// ---- the memo ----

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
  explicit MemoLines(QPlainTextEdit* edit) : edit_(edit) {}

  int Count() const override {
    const QTextDocument* document = edit_->document();
    const int blocks = document->blockCount();
    return document->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
  }

  std::u16string Get(int index) const override {
    if (index < 0 || index >= Count()) return {};
    return edit_->document()->findBlockByNumber(index).text().toStdU16String();
  }

  void Clear() override { edit_->clear(); }

  void SetText(std::u16string_view text) override { edit_->setPlainText(WithLineFeeds(text)); }

  void Add(const std::u16string& line) override {
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    const QString text = WithLineFeeds(line);
    // After a final line end the new line goes in that empty last line; otherwise it starts one.
    if (edit_->document()->lastBlock().text().isEmpty())
      cursor.insertText(text + QLatin1Char('\n'));
    else
      cursor.insertText(QLatin1Char('\n') + text);
  }

 private:
  QPlainTextEdit* edit_;
};

}  // namespace

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
  setWordWrap(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFocusPolicy(Qt::NoFocus);
}

std::u16string TLabel::Caption() const { return text().toStdU16String(); }

void TLabel::SetCaption(const std::u16string& caption) { setText(QString::fromStdU16String(caption)); }

TFocusReturn::TFocusReturn(QWidget* fallback) : target_(QApplication::focusWidget()) {
  if (!target_) target_ = fallback;
}

TFocusReturn::~TFocusReturn() {
  if (target_ && target_->isEnabled()) target_->setFocus(Qt::OtherFocusReason);
}

void TFocusReturn::MoveTo(QWidget* control) { target_ = control; }

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), Lines(std::make_unique<MemoLines>(this)) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(true);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setFont(FontOf({QStringLiteral("Consolas"), QStringLiteral("monospace")}, QFont::Monospace));
}

TMemo::~TMemo() = default;

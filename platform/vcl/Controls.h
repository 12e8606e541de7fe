#pragma once
// The form and the controls the window is built from, over Qt Widgets.
//
// Each control is the Qt widget it stands for, so the program may use Qt's own API on it too
// (setEnabled, text, geometry). Placement on resize follows VCL's Align and Anchors.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Classes.h"

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TAlign { None, Top, Client };
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

// The window. A form's subclass declares its controls and handlers; the layout file names the
// handlers, and the form binds them by name when it is built.
class TForm : public QWidget {
  Q_OBJECT
 public:
  explicit TForm(QWidget* parent = nullptr);
  ~TForm() override;

  // Runs the creation handler (bound from the layout's OnCreate) through the event loop's error
  // display. TApplication::CreateForm calls it once the form's reference is set.
  void DoCreate();

  // Keeps every child in place on resize by its dynamic properties "Align" ("alTop",
  // "alClient") and "Anchors" ("akLeft,akTop,akRight", ...; akLeft,akTop when absent), measured
  // from the geometry the children and their parents have now (their design geometry).
  // The form's minimum size becomes the smallest at which every control stays whole and within
  // its parent's margins. Call once, after the layout's widgets are built.
  void AnchorControls();

 protected:
  // On its first showing the form opens at its design size, or smaller where the screen is
  // smaller (never below its minimum size), so that the whole window is on the screen; and it
  // draws the keyboard focus from then on.
  void showEvent(QShowEvent* event) override;

  // The form's caption, as UTF-16.
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);

  // Binds the handlers that the layout names to the form's methods, found in `handlers`.
  // Call once, after the layout's widgets are built.
  // A widget's dynamic property "OnClick" (on a TButton) or "OnCreate" (on the form) names its
  // handler. A name that `handlers` does not know raises an Exception.
  void BindHandlers(const std::function<TNotifyEvent(const QString& handlerName)>& handlers);

 private:
  TNotifyEvent onCreate_;
  bool shown_ = false;
};

class TGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit TGroupBox(QWidget* parent = nullptr);
};

class TButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TButton(QWidget* parent = nullptr);
  TNotifyEvent OnClick;
  // The VCL's Enabled property: a disabled button takes no clicks.
  bool Enabled() const { return isEnabled(); }
  void SetEnabled(bool enabled) { setEnabled(enabled); }

 protected:
  // Enter presses the focused button, as Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

// A single-line edit with its own caption label above it.
class TLabeledEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(QString labelText READ labelText WRITE setLabelText)
 public:
  explicit TLabeledEdit(QWidget* parent = nullptr);
  ~TLabeledEdit() override;
  QString labelText() const;
  void setLabelText(const QString& text);

  // The edit's text as UTF-16, exactly as typed.
  std::u16string Text() const;
  void SetText(const std::u16string& text);
  QLabel* EditLabel() const;

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeLabel();
  QPointer<QLabel> label_;
};

// A caption that the program sets: word-wrapped, its text selectable with the mouse, and no
// stop of the Tab order.
class TLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);
};

// Gives the keyboard focus back when it goes out of scope, however the scope is left: to the
// control that had it when this was made (or `fallback`, when none had it), or to the one
// named by MoveTo. A control that is disabled then is left alone. For a handler that disables
// the control that has the focus while it works.
class TFocusReturn {
 public:
  explicit TFocusReturn(QWidget* fallback);
  ~TFocusReturn();
  TFocusReturn(const TFocusReturn&) = delete;
  TFocusReturn& operator=(const TFocusReturn&) = delete;
  void MoveTo(QWidget* control);

 private:
  QPointer<QWidget> target_;
};

// The multi-line pane: no border, vertical scroll bar only, word wrap, editable. Tab moves on to
// the next control rather than typing a tab, so the keyboard can leave the pane.
class TMemo : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit TMemo(QWidget* parent = nullptr);
  ~TMemo() override;
  // The pane's lines: clear, set the whole text, read, append.
  const std::unique_ptr<TStrings> Lines;
};

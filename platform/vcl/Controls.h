#pragma once
// The form and the controls the window is built from. This header is the same on every
// platform; each platform builds the controls on its own toolkit (platform/vcl/qt: Qt Widgets,
// platform/vcl/win32: Win32 controls) behind vcl::NativeControl, which only the platform's code
// sees. Placement on resize follows VCL's Align and Anchors.
//
// Ownership as in the VCL: a control made with a parent belongs to that parent and goes with it;
// one made without a parent belongs to whoever made it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"

namespace vcl {
// A control's native side: the platform's widget or window. Defined by each platform, and
// destroyed by the platform's NativeControlDeleter.
struct NativeControl;
struct NativeControlDeleter {
  void operator()(NativeControl* native) const noexcept;
};
using NativeControlPtr = std::unique_ptr<NativeControl, NativeControlDeleter>;
// What TFocusReturn keeps of its target, defined by each platform.
struct FocusTarget;
}  // namespace vcl

using TNotifyEvent = std::function<void(TObject* sender)>;

enum class TAlign { None, Top, Client };
enum TAnchorKind : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = unsigned;  // a set of TAnchorKind
// A label's text within its height.
enum class TTextLayout { Top, Center, Bottom };
// A font's pitch: what the platform adds after the named family as its generic family.
enum class TFontPitch { Default, Variable, Fixed };

// A font as a layout asks for it: the family first (a family this machine does not have is not
// asked for), then the platform's generic family for the pitch.
struct TFont {
  std::u16string Name;
  // As the VCL counts it: negative, the character height in pixels; 0, the platform's default.
  int Height = 0;
  TFontPitch Pitch = TFontPitch::Default;
};

class TWinControl;

class TControl : public TComponent {
 public:
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  TWinControl* Parent() const noexcept { return parent_; }

  // Position within the parent's client area, and size, in pixels at 96 dots per inch.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);

  // The VCL's Enabled property: a disabled control takes no input.
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // Placement on the parent's resize; read when the form's layout is finished (TForm::Loaded).
  TAlign Align() const noexcept { return align_; }
  void SetAlign(TAlign align) noexcept { align_ = align; }
  TAnchors Anchors() const noexcept { return anchors_; }
  void SetAnchors(TAnchors anchors) noexcept { anchors_ = anchors; }
  // The place in the parent's Tab order; -1: none given (after those that have one, in the
  // order of creation). Read when the form's layout is finished.
  int TabOrder() const noexcept { return tabOrder_; }
  void SetTabOrder(int order) noexcept { tabOrder_ = order; }

  // The control's font, which its children share unless they set their own.
  void SetFont(const TFont& font);

  // The platform's side of the control: only the platform's own code knows what it holds.
  vcl::NativeControl& Native() const noexcept { return *native_; }

 protected:
  // Joins `parent`'s controls (when given); the derived control then makes native_.
  explicit TControl(TWinControl* parent);
  vcl::NativeControlPtr native_;

 private:
  TWinControl* parent_;
  TAlign align_ = TAlign::None;
  TAnchors anchors_ = akLeft | akTop;
  int tabOrder_ = -1;
};

// A control that holds other controls.
class TWinControl : public TControl {
 public:
  ~TWinControl() override;

  // The controls whose parent this is, in the order they were made.
  const std::vector<TControl*>& Controls() const noexcept { return controls_; }

 protected:
  using TControl::TControl;

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

// The window. A form's subclass declares its controls and handlers; the form's layout (a text
// form resource) makes the controls, names the handlers, and the form binds them by name.
class TForm : public TWinControl {
 public:
  TForm();
  ~TForm() override;

  // The form's caption.
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);
  // The size of the area inside the window's frame.
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);

  // Shows the window (the platform places it on the screen) and hides it again.
  void Show();
  void Hide();

  // The creation handler, bound from the layout's OnCreate.
  TNotifyEvent OnCreate;
  // Runs OnCreate through the event loop's error display. TApplication::CreateForm calls it once
  // the form's reference is set.
  void DoCreate();

  // The control of that name among the form's controls, at any depth; nullptr when none.
  TControl* FindControl(std::u16string_view name) const;

 protected:
  using THandlers = std::map<std::u16string, TNotifyEvent, std::less<>>;
  using TTextFilter = std::function<std::u16string(std::u16string text)>;

  // Builds the form from the text form (platform/vcl/Layout.h) that the program holds as the
  // RCDATA resource `resourceName`: sets the form's own properties, makes its controls, binds
  // the handlers it names (OnCreate, OnClick) from `handlers`, then finishes with Loaded. Every
  // text the layout gives (captions, edit texts, lines) passes through `texts` first, when it is
  // given: the form's own substitutions, made before any control lays a text out. A missing
  // resource, a text that does not read, a class, property or handler it does not know raise an
  // Exception that names it.
  void ReadLayout(std::u16string_view resourceName, const THandlers& handlers, const TTextFilter& texts = {});

  // The control named `name`, of class Control: the way a form's subclass sets its fields after
  // ReadLayout. Raises an Exception when there is none of that name and class.
  template <class Control>
  Control* Field(std::u16string_view name) const {
    if (auto* control = dynamic_cast<Control*>(FindControl(name))) return control;
    MissingField(name);
  }

  // Finishes a built form, once: the Tab order from the controls' TabOrder, placement on resize
  // by their Align and Anchors measured from the geometry they have now (their design geometry),
  // and the form's minimum size, the smallest at which every control stays whole and within its
  // parent's margins.
  void Loaded();

 private:
  [[noreturn]] static void MissingField(std::u16string_view name);
};

class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TWinControl* parent = nullptr);
  ~TGroupBox() override;
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);
};

// A push button: never the default button; Enter presses the focused button, as Space does.
class TButton : public TWinControl {
 public:
  explicit TButton(TWinControl* parent = nullptr);
  ~TButton() override;
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);
  // Presses the button as a click does (nothing when it is disabled).
  void Click();
  TNotifyEvent OnClick;
};

// A single-line edit with its own caption label above it (left-aligned with the edit, 3 pixels
// between them), and no length limit.
class TLabeledEdit : public TWinControl {
 public:
  explicit TLabeledEdit(TWinControl* parent = nullptr);
  ~TLabeledEdit() override;
  // The caption of the edit's label.
  std::u16string LabelCaption() const;
  void SetLabelCaption(const std::u16string& caption);
  // The edit's text as UTF-16, exactly as typed.
  std::u16string Text() const;
  void SetText(const std::u16string& text);
};

// A caption that the program sets: word-wrapped, its text selectable with the mouse, and no
// stop of the Tab order.
class TLabel : public TControl {
 public:
  explicit TLabel(TWinControl* parent = nullptr);
  ~TLabel() override;
  std::u16string Caption() const;
  void SetCaption(const std::u16string& caption);
  // Where the text stands within the label's height (left-aligned always).
  void SetLayout(TTextLayout layout);
};

// The multi-line pane: no border, vertical scroll bar only, word wrap, editable. Tab moves on to
// the next control rather than typing a tab, so the keyboard can leave the pane.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TWinControl* parent = nullptr);
  ~TMemo() override;
  // The pane's lines: clear, set the whole text, read, append.
  const std::unique_ptr<TStrings> Lines;
};

// Gives the keyboard focus back when it goes out of scope, however the scope is left: to the
// control that had it when this was made (or `fallback`, when none had it), or to the one
// named by MoveTo. A control that is disabled or gone by then is left alone. For a handler that
// disables the control that has the focus while it works.
class TFocusReturn {
 public:
  explicit TFocusReturn(TWinControl* fallback);
  ~TFocusReturn();
  TFocusReturn(const TFocusReturn&) = delete;
  TFocusReturn& operator=(const TFocusReturn&) = delete;
  void MoveTo(TWinControl* control);

 private:
  std::unique_ptr<vcl::FocusTarget> target_;
};

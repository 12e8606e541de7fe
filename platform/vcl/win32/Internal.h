#pragma once
// What the Win32 files of platform/vcl share among themselves.
#include "platform/kernel/win32/win32.h"

#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "platform/vcl/Controls.h"

namespace vcl {

struct NativeControl {
  enum class Kind { Form, GroupBox, Button, LabeledEdit, Label, Memo };
  Kind kind;
  TControl* control = nullptr;
  HWND window = nullptr;
  HWND label = nullptr;  // a labelled edit's label, a sibling of the edit
  // The geometry at 96 dots per inch, within the parent's client area (a form: its outer size).
  int left = 0, top = 0, width = 0, height = 0;
  // The font set on this control itself; the others take their parent's.
  std::optional<TFont> font;
  TTextLayout layout = TTextLayout::Top;
  // Placement on resize, taken when the form is finished (TForm::Loaded).
  struct Placement {
    int left, top, width, height;  // the design geometry
    int parentWidth, parentHeight; // the parent's client size at design time
  };
  std::optional<Placement> placement;
  // A form's smallest client size at 96 dots per inch.
  int minClientWidth = 0, minClientHeight = 0;
  HWND lastFocus = nullptr;  // a form's focused control while it is not active
  bool shown = false;
};

// The native side of a control, or nullptr.
NativeControl* NativeOf(HWND window);
NativeControl* NativeOf(const TControl* control);

// Multiplies a 96-dpi size by the screen's scale.
int Scaled(int pixels);
int Unscaled(int pixels);

// The window class of the program's forms, registered on first use.
const wchar_t* FormClass();

// A window of the program's own that parentless controls live on until they get a parent.
HWND ParkingWindow();

// Routes one message through the dialog manager of its top-level form (Tab, arrows, Enter on a
// button) and then to its window; for the event loops of Run and ProcessMessages.
void RouteMessage(MSG& message);

// Shows the cursor that the screen's setting asks for; true when it was the busy one.
bool ApplyBusyCursor();

// Runs a piece of a window procedure so that no exception leaves it.
LRESULT Guarded(const std::function<LRESULT()>& body, LRESULT onError = 0) noexcept;

}  // namespace vcl

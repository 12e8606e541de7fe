#pragma once
// The Win32 windows behind the VCL controls, for the other Win32 code of the program (the CryptUI
// dialogs take a form's window as their parent) and for tests, which drive and read the controls
// with Win32's own messages.
#include "platform/kernel/win32/win32.h"

class TComponent;
class TControl;
class TLabeledEdit;

namespace vcl {

// The control's window (for a labelled edit: the edit); nullptr for none.
HWND Win32Window(const TControl* control);
// The window of a component that is a control; nullptr for none.
HWND Win32WindowOf(const TComponent* component);
// The label above a labelled edit.
HWND Win32EditLabel(const TLabeledEdit* edit);
// The control whose window `window` is; nullptr when it is none of ours.
TControl* ControlOf(HWND window);

// The factor from 96 dots per inch to the screen's: every layout size is multiplied by it.
double Win32Scale();

// The window that a modal box or dialog of the program takes as its owner: the program's active
// window, else the main form's; nullptr when there is none.
HWND Win32ModalOwner();

}  // namespace vcl

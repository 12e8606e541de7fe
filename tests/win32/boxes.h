#pragma once
// Answers the program's modal boxes and dialogs in the Windows tests as a person would: a timer
// finds the dialog window that opened on this thread, reads it, and closes it (or acts in it).
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/win32/win32.h"

namespace wintests {

struct SeenDialog {
  std::u16string title, text;
};

// What to do with a dialog once it is seen: read it, act in it, then close it (the default
// presses OK).
using DialogAction = std::function<void(HWND dialog, const SeenDialog& seen)>;

// While it exists, every dialog window (class #32770) that opens on this thread is recorded
// and handed to the action, once.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(DialogAction action = {});
  ~DialogAnswerer();
  DialogAnswerer(const DialogAnswerer&) = delete;
  DialogAnswerer& operator=(const DialogAnswerer&) = delete;
  const std::vector<SeenDialog>& Seen() const { return seen_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  static BOOL CALLBACK Visit(HWND window, LPARAM);
  UINT_PTR timer_;
  DialogAction action_;
  std::vector<SeenDialog> seen_;
  std::vector<HWND> handled_;
};

// Presses a dialog's button by its identifier.
void Press(HWND dialog, int id);

// Runs the message loop for a while.
void Pump(int milliseconds);

}  // namespace wintests

#pragma once
// The folder picker.
#include <string>

class TComponent;

// The file-open dialog component, used as a folder picker: folders only.
class TFileOpenDialog {
 public:
  // The dialog is modal over the window of `owner` (a form or one of its controls; none: over
  // the program's active window).
  explicit TFileOpenDialog(TComponent* owner);
  ~TFileOpenDialog();

  // The folder to open in, when it names an existing folder; otherwise the dialog chooses.
  std::u16string DefaultFolder;
  // The chosen folder's path after Execute returned true.
  std::u16string FileName;

  // Shows the dialog, modal. False when the user cancelled.
  bool Execute();

 private:
  TComponent* owner_;
};

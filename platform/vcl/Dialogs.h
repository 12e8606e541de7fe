#pragma once
// The folder picker.
#include <QWidget>
#include <string>

// The file-open dialog component, used as a folder picker: folders only.
class TFileOpenDialog {
 public:
  explicit TFileOpenDialog(QWidget* owner);
  ~TFileOpenDialog();

  // The folder to open in, when it names an existing folder; otherwise the dialog chooses.
  std::u16string DefaultFolder;
  // The chosen folder's path after Execute returned true.
  std::u16string FileName;

  // Shows the dialog, modal. False when the user cancelled.
  bool Execute();

 private:
  QWidget* owner_;
};

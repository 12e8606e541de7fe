#include "platform/vcl/Dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include "platform/vcl/qt/Native.h"

TFileOpenDialog::TFileOpenDialog(TComponent* owner) : owner_(owner) {}

TFileOpenDialog::~TFileOpenDialog() = default;

bool TFileOpenDialog::Execute() {
  // Qt's own dialog rather than the desktop's: it behaves the same on every desktop and runs
  // inside this process, modal over the window.
  QFileDialog dialog(vcl::QtWidgetOf(owner_));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setWindowModality(Qt::ApplicationModal);
  const QString start = QString::fromStdU16String(DefaultFolder);
  if (!start.isEmpty() && QFileInfo(start).isDir()) dialog.setDirectory(start);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return false;
  FileName = chosen.front().toStdU16String();
  return true;
}

// The window's folder chooser ("...") as a person uses it in FOLDER: it opens there, "Create New
// Folder" is pressed, and the first entry of FOLDER is renamed in the chooser's list; then the
// chooser is cancelled and the window closes. Prints "chooser: seen" once the chooser showed.
//
//   elevation_chooser_run FOLDER ENTRY
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "app/Uselfsign.h"
#include "platform/crypto/Elevation.h"
#include "platform/kernel/text.h"
#include "tests/support/modal.h"

int main(int argc, char** argv) {
  crypto::SeparatePrivileges("pellivor");
  if (argc < 3) return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString entry = QString::fromLocal8Bit(argv[2]);
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  testsupport::ModalAnswerer person([&](QWidget* modal) {
    auto* chooser = qobject_cast<QFileDialog*>(modal);
    if (!chooser) return testsupport::ModalAnswerer::PressDefault(modal);
    std::printf("chooser: seen\n");
    if (auto* create = chooser->findChild<QToolButton*>(QStringLiteral("newFolderButton"))) create->click();
    if (auto* model = chooser->findChild<QFileSystemModel*>()) {
      const QModelIndex index = model->index(folder + QLatin1Char('/') + entry);
      std::printf("rename: %s\n", index.isValid() && model->setData(index, QStringLiteral("renamed")) ? "done" : "refused");
    }
    std::fflush(stdout);
    chooser->reject();
  });
  QTimer::singleShot(0, [&] {
    Form1->Folder->SetText(folder.toStdU16String());
    Form1->Button2->click();
    QApplication::quit();
  });
  return Application->Run();
}

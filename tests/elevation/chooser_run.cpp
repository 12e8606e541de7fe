// The window's two file choosers as a person uses them in FOLDER: the folder chooser ("...") or,
// with "copy", Copy to File's Browse dialog for a certificate. The chooser opens in FOLDER,
// "Create New Folder" is pressed, and the entry ENTRY of FOLDER is renamed in the chooser's list;
// then everything is cancelled and the window closes. Prints "chooser: seen" once a chooser
// showed, and "rename: done" or "rename: refused".
//
//   elevation_chooser_run FOLDER ENTRY [copy]
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <cstring>

#include "app/Uselfsign.h"
#include "platform/cryptoapi/openssl/Crypto.h"
#include "platform/cryptui/qt/CopyToFile.h"
#include "platform/elevation/Startup.h"
#include "platform/vcl/qt/Native.h"
#include "tests/support/certificates.h"
#include "tests/support/modal.h"

int main(int argc, char** argv) {
  elevation::StartPlatform("pellivor");
  if (argc < 3) return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString entry = QString::fromLocal8Bit(argv[2]);
  const bool copy = argc > 3 && std::strcmp(argv[3], "copy") == 0;
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  testsupport::ModalAnswerer person([&](QWidget* modal) {
    if (auto* browse = modal->findChild<QPushButton*>(QStringLiteral("browse"))) {
      QTimer::singleShot(0, browse, &QPushButton::click);
      return;
    }
    auto* chooser = qobject_cast<QFileDialog*>(modal);
    if (!chooser) return testsupport::ModalAnswerer::PressDefault(modal);
    std::printf("chooser: seen\n");
    if (auto* create = chooser->findChild<QToolButton*>(QStringLiteral("newFolderButton"))) create->click();
    if (auto* model = chooser->findChild<QFileSystemModel*>()) {
      const QModelIndex index = model->index(folder + QLatin1Char('/') + entry);
      std::printf("rename: %s\n", index.isValid() && model->setData(index, QStringLiteral("renamed")) ? "done" : "refused");
    }
    std::fflush(stdout);
    QWidget* owner = chooser->parentWidget();
    chooser->reject();
    if (auto* dialog = qobject_cast<QDialog*>(owner)) QTimer::singleShot(0, dialog, &QDialog::reject);
  });
  QTimer::singleShot(0, [&] {
    if (copy) {
      // Copy to File starts in the current folder.
      if (::chdir(folder.toLocal8Bit().constData()) != 0) return QApplication::exit(3);
      const auto certificate = testsupport::MakeCertificate({.commonName = "Copied"});
      cryptui::qt::CopyToFile(crypto::Certificate::FromDer(testsupport::Der(certificate.get())), vcl::QtWidget(Form1));
    } else {
      Form1->Folder->SetText(folder.toStdU16String());
      Form1->Button2->Click();
    }
    QApplication::quit();
  });
  return Application->Run();
}

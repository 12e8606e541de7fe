// Opens one of the certificate dialogs on a populated temporary store, for screenshots:
//   dialog_shots select|details|fields|path|copy|export|browse [faulty]
// "copy" opens Copy to File over the Details page, "export" opens it on its own, "browse" its file
// dialog; "faulty" shows a certificate that has expired and whose root is not trusted.
#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/cryptui/CertDialogs.h"
#include "platform/cryptui/qt/CopyToFile.h"
#include "tests/support/certificates.h"
#include "tests/support/dialogperson.h"
#include "tests/support/tempdir.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: dialog_shots select|details|fields|path|copy|export|browse [faulty]\n";
    return 2;
  }
  const std::string mode = argv[1];
  testsupport::ScopedStoreRoot root;
  QApplication app(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Pellivor"));

  testsupport::PairOptions first;
  if (argc > 2 && std::strcmp(argv[2], "faulty") == 0) {
    first.userValidity = {"20200101000000Z", "20210101000000Z"};
    first.rootStore = u"CA";
  }
  const testsupport::Pair pair = testsupport::MakePair(first);
  testsupport::PairOptions second;
  second.commonName = "Contoso Build";
  second.friendlyName = u"";
  testsupport::MakePair(second);

  auto store = crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, u"My");
  if (mode == "select") {
    cryptui::SelectCertificateFromStore(*store, nullptr,
                                           u"PERSONAL STORE - select certificate",
                                           u"My", u"ZoriRozave details");
  } else if (mode == "export" || mode == "browse") {
    // "browse": its Browse... button pressed, once it shows.
    if (mode == "browse")
      QTimer::singleShot(200, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
          if (auto* button = modal->findChild<QPushButton*>(QStringLiteral("browse"))) button->click();
      });
    cryptui::qt::CopyToFile(pair.user, nullptr);
  } else {
    if (mode != "details") {
      // Turn to the page named on the command line once the dialog shows.
      const int page = mode == "path" ? 2 : 1;
      const bool copy = mode == "copy";
      QTimer::singleShot(200, [page, copy] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
          if (auto* tabs = modal->findChild<QTabWidget*>(QStringLiteral("pages")))
            tabs->setCurrentIndex(page);
          // "copy": Copy to File opens over the Details page.
          if (auto* button = modal->findChild<QPushButton*>(QStringLiteral("copyToFile")); copy && button)
            QTimer::singleShot(0, button, &QPushButton::click);
        }
      });
    }
    cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
  }
  return 0;
}

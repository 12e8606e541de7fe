/*
 * Lets the user save a certificate to a file as DER, PEM or PKCS #12, the last with its private
 * key. CopyToFile builds and runs the dialog; its Save handler checks the input, settles the final
 * path, asks before replacing a file and then calls ExportCertificateFile. The file name helpers
 * keep the name and the chosen format in step, both when the dialog suggests a name and when the
 * user types or browses for one. The password and the PKCS #12 bytes are wiped from their buffers
 * after use. Errors travel as exceptions up to Guarded, which shows them and leaves the dialog
 * open.
 */
#include "platform/cryptui/qt/CopyToFile.h"

#include <openssl/crypto.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <vector>

#include "platform/cryptui/qt/CertText.h"

namespace cryptui::qt {
using namespace ::crypto;

// The password matters for PKCS #12 alone. The certificate-only formats are written with the
// public file mode, the one that carries the key with the private mode.
void ExportCertificateFile(const Certificate& certificate, ExportFormat format,
                           const std::filesystem::path& path, const std::string& password) {
  switch (format) {
    case ExportFormat::Der:
      SaveExportedFile(path, certificate.Der(), PublicFileMode);
      return;
    case ExportFormat::Pem: {
      const std::string pem = certificate.Pem();
      SaveExportedFile(path, std::vector<std::uint8_t>(pem.begin(), pem.end()), PublicFileMode);
      return;
    }
    case ExportFormat::Pkcs12: {
      // These bytes hold the private key, so they are wiped whether the save succeeds or throws.
      // OPENSSL_cleanse is used because a plain memset just before the buffer is freed may be
      // optimized away.
      std::vector<std::uint8_t> bytes = ExportPkcs12(certificate, password);
      try {
        SaveExportedFile(path, bytes, PrivateFileMode);
      } catch (...) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        throw;
      }
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return;
    }
  }
}

QString FormatExtension(ExportFormat format) {
  switch (format) {
    case ExportFormat::Der: return QStringLiteral(".cer");
    case ExportFormat::Pem: return QStringLiteral(".pem");
    case ExportFormat::Pkcs12: return QStringLiteral(".pfx");
  }
  // Reached only by a value outside the enumeration.
  return QStringLiteral(".cer");
}

// A display name of ".a/b" becomes ".a_b", then "a_b", and for DER "a_b.cer". The separators are
// replaced before the leading dots are removed.
QString SuggestedFileName(const Certificate& certificate, ExportFormat format) {
  QString name = QString::fromStdU16String(certificate.SubjectDisplayName()).trimmed();
  // One file name in the folder shown: no folder separators, no control characters, not hidden.
  for (QChar& c : name)
    if (c == QLatin1Char('/') || c.category() == QChar::Other_Control) c = QLatin1Char('_');
  while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
  // A name that was blank or only dots has nothing left by now.
  if (name.isEmpty()) name = QStringLiteral("certificate");
  return name + FormatExtension(format);
}

// Adds the format's extension to a name without an ending; an ending of another kind, as in
// "root.crt", is kept. Running it again on its own result changes nothing, so both Browse and Save
// may call it.
QString WithExtension(const QString& name, ExportFormat format) {
  // Only the last part of the path counts, so a dot in a folder's name is not taken for an ending.
  const QString fileName = name.section(QLatin1Char('/'), -1);
  // An ending is a dot after the name's first character, followed by one to five letters or
  // digits: "Contoso v1.2 Root" has none.
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  // For "root.p12" the dot is at 4 and 8 - 4 - 1 = 3 characters follow, so it may be an ending. A
  // missing dot (-1), a leading one (0) and a trailing one all fail here.
  bool hasEnding = dot > 0 && dot + 1 < fileName.size() && fileName.size() - dot - 1 <= 5;
  for (qsizetype i = dot + 1; hasEnding && i < fileName.size(); ++i)
    hasEnding = fileName[i].isLetterOrNumber();
  // A path that ends in a slash names no file and is returned as it is.
  if (fileName.isEmpty() || hasEnding) return name;
  return name + FormatExtension(format);
}

// The dialog lives on the stack and owns its widgets, so they go when this returns. The handlers
// below capture locals by reference, which holds because exec() runs inside this function.
void CopyToFile(const Certificate& certificate, QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("copyToFileDialog"));
  dialog.setWindowTitle(QStringLiteral("Copy to File"));
  dialog.setModal(true);

  auto* formats = new QGroupBox(QStringLiteral("Format"), &dialog);
  auto* der = new QRadioButton(QStringLiteral("&DER encoded binary X.509 (.cer)"), formats);
  auto* pem = new QRadioButton(QStringLiteral("Base-&64 encoded X.509 (.pem)"), formats);
  auto* pfx = new QRadioButton(
      QStringLiteral("Personal Information E&xchange - PKCS #12 (.pfx), with the private key"),
      formats);
  der->setObjectName(QStringLiteral("formatDer"));
  pem->setObjectName(QStringLiteral("formatPem"));
  pfx->setObjectName(QStringLiteral("formatPkcs12"));
  der->setChecked(true);
  auto* formatLayout = new QVBoxLayout(formats);
  formatLayout->addWidget(der);
  formatLayout->addWidget(pem);
  formatLayout->addWidget(pfx);

  // Say plainly why the key cannot go with the certificate.
  QString keyNote;
  // The order matters: whether a key is exportable is asked only once there is a key.
  if (!HasPrivateKey(certificate))
    keyNote = QStringLiteral("This certificate has no private key in a key container, so it can"
                             " only be copied without one.");
  else if (!PrivateKeyExportable(certificate))
    keyNote = QStringLiteral("The private key of this certificate is not exportable, so it cannot"
                             " be copied with the certificate.");
  if (!keyNote.isEmpty()) {
    // With the button disabled the user cannot choose PKCS #12, so the password fields stay
    // disabled too.
    pfx->setEnabled(false);
    auto* note = new QLabel(keyNote, formats);
    note->setObjectName(QStringLiteral("keyNote"));
    note->setWordWrap(true);
    formatLayout->addWidget(note);
  }

  // Names without a folder are saved in the current folder: the name starts there, whole, so the
  // user sees where the file goes.
  const QDir folder(QDir::currentPath());
  auto* file = new QLineEdit(folder.absoluteFilePath(SuggestedFileName(certificate, ExportFormat::Der)),
                             &dialog);
  file->setObjectName(QStringLiteral("fileName"));
  auto* folderNote = new QLabel(
      QStringLiteral("A name without a folder is saved in %1.").arg(QDir::toNativeSeparators(folder.path())),
      &dialog);
  folderNote->setObjectName(QStringLiteral("folderNote"));
  // A folder's name may contain characters that look like markup; it is shown as it is.
  folderNote->setTextFormat(Qt::PlainText);
  folderNote->setWordWrap(true);
  auto* browse = new QPushButton(QStringLiteral("B&rowse..."), &dialog);
  browse->setObjectName(QStringLiteral("browse"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
  // Browse instead of Save.
  browse->setAutoDefault(false);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file, 1);
  fileRow->addWidget(browse);
  auto* password = new QLineEdit(&dialog);
  auto* confirm = new QLineEdit(&dialog);
  password->setObjectName(QStringLiteral("password"));
  confirm->setObjectName(QStringLiteral("confirmPassword"));
  for (QLineEdit* edit : {password, confirm}) {
    edit->setEchoMode(QLineEdit::Password);
    // DER is chosen at the start and needs no password; the PKCS #12 button's toggled signal
    // enables both fields.
    edit->setEnabled(false);
  }
  auto* form = new QFormLayout;
  auto* fileLabel = new QLabel(QStringLiteral("&File name:"), &dialog);
  fileLabel->setBuddy(file);
  auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), &dialog);
  passwordLabel->setBuddy(password);
  auto* confirmLabel = new QLabel(QStringLiteral("C&onfirm password:"), &dialog);
  confirmLabel->setBuddy(confirm);
  form->addRow(fileLabel, fileRow);
  form->addRow(QString(), folderNote);
  form->addRow(passwordLabel, password);
  form->addRow(confirmLabel, confirm);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(formats);
  layout->addLayout(form);
  layout->addWidget(buttons);
  dialog.setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 70);
  // Wide enough for every caption, where the screen has room: a window's first size would
  // otherwise be held to two thirds of the screen, and cut the format captions short.
  QSize size = dialog.sizeHint();
  // At most nine tenths of the free screen area, so that the window does not fill the screen.
  if (const QScreen* screen = dialog.screen())
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  // The screen limit gives way to the smallest size the layout can work with.
  dialog.resize(size.expandedTo(dialog.minimumSizeHint()));

  // Reads the buttons afresh at each call, so every handler sees the current choice; DER is the
  // answer when neither of the others is checked.
  const auto format = [&] {
    return pfx->isChecked() ? ExportFormat::Pkcs12
                            : pem->isChecked() ? ExportFormat::Pem : ExportFormat::Der;
  };
  QObject::connect(pfx, &QRadioButton::toggled, &dialog, [=](bool on) {
    password->setEnabled(on);
    confirm->setEnabled(on);
  });
  // A name that ends as the format chosen before follows the new choice.
  ExportFormat shownFormat = ExportFormat::Der;
  for (QRadioButton* radio : {der, pem, pfx}) {
    QObject::connect(radio, &QRadioButton::toggled, &dialog, [&, file](bool on) {
      // A change of format fires twice, once for the button going off and once for the one going
      // on; only the second counts.
      if (!on) return;
      const QString before = FormatExtension(shownFormat);
      shownFormat = format();
      QString name = file->text();
      // From DER to PEM, "root.cer" loses its 4 characters ".cer" and becomes "root.pem". A name
      // such as "root.crt" was the user's own choice and stays.
      if (name.endsWith(before, Qt::CaseInsensitive)) {
        name.chop(before.size());
        file->setText(name + FormatExtension(shownFormat));
      }
    });
  }
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
    const QString filter = format() == ExportFormat::Pkcs12
                               ? QStringLiteral("PKCS #12 (*.pfx *.p12)")
                           : format() == ExportFormat::Pem ? QStringLiteral("PEM (*.pem *.cer *.crt)")
                                                           : QStringLiteral("DER (*.cer *.der)");
    // We ask about replacing a file ourselves, for typed names too.
    const QString chosen = QFileDialog::getSaveFileName(&dialog, QStringLiteral("Copy to File"),
                                                        file->text(), filter, nullptr,
                                                        QFileDialog::DontConfirmOverwrite);
    // An empty result means the file dialog was cancelled, and the name typed before is kept.
    if (!chosen.isEmpty()) file->setText(WithExtension(chosen, format()));
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    // Each early return below leaves the dialog open for another try, as does an exception; only
    // the last step closes it.
    Guarded(&dialog, [&] {
      const QString title = dialog.windowTitle();
      if (file->text().isEmpty()) {
        ShowMessageBox(&dialog, QMessageBox::Warning, title,
                       QStringLiteral("Type the name of the file to copy to."));
        file->setFocus();
        return;
      }
      // Stays empty for DER and PEM.
      std::string secret;
      if (format() == ExportFormat::Pkcs12) {
        if (password->text().isEmpty()) {
          ShowMessageBox(&dialog, QMessageBox::Warning, title,
                         QStringLiteral("Type a password to protect the private key."));
          password->setFocus();
          return;
        }
        if (password->text() != confirm->text()) {
          ShowMessageBox(&dialog, QMessageBox::Warning, title,
                         QStringLiteral("The passwords do not match. Type the same password"
                                        " in both boxes."));
          // The second entry is cleared and the first selected, so typing starts both over.
          confirm->clear();
          password->selectAll();
          password->setFocus();
          return;
        }
        // The UTF-8 copy is a second buffer with the password in it, wiped as soon as the string
        // has its own copy.
        QByteArray utf8 = password->text().toUtf8();
        secret.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
      }
      // A typed name has not been through Browse, so its extension is settled here. A relative
      // name is joined to the folder shown in the note, even if the current folder has changed
      // since; an absolute one keeps its own.
      const QString target = folder.absoluteFilePath(WithExtension(file->text(), format()));
      const std::filesystem::path path(target.toStdString());
      // symlink_status does not follow links, so a link whose target is gone still counts as an
      // existing file and is asked about. The check uses the finished path, extension included, so
      // the question names the file that would be written.
      if (std::filesystem::exists(std::filesystem::symlink_status(path)) &&
          ShowMessageBox(&dialog, QMessageBox::Question, title,
                         QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(target),
                         QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // Declining ends this attempt, so the password is wiped here as well; the dialog stays
        // open for another name.
        OPENSSL_cleanse(secret.data(), secret.size());
        return;
      }
      try {
        ExportCertificateFile(certificate, format(), path, secret);
      } catch (...) {
        OPENSSL_cleanse(secret.data(), secret.size());
        // Passed on to Guarded, which tells the user; the dialog is not accepted.
        throw;
      }
      OPENSSL_cleanse(secret.data(), secret.size());
      ShowMessageBox(&dialog, QMessageBox::Information, title,
                     QStringLiteral("The certificate was copied to %1.").arg(target));
      // Reached only after the file was written and the user has closed the message saying so.
      dialog.accept();
    });
  });
  file->setFocus();
  // Blocks until the dialog is closed. The result is not needed, because the saving happens in the
  // handler above.
  dialog.exec();
}

}  // namespace cryptui::qt

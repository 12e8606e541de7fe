// The selection and details dialogs, used from the keyboard and read as a person would.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/cryptui/CertDialogs.h"
#include "platform/cryptui/qt/CertText.h"
#include "platform/cryptui/qt/CopyToFile.h"
#include "tests/support/certificates.h"
#include "tests/support/dialogperson.h"
#include "tests/support/modal.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "tests/support/scoped.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;
using testsupport::ModalAnswerer;

namespace {

std::unique_ptr<crypto::CertStore> UserStore(std::u16string_view name = u"My") {
  return crypto::CertStore::OpenSystem(crypto::Location::CurrentUser, name);
}

// Rejects the dialog when the answer ends with it still open, so a failed check cannot leave
// the test waiting on it.
struct ClosesAfterwards {
  QWidget* modal;
  explicit ClosesAfterwards(QWidget* widget) : modal(widget) {}
  ~ClosesAfterwards() {
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && dialog->isVisible()) dialog->reject();
  }
};

// Keys pressed on the selection dialog's list pick, or cancel.
TEST(SelectDialog, KeyboardPicksAndCancels) {
  testsupport::ScopedStoreRoot root;
  testsupport::MakePair();
  testsupport::PairOptions other;
  other.commonName = "Alpha";
  testsupport::MakePair(other);
  auto store = UserStore();

  struct Case {
    Qt::Key key;
    bool picked;
  };
  for (const Case& c : {Case{Qt::Key_Return, true}, Case{Qt::Key_Enter, true},
                        Case{Qt::Key_Escape, false}}) {
    bool closedByKey = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      const ClosesAfterwards closes(modal);
      // The keys go where the keyboard's focus is when the dialog opens: the list.
      if (!QTest::qWaitForWindowActive(modal)) return;
      QWidget* focused = QApplication::focusWidget();
      EXPECT_EQ(focused, modal->findChild<QTreeView*>(QStringLiteral("certificateList")));
      if (!focused) return;
      QTest::keyClick(focused, Qt::Key_Down);  // from the first row, sorted by name, to the second
      QTest::keyClick(QApplication::focusWidget(), c.key);
      closedByKey = !modal->isVisible();
    });
    const auto chosen = cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details");
    EXPECT_TRUE(closedByKey);
    ASSERT_EQ(chosen.has_value(), c.picked);
    if (chosen) {
      EXPECT_EQ(chosen->SubjectDisplayName(), u"ROVava User Certificate");
    }
  }
}

TEST(SelectDialog, DoubleClickPicksAndColumnsSort) {
  testsupport::ScopedStoreRoot root;
  testsupport::PairOptions late;
  late.commonName = "Alpha";
  late.userValidity = {"20240101000000Z", "20450101000000Z"};
  testsupport::MakePair(late);
  testsupport::PairOptions soon;
  soon.commonName = "Beta";
  soon.userValidity = {"20240101000000Z", "20300101000000Z"};
  testsupport::MakePair(soon);
  auto store = UserStore();

  QStringList byExpiry;
  ModalAnswerer answerer([&](QWidget* modal) {
    auto* list = modal->findChild<QTreeView*>(QStringLiteral("certificateList"));
    list->sortByColumn(4, Qt::AscendingOrder);
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) byExpiry << model->index(i, 0).data().toString();
    const QPoint at = list->visualRect(model->index(model->rowCount() - 1, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    if (modal->isVisible()) static_cast<QDialog*>(modal)->reject();  // the double click missed
  });
  const auto chosen = cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details");
  EXPECT_EQ(byExpiry, (QStringList{"Beta User Certificate", "Alpha User Certificate"}));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->SubjectDisplayName(), u"Alpha User Certificate");
}

TEST(SelectDialog, AnEmptyStoreGivesAnEmptyListAndNoPick) {
  testsupport::ScopedStoreRoot root;
  auto store = UserStore();
  int rows = -1;
  bool okEnabled = true;
  ModalAnswerer answerer([&](QWidget* modal) {
    rows = modal->findChild<QTreeView*>(QStringLiteral("certificateList"))->model()->rowCount();
    auto* ok = modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    okEnabled = ok->isEnabled();
    QTest::keyClick(modal, Qt::Key_Return);
    if (modal->isVisible()) QTest::keyClick(modal, Qt::Key_Escape);
  });
  EXPECT_FALSE(cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details").has_value());
  EXPECT_EQ(rows, 0);
  EXPECT_FALSE(okEnabled);
}

// Rows are kept by thumbprint between openings; what changed in the store in between shows all
// the same: a certificate added, one removed, a friendly name changed, a file damaged.
TEST(SelectDialog, ReopeningShowsWhatChangedInTheStore) {
  testsupport::ScopedStoreRoot root;
  testsupport::PairOptions first;
  first.commonName = "Alpha";
  const auto alpha = testsupport::MakePair(first);
  testsupport::PairOptions second;
  second.commonName = "Beta";
  const auto beta = testsupport::MakePair(second);
  auto store = UserStore();
  const auto rowsShown = [&] {
    testsupport::DialogPerson person;
    ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
    cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details");
    return person.selections.empty() ? std::vector<QStringList>() : person.selections.back().rows;
  };
  const auto before = rowsShown();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].value(0), "Alpha User Certificate");
  EXPECT_EQ(before[0].value(3), "ROVava signing");

  testsupport::PairOptions third;
  third.commonName = "Gamma";
  third.friendlyName = u"";
  const auto gamma = testsupport::MakePair(third);
  ASSERT_TRUE(store->Remove(beta.user.Sha1Thumbprint()));
  crypto::CertProperties renamed = alpha.user.Properties();
  renamed.friendlyName = u"Renamed";
  store->SetProperties(alpha.user.Sha1Thumbprint(), renamed);
  const auto after = rowsShown();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0], (QStringList{before[0].value(0), before[0].value(1), before[0].value(2), "Renamed",
                                   before[0].value(4)}));
  EXPECT_EQ(after[1].value(0), "Gamma User Certificate");
  EXPECT_EQ(after[1].value(3), "<None>");

  // A file damaged after it was listed: its row is kept, but picking it says what went wrong,
  // and the dialog stays until cancelled.
  std::ofstream(store->Directory() / (gamma.user.Sha1Thumbprint() + ".pem")) << "damaged\n";
  int dialogsSeen = 0;
  ModalAnswerer answerer([&](QWidget* modal) {
    if (qobject_cast<QMessageBox*>(modal)) return ModalAnswerer::PressDefault(modal);
    if (++dialogsSeen > 1) return static_cast<QDialog*>(modal)->reject();
    auto* list = modal->findChild<QTreeView*>(QStringLiteral("certificateList"));
    for (int i = 0; i < list->model()->rowCount(); ++i)
      if (list->model()->index(i, 0).data().toString() == "Gamma User Certificate")
        list->setCurrentIndex(list->model()->index(i, 0));
    // Pressed from the event loop, so that the message box it leads to is answered in turn.
    QMetaObject::invokeMethod(modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), "click",
                              Qt::QueuedConnection);
  });
  EXPECT_FALSE(cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details").has_value());
  EXPECT_EQ(dialogsSeen, 2);
  ASSERT_EQ(answerer.Texts().size(), 1);
  EXPECT_TRUE(answerer.Texts()[0].contains("no longer in the store")) << answerer.Texts()[0].toStdString();
}

// The pages by their mnemonics, Escape and Enter close; every key goes where the focus is.
TEST(DetailsDialog, KeyboardTurnsThePagesAndCloses) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  for (const Qt::Key closing : {Qt::Key_Escape, Qt::Key_Return}) {
    std::vector<int> pages;
    bool closed = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      const ClosesAfterwards closes(modal);
      auto* tabs = modal->findChild<QTabWidget*>(QStringLiteral("pages"));
      if (!tabs || !QTest::qWaitForWindowActive(modal) || !QApplication::focusWidget()) return;
      EXPECT_TRUE(modal->isAncestorOf(QApplication::focusWidget()));
      pages.push_back(tabs->currentIndex());
      for (const Qt::Key key : {Qt::Key_D, Qt::Key_T, Qt::Key_G}) {
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
        pages.push_back(tabs->currentIndex());
      }
      QTest::keyClick(QApplication::focusWidget(), closing);
      closed = !modal->isVisible();
    });
    cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_TRUE(closed) << closing;
  }
}

// The Alt keys the README names open what their buttons open: View Certificate in the selection
// dialog and on the path page (after Alt+P has gone to the path and Up to the root), Copy to File
// on Details.
TEST(Dialogs, AltKeysOpenWhatTheirButtonsOpen) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  auto store = UserStore();
  struct Case {
    const char* what;
    int page;  // of the details dialog; -1: the selection dialog
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifier>> keys;
    QString opens;
  };
  constexpr auto alt = Qt::AltModifier;
  for (const Case& c : {Case{"select, View Certificate", -1, {{Qt::Key_V, alt}}, "certificateDetailsDialog"},
                        Case{"Details, Copy to File", 1, {{Qt::Key_C, alt}}, "copyToFileDialog"},
                        Case{"path, View Certificate", 2,
                             {{Qt::Key_P, alt}, {Qt::Key_Up, Qt::NoModifier}, {Qt::Key_V, alt}},
                             "certificateDetailsDialog"}}) {
    SCOPED_TRACE(c.what);
    QWidget* first = nullptr;
    QStringList opened;
    ModalAnswerer answerer([&](QWidget* modal) {
      auto* dialog = static_cast<QDialog*>(modal);
      if (first) {  // what the keys opened, then the first dialog again
        if (modal != first) opened << modal->objectName();
        dialog->reject();
        return;
      }
      first = modal;
      // A button's Alt key clicks it a moment later, once this answer has returned; should the
      // keys open nothing, the dialog closes all the same.
      QTimer::singleShot(3000, dialog, &QDialog::reject);
      if (!QTest::qWaitForWindowActive(modal)) return;
      if (auto* tabs = modal->findChild<QTabWidget*>(QStringLiteral("pages"))) tabs->setCurrentIndex(c.page);
      for (const auto& [key, modifier] : c.keys) QTest::keyClick(QApplication::focusWidget(), key, modifier);
    });
    if (c.page < 0)
      cryptui::SelectCertificateFromStore(*store, nullptr, u"T", u"D", u"Details");
    else
      cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    EXPECT_EQ(opened, QStringList{c.opens});
  }
}

// A font (or scale) large for the screen: the dialog still fits, OK and all.
TEST(DetailsDialog, FitsTheScreenWithALargeFont) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  const QFont normal = QApplication::font();
  QFont large = normal;
  large.setPixelSize(22);
  QApplication::setFont(large);
  QSize shown, screen;
  ModalAnswerer answerer([&](QWidget* modal) {
    shown = modal->frameGeometry().size();
    screen = modal->screen()->availableGeometry().size();
    static_cast<QDialog*>(modal)->reject();
  });
  cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
  QApplication::setFont(normal);
  ASSERT_FALSE(screen.isEmpty());
  EXPECT_LE(shown.width(), screen.width());
  EXPECT_LE(shown.height(), screen.height());
}

// What is wrong with a certificate's path shows on its own page too, beside a warning icon, and
// every fault is named on the path page.
TEST(DetailsDialog, GeneralPageWarnsOfEveryFaultOfThePath) {
  const QString outOfDate = QStringLiteral("This certificate has expired or is not yet valid.");
  const QString untrustedRoot = QStringLiteral(
      "Its root certificate \"ROVava Root Certificate\" is not trusted: it is in no \"Root\" store"
      " of the current user or of the local machine.");
  struct Case {
    const char* what;
    testsupport::Validity validity;
    std::u16string rootStore;
    QStringList warnings;
    QString statusWords;
    QStringList flagged;  // the path's certificates with a warning icon
  };
  const testsupport::Validity inDate;
  const testsupport::Validity past{"20200101000000Z", "20210101000000Z"};
  const testsupport::Validity future{"20990101000000Z", "21000101000000Z"};
  for (const Case& c : {
           Case{"valid", inDate, u"Root", {}, "valid", {}},
           Case{"expired", past, u"Root", {outOfDate}, "expired", {"ROVava User Certificate"}},
           Case{"not yet valid", future, u"Root", {outOfDate}, "not yet valid",
                {"ROVava User Certificate"}},
           Case{"root not trusted", inDate, u"CA", {untrustedRoot}, "not trusted",
                {"ROVava Root Certificate"}},
           Case{"expired and root not trusted", past, u"CA", {outOfDate, untrustedRoot},
                "not trusted, expired", {"ROVava Root Certificate", "ROVava User Certificate"}},
       }) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedStoreRoot root;
    testsupport::PairOptions options;
    options.userValidity = c.validity;
    options.rootStore = c.rootStore;
    const testsupport::Pair pair = testsupport::MakePair(options);
    testsupport::DialogPerson person;
    ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
    cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    ASSERT_EQ(person.details.size(), 1u);
    const auto& seen = person.details[0];
    EXPECT_EQ(seen.generalWarnings, c.warnings.join(QLatin1Char('\n')));
    EXPECT_EQ(seen.generalWarningIcon, !c.warnings.isEmpty());
    EXPECT_EQ(seen.chainStatusWords, c.statusWords);
    EXPECT_EQ(seen.flaggedInChain, c.flagged);
  }
}

// Times carry their zone, as an offset from UTC.
TEST(CertificateText, TimesCarryTheirZone) {
  const QDateTime time(QDate(2039, 12, 31), QTime(23, 59, 59), Qt::UTC);
  const struct {
    const char* zone;
    QString text;
  } table[] = {
      {"UTC", "2039-12-31 23:59:59 UTC"},
      {"<+0530>-5:30", "2040-01-01 05:29:59 UTC+05:30"},
      {"<-03>3", "2039-12-31 20:59:59 UTC-03:00"},
  };
  for (const auto& row : table) {
    setenv("TZ", row.zone, 1);
    tzset();
    EXPECT_EQ(cryptui::qt::DateTimeText(time), row.text) << row.zone;
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

// The field list opens tall enough for its last row where the screen allows, and scrolls to it
// whole where it does not.
TEST(DetailsDialog, FieldListShowsItsLastRowWhole) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  const QFont normal = QApplication::font();
  for (const int pixels : {13, 22, 40}) {
    SCOPED_TRACE(pixels);
    QFont font = normal;
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    bool wholeAtOpen = false, wholeAtTheEnd = false;
    ModalAnswerer answerer([&](QWidget* modal) {
      const ClosesAfterwards closes(modal);
      modal->findChild<QTabWidget*>(QStringLiteral("pages"))->setCurrentIndex(1);
      auto* list = modal->findChild<QTreeWidget*>(QStringLiteral("detailsList"));
      QTreeWidgetItem* last = list->topLevelItem(list->topLevelItemCount() - 1);
      wholeAtOpen = list->viewport()->rect().contains(list->visualItemRect(last));
      list->scrollToItem(last);
      wholeAtTheEnd = list->viewport()->rect().contains(list->visualItemRect(last));
    });
    cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    if (pixels == 13) {
      EXPECT_TRUE(wholeAtOpen);
    }
    EXPECT_TRUE(wholeAtTheEnd);
  }
  QApplication::setFont(normal);
}

TEST(DetailsDialog, DetailsPageShowsEveryField) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  testsupport::DialogPerson person;
  ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
  cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
  ASSERT_EQ(person.details.size(), 1u);
  const auto& fields = person.details[0].fields;
  const auto field = [&](const char* name) {
    auto it = fields.find(QString::fromLatin1(name));
    return it == fields.end() ? QStringLiteral("<missing>") : it->second;
  };
  EXPECT_EQ(field("Version"), "V3");
  EXPECT_EQ(field("Serial number"), "02");
  EXPECT_EQ(field("Signature algorithm"), "sha1WithRSAEncryption");
  EXPECT_EQ(field("Issuer"), "CN = ROVava Root Certificate");
  EXPECT_EQ(field("Subject"), "CN = ROVava User Certificate");
  EXPECT_EQ(field("Valid from"), "2024-01-01 00:00:00 UTC");
  EXPECT_EQ(field("Valid to"), "2039-12-31 23:59:59 UTC");
  EXPECT_TRUE(field("Public key").startsWith("RSA (1024 Bits)\n"));
  EXPECT_EQ(field("X509v3 Extended Key Usage"), "Code Signing");
  EXPECT_EQ(field("X509v3 Basic Constraints (critical)"), "CA:FALSE");
  EXPECT_EQ(field("X509v3 Key Usage (critical)"), "Digital Signature");
  EXPECT_FALSE(field("X509v3 Subject Key Identifier").startsWith("<"));
  EXPECT_EQ(field("Thumbprint (SHA-1)").toStdString(), pair.user.Sha1Thumbprint());
  EXPECT_EQ(field("Thumbprint (SHA-256)").toStdString(), pair.user.Sha256Thumbprint());
  EXPECT_EQ(person.details[0].labels.at("purposes"), QStringLiteral("\u2022 Code Signing"));
}

TEST(CopyToFile, WritesDerPemAndAPrivatePkcs12) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  const testsupport::Pair pair = testsupport::MakePair();
  const mode_t oldMask = umask(0);  // a careless umask must not open the key file to others

  cryptui::qt::ExportCertificateFile(pair.user, cryptui::qt::ExportFormat::Der, out / "a.cer", "");
  cryptui::qt::ExportCertificateFile(pair.user, cryptui::qt::ExportFormat::Pem, out / "a.pem", "");
  std::ofstream(out / "a.pfx") << "older file";
  fs::permissions(out / "a.pfx", fs::perms::all);
  cryptui::qt::ExportCertificateFile(pair.user, cryptui::qt::ExportFormat::Pkcs12, out / "a.pfx",
                                    "s3cret");
  umask(oldMask);

  const std::vector<std::uint8_t> der = pair.user.Der();
  EXPECT_EQ(testsupport::ReadFile(out / "a.cer"), std::string(der.begin(), der.end()));
  EXPECT_EQ(testsupport::ReadFile(out / "a.pem"), pair.user.Pem());
  struct stat info {};
  ASSERT_EQ(stat((out / "a.pfx").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);

  const std::string pfx = testsupport::ReadFile(out / "a.pfx");
  const auto p12 = testsupport::OpenPkcs12(pfx, "s3cret");
  ASSERT_TRUE(p12);
  ASSERT_NE(p12->certificate, nullptr);
  EXPECT_EQ(X509_cmp(p12->certificate.get(), X509Of(pair.user)), 0);
  EXPECT_EQ(X509_check_private_key(p12->certificate.get(), p12->key.get()), 1);
  // Read by OpenSSL's own tool: the friendly name and the root from the stores come along.
  const auto listed = testsupport::RunProgram({"openssl", "pkcs12", "-in", (out / "a.pfx").string(), "-passin",
                                               "pass:s3cret", "-nokeys"});
  EXPECT_EQ(listed.exitCode, 0) << listed.output;
  EXPECT_NE(listed.output.find("friendlyName: ROVava signing"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find(pair.root.Pem()), std::string::npos) << listed.output;
}

// Answers the Copy to File dialog: format, file, passwords, then Save; records the boxes.
// Buttons that open a further dialog are pressed after the answer returns, so that the
// answerer, which does not run inside itself, can answer that dialog too.
struct Exporter {
  QString format;
  QString file;  // typed over the suggestion; empty: the suggestion is kept
  bool browse = false;  // the file is picked in the file dialog that Browse... opens
  bool browsed = false;
  QString afterBrowse;  // the name the dialog shows when the file dialog has closed
  QString suggested;  // the name the dialog offered, once the format was chosen
  QString password;
  QString confirm;
  bool pkcs12Enabled = false;
  QString keyNote;
  QStringList messages;
  std::vector<Qt::TextFormat> formats;
  int detailsVisits = 0;
  int copyVisits = 0;
  void Answer(QWidget* modal) {
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages << box->text();
      formats.push_back(box->textFormat());
      QAbstractButton* button = box->button(QMessageBox::Yes);
      if (!button) button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0);
      button->click();
      return;
    }
    if (modal->objectName() == QLatin1String("certificateDetailsDialog") && detailsVisits++ == 0) {
      modal->findChild<QTabWidget*>(QStringLiteral("pages"))->setCurrentIndex(1);
      QTimer::singleShot(0, modal->findChild<QPushButton*>(QStringLiteral("copyToFile")),
                         &QPushButton::click);
      return;
    }
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      // Typed into its file name box, then its Save button.
      auto* nameBox = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      nameBox->setText(file);
      browsed = true;
      auto* buttons = files->findChild<QDialogButtonBox*>();
      for (QAbstractButton* button : buttons->buttons())
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
      return;
    }
    const bool copyDialog = modal->objectName() == QLatin1String("copyToFileDialog");
    if (copyDialog && browsed && copyVisits == 1) {
      // Back from the file dialog: save under the name it gave.
      ++copyVisits;
      afterBrowse = modal->findChild<QLineEdit*>(QStringLiteral("fileName"))->text();
      QTimer::singleShot(0, modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save),
                         &QPushButton::click);
      return;
    }
    if (copyDialog && copyVisits++ == 0) {
      auto* pfx = modal->findChild<QRadioButton*>(QStringLiteral("formatPkcs12"));
      pkcs12Enabled = pfx->isEnabled();
      if (auto* note = modal->findChild<QLabel*>(QStringLiteral("keyNote"))) keyNote = note->text();
      if (auto* radio = modal->findChild<QRadioButton*>(format); radio && radio->isEnabled())
        radio->setChecked(true);
      auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileName"));
      suggested = name->text();
      if (browse) {
        QTimer::singleShot(0, modal->findChild<QPushButton*>(QStringLiteral("browse")), &QPushButton::click);
        return;
      }
      if (!file.isEmpty()) name->setText(file);
      modal->findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
      modal->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(confirm);
      QTimer::singleShot(0, modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save),
                         &QPushButton::click);
      return;
    }
    // Back at a dialog already answered, after a refusal or the copy: done with it.
    if (dialog) dialog->reject();
  }
};

using testsupport::ScopedCurrentDirectory;

// The name offered is the subject's, with the format's ending, in the folder shown; a name given
// without an ending gets the format's, and the message names the whole path written.
TEST(CopyToFile, SuggestsANameAddsTheEndingAndSaysTheWholePath) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  fs::create_directory(out / "v1.2");
  const testsupport::Pair pair = testsupport::MakePair();
  const ScopedCurrentDirectory here(out.path());
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* what;
    QString format;
    std::string typed;
    std::string suggested;  // relative to the current folder
    std::string written;    // likewise
    bool browse = false;    // picked through Browse... rather than typed
  };
  for (const Case& c : {
           Case{"suggestion, DER", "formatDer", "", "ROVava User Certificate.cer",
                "ROVava User Certificate.cer"},
           Case{"suggestion follows the format", "formatPem", "", "ROVava User Certificate.pem",
                "ROVava User Certificate.pem"},
           Case{"relative name without an ending", "formatDer", "picked",
                "ROVava User Certificate.cer", "picked.cer"},
           Case{"picked through Browse without an ending", "formatDer", "picked",
                "ROVava User Certificate.cer", "picked.cer", true},
           Case{"picked through Browse, PEM", "formatPem", "v1.2/picked",
                "ROVava User Certificate.pem", "v1.2/picked.pem", true},
           Case{"whole path, a dot only in the folder", "formatPem", cwd + "/v1.2/picked",
                "ROVava User Certificate.pem", "v1.2/picked.pem"},
           Case{"an ending of the user's own stays", "formatPem", "notes.txt",
                "ROVava User Certificate.pem", "notes.txt"},
       }) {
    SCOPED_TRACE(c.what);
    Exporter person;
    person.format = c.format;
    person.file = QString::fromStdString(c.typed);
    person.browse = c.browse;
    {
      ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
      cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    }
    EXPECT_EQ(person.suggested.toStdString(), cwd + "/" + c.suggested);
    if (c.browse) {
      EXPECT_EQ(person.afterBrowse.toStdString(), cwd + "/" + c.written);
    }
    const fs::path written = out / c.written;
    EXPECT_TRUE(fs::is_regular_file(written));
    ASSERT_FALSE(person.messages.isEmpty());
    EXPECT_EQ(person.messages.back().toStdString(),
              "The certificate was copied to " + cwd + "/" + c.written + ".");
    fs::remove(written);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1)
      << "something more than the folder v1.2 was written";
}

// Copy to File opens wide enough for every caption, also where the font is large for the screen,
// and stays on the screen.
TEST(CopyToFile, OpensWithEveryCaptionWholeOnTheScreen) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  const QFont normal = QApplication::font();
  for (const int pixels : {13, 18}) {
    SCOPED_TRACE(pixels);
    QFont font = normal;
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    std::vector<std::string> clipped;
    QRect shown, screen;
    ModalAnswerer answerer([&](QWidget* modal) {
      const ClosesAfterwards closes(modal);
      shown = modal->frameGeometry();
      screen = modal->screen()->availableGeometry();
      for (auto* button : modal->findChildren<QAbstractButton*>())
        if (button->width() < button->sizeHint().width()) clipped.push_back(button->text().toStdString());
    });
    cryptui::qt::CopyToFile(pair.user, nullptr);
    EXPECT_EQ(clipped, std::vector<std::string>{});
    EXPECT_TRUE(screen.contains(shown)) << shown.width() << "x" << shown.height();
  }
  QApplication::setFont(normal);
}

// The Alt keys the README names reach each choice and box of Copy to File.
TEST(CopyToFile, AltKeysReachEveryChoiceAndBox) {
  testsupport::ScopedStoreRoot root;
  const testsupport::Pair pair = testsupport::MakePair();
  std::vector<std::string> reached;
  ModalAnswerer answerer([&](QWidget* modal) {
    const ClosesAfterwards closes(modal);
    if (!QTest::qWaitForWindowActive(modal)) return;
    const struct {
      Qt::Key key;
      const char* expected;  // the checked format or the focused box
    } table[] = {{Qt::Key_X, "formatPkcs12"}, {Qt::Key_P, "password"}, {Qt::Key_O, "confirmPassword"},
                 {Qt::Key_F, "fileName"},     {Qt::Key_6, "formatPem"}, {Qt::Key_D, "formatDer"}};
    for (const auto& row : table) {
      QTest::keyClick(QApplication::focusWidget(), row.key, Qt::AltModifier);
      auto* radio = modal->findChild<QRadioButton*>(QString::fromLatin1(row.expected));
      // A button's Alt key clicks it a moment later, as a click with the mouse would look.
      const bool ok = QTest::qWaitFor([&] {
        return radio ? radio->isChecked()
                     : QApplication::focusWidget() &&
                           QApplication::focusWidget()->objectName() == QLatin1String(row.expected);
      }, 1000);
      reached.push_back(ok ? row.expected : std::string("not ") + row.expected);
    }
  });
  cryptui::qt::CopyToFile(pair.user, nullptr);
  EXPECT_EQ(reached, (std::vector<std::string>{"formatPkcs12", "password", "confirmPassword", "fileName",
                                               "formatPem", "formatDer"}));
}

TEST(CopyToFile, TheDialogAsksThePasswordTwiceAndRefusesAKeyThatMayNotLeave) {
  struct Case {
    const char* what;
    bool exportable;
    QString password, confirm;
    bool written;
    QString firstMessage;
  };
  for (const Case& c : {
           Case{"matching", true, "pw", "pw", true, "The certificate was copied to "},
           Case{"different", true, "pw", "wp", false, "The passwords do not match."},
           Case{"empty", true, "", "", false, "Type a password"},
           Case{"not exportable", false, "pw", "pw", false, ""},
       }) {
    SCOPED_TRACE(c.what);
    testsupport::ScopedStoreRoot root;
    testsupport::TempDir out;
    testsupport::PairOptions options;
    options.exportable = c.exportable;
    const testsupport::Pair pair = testsupport::MakePair(options);
    Exporter person;
    person.format = QStringLiteral("formatPkcs12");
    person.file = QString::fromStdString((out / "k.pfx").string());
    person.password = c.password;
    person.confirm = c.confirm;
    {
      ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
      cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
    }
    EXPECT_EQ(person.pkcs12Enabled, c.exportable);
    if (!c.exportable) {
      EXPECT_EQ(person.keyNote, QStringLiteral("The private key of this certificate is not "
                                               "exportable, so it cannot be copied with the "
                                               "certificate."));
      continue;  // the DER that the dialog fell back to is the person's choice, not ours to test
    }
    EXPECT_EQ(fs::exists(out / "k.pfx"), c.written);
    ASSERT_FALSE(person.messages.isEmpty());
    EXPECT_TRUE(person.messages[0].startsWith(c.firstMessage)) << person.messages[0].toStdString();
  }
}

// A file name that reads like markup is shown as it is named, in every box that names it.
TEST(CopyToFile, BoxesShowAFileNameAsPlainText) {
  testsupport::ScopedStoreRoot root;
  testsupport::TempDir out;
  const testsupport::Pair pair = testsupport::MakePair();
  testsupport::WriteFile(out / "<i>it.cer", "older file");
  Exporter person;
  person.format = QStringLiteral("formatDer");
  person.file = QString::fromStdString((out / "<i>it.cer").string());
  {
    ModalAnswerer answerer([&](QWidget* modal) { person.Answer(modal); });
    cryptui::ViewCertificate(pair.user, nullptr, u"ZoriRozave details");
  }
  ASSERT_EQ(person.messages.size(), 2) << person.messages.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(person.messages[0].contains(QStringLiteral("<i>it.cer already exists.")));
  EXPECT_TRUE(person.messages[1].contains(QStringLiteral("<i>it.cer.")));
  for (Qt::TextFormat format : person.formats) EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace

// The certificate details dialog: General, Details and Certification path.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/cryptoapi/openssl/Chain.h"
#include "platform/cryptui/qt/Dialogs.h"
#include "platform/cryptui/qt/CertText.h"
#include "platform/cryptui/qt/CopyToFile.h"

namespace cryptui::qt {
using namespace ::crypto;
namespace {

// Builds and runs a modal dialog with three pages about one certificate. ViewCertificate builds
// the certificate's chain once and gives it to the General page for its warnings and to the path
// page for its tree and status; the details page works from the certificate itself. The pages'
// button handlers outlive the functions that make them: they hold the certificate by reference and
// the chain by shared pointer, which works because the dialog closes before ViewCertificate
// returns. Viewing a certificate from the path enters ViewCertificate again, with the first dialog
// as parent.
QLabel* ValueLabel(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// The order of creation differs from the order on screen: the labels are made first as children of
// the frame, and the layout near the end decides where they stand. Qt's parent ownership frees
// them with the page.
QWidget* GeneralPage(const Certificate& certificate, const CertificateChain& chain, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* frame = new QFrame(page);
  frame->setFrameShape(QFrame::StyledPanel);
  auto* heading = new QLabel(QStringLiteral("Certificate Information"), frame);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);

  // Every fault of the certificate's path, beside a warning icon, before anything else.
  QHBoxLayout* warningRow = nullptr;
  // With no warnings warningRow stays null, and the layout below leaves out both the row and the
  // space under it.
  if (const std::vector<std::string> warnings = CertificateWarnings(chain); !warnings.empty()) {
    QStringList lines;
    for (const std::string& warning : warnings) lines << QString::fromStdString(warning);
    auto* icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("generalWarningIcon"));
    const int iconSize = frame->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, frame);
    icon->setPixmap(frame->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, frame)
                        .pixmap(iconSize, iconSize));
    auto* text = ValueLabel(lines.join(QLatin1Char('\n')), QStringLiteral("generalWarnings"), frame);
    // Made without a parent because the frame has no layout yet; addLayout below takes ownership
    // of it.
    warningRow = new QHBoxLayout;
    warningRow->addWidget(icon, 0, Qt::AlignTop);
    warningRow->addWidget(text, 1);
  }

  auto* purposesIntro =
      new QLabel(QStringLiteral("This certificate is intended for the following purpose(s):"), frame);
  QStringList purposes = IntendedPurposes(certificate);
  // Changes the strings in place, so the join gives one bulleted line for each purpose. An empty
  // list leaves an empty label under the intro.
  for (auto& purpose : purposes) purpose.prepend(QStringLiteral("\u2022 "));
  auto* purposesText = ValueLabel(purposes.join(QLatin1Char('\n')), QStringLiteral("purposes"), frame);

  auto* grid = new QGridLayout;
  // The captures by reference are fine here because the lambda is called only inside this
  // function. AlignTop keeps a caption level with the first line of a value that wraps.
  const auto row = [&](int at, const QString& caption, QLabel* value) {
    auto* label = new QLabel(caption, frame);
    label->setFont(bold);
    grid->addWidget(label, at, 0, Qt::AlignTop);
    grid->addWidget(value, at, 1);
  };
  row(0, QStringLiteral("Issued to:"),
      ValueLabel(QString::fromStdU16String(certificate.SubjectDisplayName()),
                 QStringLiteral("issuedTo"), frame));
  row(1, QStringLiteral("Issued by:"),
      ValueLabel(QString::fromStdU16String(certificate.IssuerDisplayName()),
                 QStringLiteral("issuedBy"), frame));
  // One row each: with their time zones both times on one line would not fit a narrow screen.
  row(2, QStringLiteral("Valid from:"),
      ValueLabel(DateTimeText(NotBefore(certificate)), QStringLiteral("validFrom"), frame));
  row(3, QStringLiteral("Valid to:"),
      ValueLabel(DateTimeText(NotAfter(certificate)), QStringLiteral("validTo"), frame));
  grid->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(frame);
  layout->addWidget(heading);
  if (warningRow) {
    layout->addLayout(warningRow);
    layout->addSpacing(heading->fontMetrics().height() / 2);
  }
  layout->addWidget(purposesIntro);
  layout->addWidget(purposesText);
  layout->addSpacing(heading->fontMetrics().height());
  layout->addLayout(grid);
  // The stretch takes the spare height, so the private key note, when there is one, sits at the
  // bottom of the frame.
  layout->addStretch(1);
  if (HasPrivateKey(certificate)) {
    auto* key = new QLabel(
        QStringLiteral("You have a private key that corresponds to this certificate."), frame);
    key->setObjectName(QStringLiteral("privateKey"));
    key->setWordWrap(true);
    layout->addWidget(key);
  }

  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->addWidget(frame);
  return page;
}

// The field list asks for the room that shows every row whole, so the dialog opens tall enough
// for the last one wherever the screen allows.
class FieldList : public QTreeWidget {
 public:
  using QTreeWidget::QTreeWidget;
  // Only the height is replaced; the width stays Qt's own. Row 0 is measured for all rows, which
  // holds because DetailsPage turns on uniform row heights. A header of 24, 20 rows of 18 and a
  // frame of 1 give 24 + 360 + 2 = 386. An empty list keeps the base hint, since sizeHintForRow
  // has no row to measure and returns -1.
  QSize sizeHint() const override {
    QSize hint = QTreeWidget::sizeHint();
    const int rows = topLevelItemCount();
    if (rows > 0)
      hint.setHeight(header()->sizeHint().height() + rows * sizeHintForRow(0) + 2 * frameWidth());
    return hint;
  }
};

// The whole value of a field travels in the item's UserRole data, and both the value pane and the
// Copy action read it from there, not from the shortened text in the column. `certificate` is
// captured by reference for the Copy to File button, so it must outlive the page.
QWidget* DetailsPage(const Certificate& certificate, QDialog* dialog, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* list = new FieldList(page);
  list->setObjectName(QStringLiteral("detailsList"));
  list->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  for (const DetailField& field : DetailFields(certificate)) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, field.name);
    // Shows the first line alone, so a value "a\nb\nc" is listed as "a" and the row stays one line
    // high, as the uniform row heights need.
    item->setText(1, field.value.section(QLatin1Char('\n'), 0, 0));
    item->setData(1, Qt::UserRole, field.value);
  }
  // Measured from the items, so it has to follow the loop that adds them.
  list->resizeColumnToContents(0);

  auto* value = new QPlainTextEdit(page);
  value->setObjectName(QStringLiteral("detailsValue"));
  value->setReadOnly(true);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // The list comes first: it asks for every row, and the value pane takes what room is left,
  // between three and eight lines.
  const int frame = 2 * value->frameWidth() + 2 * static_cast<int>(value->document()->documentMargin());
  // The frame term adds the border and document margin, top and bottom, to the text lines. With a
  // line spacing of 16, a border of 1 and a margin of 4 it is 2 + 8 = 10, so the pane is between
  // 58 and 138 high.
  value->setMinimumHeight(value->fontMetrics().lineSpacing() * 3 + frame);
  value->setMaximumHeight(value->fontMetrics().lineSpacing() * 8 + frame);
  QObject::connect(list, &QTreeWidget::currentItemChanged, value,
                   [value](QTreeWidgetItem* current) {
                     value->setPlainText(current ? current->data(1, Qt::UserRole).toString()
                                                 : QString());
                   });
  // Comes after the connect above, because it is this change of current item that first fills the
  // value pane.
  if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));

  // Ctrl+C (or the context menu) copies the whole value of the current field.
  auto* copy = new QAction(QStringLiteral("&Copy"), list);
  copy->setShortcut(QKeySequence::Copy);
  // Limits the shortcut to when the list has the focus, so Ctrl+C in the value pane still copies
  // the text selected there.
  copy->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(copy);
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  QObject::connect(copy, &QAction::triggered, list, [list] {
    if (QTreeWidgetItem* item = list->currentItem())
      QApplication::clipboard()->setText(item->data(1, Qt::UserRole).toString());
  });

  auto* copyToFile = new QPushButton(QStringLiteral("&Copy to File..."), page);
  copyToFile->setObjectName(QStringLiteral("copyToFile"));
  // Push buttons in a dialog are auto-default unless told otherwise, and would take Enter from OK
  // when focused.
  copyToFile->setAutoDefault(false);
  QObject::connect(copyToFile, &QPushButton::clicked, dialog, [dialog, &certificate] {
    Guarded(dialog, [&] { CopyToFile(certificate, dialog); });
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(copyToFile);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(list);
  layout->addWidget(value, 1);
  layout->addLayout(buttons);
  return page;
}

// Makes a single branch out of the chain: elements A, B, C become A with child B with child C, the
// last being the certificate on show. The handlers copy the shared pointer, so the chain lives as
// long as they do.
QWidget* PathPage(QDialog* dialog, QWidget* parent, std::shared_ptr<CertificateChain> chain) {
  auto* page = new QWidget(parent);
  auto* caption = new QLabel(QStringLiteral("Certification &path"), page);
  auto* tree = new QTreeWidget(page);
  tree->setObjectName(QStringLiteral("chainTree"));
  tree->setHeaderHidden(true);
  caption->setBuddy(tree);

  QTreeWidgetItem* parentItem = nullptr;
  const QIcon fault = page->style()->standardIcon(QStyle::SP_MessageBoxWarning);
  for (int i = 0; i < static_cast<int>(chain->elements.size()); ++i) {
    auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(tree);
    item->setText(0, QString::fromStdU16String(chain->elements[i].SubjectDisplayName()));
    // The position in chain->elements is what the View button uses to get from an item back to its
    // certificate.
    item->setData(0, Qt::UserRole, i);
    // Problems are matched to items by index; several on one element just set the same icon again.
    for (const ChainProblem& problem : chain->problems)
      if (problem.index == i) item->setIcon(0, fault);
    parentItem = item;
  }
  tree->expandAll();
  // Runs before currentItemChanged is connected, which is why updateView is called once by hand
  // further down.
  if (parentItem) tree->setCurrentItem(parentItem);  // the certificate itself

  auto* view = new QPushButton(QStringLiteral("&View Certificate"), page);
  view->setObjectName(QStringLiteral("viewChainCertificate"));
  view->setAutoDefault(false);
  // Captures by value because it runs long after PathPage has returned. In a chain of three, items
  // 0 and 1 enable the button, while item 2 (2 + 1 == 3) or no current item disables it.
  const auto updateView = [tree, view, chain] {
    QTreeWidgetItem* item = tree->currentItem();
    // The certificate shown already needs no second dialog.
    view->setEnabled(item && item->data(0, Qt::UserRole).toInt() + 1 !=
                                 static_cast<int>(chain->elements.size()));
  };
  QObject::connect(tree, &QTreeWidget::currentItemChanged, view, updateView);
  updateView();
  // ViewCertificate takes the element by reference; the captured chain keeps that element alive
  // while the nested dialog is open. The nested call builds a chain of its own for it.
  QObject::connect(view, &QPushButton::clicked, dialog, [dialog, tree, chain] {
    Guarded(dialog, [&] {
      if (QTreeWidgetItem* item = tree->currentItem())
        ViewCertificate(chain->elements[static_cast<std::size_t>(item->data(0, Qt::UserRole).toInt())],
                        dialog, dialog->windowTitle());
    });
  });

  auto* statusCaption = new QLabel(QStringLiteral("Certificate status:"), page);
  auto* status = ValueLabel(QString::fromStdString(ChainStatusSentence(*chain)),
                            QStringLiteral("chainStatus"), page);
  status->setFrameShape(QFrame::StyledPanel);
  // Collects the words of each status once, in the order of the problems, so two elements with the
  // same status add one entry. With no problems the words for Valid stand alone. They go into a
  // dynamic property of the label, separate from the sentence it displays.
  QStringList words;
  for (const ChainProblem& problem : chain->problems)
    if (!words.contains(QString::fromStdString(ChainStatusWords(problem.status))))
      words << QString::fromStdString(ChainStatusWords(problem.status));
  if (words.isEmpty()) words << QString::fromStdString(ChainStatusWords(ChainStatus::Valid));
  status->setProperty("chainStatusWords", words.join(QStringLiteral(", ")));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(view);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(caption);
  layout->addWidget(tree, 1);
  layout->addLayout(buttons);
  layout->addWidget(statusCaption);
  layout->addWidget(status);
  return page;
}

}  // namespace

// Blocks until the dialog is closed, so the caller's certificate has to stay alive for that long.
// The chain is built before the dialog exists, and is shared because the path page's handlers hold
// on to it.
void ViewCertificate(const Certificate& certificate, QWidget* parent, const QString& title) {
  auto chain = std::make_shared<CertificateChain>(BuildChain(certificate));

  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("certificateDetailsDialog"));
  dialog.setWindowTitle(title);
  dialog.setModal(true);
  dialog.setSizeGripEnabled(true);

  auto* tabs = new QTabWidget(&dialog);
  tabs->setObjectName(QStringLiteral("pages"));
  tabs->addTab(GeneralPage(certificate, *chain, tabs), QStringLiteral("&General"));
  tabs->addTab(DetailsPage(certificate, &dialog, tabs), QStringLiteral("&Details"));
  tabs->addTab(PathPage(&dialog, tabs, chain), QStringLiteral("Certification pa&th"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);

  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(tabs, 1);
  layout->addWidget(buttons);
  const QFontMetrics metrics = dialog.fontMetrics();
  // Each dimension takes the larger of the text-based size and the layout's hint: with characters
  // 7 wide and lines of 16 the starting size is 595 by 512, and a hint of 640 by 480 makes it 640
  // by 512.
  QSize size = QSize(metrics.averageCharWidth() * 85, metrics.lineSpacing() * 32)
                   .expandedTo(dialog.sizeHint());
  // At a large scale or font that is more than the screen holds: keep OK and the pages' buttons
  // on the screen, the pages' lists scroll instead.
  if (const QScreen* screen = dialog.screen())
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  // The minimum is applied last, so it wins over the nine tenths of the screen allowed above: the
  // dialog is not made smaller than its layout can show.
  dialog.resize(size.expandedTo(dialog.minimumSizeHint()));
  tabs->setFocus();
  // The result is not looked at, since OK and Escape both just end the viewing. The pages are
  // freed with the dialog when the function returns.
  dialog.exec();
}

}  // namespace cryptui::qt

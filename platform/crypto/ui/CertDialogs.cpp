// The certificate selection dialog.
#include "platform/crypto/ui/CertDialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "platform/crypto/ui/CertText.h"

namespace crypto::ui {
namespace {

// The values are the column indexes of each row's texts, and the header labels in
// SelectCertificateFromStore follow the same order, so a new column needs its place in both.
// ColumnCount stays last, which makes it the number of columns.
enum Column { IssuedTo, IssuedBy, Purposes, FriendlyName, Expiration, ColumnCount };

// Sorts the expiration column by time, the others by text as shown.
class CertificateItem : public QTreeWidgetItem {
 public:
  CertificateItem(const Certificate& certificate, int index)
      : expiration_(NotAfter(certificate)) {
    setText(IssuedTo, QString::fromStdU16String(certificate.SubjectDisplayName()));
    setText(IssuedBy, QString::fromStdU16String(certificate.IssuerDisplayName()));
    setText(Purposes, IntendedPurposes(certificate).join(QStringLiteral(", ")));
    setText(FriendlyName, FriendlyNameText(certificate));
    setText(Expiration, DateText(expiration_));
    // Sorting moves rows, so each row carries its certificate's place in the vector that the list
    // was filled from.
    setData(0, Qt::UserRole, index);
  }
  // An item outside a tree has no sort column and falls back to column 0. The cast for the
  // expiration column holds only while every row of the list is a CertificateItem.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == Expiration)
      return expiration_ < static_cast<const CertificateItem&>(other).expiration_;
    return text(column).localeAwareCompare(other.text(column)) < 0;
  }

 private:
  QDateTime expiration_;
};

}  // namespace

// Shows the store's certificates in a modal dialog and blocks until it closes. Returns a copy of
// the selected one, or nullopt when the user cancels. The store is read once, so changes to it
// while the dialog is open do not appear.
std::optional<Certificate> SelectCertificateFromStore(const CertStore& store, QWidget* parent,
                                                      const QString& title,
                                                      const QString& displayText) {
  // Declared before the dialog and left unchanged, since selected() hands out pointers into it.
  const std::vector<Certificate> certificates = store.Certificates();

  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("selectCertificateDialog"));
  dialog.setWindowTitle(title);
  dialog.setModal(true);
  dialog.setSizeGripEnabled(true);

  auto* text = new QLabel(displayText, &dialog);
  text->setObjectName(QStringLiteral("displayText"));
  // Without this the label would guess the format, and text that looks like markup would be
  // rendered instead of shown as written.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);

  auto* list = new QTreeWidget(&dialog);
  list->setObjectName(QStringLiteral("certificateList"));
  list->setColumnCount(ColumnCount);
  list->setHeaderLabels({QStringLiteral("Issued to"), QStringLiteral("Issued by"),
                         QStringLiteral("Intended purposes"), QStringLiteral("Friendly name"),
                         QStringLiteral("Expiration date")});
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (int i = 0; i < static_cast<int>(certificates.size()); ++i)
    list->addTopLevelItem(new CertificateItem(certificates[i], i));
  // Turned on after filling, so that rows are not sorted in one by one as they are added.
  list->setSortingEnabled(true);
  list->sortByColumn(IssuedTo, Qt::AscendingOrder);
  list->header()->setSectionsClickable(true);
  for (int column = 0; column < ColumnCount; ++column)
    list->resizeColumnToContents(column);
  list->header()->setStretchLastSection(true);
  // Room for every column as wide as its widest text, at the font's size, at any scale.
  const QFontMetrics metrics = list->fontMetrics();
  const int columnsWidth = list->header()->length() + 2 * list->frameWidth() +
                           list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                           metrics.averageCharWidth() * 2;
  // Never wider than the screen: the list scrolls sideways there instead.
  const int screenWidth = dialog.screen() ? dialog.screen()->availableGeometry().width() * 9 / 10
                                          : columnsWidth;
  // With characters 8 pixels wide, columns needing 900 and 1000 available on the screen,
  // screenWidth is 900 and the minimum is min(max(900, 480), 900 - 32) = 868. Columns needing only
  // 300 would get 480.
  list->setMinimumSize(std::min(std::max(columnsWidth, metrics.averageCharWidth() * 60),
                                std::max(screenWidth - metrics.averageCharWidth() * 4, 0)),
                       metrics.height() * 10);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // The action role neither accepts nor rejects, so viewing a certificate leaves the dialog open.
  QPushButton* view = buttons->addButton(QStringLiteral("&View Certificate"),
                                         QDialogButtonBox::ActionRole);
  view->setObjectName(QStringLiteral("viewCertificate"));
  ok->setDefault(true);
  // A focused auto-default button would take over Enter from OK.
  view->setAutoDefault(false);

  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  layout->addWidget(list, 1);
  layout->addWidget(buttons);

  // The selected row's certificate, or null when no row is selected. The lookup goes by the stored
  // index, not the row's position, so it stays right after re-sorting.
  const auto selected = [&]() -> const Certificate* {
    const QList<QTreeWidgetItem*> items = list->selectedItems();
    if (items.isEmpty()) return nullptr;
    return &certificates[static_cast<std::size_t>(items.first()->data(0, Qt::UserRole).toInt())];
  };
  const auto updateButtons = [&] {
    ok->setEnabled(selected() != nullptr);
    view->setEnabled(selected() != nullptr);
  };
  QObject::connect(list, &QTreeWidget::itemSelectionChanged, &dialog, updateButtons);
  // A double click or Enter on a row picks it.
  QObject::connect(list, &QTreeWidget::itemActivated, &dialog, [&] {
    // With nothing selected the dialog stays open.
    if (selected()) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
    if (selected()) dialog.accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(view, &QPushButton::clicked, &dialog, [&] {
    Guarded(&dialog, [&] {
      if (const Certificate* certificate = selected())
        ViewCertificate(*certificate, &dialog, QStringLiteral("Certificate"));
    });
  });

  // In an empty store there is no first item: nothing gets selected and Cancel is the only enabled
  // button. Otherwise this is the first row in sorted order, as the list was sorted above.
  if (QTreeWidgetItem* first = list->topLevelItem(0)) {
    list->setCurrentItem(first);
    first->setSelected(true);
  }
  // An empty list emits no selection change, so the buttons' first state has to be set by hand.
  updateButtons();
  list->setFocus();
  dialog.setTabOrder(list, ok);

  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The list still exists after exec() returns, so the selection is read here and copied before
  // the vector goes.
  if (const Certificate* certificate = selected()) return *certificate;
  return std::nullopt;
}

}  // namespace crypto::ui

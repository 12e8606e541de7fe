// The certificate selection dialog.
#include "platform/cryptui/qt/Dialogs.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cryptui/qt/CertText.h"
#include "platform/kernel/parallel.h"

namespace cryptui::qt {
using namespace ::crypto;
namespace {

// Lets the user pick one certificate from a store, showing light rows first and loading a whole
// certificate only when it is picked or viewed. ListRows turns the store's entries into rows,
// reading just those whose thumbprints are not in the map kept for that folder, and then replaces
// that map. CertificateModel owns the rows and reorders them when a column is sorted.
// SelectCertificateFromStore connects the model to the list and buttons, and gets from the
// selected row back to the certificate by its thumbprint. The column order here must match the
// header names in the model.
enum Column { IssuedTo, IssuedBy, Purposes, FriendlyName, Expiration, ColumnCount };

// Stands for "no valid expiration". Zero could not, being a real time (the start of 1970). As the
// smallest value it sorts before all real times in ascending order.
constexpr qint64 kNoTime = std::numeric_limits<qint64>::min();

// What a row shows of the certificate itself. A certificate file is named by the SHA-1 of its
// bytes, so these never change for a thumbprint: they are kept between openings of the dialog,
// and only certificates new to the store are read again.
struct ListedFields {
  QString issuedTo;
  QString issuedBy;
  QString purposes;
  qint64 expiration = kNoTime;  // seconds since the epoch
  // Stays false when the certificate could not be read. ListRows then makes no row and keeps
  // nothing, so the next listing tries that entry again.
  bool readable = false;
};
using FieldsByThumbprint = std::unordered_map<std::string, std::shared_ptr<const ListedFields>>;

// The fields of the certificates last listed, for each store folder.
std::map<std::filesystem::path, FieldsByThumbprint>& KeptFields() {
  // Lives until the program ends. ListRows holds a reference to one folder's entry, which std::map
  // keeps valid while other folders are added.
  static std::map<std::filesystem::path, FieldsByThumbprint> kept;
  return kept;
}

// The fields are shared with the kept map, so a row stays valid when a later listing replaces that
// map. The friendly name is held apart from them because it comes from the entry's properties, not
// the certificate's bytes, and is taken afresh at each listing.
struct Row {
  std::shared_ptr<const ListedFields> fields;
  QString friendlyName;
  std::string thumbprint;
};

// Equal texts (one issuer, a few sets of purposes) are held once for all rows.
class Interned {
 public:
  // QString shares its buffer between copies, so returning the stored copy lets the caller drop
  // its own equal one.
  QString operator()(const QString& text) {
    auto it = texts_.constFind(text);
    if (it != texts_.constEnd()) return *it;
    texts_.insert(text, text);
    return text;
  }

 private:
  QHash<QString, QString> texts_;
};

// The first lambda answers in one of three ways: null for a thumbprint already kept, fields marked
// unreadable, or fields newly read. The second turns that answer into a row. `kept` is left
// unchanged until both are done, so what the first found there the second finds too.
std::vector<Row> ListRows(const CertStore& store) {
  const std::vector<StoreEntry> entries = store.Entries();
  // A folder not listed before gets an empty map here, so all its entries are read.
  FieldsByThumbprint& kept = KeptFields()[store.Directory()];
  FieldsByThumbprint listed;
  listed.reserve(entries.size());
  Interned interned;
  std::vector<Row> rows;
  rows.reserve(entries.size());
  // Certificates new to the store are read on every processor, as far as a row shows them, and
  // let go at once; the rows are made here, in the store's order.
  kernel::ProduceInOrder(
      entries.size(),
      [&](std::size_t i) -> std::shared_ptr<ListedFields> {
        if (kept.count(entries[i].Sha1Thumbprint())) return nullptr;
        const std::optional<ListedCertificate> certificate = entries[i].Read();
        auto made = std::make_shared<ListedFields>();
        if (!certificate) return made;  // damaged or replaced since the folder was listed
        made->issuedTo = QString::fromStdU16String(certificate->SubjectDisplayName());
        made->issuedBy = QString::fromStdU16String(certificate->IssuerDisplayName());
        made->purposes = IntendedPurposes(*certificate).join(QStringLiteral(", "));
        const QDateTime expiration = NotAfter(*certificate);
        // A certificate without a valid end date is still listed, with kNoTime as its expiration.
        made->expiration = expiration.isValid() ? expiration.toSecsSinceEpoch() : kNoTime;
        made->readable = true;
        return made;
      },
      [&](std::size_t i, std::shared_ptr<ListedFields> made) {
        const StoreEntry& entry = entries[i];
        std::shared_ptr<const ListedFields> fields;
        if (!made) {
          fields = kept.at(entry.Sha1Thumbprint());
        } else if (!made->readable) {
          return;
        } else {
          // Done in this in-order step and not in the parallel readers, because Interned changes a
          // plain hash without a lock.
          made->issuedBy = interned(made->issuedBy);
          made->purposes = interned(made->purposes);
          fields = std::move(made);
        }
        // Copies the pointer before the row below moves it away; the other way round a null would
        // be kept. A thumbprint met twice is kept once but still gets both rows.
        listed.emplace(entry.Sha1Thumbprint(), fields);
        const auto& friendly = entry.Properties().friendlyName;
        rows.push_back({std::move(fields),
                        friendly.empty() ? QStringLiteral("<None>") : interned(QString::fromStdU16String(friendly)),
                        entry.Sha1Thumbprint()});
      });
  // Certificates gone from the store are forgotten with this listing.
  kept = std::move(listed);
  return rows;
}

// Reverses the conversion made in ListRows: 86400 gives 2 January 1970, 00:00 UTC, and kNoTime
// gives an invalid QDateTime.
QDateTime ExpirationTime(qint64 seconds) {
  return seconds == kNoTime ? QDateTime() : QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

// The rows of the list, over the certificates as listed; sorted by time in the expiration
// column, by the locale's collation of the text as shown in the others.
class CertificateModel : public QAbstractTableModel {
 public:
  CertificateModel(std::vector<Row> rows, QObject* parent)
      : QAbstractTableModel(parent), rows_(std::move(rows)) {}

  // The row is not checked, so it must be from 0 to rowCount() - 1. The reference holds until the
  // next sort, which moves the rows into a new vector.
  const Row& At(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  // The table is flat: a valid parent is a row, and rows have no children.
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return Text(At(index.row()), index.column());
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[ColumnCount] = {"Issued to", "Issued by", "Intended purposes",
                                                   "Friendly name", "Expiration date"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
  }

  // Sorts a list of row numbers first, then moves the rows and tells the views where each went.
  // Rows C, A, B in ascending order give order_ = 1, 2, 0 and newRow = 2, 0, 1, so a selection on
  // C follows it from row 0 to row 2.
  void sort(int column, Qt::SortOrder order) override {
    if (column < 0 || column >= ColumnCount) return;
    // Has to come before the rows move: views save their selection and current item as persistent
    // indexes on this signal.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order_(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    const bool ascending = order == Qt::AscendingOrder;
    if (column == Expiration) {
      std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const qint64 x = At(a).fields->expiration, y = At(b).fields->expiration;
        // Descending swaps the operands instead of reversing the result, so rows with equal times
        // keep their earlier order in both directions.
        return ascending ? x < y : y < x;
      });
    } else {
      // One collation key for each distinct text, compared instead of the texts themselves.
      QCollator collator;
      // Maps each text to its place in `keys`: "Ann", "Bob", "Ann" make two keys and rowKey = 0,
      // 1, 0. A column with one issuer throughout needs a single key.
      QHash<QString, int> keyOf;
      std::vector<QCollatorSortKey> keys;
      std::vector<int> rowKey(rows_.size());
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QString text = Text(rows_[i], column);
        auto it = keyOf.constFind(text);
        if (it == keyOf.constEnd()) {
          // Takes the size of `keys` before the push below, which makes it the index of the key
          // about to be added.
          it = keyOf.insert(text, static_cast<int>(keys.size()));
          keys.push_back(collator.sortKey(text));
        }
        rowKey[i] = *it;
      }
      std::stable_sort(order_.begin(), order_.end(), [&](int a, int b) {
        const int x = rowKey[static_cast<std::size_t>(a)], y = rowKey[static_cast<std::size_t>(b)];
        // Equal texts share a key number, so they need no key comparison. Different texts that
        // collate as equal give c == 0 and also keep their order.
        if (x == y) return false;
        const int c = keys[static_cast<std::size_t>(x)].compare(keys[static_cast<std::size_t>(y)]);
        return ascending ? c < 0 : c > 0;
      });
    }
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> newRow(rows_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) {
      newRow[static_cast<std::size_t>(order_[i])] = static_cast<int>(i);
      sorted.push_back(std::move(rows_[static_cast<std::size_t>(order_[i])]));
    }
    rows_ = std::move(sorted);
    // These indexes still carry the old row numbers, which newRow translates. They must be changed
    // before layoutChanged, when the views read them again.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from)
      to << this->index(newRow[static_cast<std::size_t>(index.row())], index.column());
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  }

 private:
  // Serves both data() and sort(), so text columns are sorted by exactly what they show, "<None>"
  // included.
  static QString Text(const Row& row, int column) {
    switch (column) {
      case IssuedTo: return row.fields->issuedTo;
      case IssuedBy: return row.fields->issuedBy;
      case Purposes: return row.fields->purposes;
      case FriendlyName: return row.friendlyName;
      case Expiration: return DateText(ExpirationTime(row.fields->expiration));
      default: return {};
    }
  }

  std::vector<Row> rows_;
};

}  // namespace

// The handlers below capture locals by reference, which works because exec() runs inside this
// function. Nothing is returned unless `pick` has loaded a certificate and accepted the dialog.
std::optional<Certificate> SelectCertificateFromStore(const CertStore& store, QWidget* parent,
                                                      const QString& title,
                                                      const QString& displayText,
                                                      const QString& detailsTitle) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("selectCertificateDialog"));
  dialog.setWindowTitle(title);
  dialog.setModal(true);
  dialog.setSizeGripEnabled(true);

  auto* text = new QLabel(displayText, &dialog);
  text->setObjectName(QStringLiteral("displayText"));
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);

  auto* list = new QTreeView(&dialog);
  list->setObjectName(QStringLiteral("certificateList"));
  auto* model = new CertificateModel(ListRows(store), list);
  list->setModel(model);
  list->setRootIsDecorated(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSortingEnabled(true);
  // Done before the first row is selected further down, so that row is the first by "Issued to"
  // and not the first in the store.
  list->sortByColumn(IssuedTo, Qt::AscendingOrder);
  list->header()->setSectionsClickable(true);
  for (int column = 0; column < ColumnCount; ++column)
    list->resizeColumnToContents(column);
  list->header()->setStretchLastSection(true);
  // Room for every column as wide as its widest text, at the font's size, at any scale.
  const QFontMetrics metrics = list->fontMetrics();
  // Adds the frame, a vertical scroll bar and two characters to the columns: 700 + 2 + 15 + 14 =
  // 731 with characters 7 wide. On a screen 800 wide the limit is 720 - 28 = 692, so the list gets
  // 692 and scrolls; on one 1920 wide it gets the full 731.
  const int columnsWidth = list->header()->length() + 2 * list->frameWidth() +
                           list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                           metrics.averageCharWidth() * 2;
  // Never wider than the screen: the list scrolls sideways there instead.
  const int screenWidth = dialog.screen() ? dialog.screen()->availableGeometry().width() * 9 / 10
                                          : columnsWidth;
  list->setMinimumSize(std::min(std::max(columnsWidth, metrics.averageCharWidth() * 60),
                                std::max(screenWidth - metrics.averageCharWidth() * 4, 0)),
                       metrics.height() * 10);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // The action role triggers neither accepted nor rejected, so viewing leaves this dialog open.
  QPushButton* view = buttons->addButton(QStringLiteral("&View Certificate"),
                                         QDialogButtonBox::ActionRole);
  view->setObjectName(QStringLiteral("viewCertificate"));
  ok->setDefault(true);
  view->setAutoDefault(false);

  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(text);
  layout->addWidget(list, 1);
  layout->addWidget(buttons);

  // Points into the model's rows, so the result is for use at once and not to be kept across a
  // sort. Null means no selection.
  const auto selectedRow = [&]() -> const Row* {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : &model->At(rows.first().row());
  };
  // The whole certificate, read only now that it is wanted.
  const auto load = [&](const Row& row) -> Certificate {
    // The list may be older than the store: a certificate removed since the listing is not found,
    // and the throw below reports it by its listed name.
    if (std::optional<Certificate> certificate = store.Find(row.thumbprint)) return *std::move(certificate);
    throw Error(kernel::ERROR_FILE_NOT_FOUND,
                "The certificate \"" + row.fields->issuedTo.toStdString() +
                    "\" is no longer in the store, or can no longer be read.");
  };
  std::optional<Certificate> chosen;
  // Loads first and accepts after: when load throws, accept() is not reached and `chosen` stays
  // empty.
  const auto pick = [&] {
    Guarded(&dialog, [&] {
      if (const Row* row = selectedRow()) {
        chosen = load(*row);
        dialog.accept();
      }
    });
  };
  const auto updateButtons = [&] {
    ok->setEnabled(selectedRow() != nullptr);
    view->setEnabled(selectedRow() != nullptr);
  };
  // setModel gives the view a new selection model, so this connection must come after it.
  QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, &dialog, updateButtons);
  // A double click or Enter on a row picks it.
  QObject::connect(list, &QAbstractItemView::activated, &dialog, pick);
  // OK goes through `pick` and not straight to accept(), or the dialog could close with nothing
  // chosen.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, pick);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(view, &QPushButton::clicked, &dialog, [&] {
    Guarded(&dialog, [&] {
      // The certificate is loaded before ViewCertificate starts, so the nested dialog does not
      // depend on the row pointer.
      if (const Row* row = selectedRow()) ViewCertificate(load(*row), &dialog, detailsTitle);
    });
  });

  if (model->rowCount() > 0) {
    const QModelIndex first = model->index(0, 0);
    list->setCurrentIndex(first);
    list->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Needed for an empty store, where no selection change occurs to disable OK and View
  // Certificate.
  updateButtons();
  list->setFocus();
  dialog.setTabOrder(list, ok);

  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

}  // namespace cryptui::qt

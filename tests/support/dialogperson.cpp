/*
 * Plays the user for one modal widget per call: Answer works out which kind of dialog it was
 * handed, copies what is shown into the matching record, and then presses a button or closes it.
 * The recording comes first because the answer may end the dialog. Records add up over calls, in
 * the order the dialogs were answered.
 */
#include "tests/support/dialogperson.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

namespace testsupport {

void DialogPerson::Answer(QWidget* modal) {
  // Tested before QDialog, since a QMessageBox is one too and would otherwise be rejected unread.
  // Without a default button the first one is pressed; a box with no buttons stays open.
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    messages << box->text();
    if (QAbstractButton* button = box->defaultButton() ? box->defaultButton() : box->buttons().value(0))
      button->click();
    return;
  }
  auto* dialog = qobject_cast<QDialog*>(modal);
  if (!dialog) {
    modal->close();
    return;
  }
  if (dialog->objectName() == QLatin1String("selectCertificateDialog")) {
    Selection seen;
    seen.title = dialog->windowTitle();
    seen.parent = dialog->parentWidget();
    seen.modal = dialog->isModal();
    if (auto* text = dialog->findChild<QLabel*>(QStringLiteral("displayText"))) seen.displayText = text->text();
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("certificateList"));
    // Reading through the model also covers rows scrolled out of view. Without a list or model the
    // loop is skipped and the dialog is cancelled.
    const QAbstractItemModel* model = list ? list->model() : nullptr;
    QModelIndex chosen;
    for (int i = 0; model && i < model->rowCount(); ++i) {
      QStringList row;
      for (int c = 0; c < model->columnCount(); ++c) row << model->index(i, c).data().toString();
      seen.rows.push_back(row);
      seen.issuedTo << row.value(0);
      // The text must match the first column exactly. If several rows carry it, the last one is
      // chosen.
      if (!pick.isEmpty() && row.value(0) == pick) chosen = model->index(i, 0);
    }
    selections.push_back(seen);
    // An empty pick and a pick that matches no row both end in Cancel. The row is made current
    // first, so that it is the selection when OK is pressed.
    if (chosen.isValid()) {
      list->setCurrentIndex(chosen);
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    } else {
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    }
    return;
  }
  if (dialog->objectName() == QLatin1String("certificateDetailsDialog")) {
    Details seen;
    seen.title = dialog->windowTitle();
    seen.parent = dialog->parentWidget();
    seen.modal = dialog->isModal();
    for (const char* name : {"issuedTo", "issuedBy", "validFrom", "validTo", "purposes"})
      if (auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
        seen.labels[QString::fromLatin1(name)] = label->text();
    // The label's presence is recorded apart from its text, so a missing line can be told from an
    // empty one.
    if (auto* key = dialog->findChild<QLabel*>(QStringLiteral("privateKey"))) {
      seen.privateKeyLine = true;
      seen.privateKeyText = key->text();
    }
    if (auto* warnings = dialog->findChild<QLabel*>(QStringLiteral("generalWarnings")))
      seen.generalWarnings = warnings->text();
    if (auto* icon = dialog->findChild<QLabel*>(QStringLiteral("generalWarningIcon")))
      seen.generalWarningIcon = !icon->pixmap().isNull();
    if (auto* status = dialog->findChild<QLabel*>(QStringLiteral("chainStatus"))) {
      seen.chainStatus = status->text();
      seen.chainStatusWords = status->property("chainStatusWords").toString();
    }
    if (auto* tree = dialog->findChild<QTreeWidget*>(QStringLiteral("chainTree"))) {
      // Follows the first child at each level, as a certificate path has no branches: a root, an
      // intermediate and a leaf give three entries. An empty tree yields a null first item and no
      // entries.
      for (QTreeWidgetItem* item = tree->topLevelItem(0); item;
           item = item->childCount() ? item->child(0) : nullptr) {
        seen.chain << item->text(0);
        if (!item->icon(0).isNull()) seen.flaggedInChain << item->text(0);
      }
    }
    if (auto* fields = dialog->findChild<QTreeWidget*>(QStringLiteral("detailsList"))) {
      // The whole value is read from the second column's user data, not from its displayed text. A
      // repeated field name keeps the last value.
      for (int i = 0; i < fields->topLevelItemCount(); ++i)
        seen.fields[fields->topLevelItem(i)->text(0)] =
            fields->topLevelItem(i)->data(1, Qt::UserRole).toString();
    }
    details.push_back(seen);
    dialog->accept();
    return;
  }
  dialog->reject();
}

}  // namespace testsupport

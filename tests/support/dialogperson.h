#pragma once
// A person who answers the certificate selection and details dialogs, and records what they saw.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <vector>

namespace testsupport {

// What a person saw in the dialogs, and how they answer.
struct DialogPerson {
  explicit DialogPerson(QString pickRow = {}) : pick(std::move(pickRow)) {}
  // The "Issued to" text of the row to pick in the selection dialog; empty: press Cancel.
  QString pick;

  struct Selection {
    QString title;
    QWidget* parent = nullptr;  // the window that owns the dialog
    bool modal = false;
    QString displayText;
    QStringList issuedTo;
    std::vector<QStringList> rows;  // every column of every row, as shown
  };
  struct Details {
    QString title;
    QWidget* parent = nullptr;
    bool modal = false;
    std::map<QString, QString> labels;  // by object name: issuedTo, issuedBy, validFrom, ...
    bool privateKeyLine = false;
    QString privateKeyText;
    QString generalWarnings;  // the General page's warning lines, beside a warning icon
    bool generalWarningIcon = false;
    QString chainStatus;
    QString chainStatusWords;
    QStringList chain;  // root first
    QStringList flaggedInChain;  // the certificates of the path shown with a warning icon
    std::map<QString, QString> fields;  // the Details page: field -> whole value
  };
  std::vector<Selection> selections;
  std::vector<Details> details;
  QStringList messages;

  // For ModalAnswerer.
  void Answer(QWidget* modal);
};

}  // namespace testsupport

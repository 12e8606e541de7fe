/*
 * Answers modal widgets from a timer, which keeps firing inside the event loop a modal dialog runs
 * while the test's own call is blocked. Each tick of poll looks at the active modal widget,
 * records it and hands it to the answer function.
 */
#include "tests/support/modal.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace testsupport {

void ModalAnswerer::PressDefault(QWidget* modal) {
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    QAbstractButton* button = box->defaultButton();
    if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
    if (button) {
      button->click();
      return;
    }
  }
  if (auto* dialog = qobject_cast<QDialog*>(modal)) {
    dialog->reject();
    return;
  }
  modal->close();
}

ModalAnswerer::ModalAnswerer(Answer answer) : answer_(std::move(answer)) {
  timer_.setInterval(20);
  QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
  timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

QStringList ModalAnswerer::Texts() const {
  QStringList texts;
  for (const auto& seen : seen_)
    if (seen.className == QLatin1String("QMessageBox")) texts << seen.text;
  return texts;
}

void ModalAnswerer::poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal || !modal->isVisible()) return;
  // A widget answered a moment ago may still be closing; answer each one once.
  if (modal == last_ && modal->property("pellivorTestAnswered").toBool()) return;
  SeenModal seen;
  seen.className = QString::fromLatin1(modal->metaObject()->className());
  seen.title = modal->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    // Overwrites the class name so that subclasses of QMessageBox also count in Texts.
    seen.className = QStringLiteral("QMessageBox");
    seen.text = box->text();
    seen.icon = box->icon();
    for (auto* button : box->buttons()) seen.buttons << button->text();
  }
  seen_.push_back(seen);
  // Marked before answering, since the answer may run an event loop in which poll fires again. The
  // property also tells a new widget at a reused address from the old one.
  modal->setProperty("pellivorTestAnswered", true);
  last_ = modal;
  answer_(modal);
}

}  // namespace testsupport

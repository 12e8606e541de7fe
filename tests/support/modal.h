#pragma once
// A person at the screen: answers the modal boxes and dialogs that a test provokes.
//
// While an answerer lives, a timer looks for the active modal widget; each one it finds is
// recorded (its title, its text, its icon) and then answered by the given function, which by
// default presses the box's default button (OK) or rejects a dialog.
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace testsupport {

struct SeenModal {
  QString className;  // "QMessageBox", or the dialog's class
  QString title;
  QString text;       // a message box's text; empty for other dialogs
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // a message box's button texts
};

class ModalAnswerer {
 public:
  using Answer = std::function<void(QWidget* modal)>;

  // Presses OK in a message box, rejects any other dialog.
  static void PressDefault(QWidget* modal);

  explicit ModalAnswerer(Answer answer = PressDefault);
  ~ModalAnswerer();
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  // Answers the next modal widgets with this function instead.
  void SetAnswer(Answer answer) { answer_ = std::move(answer); }

  const std::vector<SeenModal>& Seen() const { return seen_; }
  // The texts of the message boxes seen, in order.
  QStringList Texts() const;

 private:
  void poll();
  Answer answer_;
  std::vector<SeenModal> seen_;
  QWidget* last_ = nullptr;
  QTimer timer_;
};

}  // namespace testsupport

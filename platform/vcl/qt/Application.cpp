// The application object, the screen's cursor and the message boxes, over Qt Widgets.
#include "platform/vcl/Application.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QIcon>
#include <QMessageBox>

#include "platform/vcl/Controls.h"
#include "platform/vcl/qt/Native.h"

namespace vcl {
struct NativeApplication {
  NativeApplication(int& argc, char** argv) : qt(argc, argv) {}
  QApplication qt;
};
}  // namespace vcl

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  if (cursor == crHourGlass)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
  cursor_ = cursor;
}

std::u16string ApplicationTitleFromPath(std::u16string_view executablePath) {
  std::u16string_view name = executablePath;
  if (const auto slash = name.find_last_of(u'/'); slash != std::u16string_view::npos)
    name = name.substr(slash + 1);
  if (const auto dot = name.find(u'.'); dot != std::u16string_view::npos)
    name = name.substr(0, dot);
  if (name.empty()) return {};
  // The first character keeps its case; every other one is lowered.
  const QString rest = QString::fromUtf16(name.data() + 1, static_cast<qsizetype>(name.size() - 1));
  return name.front() + rest.toLower().toStdU16String();
}

namespace {

// The icon MAINICON: every picture the program's resources hold under that name.
QIcon MainIcon() {
  QIcon icon;
  QDirIterator pictures(QStringLiteral(":/MAINICON"), QDir::Files);
  while (pictures.hasNext()) icon.addFile(pictures.next());
  return icon;
}

QWidget* BoxParent() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  if (Application) return vcl::QtWidget(Application->MainForm());
  return nullptr;
}

void ShowBox(QMessageBox::Icon icon, const std::u16string& text) {
  const QString title = Application ? QString::fromStdU16String(Application->Title()) : QString();
  QMessageBox box(icon, title, QString::fromStdU16String(text), QMessageBox::Ok, BoxParent());
  // Messages hold paths and tool output, never markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // The box waits for the user, not the program: it shows the normal cursor even in a busy run.
  struct ArrowWhileOpen {
    const bool busy = Screen->Cursor() != crDefault;
    ArrowWhileOpen() { if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~ArrowWhileOpen() { if (busy) QApplication::restoreOverrideCursor(); }
  } arrow;
  box.exec();
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : native_(std::make_unique<vcl::NativeApplication>(argc, argv)) {
  const QString executable = argc > 0 && argv[0] && argv[0][0] ? QString::fromLocal8Bit(argv[0])
                                                               : QCoreApplication::applicationFilePath();
  title_ = ApplicationTitleFromPath(executable.toStdU16String());
  QApplication::setWindowIcon(MainIcon());
  Application = this;
}

TApplication::~TApplication() {
  mainForm_.reset();
  Application = nullptr;
}

void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) { mainForm_ = std::move(form); }

int TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  return QApplication::exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void ShowMessage(const std::u16string& text) { ShowBox(QMessageBox::NoIcon, text); }

void ShowErrorMessage(const std::u16string& text) { ShowBox(QMessageBox::Critical, text); }

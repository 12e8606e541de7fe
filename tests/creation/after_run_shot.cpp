// Opens the window as the program does, in a temporary folder and store root, and stays open:
// for screenshots of the window and what its buttons open.
//   creation_after_run_shot [run|start|folder|refused]    (under a display, e.g. with shared/tools/shoot)
// run (the default): "Create certificates" once with the defaults; again: twice, so that the
// second pair takes the first one's place; start: the window as it
// opens; folder: the folder chooser; refused: a run in a folder that does not exist, and the box
// that says so.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Uselfsign.h"
#include "platform/vcl/qt/Native.h"
#include "platform/kernel/text.h"

int main(int argc, char** argv) {
  char scratchTemplate[] = "/tmp/pellivor-shot-XXXXXX";
  if (!mkdtemp(scratchTemplate)) {
    std::perror("creation_after_run_shot: cannot make a scratch folder");
    return 1;
  }
  const std::filesystem::path scratch = scratchTemplate;
  setenv("PELLIVOR_STORE_ROOT", (scratch / "stores").c_str(), 1);
  std::filesystem::create_directories(scratch / "Work");
  std::filesystem::current_path(scratch / "Work");

  TApplication application(argc, argv);
  // Ended by a signal (the screenshot tool ends it so), it still takes its scratch folder away.
  static int stopWrite = -1;
  int stop[2];
  if (pipe2(stop, O_CLOEXEC) != 0) {
    std::perror("creation_after_run_shot: cannot make a pipe");
    return 1;
  }
  stopWrite = stop[1];
  std::signal(SIGTERM, [](int) { (void)!write(stopWrite, "x", 1); });
  QSocketNotifier stopped(stop[0], QSocketNotifier::Read);
  QObject::connect(&stopped, &QSocketNotifier::activated, [] { QCoreApplication::exit(0); });
  Application->CreateForm(Form1);
  const std::string mode = argc > 1 ? argv[1] : "run";
  if (mode == "refused") Form1->Folder->SetText(kernel::FromUtf8((scratch / "Gone").string()));
  // As a window manager does for a window that opens, so that the keyboard focus shows.
  QTimer::singleShot(100, [] { vcl::QtWidget(Form1)->activateWindow(); });
  if (mode != "start")
    QTimer::singleShot(300, [mode] {
      (mode == "folder" ? Form1->Button2 : Form1->Button1)->Click();
      if (mode == "again") Form1->Button1->Click();
    });
  const int result = Application->Run();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

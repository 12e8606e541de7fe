// Opens the window as the program does, runs "Create certificates" once with the defaults in a
// temporary folder and store root, and stays open: for a screenshot of the window after a run.
//   creation_after_run_shot     (under a display, e.g. with shared/tools/shoot)
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Uselfsign.h"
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
  Application->CreateForm(Form1);
  QTimer::singleShot(300, [] { Form1->Button1->click(); });
  const int result = Application->Run();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

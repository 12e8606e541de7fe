// The program as a person starts it from the desktop menu: the window opens, "Create certificates"
// is pressed once with the defaults, and the pane's lines are printed, one a line, followed by
// the text of every box that showed ("box: ..."), and with --notice the lines of the notice
// under the pane ("notice: ..."). The window then closes.
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/Uselfsign.h"
#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"
#include "tests/support/modal.h"

int main(int argc, char** argv) {
  elevation::StartPlatform("pellivor");
  const bool showNotice = argc > 1 && std::strcmp(argv[1], "--notice") == 0;
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  testsupport::ModalAnswerer person;
  QTimer::singleShot(0, [&] {
    Form1->Button1->Click();
    for (int i = 0; i < Form1->Memo1->Lines->Count(); ++i)
      std::printf("%s\n", kernel::ToUtf8(Form1->Memo1->Lines->Get(i)).c_str());
    for (const auto& box : person.Texts()) std::printf("box: %s\n", box.toUtf8().constData());
    if (showNotice) {
      const std::string notice = kernel::ToUtf8(Form1->Notice->Caption());
      for (std::size_t at = 0; at < notice.size();) {
        const std::size_t end = std::min(notice.find('\n', at), notice.size());
        std::printf("notice: %s\n", notice.substr(at, end - at).c_str());
        at = end + 1;
      }
    }
    std::fflush(stdout);
    QApplication::quit();
  });
  return Application->Run();
}

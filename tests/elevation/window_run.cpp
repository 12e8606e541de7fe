// The program as a person starts it from the desktop menu: the window opens, "Create certificates"
// is pressed once with the defaults, and the pane's lines are printed, one a line, followed by
// the text of every box that showed ("box: ..."). The window then closes.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "app/Uselfsign.h"
#include "platform/elevation/Startup.h"
#include "platform/kernel/text.h"
#include "tests/support/modal.h"

int main(int argc, char** argv) {
  elevation::StartPlatform("pellivor");
  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  testsupport::ModalAnswerer person;
  QTimer::singleShot(0, [&] {
    Form1->Button1->Click();
    for (int i = 0; i < Form1->Memo1->Lines->Count(); ++i)
      std::printf("%s\n", kernel::ToUtf8(Form1->Memo1->Lines->Get(i)).c_str());
    for (const auto& box : person.Texts()) std::printf("box: %s\n", box.toUtf8().constData());
    std::fflush(stdout);
    QApplication::quit();
  });
  return Application->Run();
}

// Opens the window with the given program in the place of the certificate tool, types a folder
// and a common name, clicks "Create certificates" once and prints the pane's lines: a creation
// run in a process of its own, for tests that end it from outside or run it as another user.
//   creation_click_once TOOL FOLDER COMMONNAME
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "app/Uselfsign.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "tests/support/files.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: creation_click_once TOOL FOLDER COMMONNAME\n", stderr);
    return 2;
  }
  // A box that nobody answers must not hold the test up for ever.
  ::alarm(120);
  const std::vector<std::byte> tool = testsupport::ReadFileAsBytes(argv[1]);
  kernel::RegisterResource(u"TESTDOC", kernel::ResourceType::RCData, tool);

  TApplication application(argc, argv);
  Application->CreateForm(Form1);
  Form1->Folder->SetText(kernel::FromUtf8(argv[2]));
  Form1->Cn->SetText(kernel::FromUtf8(argv[3]));
  Form1->Button1->Click();
  for (int i = 0; i < Form1->Memo1->Lines->Count(); ++i)
    std::printf("%s\n", kernel::ToUtf8(Form1->Memo1->Lines->Get(i)).c_str());
  return 0;
}

// Opens pellivor's window for a screenshot, in one of its states, and leaves it open:
//   window_shot start | run | refused | browse | details | folder
// run makes a pair in a new folder of the temporary folder; refused tries a folder that is not
// there; browse makes a pair, then opens the selection dialog; details picks the first
// certificate in it; folder opens the folder chooser.
#include <string>

#include "app/Uselfsign.h"
#include "platform/kernel/text.h"
#include "platform/kernel/win32/win32.h"
#include "tests/win32/boxes.h"

#include <commctrl.h>

namespace {

std::string mode;

void CALLBACK Act(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  if (mode == "run" || mode == "refused") {
    Form1->Button1->Click();
  } else if (mode == "browse") {
    Form1->Button1->Click();
    Form1->details->Click();
  } else if (mode == "details") {
    // The first certificate picked in the selection dialog, and its details left open.
    static wintests::DialogAnswerer answerer([](HWND dialog, const wintests::SeenDialog& seen) {
      if (seen.title != u"PERSONAL STORE - select certificate") return;
      HWND list = ::FindWindowExW(dialog, nullptr, WC_LISTVIEWW, nullptr);
      LVITEMW item{};
      item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
      wintests::Press(dialog, IDOK);
    });
    Form1->Button1->Click();
    Form1->details->Click();
  } else if (mode == "folder") {
    Form1->Button2->Click();
  }
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "start";
  int one = 1;
  char name[] = "pellivor.exe";
  char* args[] = {name, nullptr};
  TApplication application(one, args);
  Application->CreateForm(Form1);
  if (mode == "run" || mode == "browse" || mode == "details") {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    std::u16string folder = kernel::win32::FromWide(base) + u"pellivor-shot";
    ::CreateDirectoryW(kernel::win32::Wide(folder), nullptr);
    Form1->Folder->SetText(folder);
  } else if (mode == "refused") {
    Form1->Folder->SetText(u"C:\\no such folder");
  }
  ::SetTimer(nullptr, 0, 1500, Act);
  return Application->Run();
}

#include "tests/win32/boxes.h"

#include <algorithm>

#include "platform/vcl/Application.h"

namespace wintests {

namespace {
DialogAnswerer* current = nullptr;
}

DialogAnswerer::DialogAnswerer(DialogAction action)
    : timer_(::SetTimer(nullptr, 0, 100, Tick)), action_(std::move(action)) {
  current = this;
}

DialogAnswerer::~DialogAnswerer() {
  ::KillTimer(nullptr, timer_);
  current = nullptr;
}

void DialogAnswerer::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (current) ::EnumThreadWindows(::GetCurrentThreadId(), Visit, 0);
}

BOOL DialogAnswerer::Visit(HWND window, LPARAM) {
  wchar_t className[32]{};
  ::GetClassNameW(window, className, 32);
  if (std::wstring(className) != L"#32770" || !::IsWindowVisible(window) || !current) return TRUE;
  if (std::find(current->handled_.begin(), current->handled_.end(), window) != current->handled_.end()) return TRUE;
  current->handled_.push_back(window);
  wchar_t title[512]{}, text[2048]{};
  ::GetWindowTextW(window, title, 512);
  ::GetDlgItemTextW(window, 0xFFFF, text, 2048);
  const SeenDialog seen{kernel::win32::FromWide(title), kernel::win32::FromWide(text)};
  current->seen_.push_back(seen);
  if (current->action_)
    current->action_(window, seen);
  else
    Press(window, IDOK);
  return FALSE;
}

void Press(HWND dialog, int id) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

void Pump(int milliseconds) {
  const DWORD until = ::GetTickCount() + static_cast<DWORD>(milliseconds);
  while (static_cast<int>(until - ::GetTickCount()) > 0) {
    if (Application) Application->ProcessMessages();
    ::Sleep(5);
  }
}

}  // namespace wintests

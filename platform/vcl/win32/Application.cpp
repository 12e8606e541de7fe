// The application object on Win32: COM for the thread, the common controls, the title from the
// program's file name, the message loop, message boxes and the busy cursor.
#include "platform/kernel/win32/win32.h"

#include <objbase.h>

#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/win32/Internal.h"
#include "platform/vcl/win32/Native.h"

using kernel::win32::FromWide;
using kernel::win32::Wide;

namespace vcl {

struct NativeApplication {
  bool comInitialised = false;
};

bool ApplyBusyCursor() {
  if (Screen->Cursor() != crHourGlass) return false;
  ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
  return true;
}

LRESULT Guarded(const std::function<LRESULT()>& body, LRESULT onError) noexcept {
  try {
    return body();
  } catch (...) {
    // Nothing may leave a window procedure: the system's code that called it knows nothing of
    // C++ exceptions.
    if (Application) Application->ShowException(std::current_exception());
    return onError;
  }
}

void RouteMessage(MSG& message) {
  // Enter presses the focused button, as Space does; no button is the window's default.
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && ::GetKeyState(VK_CONTROL) >= 0 &&
      ::GetKeyState(VK_MENU) >= 0 && ::GetKeyState(VK_SHIFT) >= 0) {
    if (auto* button = dynamic_cast<TButton*>(ControlOf(message.hwnd))) {
      Guarded([&]() -> LRESULT {
        button->Click();
        return 0;
      });
      return;
    }
  }
  // Tab and the arrows move between the controls of the form the message is for.
  HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root && dynamic_cast<TForm*>(ControlOf(root)) && ::IsDialogMessageW(root, &message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

HWND Win32ModalOwner() {
  HWND active = ::GetActiveWindow();
  if (active && ::IsWindowVisible(active)) return active;
  if (Application && Application->MainForm()) {
    HWND main = Win32Window(Application->MainForm());
    if (main && ::IsWindowVisible(main)) return main;
  }
  return nullptr;
}

}  // namespace vcl

void TScreen::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  // At once, not only when the mouse moves next.
  ::SetCursor(::LoadCursorW(nullptr, cursor == crHourGlass ? IDC_WAIT : IDC_ARROW));
  if (cursor == crDefault) {
    // Each window under the mouse sets its own cursor again.
    POINT at{};
    if (::GetCursorPos(&at)) ::SetCursorPos(at.x, at.y);
  }
}

std::u16string ApplicationTitleFromPath(std::u16string_view executablePath) {
  std::u16string_view name = executablePath;
  if (const auto delimiter = name.find_last_of(u"\\/:"); delimiter != std::u16string_view::npos)
    name = name.substr(delimiter + 1);
  if (const auto dot = name.find(u'.'); dot != std::u16string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return {};
  // The first character keeps its case; every other one is lowered, by the system's rules.
  std::wstring rest = kernel::win32::WideString(name.substr(1));
  if (!rest.empty()) ::CharLowerBuffW(rest.data(), static_cast<DWORD>(rest.size()));
  return name.front() + FromWide(rest.data(), rest.size());
}

TApplication::TApplication(int& /*argc*/, char** /*argv*/) : native_(std::make_unique<vcl::NativeApplication>()) {
  // The layout is scaled by the program itself, by the screen's dots per inch, rather than
  // stretched by the system as a bitmap.
  ::SetProcessDPIAware();
  // The shell's item dialog and the certificate dialogs need a single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  native_->comInitialised = SUCCEEDED(com);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The title comes from the program's own file, as the system started it.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (got == 0) {
      path.clear();
      break;
    }
    if (got < path.size()) {
      path.resize(got);
      break;
    }
    path.resize(path.size() * 2);
  }
  title_ = ApplicationTitleFromPath(FromWide(path.data(), path.size()));
  Application = this;
}

TApplication::~TApplication() {
  mainForm_.reset();
  Application = nullptr;
  if (native_->comInitialised) ::CoUninitialize();
}

void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) { mainForm_ = std::move(form); }

int TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  MSG message{};
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    vcl::RouteMessage(message);
  }
  return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
}

void TApplication::ProcessMessages() {
  MSG message{};
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The event loop's end is the outer loop's to see.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    vcl::RouteMessage(message);
  }
}

namespace {

void ShowBox(UINT icon, const std::u16string& text) {
  const std::u16string title = Application ? Application->Title() : std::u16string();
  // Modal over the program's window; with none, over every window of this thread.
  HWND owner = vcl::Win32ModalOwner();
  ::MessageBoxW(owner, Wide(text), Wide(title), MB_OK | icon | (owner ? 0u : MB_TASKMODAL));
}

}  // namespace

void ShowMessage(const std::u16string& text) { ShowBox(0, text); }

void ShowErrorMessage(const std::u16string& text) { ShowBox(MB_ICONERROR, text); }

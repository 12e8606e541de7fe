// The folder picker on the shell's item dialog (IFileOpenDialog) with FOS_PICKFOLDERS.
#include "platform/kernel/win32/win32.h"

#include <shobjidl.h>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/win32/Internal.h"
#include "platform/vcl/win32/Native.h"

namespace {

// A COM interface pointer, released when it goes.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  Interface* operator->() const noexcept { return p_; }
  Interface* get() const noexcept { return p_; }
  Interface** put() noexcept { return &p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  Interface* p_ = nullptr;
};

// A text that the shell allocated, freed when it goes.
struct ShellText {
  wchar_t* text = nullptr;
  ~ShellText() { ::CoTaskMemFree(text); }
};

std::u16string HresultText(HRESULT result) {
  return kernel::win32::SystemErrorText(static_cast<DWORD>(result));
}

}  // namespace

TFileOpenDialog::TFileOpenDialog(TComponent* owner) : owner_(owner) {}

TFileOpenDialog::~TFileOpenDialog() = default;

bool TFileOpenDialog::Execute() {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
  if (FAILED(result)) throw Exception(u"The folder chooser could not be opened: " + HresultText(result));
  // Folders only: this replaces the dialog's default options instead of adding to them.
  dialog->SetOptions(FOS_PICKFOLDERS);
  // The start folder is set as the folder to open in, when the shell can make an item of it.
  if (!DefaultFolder.empty()) {
    ComPtr<IShellItem> start;
    if (SUCCEEDED(::SHCreateItemFromParsingName(kernel::win32::Wide(DefaultFolder), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(start.put()))))
      dialog->SetFolder(start.get());
  }
  HWND owner = vcl::Win32WindowOf(owner_);
  if (owner) owner = ::GetAncestor(owner, GA_ROOT);
  if (!owner) owner = vcl::Win32ModalOwner();
  result = dialog->Show(owner);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return false;
  if (FAILED(result)) throw Exception(u"The folder chooser could not be shown: " + HresultText(result));
  ComPtr<IShellItem> chosen;
  result = dialog->GetResult(chosen.put());
  if (FAILED(result)) throw Exception(u"The folder chooser gave no folder: " + HresultText(result));
  // The folder's file-system path; an item without one gives its display name.
  ShellText name;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &name.text)) || !name.text) {
    ::CoTaskMemFree(name.text);
    name.text = nullptr;
    result = chosen->GetDisplayName(SIGDN_NORMALDISPLAY, &name.text);
    if (FAILED(result) || !name.text) throw Exception(u"The folder chooser's folder has no name: " + HresultText(result));
  }
  FileName = kernel::win32::FromWide(name.text);
  return true;
}

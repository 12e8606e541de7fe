// The main window, TForm1: built from the layout Uselfsign.ui, with its creation handler and the
// folder chooser. The certificate creation run (Button1Click) lives in certjob/, the store
// browser (detailsClick) in store/.
#include "app/Uselfsign.h"

#include <map>

#include "platform/kernel/files.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"
#include "ui_Uselfsign.h"

TForm1* Form1 = nullptr;

namespace {

// The layout's texts with the program's version in the place of "@VERSION@".
std::u16string WithVersion(std::u16string text) {
  const std::u16string marker = u"@VERSION@";
  const std::u16string version = kernel::FromUtf8(PELLIVOR_VERSION);
  for (std::size_t at = text.find(marker); at != std::u16string::npos; at = text.find(marker, at + version.size()))
    text.replace(at, marker.size(), version);
  return text;
}

}  // namespace

TForm1::TForm1() {
  Ui::TForm1 layout;
  layout.setupUi(this);
  GroupBox1 = layout.GroupBox1;
  Memo1 = layout.Memo1;
  Button1 = layout.Button1;
  Button2 = layout.Button2;
  Personalstore = layout.Personalstore;
  rootstore = layout.rootstore;
  Cn = layout.Cn;
  Folder = layout.Folder;
  details = layout.details;
  Notice = layout.Notice;
  // The version in the caption and the pane is the program's one version.
  SetCaption(WithVersion(Caption()));
  Memo1->Lines->SetText(WithVersion(Memo1->Lines->Text()));

  using Handler = void (TForm1::*)(TObject*);
  static const std::map<QString, Handler> handlers = {
      {QStringLiteral("Button1Click"), &TForm1::Button1Click},
      {QStringLiteral("FormCreate"), &TForm1::FormCreate},
      {QStringLiteral("Button2Click"), &TForm1::Button2Click},
      {QStringLiteral("detailsClick"), &TForm1::detailsClick},
  };
  BindHandlers([this](const QString& name) -> TNotifyEvent {
    const auto found = handlers.find(name);
    if (found == handlers.end()) return {};
    return [this, handler = found->second](TObject* sender) { (this->*handler)(sender); };
  });
  AnchorControls();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject* /*Sender*/) {
  Folder->SetText(kernel::CurrentDirectory());
  rs = std::make_unique<TResourceStream>(u"TESTDOC", kernel::ResourceType::RCData);
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  TFileOpenDialog dialog(this);
  dialog.DefaultFolder = Folder->Text();
  if (!dialog.Execute()) Abort();
  Folder->SetText(dialog.FileName);
}

// The main window, TForm1: built from its layout (resources/Uselfsign.dfm, the resource TFORM1),
// with its creation handler and the folder chooser. The certificate creation run
// (Button1Click) lives in certjob/, the store browser (detailsClick) in store/.
#include "app/Uselfsign.h"

#include "platform/kernel/files.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Exceptions.h"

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
  using Handler = void (TForm1::*)(TObject*);
  const auto bound = [this](Handler handler) -> TNotifyEvent {
    return [this, handler](TObject* sender) { (this->*handler)(sender); };
  };
  // The version in the caption and the pane is the program's one version.
  ReadLayout(u"TFORM1",
             {
                 {u"Button1Click", bound(&TForm1::Button1Click)},
                 {u"FormCreate", bound(&TForm1::FormCreate)},
                 {u"Button2Click", bound(&TForm1::Button2Click)},
                 {u"detailsClick", bound(&TForm1::detailsClick)},
             },
             WithVersion);
  GroupBox1 = Field<TGroupBox>(u"GroupBox1");
  Memo1 = Field<TMemo>(u"Memo1");
  Button1 = Field<TButton>(u"Button1");
  Button2 = Field<TButton>(u"Button2");
  Personalstore = Field<TLabeledEdit>(u"Personalstore");
  rootstore = Field<TLabeledEdit>(u"rootstore");
  Cn = Field<TLabeledEdit>(u"Cn");
  Folder = Field<TLabeledEdit>(u"Folder");
  details = Field<TButton>(u"details");
  Notice = Field<TLabel>(u"Notice");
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

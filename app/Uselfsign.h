#pragma once
// The main window, TForm1, of the module Uselfsign.
#include <memory>

#include "platform/vcl/Application.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"

class TForm1 : public TForm {
 public:
  TForm1();
  ~TForm1() override;

  // Built from the window's layout; owned by the window.
  TGroupBox* GroupBox1 = nullptr;
  TMemo* Memo1 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TLabeledEdit* Personalstore = nullptr;
  TLabeledEdit* rootstore = nullptr;
  TLabeledEdit* Cn = nullptr;
  TLabeledEdit* Folder = nullptr;
  TButton* details = nullptr;
  // After a run that installed the root: who trusts it now, and how to undo it.
  TLabel* Notice = nullptr;
  // The bytes of the certificate tool, opened by FormCreate; empty when the resource is missing.
  std::unique_ptr<TResourceStream> rs;

  // The handlers, bound by name from the layout.
  void Button1Click(TObject* Sender);  // certjob/: the certificate creation run
  void FormCreate(TObject* Sender);
  void Button2Click(TObject* Sender);
  void detailsClick(TObject* Sender);  // store/: the personal store browser
};

// The one window of the program, set before its creation handler runs.
extern TForm1* Form1;

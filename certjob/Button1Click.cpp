// The certificate creation run: writes the certificate tool into the target folder, runs it for
// the root and the user certificate, shows what it printed, and reports.
#include <QPushButton>

#include "app/Uselfsign.h"
#include "certjob/CanWriteToFolder.h"
#include "certjob/CertificateJob.h"
#include "certjob/RunAndCapture.h"
#include "platform/kernel/files.h"

namespace {

// The tool must be executable where it is written.
constexpr unsigned ToolFileMode = 0700;

// Keeps a button disabled while a run is under way: the tool runner lets the event loop run while
// the tool works, and a second run, or a browse that waits in its dialogs, inside the first would
// hold the run up with the tool in the folder.
class DisabledDuringRun {
 public:
  explicit DisabledDuringRun(QPushButton* button) : button_(button) { button_->setEnabled(false); }
  ~DisabledDuringRun() { button_->setEnabled(true); }
  DisabledDuringRun(const DisabledDuringRun&) = delete;
  DisabledDuringRun& operator=(const DisabledDuringRun&) = delete;

 private:
  QPushButton* button_;
};

// Shows the busy cursor for the whole run, however it ends.
class BusyCursor {
 public:
  BusyCursor() : saved_(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
  ~BusyCursor() { Screen->SetCursor(saved_); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  TCursor saved_;
};

// Removes the tool file when the run leaves, however it leaves.
class ToolFileRemoval {
 public:
  explicit ToolFileRemoval(std::u16string path) : path_(std::move(path)) {}
  ~ToolFileRemoval() { kernel::DeleteFile(path_); }
  ToolFileRemoval(const ToolFileRemoval&) = delete;
  ToolFileRemoval& operator=(const ToolFileRemoval&) = delete;

 private:
  std::u16string path_;
};

const std::u16string Succeeded = u"Succeeded";

}  // namespace

void TForm1::Button1Click(TObject* /*Sender*/) {
  DisabledDuringRun noSecondRun(Button1);
  DisabledDuringRun noBrowse(details);
  BusyCursor busy;

  // Every value is taken once, here: an edit made while the tool runs cannot mix two names
  // into one report.
  const CertificateJob job =
      DeriveCertificateJob(Cn->Text(), rootstore->Text(), Personalstore->Text(), Folder->Text());

  if (!CanWriteToFolder(job.Targetfolder)) {
    ShowMessage(u"Cannot write to the target directory " + job.Targetfolder);
    return;
  }
  if (!rs) {
    ShowMessage(u"The certificate tool is missing from this program, so no certificates can be "
                u"made. Reinstall PELLIVOR.");
    return;
  }

  Memo1->Lines->Clear();
  {
    rs->SaveToFile(job.Toolfile, ToolFileMode);
    // The tool is gone again before the files it made are looked at.
    ToolFileRemoval removeTool(job.Toolfile);
    kernel::DeleteFile(job.Pvkfile);
    kernel::DeleteFile(job.Cerfile);

    TStringList output;
    std::u16string printed;
    RunAndCapture(job.Toolfile, job.Rootcommand, printed);
    output.SetText(printed);
    Memo1->Lines->SetText(output.Text());
    RunAndCapture(job.Toolfile, job.Usercommand, printed);
    output.SetText(printed);
    Memo1->Lines->AddStrings(output);
  }

  if (Memo1->Lines->Get(0) != Succeeded || Memo1->Lines->Get(1) != Succeeded) {
    Memo1->Lines->Add(u"Installation failed");
    return;
  }
  if (!kernel::FileExists(job.Pvkfile)) return;
  Memo1->Lines->Clear();
  Memo1->Lines->Add(u"Created private key file " + job.Pvkfile);
  if (!kernel::FileExists(job.Cerfile)) return;
  Memo1->Lines->Add(u"Created public key file " + job.Cerfile);
  Memo1->Lines->Add(u"Installed personal certificate \"" + job.Commonname +
                    u" User Certificate\" in \"" + job.Personalstorename + u"\" store");
  Memo1->Lines->Add(u"Installed issuer certificate \"" + job.Commonname +
                    u" Root Certificate\" in \"" + job.Rootstorename + u"\" store");
}

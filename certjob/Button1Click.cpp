// The certificate creation run: writes the certificate tool into the target folder, runs it for
// the root and the user certificate, shows what it printed, and reports.
#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "app/Uselfsign.h"
#include "certjob/CanWriteToFolder.h"
#include "certjob/CertificateJob.h"
#include "certjob/RunAndCapture.h"
#include "platform/cryptoapi/InstalledRoot.h"
#include "platform/kernel/files.h"
#include "platform/kernel/identity.h"
#include "platform/kernel/process.h"
#include "platform/kernel/text.h"

namespace {

// The tool file is a program, as it is where it comes from.
constexpr unsigned ToolFileMode = 0700;

// Keeps a button disabled while a run is under way: the tool runner lets the event loop run while
// the tool works, and a second run, or a browse that waits in its dialogs, inside the first would
// hold the run up with the tool in the folder.
class DisabledDuringRun {
 public:
  explicit DisabledDuringRun(TButton* button) : button_(button) { button_->SetEnabled(false); }
  ~DisabledDuringRun() { button_->SetEnabled(true); }
  DisabledDuringRun(const DisabledDuringRun&) = delete;
  DisabledDuringRun& operator=(const DisabledDuringRun&) = delete;

 private:
  TButton* button_;
};

// What the user is told after a run that installed the root: who trusts it now, what its key
// file can do, and how to take it away. Empty when the root store feeds no trust.
// A root that the system's trust could not take (it holds the most roots of that name it takes)
// is said to be trusted by the NSS database alone, and why.
std::u16string TrustNotice(const CertificateJob& job, const std::u16string& retired) {
  const bool feedsSystem = crypto::FeedsSystemTrust(crypto::Location::LocalMachine, job.Rootstorename);
  const bool nss = crypto::FeedsNssAuthority(crypto::Location::LocalMachine, job.Rootstorename);
  const bool heldBack = feedsSystem && !crypto::SystemTrustTakes(job.Rootstorename, job.Cerfile);
  const bool system = feedsSystem && !heldBack;
  if (!system && !nss && !heldBack) return retired;
  // One paragraph, then the undo command on a line of its own: four lines of the notice's room.
  std::u16string words;
  auto say = [&](const std::u16string& sentence) { words += (words.empty() ? u"" : u" ") + sentence; };
  if (system || nss) {
    const std::u16string who = system && nss ? u"This machine and your NSS database now trust"
                               : system      ? u"This machine now trusts"
                                             : u"Your NSS database now trusts";
    say(who + u" \"" + job.Commonname + u" Root Certificate\": whatever its key signs is trusted here, and the key, " +
        job.Commonname + u".pvk, is unencrypted: keep it to yourself.");
  }
  if (heldBack)
    say(u"The system's trust takes no more roots of this name (it holds " +
        kernel::FromUtf8(std::to_string(crypto::kMostRootsOfOneSubjectHash)) + u").");
  if (!retired.empty()) say(retired);
  return words + u"\nTo undo it all: " +
         crypto::UndoCommand(job.Commonname, job.Rootstorename, job.Personalstorename, job.Cerfile);
}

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

// Removes the tool file when the run leaves, however it leaves, but only while the name still
// names the file written: one put in its place meanwhile is someone else's.
class ToolFileRemoval {
 public:
  ToolFileRemoval(const std::u16string& path, kernel::FileId written) : written_(written) {
    std::error_code invalid;
    path_ = kernel::NativePath(path, invalid);
  }
  ~ToolFileRemoval() { kernel::DeleteFileIfSame(path_, written_); }
  ToolFileRemoval(const ToolFileRemoval&) = delete;
  ToolFileRemoval& operator=(const ToolFileRemoval&) = delete;

 private:
  std::filesystem::path path_;
  kernel::FileId written_;
};

// The old key and certificate files, moved aside under hidden names in their folder while a run
// makes new ones: removed when the run succeeds, put back in place of whatever the run left when
// it does not (also when an error ends the run). A run ended from outside leaves them there, as
// ".<file name>.pellivor-<six letters or digits>", for the user to rename back.
class OldFilesAside {
 public:
  OldFilesAside() = default;
  ~OldFilesAside() { PutBack(); }
  OldFilesAside(const OldFilesAside&) = delete;
  OldFilesAside& operator=(const OldFilesAside&) = delete;

  // Moves the file at folder + name aside. A file that is not there, or cannot be moved (as a
  // folder cannot), stays where it is and is not looked at again.
  void Move(const std::u16string& folder, const std::u16string& name) {
    static constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
    const std::u16string original = folder + name;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::u16string aside = folder + u"." + name + u".pellivor-";
      for (int i = 0; i < 6; ++i) aside += kLetters[pick(random)];
      std::error_code error;
      if (kernel::RenameFileNoReplace(original, aside, error)) {
        moved_.push_back({original, aside});
        return;
      }
      if (error != std::errc::file_exists) return;
    }
  }

  // The run succeeded: the old files go.
  void Discard() {
    for (const auto& file : moved_) kernel::DeleteFile(file.aside);
    moved_.clear();
  }

  // Where the old file of that name was moved to; empty when it was not.
  std::u16string AsideOf(const std::u16string& original) const {
    for (const auto& file : moved_)
      if (file.original == original) return file.aside;
    return {};
  }

  // The old files stay where they were moved to, for the user to deal with.
  void Keep() { moved_.clear(); }

  // The run failed: each old file takes its place again, as it was.
  void PutBack() noexcept {
    for (const auto& file : moved_) {
      std::error_code error;
      kernel::RenameFile(file.aside, file.original, error);
    }
    moved_.clear();
  }

 private:
  struct Moved {
    std::u16string original, aside;
  };
  std::vector<Moved> moved_;
};

const std::u16string Succeeded = u"Succeeded";

// A run that fails after its root was installed takes that root out of the machine's store (and
// so out of the system's trust and the NSS database) before the old key and certificate files
// come back: the root's only key is in the new key file. False, with the words for the pane,
// when the root could not be taken out.
// When the new root took the place of the earlier root `earlier`, that root takes its place
// again.
bool TakeBackRoot(const CertificateJob& job, const std::optional<crypto::EarlierRoot>& earlier, std::u16string& words) {
  try {
    crypto::TakeBackCertificateFile(crypto::Location::LocalMachine, job.Rootstorename, job.Cerfile, earlier);
    return true;
  } catch (const std::exception& e) {
    words = u"The new root certificate \"" + job.Commonname + u" Root Certificate\" is still installed in the \"" +
            job.Rootstorename + u"\" store of the local machine: it could not be taken out (" +
            kernel::FromUtf8(e.what()) + u").";
    return false;
  }
}

std::u16string AsideWords(const OldFilesAside& oldFiles, const CertificateJob& job) {
  std::u16string words;
  for (const auto& file : {job.Pvkfile, job.Cerfile}) {
    const std::u16string aside = oldFiles.AsideOf(file);
    if (!aside.empty()) words += (words.empty() ? u"" : u" and ") + aside;
  }
  return words.empty() ? u"nothing (there were none)" : words;
}

// A new pair made in place of earlier ones of the same name whose key files are gone: the earlier
// roots have left the machine's store, the system's trust and the NSS database (the tool put the
// new root in the place of the first), and the user certificates they issued leave too. Said in
// the notice, since what was signed with them no longer verifies.
std::u16string RetireEarlierPairs(const CertificateJob& job, const std::vector<crypto::EarlierRoot>& earlier) {
  if (earlier.empty()) return {};
  auto count = [](std::size_t n) { return kernel::FromUtf8(std::to_string(n)); };
  try {
    const crypto::Retirement retired =
        crypto::RetireRoots(earlier, job.Cerfile, job.Rootstorename, job.Personalstorename);
    const std::size_t roots = retired.roots, users = retired.userCertificates;
    if (roots == 0 && users == 0) return {};
    // A pair is a root and the user certificate it issued.
    const std::u16string what =
        roots == users ? (roots == 1 ? u"the earlier pair" : u"the " + count(roots) + u" earlier pairs")
        : users == 0   ? (roots == 1 ? u"the earlier root" : u"the " + count(roots) + u" earlier roots")
        : roots == 0   ? (users == 1 ? u"the user certificate" : u"the " + count(users) + u" user certificates") +
                           u" of the earlier root"
                       : (roots == 1 ? u"the earlier root" : u"the " + count(roots) + u" earlier roots") + u" and " +
                           (users == 1 ? u"the user certificate" : u"the " + count(users) + u" user certificates") +
                           u" issued";
    return u"Retired " + what + (roots + users == 1 || (roots == 1 && users == 1) ? u": what it signed" : u": what they signed") +
           u" no longer verifies here.";
  } catch (const std::exception& e) {
    return u"The earlier \"" + job.Commonname + u" Root Certificate\" could not be retired (" + kernel::FromUtf8(e.what()) +
           u"); pellivor-store --machine list Root shows it.";
  }
}

}  // namespace

void TForm1::Button1Click(TObject* /*Sender*/) {
  // The buttons disabled during the run lose the keyboard focus; it comes back when the run is
  // over, however it ends.
  TFocusReturn focus(Button1);
  DisabledDuringRun noSecondRun(Button1);
  DisabledDuringRun noBrowse(details);
  BusyCursor busy;
  // Every value is taken once, here: an edit made while the tool runs cannot mix two names
  // into one report.
  const CertificateJob job =
      DeriveCertificateJob(Cn->Text(), rootstore->Text(), Personalstore->Text(), Folder->Text());

  if (const std::u16string problem = CommonnameFileProblem(job.Commonname); !problem.empty()) {
    ShowMessage(problem);
    return;
  }
  if (!CanWriteToFolder(job.Targetfolder)) {
    ShowMessage(u"Cannot write to the target directory " + job.Targetfolder);
    return;
  }
  if (!rs) {
    ShowMessage(u"The certificate tool is missing from this program, so no certificates can be "
                u"made. Reinstall PELLIVOR.");
    return;
  }

  // A makecert.exe that is not the program's own tool is somebody's file: never replaced or
  // deleted. A copy of the tool left from an earlier run is replaced.
  kernel::FileId leftover;
  const kernel::FileContent existing = kernel::CompareFile(job.Toolfile, rs->Memory(), &leftover);
  if (existing == kernel::FileContent::Other) {
    ShowMessage(u"The target directory already holds a file " + job.Toolfile +
                u" that is not PELLIVOR's certificate tool. Move it to another folder, then "
                u"create the certificates again.");
    return;
  }

  Memo1->Lines->Clear();
  Notice->SetCaption({});
  OldFilesAside oldFiles;
  std::vector<crypto::EarlierRoot> earlier;   // what the run retires once it succeeds
  std::optional<crypto::EarlierRoot> replaced;  // the one the new root takes the place of
  std::unique_ptr<crypto::ReplacementUnderWay> replacement;
  {
    // Run by root, the tool runs from a sealed copy of its bytes in memory, never from the file
    // by its name: whatever another user does to the file meanwhile in a folder they may
    // write, the program that runs as root is ours. Run by a user, the tool is started from the
    // file, with that user's rights alone.
    std::error_code sealFailed;
    const kernel::ProgramImage tool =
        kernel::IsRoot() ? kernel::ProgramImage::Seal(rs->Memory(), "makecert.exe", sealFailed) : kernel::ProgramImage();
    std::error_code invalid;
    if (existing == kernel::FileContent::Same)
      kernel::DeleteFileIfSame(kernel::NativePath(job.Toolfile, invalid), leftover);
    const kernel::FileId written = rs->SaveToFile(job.Toolfile, ToolFileMode, kernel::Replace::Never);
    // The tool is gone again before the files it made are looked at.
    ToolFileRemoval removeTool(job.Toolfile, written);
    oldFiles.Move(job.Targetfolder, job.Commonname + u".pvk");
    oldFiles.Move(job.Targetfolder, job.Commonname + u".cer");
    // The earlier roots of the name whose key files are gone, this folder's first: the tool puts
    // the new root in the place of the first one the machine's store holds, at one change of the
    // system's trust.
    earlier = crypto::RootsToRetire(job.Rootstorename, job.Commonname, oldFiles.AsideOf(job.Cerfile));
    if (!earlier.empty() && earlier.front().installed) replaced = earlier.front();
    // On record while the new root is in the earlier one's place and the run is not over: a
    // repair takes back a run that is killed meanwhile.
    if (replaced) replacement = crypto::RecordReplacement(job.Rootstorename, job.Personalstorename, *replaced, job.Cerfile);
    std::vector<std::u16string> rootEnvironment;
    if (replaced)
      rootEnvironment.push_back(std::u16string(crypto::kReplacedRootVariable) + u"=" +
                                kernel::FromUtf8(replaced->thumbprint));

    TStringList output;
    std::u16string printed;
    auto run = [&](const std::u16string& commandLine, const std::vector<std::u16string>& environment) {
      if (kernel::IsRoot())
        RunAndCapture(tool, job.Toolfile, commandLine, printed, environment);
      else
        RunAndCapture(job.Toolfile, commandLine, printed, environment);
    };
    run(job.Rootcommand, rootEnvironment);
    output.SetText(printed);
    Memo1->Lines->SetText(output.Text());
    run(job.Usercommand, {});
    output.SetText(printed);
    Memo1->Lines->AddStrings(output);
  }

  // The root run prints its one line "Succeeded" only once its root is installed.
  const bool rootInstalled = Memo1->Lines->Get(0) == Succeeded;
  const bool bothSucceeded = rootInstalled && Memo1->Lines->Get(1) == Succeeded;
  const bool keyMade = bothSucceeded && kernel::FileExists(job.Pvkfile);
  const bool certificateMade = keyMade && kernel::FileExists(job.Cerfile);
  std::u16string notTakenBack;
  std::u16string retired;
  if (certificateMade) {
    replacement.reset();
    retired = RetireEarlierPairs(job, earlier);
    crypto::RecordRootKeyFile(job.Cerfile, job.Pvkfile);
    oldFiles.Discard();
  } else if (rootInstalled && !TakeBackRoot(job, replaced, notTakenBack)) {
    // The new root is still trusted: its key file stays, and so do the old files, aside.
    Memo1->Lines->Add(notTakenBack + u" Its key stays in " + job.Pvkfile + u"; the earlier files are kept as " +
                      AsideWords(oldFiles, job) + u".");
    oldFiles.Keep();
    if (replacement) replacement->Leave();
  } else {
    // What the root run made goes too, where no old file takes its place.
    if (rootInstalled)
      for (const auto& file : {job.Pvkfile, job.Cerfile})
        if (oldFiles.AsideOf(file).empty()) kernel::DeleteFile(file);
    oldFiles.PutBack();
  }

  if (!bothSucceeded) {
    Memo1->Lines->Add(u"Installation failed");
    return;
  }
  if (!keyMade) return;
  Memo1->Lines->Clear();
  Memo1->Lines->Add(u"Created private key file " + job.Pvkfile);
  if (!certificateMade) return;
  Memo1->Lines->Add(u"Created public key file " + job.Cerfile);
  Memo1->Lines->Add(u"Installed personal certificate \"" + job.Commonname +
                    u" User Certificate\" in \"" + job.Personalstorename + u"\" store");
  Memo1->Lines->Add(u"Installed issuer certificate \"" + job.Commonname +
                    u" Root Certificate\" in \"" + job.Rootstorename + u"\" store");
  Notice->SetCaption(TrustNotice(job, retired));
  // Next, the user looks at what was installed; a second Space installs nothing.
  focus.MoveTo(details);
}

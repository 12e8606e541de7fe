// The folder write probe: can a new file be created in the folder?
#include "certjob/CanWriteToFolder.h"

#include "platform/kernel/files.h"
#include "platform/kernel/identity.h"

bool CanWriteToFolder(const std::u16string& folder) {
  std::u16string probe = folder;
  if (probe.empty() || probe.back() != u'/') probe += u'/';
  probe += u"tmp1234.tmp";

  // The folder is the user's: run as root on their behalf, the probe asks whether they may
  // create a file there. Created only if nothing of that name is there; it vanishes again as
  // `file` closes.
  kernel::ActAsUser asUser;
  std::error_code error;
  kernel::DeleteOnCloseFile file = kernel::CreateDeleteOnCloseFile(probe, error);
  return file.IsOpen();
}

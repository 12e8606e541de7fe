// The folder write probe: can a new file be created in the folder?
#include "certjob/CanWriteToFolder.h"

#include "platform/kernel/files.h"

bool CanWriteToFolder(const std::u16string& folder) {
  std::u16string probe = folder;
  if (probe.empty() || probe.back() != kernel::kPathDelimiter) probe += kernel::kPathDelimiter;
  probe += u"tmp1234.tmp";

  // Created only if nothing of that name is there; it vanishes again as `file` closes.
  std::error_code error;
  kernel::DeleteOnCloseFile file = kernel::CreateDeleteOnCloseFile(probe, error);
  return file.IsOpen();
}

/*
 * Checks WinErrorFromErrno against a table of errno values and the Windows error codes expected
 * for them, from success to the general failure.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "platform/kernel/winerror.h"

namespace {

TEST(KernelWinError, MapsErrnoToTheCodesUsersSee) {
  // Several errno values share a code (EACCES, EPERM and EISDIR all give access denied), so the
  // mapping cannot be reversed. The -1 row stands for numbers that are no errno: they must come
  // out as a failure too.
  const std::pair<int, kernel::WinError> table[] = {
      {0, kernel::ERROR_SUCCESS},
      {ENOENT, kernel::ERROR_FILE_NOT_FOUND},
      {ENOTDIR, kernel::ERROR_PATH_NOT_FOUND},
      {EACCES, kernel::ERROR_ACCESS_DENIED},
      {EPERM, kernel::ERROR_ACCESS_DENIED},
      {EISDIR, kernel::ERROR_ACCESS_DENIED},
      {EMFILE, kernel::ERROR_TOO_MANY_OPEN_FILES},
      {ENOMEM, kernel::ERROR_NOT_ENOUGH_MEMORY},
      {EROFS, kernel::ERROR_WRITE_PROTECT},
      {EBUSY, kernel::ERROR_SHARING_VIOLATION},
      {EEXIST, kernel::ERROR_FILE_EXISTS},
      {EINVAL, kernel::ERROR_INVALID_PARAMETER},
      {EPIPE, kernel::ERROR_BROKEN_PIPE},
      {ENOSPC, kernel::ERROR_DISK_FULL},
      {EDQUOT, kernel::ERROR_DISK_FULL},
      {ENAMETOOLONG, kernel::ERROR_FILENAME_EXCED_RANGE},
      {ENOTEMPTY, kernel::ERROR_DIR_NOT_EMPTY},
      {ENOEXEC, kernel::ERROR_BAD_EXE_FORMAT},
      {EPROTO, kernel::ERROR_GEN_FAILURE},  // no counterpart
      {-1, kernel::ERROR_GEN_FAILURE},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row.
  for (const auto& [errnoValue, code] : table)
    EXPECT_EQ(kernel::WinErrorFromErrno(errnoValue), code) << "errno " << errnoValue;
}

}  // namespace

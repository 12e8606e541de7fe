#include "platform/kernel/winerror.h"

#include <cerrno>
#include <system_error>

namespace kernel {

std::string ErrnoText(int errnoValue) { return std::generic_category().message(errnoValue); }

WinError WinErrorFromErrno(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;  // what Windows gives for a folder opened as a file
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
#ifdef EDQUOT  // not every C library has the quota's code
    case EDQUOT:
#endif
    case ENOSPC: return ERROR_DISK_FULL;
    case EILSEQ: return ERROR_INVALID_NAME;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    default: return ERROR_GEN_FAILURE;
  }
}

// The views point at string literals, so they stay valid for the whole run. Zero has no case and
// reads as a refusal: ask only after a failure.
std::string_view WinErrorText(WinError code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return "the file does not exist";
    case ERROR_PATH_NOT_FOUND: return "a part of the path does not exist or is not a folder";
    case ERROR_TOO_MANY_OPEN_FILES: return "too many files are open";
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_NOT_ENOUGH_MEMORY: return "there is not enough memory";
    case ERROR_WRITE_PROTECT: return "the disk is read-only";
    case ERROR_SHARING_VIOLATION: return "the file is in use";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "it exists already";
    case ERROR_DISK_FULL: return "the disk is full";
    case ERROR_INVALID_NAME: return "the name is not valid";
    case ERROR_FILENAME_EXCED_RANGE: return "the name is too long";
    case ERROR_CANT_RESOLVE_FILENAME: return "the path has too many symbolic links";
    default: return "the system refused";
  }
}

}  // namespace kernel

/*
 * Turns host errno values into Win32 codes and stores them as the calling thread's last error,
 * returning FALSE so that a BOOL function can fail in one statement.
 */
#include "win32/kernel/host_errors.h"

#include <cerrno>

#include "platform/win32/kernel/errors.h"

namespace vnp {

// Several errno values share one code, EACCES and EROFS for example, so the mapping cannot be
// reversed. Unlisted values become ERROR_GEN_FAILURE.
DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EXDEV: return kErrorNotSameDevice;
    case EAGAIN: return ERROR_SHARING_VIOLATION;
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

BOOL FailWithErrno() {
  // Reads errno as it stands, so call this before anything else that may change it.
  SetLastError(Win32ErrorFromErrno(errno));
  return FALSE;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace vnp

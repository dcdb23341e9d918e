// Host errno values as Win32 error codes.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// Win32 codes the shared errors header does not carry.
constexpr DWORD kErrorNotSameDevice = 17;  // ERROR_NOT_SAME_DEVICE
constexpr DWORD kErrorBadNetPath = 53;     // ERROR_BAD_NETPATH
constexpr DWORD kErrorDeviceGone = 55;     // ERROR_DEV_NOT_EXIST

DWORD Win32ErrorFromErrno(int error);
// Sets the last error from errno and returns FALSE, for the BOOL functions.
BOOL FailWithErrno();
// Sets the last error and returns FALSE.
BOOL FailWith(DWORD error);

}  // namespace vnp

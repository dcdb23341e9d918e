// Devices a program of this process serves (vnhost::RegisterDevice), opened by
// CreateFileW("\\.\<name>") and driven by DeviceIoControl.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// Whether a name is a device name ("\\.\<name>").
bool IsDeviceName(const WCHAR* name);

// A handle to the registered device of a "\\.\<name>" name; null with *error set when no
// device of that name is registered (ERROR_FILE_NOT_FOUND, as for a missing device).
HANDLE OpenDevice(const WCHAR* name, DWORD* error);

}  // namespace vnp

// A module's compiled-in resource (resource_registration.h) as bytes, for the loaders of
// dialog templates, icons and bitmaps.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

// name: a resource id (MAKEINTRESOURCEW) or a name, compared without regard to case.
// ERROR_SUCCESS with the bytes, or ERROR_RESOURCE_TYPE_NOT_FOUND / _NAME_NOT_FOUND.
DWORD FindModuleResourceData(HINSTANCE module, WORD type, LPCWSTR name, const void** data, DWORD* size);

}  // namespace vnp

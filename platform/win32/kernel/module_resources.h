// The resources modules registered at load (platform/win32/kernel/resource_registration.h), found
// by module handle, type and number, for LoadStringW and the other resource functions.
#pragma once

#include "platform/win32/kernel/types.h"

namespace vnp {

struct ResourceBytes {
  const void* data = nullptr;
  DWORD size = 0;
};

// False when the module has no such resource.
bool FindModuleResource(HMODULE module, WORD type, WORD name, ResourceBytes* found);
// The same for a resource of a named type (compared without regard to ASCII case).
bool FindModuleResource(HMODULE module, const char16_t* typeName, WORD name, ResourceBytes* found);
// The same for a resource known by a name rather than a number.
bool FindModuleResource(HMODULE module, WORD type, const char16_t* nameText, ResourceBytes* found);

// The module an address lies in (its HMODULE), or null.
HMODULE ModuleOfAddress(const void* address);

// The program's own module.
HMODULE ProgramModule();

}  // namespace vnp

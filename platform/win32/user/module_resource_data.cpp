#include "win32/user/module_resource_data.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "win32/kernel/module_resources.h"

namespace vnp {

DWORD FindModuleResourceData(HINSTANCE module, WORD type, LPCWSTR name, const void** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  // Resources are compiled in by number; a name given as text finds nothing.
  if (name == nullptr || !IS_INTRESOURCE(name)) return ERROR_RESOURCE_NAME_NOT_FOUND;
  ResourceBytes found;
  HMODULE owner = module != nullptr ? module : ProgramModule();
  if (!FindModuleResource(owner, type, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), &found)) {
    return ERROR_RESOURCE_NAME_NOT_FOUND;
  }
  *data = found.data;
  *size = found.size;
  return ERROR_SUCCESS;
}

}  // namespace vnp

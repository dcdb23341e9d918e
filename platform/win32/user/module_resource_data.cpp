/*
 * Looks up a resource by id or name and hands back a pointer and size, clearing both first so that
 * a failed lookup leaves null and 0.
 */
#include "win32/user/module_resource_data.h"

#include "platform/win32/kernel/errors.h"
#include "platform/win32/user/resources.h"
#include "win32/kernel/module_resources.h"

namespace vnp {

DWORD FindModuleResourceData(HINSTANCE module, WORD type, LPCWSTR name, const void** data, DWORD* size) {
  *data = nullptr;
  *size = 0;
  if (name == nullptr) return ERROR_RESOURCE_NAME_NOT_FOUND;
  ResourceBytes found;
  HMODULE owner = module != nullptr ? module : ProgramModule();
  // An id is carried in the pointer value itself, so it is cast back to WORD and never read as
  // text.
  const bool known = IS_INTRESOURCE(name)
                         ? FindModuleResource(owner, type, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), &found)
                         : FindModuleResource(owner, type, name, &found);
  if (!known) return ERROR_RESOURCE_NAME_NOT_FOUND;
  *data = found.data;
  *size = found.size;
  return ERROR_SUCCESS;
}

}  // namespace vnp

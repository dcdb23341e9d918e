/*
 * Weak fallback that finds no resource and clears the outputs it is given; a strong definition in
 * the link replaces it.
 */
#include "win32/module_resource_data.h"

#include "platform/win32/errors.h"

namespace vnp {

__attribute__((weak)) DWORD FindModuleResourceData(HINSTANCE /*module*/, WORD /*type*/, LPCWSTR /*name*/,
                                                   const void** data, DWORD* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace vnp

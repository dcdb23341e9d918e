// The provider's exports the add-in calls, looked up by name in the loaded library each
// time they are called (provider/export_table.h lists them).
#pragma once

#include "platform/ole.h"
#include "platform/win32.h"
#include "storekit/vncms_interfaces.h"

typedef LONG (*SetCheckinControlParamsFunction)(ULONG flags, LONG value, IUnknown* object);
typedef LONG (*GetServiceFlagsFunction)(ULONG* flags);
typedef LONG (*SetServiceFlagsFunction)(ULONG flags);
typedef LONG (*GetEntryIdFromVNHandleFunction)(void* reserved, LONG sequence, BSTR* folderHex, BSTR* storeHex);
typedef LONG (*OpenFolderFunction)(LPCWSTR storeHex, LPCWSTR folderHex, void* reserved, IVNMapiFolder** folder,
                                   IMAPISession* session);
typedef LONG (*ItemObjFromEntryIdFunction)(LPCWSTR storeHex, LPCWSTR entryHex, LONG isFolder, IUnknown** item,
                                           IMAPISession* session);

inline constexpr const char* kSetCheckinControlParamsExport = "VNCMS_SetCheckinControlParams";
inline constexpr const char* kGetServiceFlagsExport = "VNCMS_GetServiceFlags";
inline constexpr const char* kSetServiceFlagsExport = "VNCMS_SetServiceFlags";
inline constexpr const char* kGetEntryIdFromVNHandleExport = "VNCMS_GetEntryIdFromVNHandle";
inline constexpr const char* kOpenFolderExport = "VNCMS_OpenFolder";
inline constexpr const char* kItemObjFromEntryIdExport = "VNCMS_ItemObjFromEntryId";
// GetEntryIdFromVNHandle's sequence for whichever folder record comes next.
inline constexpr LONG kAnyFolderRecord = 0;

// The export as a function of type F; null when the module or the name is missing.
template <class F>
F ProviderExport(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

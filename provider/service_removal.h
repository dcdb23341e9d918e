// The deletion of a "VNCMS" service: its records in the client key and the server map
// undone, its store's local folder removed, and, unless the user keeps it or the add-in is
// re-creating the service, its server taken out of the desktop client's server map.
#pragma once

#include "platform/mapi.h"

inline constexpr UINT IDS_SERVER_MAP_ERROR = 1048;
inline constexpr UINT IDS_KEEP_SERVER_MAP = 1049;
inline constexpr const WCHAR* kOperationMapLoad = u"SERVER_STORE_LOAD";
inline constexpr const WCHAR* kOperationMapProtect = u"SERVER_STORE_PROTECT";
inline constexpr const WCHAR* kOperationMapRemove = u"SERVER_STORE_REMOVE";
// "VNCMS" "Uninstalled": the product is being uninstalled.
inline constexpr const WCHAR* kUninstalledValue = u"Uninstalled";
// RemoveService's answer when the server stays in the map.
inline constexpr HRESULT kServerMapKept = 1;

// The deletion's work: the result of the last server-map call, kServerMapKept, or a failure.
HRESULT RemoveService(HINSTANCE instance, IMAPISupport* support, HWND window, ULONG flags,
                      IProviderAdmin* providerAdmin);
// Tells the user that the server map could not be changed (a warning with an OK button).
void ServerMapErrorBox(HWND window, HRESULT result, LONG status, const WCHAR* operation);

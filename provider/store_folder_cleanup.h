// The local folder of a service's store, named by the store key recorded in the server map
// ("ConfigResult"), and its removal when the service is created anew or deleted.
#pragma once

#include "platform/mapi.h"

struct IServerObject;

// The Work location's "MAPI" folder, a backslash and the recorded store key (kPathChars).
HRESULT GetConfiguredStoreFolder(IServerObject* server, IProviderAdmin* providerAdmin, WCHAR* path);
// Empties the store's folder, and removes it unless keepFolder; only with bit 0x1 of
// "DelFlags". The recorded key comes from the server map, another program's data: only a
// store key ("{" hexadecimal digits "}") names a folder, and only the folder of that name
// directly in the "MAPI" folder is touched.
void CleanStoreFolder(IProviderAdmin* providerAdmin, IServerObject* server, bool keepFolder);
// Whether a text has the form of a store key.
bool IsStoreKeyText(const WCHAR* text);

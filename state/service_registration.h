// The "VNCMS" message service in the machine's service table, as an installation puts it
// there: the service's library VNCMS32.dll with its entry ServiceEntry, and one store
// provider in the same library with its PR_MDB_PROVIDER. For tests and the main job, which
// register it before they create services; header-only, so that programs which load
// VNCMS32 by name need nothing of it linked in.
#pragma once

#include <cstring>

#include "platform/mapi.h"
#include "platform/mapi/runtime/runtime_services.h"

inline constexpr const WCHAR* kServiceName = u"VNCMS";
inline constexpr const WCHAR* kServiceLibraryName = u"VNCMS32.dll";
inline constexpr const char* kServiceEntryName = "ServiceEntry";
inline constexpr const WCHAR* kStoreProviderName = u"VNCMSStore";
// What a service and its store are called before a server is configured (string 1033).
inline constexpr const WCHAR* kServiceDisplayName = u"Vantorial Message Store";
// PR_MDB_PROVIDER of the store provider, {5F475DA1-F1EC-11CD-93DC-5AAB3C478437}.
inline constexpr BYTE kMdbProviderUid[16] = {0xA1, 0x5D, 0x47, 0x5F, 0xEC, 0xF1, 0xCD, 0x11,
                                             0x93, 0xDC, 0x5A, 0xAB, 0x3C, 0x47, 0x84, 0x37};

// Writes (replaces) the service's entry; the Win32 code.
inline DWORD RegisterVncmsService() {
  vnhost::MessageServiceSetup service;
  service.name = kServiceName;
  service.displayName = kServiceDisplayName;
  service.dllName = kServiceLibraryName;
  service.entryName = kServiceEntryName;
  vnhost::MessageProviderSetup store;
  store.name = kStoreProviderName;
  store.displayName = kServiceDisplayName;
  store.dllName = kServiceLibraryName;
  store.resourceType = MAPI_STORE_PROVIDER;
  std::memcpy(store.mdbProvider.ab, kMdbProviderUid, sizeof store.mdbProvider.ab);
  service.providers.push_back(store);
  return vnhost::RegisterMessageService(service);
}

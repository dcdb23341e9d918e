// The machine's service table, the runtime's stand-in for the services file: which message
// services exist, the library that holds each one and its providers. Kept in the registry:
//
//   HKLM\Software\Microsoft\Windows Messaging Subsystem\Services\<service name>
//     "PR_DISPLAY_NAME" REG_SZ, "PR_SERVICE_DLL_NAME" REG_SZ, "PR_SERVICE_ENTRY_NAME" REG_SZ
//     (the exported ServiceEntry), "PR_RESOURCE_FLAGS" REG_DWORD (SERVICE_ flags)
//   ...\<service name>\Providers\<provider name>
//     "PR_PROVIDER_DLL_NAME" REG_SZ, "PR_PROVIDER_DISPLAY" REG_SZ, "PR_RESOURCE_TYPE"
//     REG_DWORD (MAPI_STORE_PROVIDER ...), "PR_RESOURCE_FLAGS" REG_DWORD (STATUS_ flags),
//     "PR_MDB_PROVIDER" REG_BINARY (16 bytes, store providers)
//
// Profiles live under HKCU\Software\Microsoft\Windows NT\CurrentVersion\Windows Messaging
// Subsystem\Profiles (value "DefaultProfile"; one key per profile, one sub-key per profile
// section named by its UID in hexadecimal, one REG_BINARY value per property named "%08x"
// by its tag). Not Windows interfaces: how a host or a test installs a service.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/base/types.h"

namespace vnhost {

struct MessageProviderSetup {
  std::u16string name;         // key name
  std::u16string displayName;  // PR_PROVIDER_DISPLAY
  std::u16string dllName;      // PR_PROVIDER_DLL_NAME, e.g. u"VNCMS32.dll"
  ULONG resourceType = 0;      // MAPI_STORE_PROVIDER ...
  ULONG resourceFlags = 0;
  MAPIUID mdbProvider{};       // PR_MDB_PROVIDER of a store provider
};

struct MessageServiceSetup {
  std::u16string name;         // PR_SERVICE_NAME, e.g. u"VNCMS"
  std::u16string displayName;  // PR_DISPLAY_NAME of new services
  std::u16string dllName;      // PR_SERVICE_DLL_NAME
  std::string entryName = "ServiceEntry";
  ULONG resourceFlags = 0;
  std::vector<MessageProviderSetup> providers;
};

// Writes (replaces) the service's entry in the service table. Returns a Win32 code.
DWORD RegisterMessageService(const MessageServiceSetup& service);
DWORD UnregisterMessageService(const std::u16string& name);

}  // namespace vnhost

namespace vnp::testing {
// Profile sections answer a string read with the width stored, not the width asked, so that
// callers' fallbacks from one width to the other can be exercised. Off by default.
void SetProfileSectionsKeepStoredStringWidth(bool keep);
bool ProfileSectionsKeepStoredStringWidth();
}  // namespace vnp::testing

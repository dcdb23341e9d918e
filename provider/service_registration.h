// The "VNCMS" message service in the machine's service table, as an installation puts it
// there: the service's library VNCMS32.dll with its entry ServiceEntry, and one store
// provider in the same library with its PR_MDB_PROVIDER. For tests and the main job.
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kServiceLibraryName = u"VNCMS32.dll";
inline constexpr const char* kServiceEntryName = "ServiceEntry";
inline constexpr const WCHAR* kStoreProviderName = u"VNCMSStore";

// Writes (replaces) the service's entry; the Win32 code.
DWORD RegisterVncmsService();

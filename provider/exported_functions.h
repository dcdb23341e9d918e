// The function set VNCMS32 exports to client programs (the add-in first): entry identifiers
// in hexadecimal turned into provider folders, messages and the desktop client's item
// objects, Outlook folders opened, the service flags, the process-wide check-in control
// word and the folder records. The functions answer small integers, not HRESULTs. The
// module's exports (by the names in export_table.h) call these.
#pragma once

#include "platform/mapi.h"
#include "provider/export_table.h"
#include "storekit/vncms_interfaces.h"

namespace vncms {

// Result codes.
inline constexpr LONG kExportOk = 0;
inline constexpr LONG kExportCancelled = -1;
inline constexpr LONG kExportNoMapi = -103;
inline constexpr LONG kExportLogonFailed = -104;
inline constexpr LONG kExportFailed = -201;
inline constexpr LONG kExportBadEntryId = -202;
inline constexpr LONG kExportCannotOpen = -221;
inline constexpr LONG kExportNoRecord = -222;
inline constexpr LONG kExportNoOutlook = -500;
inline constexpr LONG kExportNotImplemented = -502;

LONG BrowseFolder(IUnknown** item, ULONG_PTR uiParam, IMAPISession* session);
LONG FolderEntryIdFromPostedItem(LPCWSTR storeHex, LPCWSTR messageHex, BSTR* folderHex, IMAPISession* session);
LONG GetCheckinControlFlags(ULONG* word);
// The body of the six exports that are not implemented; it reads no argument.
LONG NotImplemented();
LONG GetEntryIdFromVNHandle(void* reserved, LONG sequence, BSTR* folderHex, BSTR* storeHex);
LONG GetServiceFlags(ULONG* flags);
LONG ItemObjFromEntryId(LPCWSTR storeHex, LPCWSTR entryHex, LONG isFolder, IUnknown** item, IMAPISession* session);
LONG OpenDefaultFolder(LONG folderNumber);
LONG OpenFolder(LPCWSTR storeHex, LPCWSTR folderHex, void* reserved, IVNMapiFolder** folder, IMAPISession* session);
LONG RefreshFolder(LPCWSTR storeHex, LPCWSTR folderHex, LPCWSTR specialFolder, ULONG refreshFlags,
                   IMAPISession* session);
LONG SetCheckinControlFlags(ULONG word);
LONG SetCheckinControlParams(ULONG flags, LONG value, IUnknown* object);
// The Win32 code of the registry write.
LONG SetServiceFlags(ULONG flags);

// 1 when any of the bits is set in "ServiceFlags".
int TestServiceFlag(ULONG bits);

}  // namespace vncms

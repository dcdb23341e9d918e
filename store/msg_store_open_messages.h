// The store's OpenEntry of objects that are no folder: an associated message (".ams" paths)
// through its parent folder, and a one-off message of a server item named by the desktop
// client's 44-byte item identifier.
#pragma once

#include "platform/mapi.h"

class VNMAPIMsgStore;

// The byte count of the desktop client's item identifier; its first 32-bit value repeats it.
inline constexpr ULONG kItemIdentifierBytes = 44;

// True for an identifier of kItemIdentifierBytes whose leading count says so, asked with the
// private message interface.
bool IsOneOffIdentifier(ULONG cb, const BYTE* bytes, LPCIID iid);

// The associated message of a 152-byte identifier in the store's cache, read-only unless the
// flags ask to write; object type 69. E_NOINTERFACE when its folder cannot be opened.
HRESULT OpenAssociatedMessageEntry(VNMAPIMsgStore& store, const BYTE* entryId, LPCIID iid, ULONG flags,
                                   ULONG* objType, LPUNKNOWN* object);
// A one-off message of the item the identifier names, in the store's root folder, made while
// status notices are off; object type MAPI_MESSAGE. Any failure is E_NOINTERFACE.
HRESULT OpenOneOffMessageEntry(VNMAPIMsgStore& store, const BYTE* itemId, LPCIID iid, ULONG* objType,
                               LPUNKNOWN* object);

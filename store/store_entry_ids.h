// How the provider reads store and object entry identifiers callers hand it: which are its
// store identifiers, which name a store's root, how two compare, and the notification key
// a store subscribes and notifies under.
#pragma once

#include "platform/mapi.h"

// The older form of the provider's identifiers; the current form is 152 bytes.
inline constexpr ULONG kOldEntryIdBytes = 64;

// True for 152 or 64 bytes with kind 1.
bool IsProviderStoreEntryId(ULONG cb, const BYTE* entryId);
// True without bytes, or for a kind-1 identifier of 152 or 64 bytes whose path is empty or
// neither contains '-' nor starts with a non-zero number ("0.fld").
bool IsRootOrEmpty(ULONG cb, const BYTE* entryId);
// For identifiers of 152 or 64 bytes in any pairing: the UIDs and then the paths in unsigned
// byte order (-1, 0, 1). A root-or-empty identifier reads as its store's root (an empty path),
// one without bytes as the root of the store whose UID is `storeUid`. -1 for other sizes.
int CompareProviderEntryIds(ULONG cb1, const BYTE* id1, ULONG cb2, const BYTE* id2, const BYTE* storeUid);

// The notification key of an object path (its length with the NUL, then the bytes with the
// NUL) or of a store UID (16, then the UID), allocated with `allocate`.
HRESULT BuildPathNotifyKey(const char* path, LPALLOCATEBUFFER allocate, LPNOTIFKEY* key);
HRESULT BuildUidNotifyKey(const BYTE* uid, LPALLOCATEBUFFER allocate, LPNOTIFKEY* key);

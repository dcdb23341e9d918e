// The local folder of a deleted service's store, named by the provider's "StoreRecordKeys"
// value, emptied of what the store created there.
#pragma once

#include "platform/win32/kernel/types.h"

// Whether a recorded store key may name a folder: one plain path component (not "." or
// "..", no separator, drive or wildcard character).
bool IsPlainFolderName(const WCHAR* name);

// Deletes the files the file-creation log lists below "<Work>\MAPI\<storeKey>" whose creator
// is the store ("VNCMS"), then that folder's emptied sub-folders; nothing outside it. 1 when
// the folder was purged, 0 when the key names no such folder or the log cannot be read.
int PurgeStoreFolder(const WCHAR* storeKey, LONG* failures);

// Object numbers: every folder, message and associated message of a store gets the next
// number of its store, the first number of its object path. The process keeps one counter
// for all stores and each store keeps the last number it gave out in its cache, so numbers
// of a store never repeat across processes and restarts. Messages that are not saved yet
// take numbers from a second process-wide counter that is never stored.
#pragma once

#include "server/descriptor_store.h"

// The process-wide lock around each number allocation (a critical section that lives as
// long as the library).
CRITICAL_SECTION& ObjectNumberLock();

// Hands out the next number of the store in every case: above the process counter, the
// store's stored counter and every number its cache holds. S_OK when the store's counter was
// read and written back; otherwise the failure of the read or of the write (never a
// warning), so that a store whose numbers cannot be kept is reported.
HRESULT NewObjectNumber(VNDescriptorStore* store, ULONG* number);
// Hands out up to `wanted` numbers at once, as that many NewObjectNumber calls would, with the
// store's counter read and written once (written as the block's last number, so nothing
// handed out lies above it): *first and the *reserved numbers after it, fewer only where
// the block would pass the largest number. The results are NewObjectNumber's; the block is
// handed out on failure too.
HRESULT ReserveObjectNumbers(VNDescriptorStore* store, ULONG wanted, ULONG* first, ULONG* reserved);
// Writes the store's counter.
HRESULT StoreObjectNumber(VNDescriptorStore* store, ULONG number);
// The next number of the unsaved-message counter (thread-safe; never 0).
ULONG NextUnsavedMessageNumber();

// New identifiers of a store's objects (the store's UID, the paths of entry_ids.h).
// The root folder "0.fld" with number 0 without a parent; else a new number and the
// child path. E_HANDLE when the path would not fit (the number is used up all the same);
// the number is handed out only on success, and a counter failure is answered after a
// successful build.
HRESULT NewFolderEntryId(VNDescriptorStore* store, const char* parentPath, BYTE* entryId, ULONG* number);
// A new number and "n-" + the folder path with its extension replaced (".msg", ".ams").
HRESULT NewEntryIdInFolder(VNDescriptorStore* store, const char* folderPath, const char* extension, BYTE* entryId,
                           ULONG* number);
// A message's identifier: saved or server messages as NewEntryIdInFolder with ".msg"; an
// unsaved new message numbered by the unsaved-message counter.
HRESULT NewMessageEntryId(VNDescriptorStore* store, const char* folderPath, bool unsaved, BYTE* entryId,
                          ULONG* number);
// The identifier of `path` written into the caller's kEntryIdBytes bytes, zeroed first as an
// allocated identifier is.
HRESULT WriteEntryIdForPath(VNDescriptorStore* store, const char* path, BYTE* entryId);
// 152 bytes from the store's allocator, with the identifier of `path` when one is given;
// the buffer is freed on failure.
HRESULT AllocEntryIdForPath(VNDescriptorStore* store, const char* path, BYTE** entryId);
// The identifier of the parent of an identifier's object.
HRESULT AllocParentEntryId(VNDescriptorStore* store, const BYTE* entryId, BYTE** parentEntryId);
// The view-definition identifier of a folder ("col", "task"), allocated with the store's
// allocator (linked to `parent` when given); 0x80070002 and nothing allocated when the view
// definition file does not exist.
HRESULT GetViewDefinitionEntryId(VNDescriptorStore* store, const char* folderPath, const char* viewName,
                                 void* parent, BYTE** entryId);

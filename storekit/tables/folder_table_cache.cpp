/*
 * Holds a folder's contents rows in one process-wide list while the folder has no row cache of its
 * own. Save, restore and remove each build the folder's key first, then take the lock and search
 * and change the list under it. Rows are moved rather than copied, so a restore uses up its entry.
 */
#include "storekit/tables/folder_table_cache.h"

#include <new>

#include "storekit/cache/cache_store.h"
#include "storekit/provider_object.h"
#include "state/lib_control_data.h"

namespace {

// The parked rows. Folders are released on any thread, so the list is used under the
// process-wide lock.
CppObjList<VNMAPIFolderTableRowSet>& ParkedRowSets() {
  static CppObjList<VNMAPIFolderTableRowSet> parked;
  return parked;
}

struct FolderKey {
  ULONG serverId;
  ULONG typeCode;
  ULONG objectId;
};

// Without a store there is no key: the result is false, the key stays untouched and the callers
// return 0.
bool KeyOf(FolderWithRowCache& folder, FolderKey* key) {
  VNMAPICommon& object = folder.FolderObject();
  MAPICacheStore* store = object.GetStore();
  if (!store) return false;
  *key = {store->GetServerId(), object.GetServerTypeCode(), object.GetServerObjectId()};
  return true;
}

// The index of the entry with the key, -1 when none. Under the process-wide lock.
int IndexOfKey(const FolderKey& key) {
  CppObjList<VNMAPIFolderTableRowSet>& entries = ParkedRowSets();
  // The scan runs over capacity, not count, since slots may be empty.
  for (int i = 0; i < entries.GetCapacity(); ++i) {
    const VNMAPIFolderTableRowSet* entry = entries.GetAt(i);
    if (entry && entry->serverId == key.serverId && entry->typeCode == key.typeCode &&
        entry->objectId == key.objectId) {
      return i;
    }
  }
  return -1;
}

// Removes the entry and moves the later ones down a place, keeping their order.
void RemoveEntryAt(int index) {
  CppObjList<VNMAPIFolderTableRowSet>& entries = ParkedRowSets();
  entries.RemoveAt(index);
  // Relies on Add filling the lowest free slot: with A, B, C, D and index 1, C moves from 2 to 1,
  // then D from 3 to 2.
  for (int i = index + 1; i < entries.GetCapacity(); ++i) {
    if (auto* entry = entries.Detach(i)) entries.Add(entry);
  }
}

}  // namespace

int SaveFolderRows(FolderWithRowCache& folder) {
  FolderKey key{};
  if (!KeyOf(folder, &key)) return 0;
  LibControlLock lock;
  CppObjList<VNMAPIFolderTableRowSet>& entries = ParkedRowSets();
  // Search and add share one lock, so two threads cannot add the same key twice.
  const int index = IndexOfKey(key);
  VNMAPIFolderTableRowSet* entry = index >= 0 ? entries.GetAt(index) : nullptr;
  if (!entry) {
    entry = new (std::nothrow) VNMAPIFolderTableRowSet;
    if (!entry) return 0;
    if (FAILED(entries.Add(entry))) {
      // The list did not take the entry, so it is still owned here.
      delete entry;
      return 0;
    }
  }
  entry->rows.FreeRows(false);
  entry->serverId = key.serverId;
  entry->typeCode = key.typeCode;
  entry->objectId = key.objectId;
  entry->rows.TakeFrom(folder.GetContentsRowCache());
  return 1;
}

int RestoreFolderRows(FolderWithRowCache& folder) {
  FolderKey key{};
  if (!KeyOf(folder, &key)) return 0;
  LibControlLock lock;
  const int index = IndexOfKey(key);
  if (index < 0) return 0;
  VNMAPIFolderTableRowSet* entry = ParkedRowSets().GetAt(index);
  // The parked rows are checked first, so a folder with nothing to restore keeps its current
  // cache. If the reset fails, the entry stays parked.
  if (!entry->rows.RowSet() || FAILED(folder.ResetContentsRowCache())) return 0;
  MAPITableRowCache* rows = folder.GetContentsRowCache();
  if (!rows) return 0;
  // The rows must move out before their entry is dropped.
  rows->TakeFrom(&entry->rows);
  RemoveEntryAt(index);
  return 1;
}

// The folder's own row cache is not touched.
int RemoveFolderRows(FolderWithRowCache& folder) {
  FolderKey key{};
  if (!KeyOf(folder, &key)) return 0;
  LibControlLock lock;
  const int index = IndexOfKey(key);
  if (index < 0) return 0;
  RemoveEntryAt(index);
  return 1;
}

void ClearFolderTableCache() {
  LibControlLock lock;
  ParkedRowSets().DeleteAll();
}

int ParkedFolderRowSetCount() {
  LibControlLock lock;
  return ParkedRowSets().GetCount();
}

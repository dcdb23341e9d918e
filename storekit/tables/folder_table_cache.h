// The folder table cache: the contents rows of calendar folders, parked
// when a folder drops its row cache and taken back when its calendar table fills again.
// Entries are keyed by the folder's store (its server id) and its server type code and object
// id. Folders are released on any thread, so the cache is used under the process-wide lock.
#pragma once

#include <memory>

#include "storekit/tables/table_row_cache.h"

class VNMAPICommon;

// What the cache needs of a calendar folder.
class FolderWithRowCache {
 public:
  // The folder's identity (its store, type code and object id).
  virtual VNMAPICommon& FolderObject() = 0;
  // The folder's current contents rows; null when it has none.
  virtual MAPITableRowCache* GetContentsRowCache() = 0;
  // Gives the folder a fresh, empty row cache; a failure leaves it without.
  virtual HRESULT ResetContentsRowCache() = 0;

 protected:
  ~FolderWithRowCache() = default;
};

// One parked set of rows and its key.
struct VNMAPIFolderTableRowSet {
  MAPITableRowCache rows;
  ULONG serverId = 0;
  ULONG typeCode = 0;
  ULONG objectId = 0;
};

// Parks the folder's rows (the entry of its key is reused, its old rows freed): 1; 0 when
// the folder has no store or the entry cannot be added.
int SaveFolderRows(FolderWithRowCache& folder);
// Moves the parked rows back into a fresh row cache of the folder and drops the entry: 1;
// 0 when nothing is parked for it, it has no store or its row cache cannot be reset.
int RestoreFolderRows(FolderWithRowCache& folder);
// Drops the folder's entry without restoring it: 1 when there was one.
int RemoveFolderRows(FolderWithRowCache& folder);
// Drops every entry (process detach).
void ClearFolderTableCache();
// The number of parked row sets.
int ParkedFolderRowSetCount();

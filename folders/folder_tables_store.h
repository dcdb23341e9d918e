// FolderTablesStore: what a folder's tables and its change propagation need of the store
// beyond VNFolderStore: the desktop client's notification window, whether a status notice
// was shown lately, the hierarchy-sort bit and the heartbeat's drain of server change
// notices. The message store implements it; a store without it (the cache alone, as in
// tests of local folders) has none of these, and the folder answers as without a server.
#pragma once

#include "folders/folder_store.h"
#include "platform/mapi.h"


class FolderTablesStore {
 public:
  // Applies the pending server change notices: S_OK when one was applied.
  virtual HRESULT ProcessServerChanges() = 0;
  // Whether a status notice was shown in the last 15 seconds.
  virtual bool StatusShownRecently() = 0;
  // The desktop client's notification window for a client setting bit; null when none.
  virtual HWND GetClientNotifyWindow(ULONG settingBit) = 0;
  // The store flag a hierarchy table holds while it sorts.
  virtual void SetHierarchySort(bool on) = 0;

 protected:
  ~FolderTablesStore() = default;
};

// The store's server side; null for a store without one.
inline FolderTablesStore* GetFolderTablesStore(VNFolderStore* store) {
  return dynamic_cast<FolderTablesStore*>(store);
}

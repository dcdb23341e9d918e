// The owner folder of a folder table as the table engine sees it: the store lock every
// locked table call runs under, the folder-record channel and the contents row cache. The
// folder object implements it.
#pragma once

#include "platform/mapi.h"

class MAPITableRowCache;

class MAPITableOwnerFolder {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The store's critical section.
  virtual void EnterStoreLock() = 0;
  virtual void LeaveStoreLock() = 0;
  // Records the folder in the folder-record channel (E_NOTIMPL when the channel is off).
  virtual HRESULT AddPostedItemRecord() = 0;
  // The folder's contents row cache; null when it has none.
  virtual MAPITableRowCache* GetContentsRowCache() = 0;

 protected:
  ~MAPITableOwnerFolder() = default;
};

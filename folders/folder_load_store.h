// What loading children needs of the store beyond VNFolderStore: its flag word (the sync
// defers saves with 0x200 and learns of a deferred save by 0x400) and its status notices to
// the drive program's window. The message store implements it; a folder reaches it through
// its store (LoadStoreOf) and does without it when the store has none.
#pragma once

#include "platform/mapi.h"

class VNFolderStore;

class VNFolderLoadStore {
 public:
  virtual ULONG GetLoadStoreFlags() = 0;
  virtual void SetLoadStoreFlags(ULONG flags) = 0;
  // A status notice: the string of the id, formatted with the text when given.
  virtual void SendLoadNotice(UINT id, const WCHAR* text) = 0;
  // A status notice: the string of the id formatted with one number.
  virtual void SendLoadNoticeNumber(UINT id, int number) = 0;
  // A status notice of a text as it stands (the server's own error text).
  virtual void SendLoadNoticeText(const WCHAR* text) = 0;

 protected:
  ~VNFolderLoadStore() = default;
};

// The store's load face; null when the store has none.
VNFolderLoadStore* LoadStoreOf(VNFolderStore* store);

// Store flags of a sync.
inline constexpr ULONG kLoadStoreSavingDeferred = 0x200;
inline constexpr ULONG kLoadStoreDeferredSaveHappened = 0x400;

// What loading children needs of the store beyond VNFolderStore: its flag word (the sync
// defers saves with 0x200 and learns of a deferred save by 0x400) and a status notice of a
// text of the server's to the drive program's window. The message store implements it; a folder reaches it through
// its store (LoadStoreOf) and does without it when the store has none.
#pragma once

#include "platform/mapi.h"

class VNFolderStore;

class VNFolderLoadStore {
 public:
  // Sets the bits; clears the bits, answering the flags as they were (both atomic: other
  // threads change other bits of the word).
  virtual void AddLoadStoreFlags(ULONG flags) = 0;
  virtual ULONG ClearLoadStoreFlags(ULONG flags) = 0;
  // A status notice of a text as it stands (the server's own error text); the notices of
  // the string table go through VNFolderStore and MAPICacheStore.
  virtual void SendLoadNoticeText(const WCHAR* text) = 0;

 protected:
  ~VNFolderLoadStore() = default;
};

// The store's load face; null when the store has none.
VNFolderLoadStore* LoadStoreOf(VNFolderStore* store);

// Store flags of a sync.
inline constexpr ULONG kLoadStoreSavingDeferred = 0x200;
inline constexpr ULONG kLoadStoreDeferredSaveHappened = 0x400;

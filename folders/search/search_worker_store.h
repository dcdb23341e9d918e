// The store a search worker logs on for its own thread. Each worker runs its query through a
// private store object of its own, made on its thread with the search folder's MAPI support
// object, so that it never touches the store object of the caller's thread; through it the
// worker reaches the server and, when it is the last worker of its search, tells MAPI that
// the search is complete.
#pragma once

#include <memory>

#include "platform/mapi.h"

class VNMAPICommon;
struct IServerObject;

class SearchWorkerStore {
 public:
  virtual ~SearchWorkerStore() = default;
  // The store's server object, with a reference.
  virtual HRESULT GetServerObject(IServerObject** server) = 0;
  // fnevSearchComplete for the search folder, through the store's support object.
  virtual HRESULT NotifySearchComplete(VNMAPICommon* searchFolder) = 0;
};

// Logs a store on for the calling thread with the support object; the failure of the logon.
// The search folder's store hands its opener to the workers it starts
// (VNFolderStore::GetSearchWorkerStoreOpener): the provider gives the message store its own.
using SearchWorkerStoreOpener = HRESULT (*)(HINSTANCE instance, LPMAPISUP support,
                                            std::unique_ptr<SearchWorkerStore>* store);

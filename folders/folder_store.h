// VNFolderStore: what a folder needs of the message store that owns it. The store hands a
// folder its faces for the object cache and for the descriptors, its lock, its lists of open
// objects, its own OpenEntry and interface, its property hooks, its object notifications and
// its way to the upload of items. The message store implements it; the folder reaches its
// store through nothing else.
#pragma once

#include "folders/search/search_worker_store.h"
#include "platform/mapi.h"

class MAPICacheStore;
class OutlookAppLink;
struct IServerObject;
class MAPIPropProcessor;
class OpenObjectList;
class ServerUploads;
class VNDescriptorStore;
class VNMAPICommon;

class VNFolderStore {
 public:
  // A folder holds its store for its whole life.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

  // The store as the object cache and as the descriptors see it.
  virtual MAPICacheStore* GetCacheStore() = 0;
  virtual VNDescriptorStore* GetDescriptorStore() = 0;
  // The provider object of the logon, which every object of the store holds; none outside
  // a logon.
  virtual IUnknown* GetProviderOwner() = 0;

  // The store's critical section, re-entrant on its owning thread.
  virtual void EnterStoreLock() = 0;
  virtual void LeaveStoreLock() = 0;

  // The store's lists of its open folders and open messages.
  virtual OpenObjectList* GetOpenFolders() = 0;
  virtual OpenObjectList* GetOpenMessages() = 0;

  // The store's IMsgStore::OpenEntry, which a folder hands what it does not open itself.
  virtual HRESULT OpenStoreEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                                 ULONG* lpulObjType, LPUNKNOWN* lppUnk) = 0;
  // The store's own interfaces (IVNMsgStore, IMsgStore) with a reference; E_NOINTERFACE.
  virtual HRESULT QueryStoreInterface(REFIID riid, void** object) = 0;

  // True while MAPI's IPM-subtree validation creates the store's standard folders.
  virtual bool IsValidatingFolders() = 0;
  // The store's property hooks: a folder passes them what it does not compute itself.
  virtual MAPIPropProcessor* GetStorePropProcessor() = 0;
  // One object notification (fnevObjectModified...) for the object through MAPI's support
  // object, naming the tags; Notify's result.
  virtual HRESULT NotifyObjectEvent(VNMAPICommon* object, LPSPropTagArray tags, ULONG eventType) = 0;

  // The store's server: its server object with a reference (S_OK, or 1 when it was open),
  // its login (0 logged in now, 1 already, else a failure: E_FAIL, E_ACCESSDENIED, ...) and
  // its server change notices (0 open, 1 switched off, else a failure).
  virtual HRESULT GetServerObject(IServerObject** server) = 0;
  virtual HRESULT LoginServer() = 0;
  virtual HRESULT OpenServerEventChannel() = 0;
  // A status notice for the user: the string, formatted with the text when given.
  virtual void SendStatusNotice(UINT stringId, const WCHAR* text) = 0;
  // A status notice of a string that names two objects, sent without recording its time.
  virtual void SendStatusNoticeOfTwo(UINT stringId, const WCHAR* first, const WCHAR* second) = 0;
  // The store's way into Outlook's object model.
  virtual OutlookAppLink* GetOutlookLink() = 0;
  // The upload of items to the server and the process's upload queue, as the store was given
  // them when it was made; null when the store uploads nothing.
  virtual ServerUploads* GetServerUploads() = 0;
  // How a search worker of the store logs a store on for its own thread.
  virtual SearchWorkerStoreOpener GetSearchWorkerStoreOpener() = 0;

 protected:
  ~VNFolderStore() = default;
};

// What the object cache needs of the store object that owns it: the store's identity in
// the process-wide registries, its local cache folder, its cache root storage, and the
// allocators and support object its standalone messages use, and what the property views
// and copies of its cached objects need. The message store implements it.
#pragma once

#include "platform/mapi.h"

class MAPIObject;
class MAPINameMapCache;
struct MAPIMsgSession;
class StoreCacheRoot;
class StatusNotifier;
struct IServerObject;

class MAPICacheStore {
 public:
  // The number in the store's "Server-%d" (orders directories of different stores).
  virtual ULONG GetServerId() = 0;
  // The store's key text: names its local cache folder and its shared cache root.
  virtual const WCHAR* GetStoreKeyText() = 0;
  // The open root storage of the store's cache root, with a reference for the caller;
  // E_NOINTERFACE when none is open.
  virtual HRESULT GetRootStorage(IStorage** storage) = 0;
  // The cache root takes over a root storage another logon of the store opened, and counts
  // one more user.
  virtual HRESULT ShareRootStorage(IStorage* storage) = 0;
  // The IMalloc MAPI gave the store (not referenced for the caller), or none.
  virtual LPMALLOC GetMalloc() = 0;
  // The MAPI buffer routines of the store's logon; false when it has none.
  virtual bool GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* allocateMore, LPFREEBUFFER* free) = 0;
  // The IMAPISupport object of the store's logon (not referenced for the caller), or none.
  virtual LPMAPISUP GetSupport() = 0;
  // The store's list of loaded name maps, which its cached objects map names through.
  virtual MAPINameMapCache* GetNameMapCache() = 0;
  // The cache root embedded in the store.
  virtual StoreCacheRoot* GetCacheRoot() = 0;
  // A status notice of the string-table id with one number for the user.
  virtual void NotifyStatus(UINT stringId, int number) = 0;
  // The store's status notifier for notices of other forms; none outside a store.
  virtual StatusNotifier* GetStatusNotifier() { return nullptr; }
  // The server object of the store's server link, with a reference; E_UNEXPECTED for a
  // store without one (a cache alone).
  virtual HRESULT GetServerObject(IServerObject** server) {
    *server = nullptr;
    return E_UNEXPECTED;
  }

  // The property views and copies of cached objects.
  // A reference that keeps the store alive while a property view of one of its objects is open.
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The store's standalone-message session, which makes the messages of message views.
  virtual MAPIMsgSession* GetMsgSession() = 0;
  // The cached object of a key (type in the high half, number in the low half) reopened
  // through the store's cache root with the given open flags, with a reference for the caller.
  virtual HRESULT OpenObjectByKey(ULONGLONG key, ULONG openFlags, MAPIObject** object) = 0;
  // 0 when the 152-byte store entry identifier names this store.
  virtual int CompareStoreEntryId(const BYTE* entryId) = 0;
  // Leaves the store's critical section as often as the calling thread holds it, answering
  // that depth, so that a question to the user does not hold the store; the resume takes it
  // back as often.
  virtual ULONG SuspendStoreLock() = 0;
  virtual void ResumeStoreLock(ULONG depth) = 0;

 protected:
  ~MAPICacheStore() = default;
};

// What the cached-object handle needs of the server-backed object that owns a cached object.
// The provider objects implement it.
class MAPICacheOwner {
 public:
  virtual MAPICacheStore* GetCacheStore() = 0;
  // The owner's 152-byte entry identifier; none for the store's own object.
  virtual const BYTE* GetEntryId() = 0;
  // Non-zero for an owner that exists only in memory (a new message until it is committed,
  // its attachments and recipients).
  virtual int IsMemoryOnly() = 0;
  virtual ULONG GetObjectType() = 0;
  virtual ULONG GetObjectKind() = 0;
  // The cached object the owner holds, with a reference; E_NOINTERFACE when none.
  virtual HRESULT GetHeldCacheObject(MAPIObject** object) = 0;
  // Lets the held cached object go (first clearing its processor link when asked).
  virtual void ReleaseHeldCacheObject(int clearProcessor) = 0;

 protected:
  ~MAPICacheOwner() = default;
};

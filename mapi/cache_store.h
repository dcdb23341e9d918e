// What the object cache needs of the store object that owns it: the store's identity in
// the process-wide registries, its local cache folder, its cache root storage, and the
// allocators and support object its standalone messages use. The message store implements it.
#pragma once

#include "platform/mapi.h"

class MAPINameMapCache;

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

 protected:
  ~MAPICacheStore() = default;
};

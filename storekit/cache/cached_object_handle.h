// MAPIObjectPtr: the handle through which a server-backed provider object (its owner) reaches
// its own cached property object: it creates the object, opens it (retrying while another
// process holds the object's storage), links the owner's property hooks to it and lets it go.
#pragma once

#include "platform/ole.h"

class MAPICacheOwner;
class MAPIDirectory;
class MAPIEntry;
class MAPIObject;
class MAPIPropProcessor;
class StoreCacheRoot;

// Handle flags.
inline constexpr ULONG kHandlePrivateCopies = 0x1;
inline constexpr ULONG kHandleMemoryOnly = 0x2;
inline constexpr ULONG kHandleForceStorage = 0x4;

// Open attempts while the object's storage is locked elsewhere, and the pause between them.
inline constexpr int kOpenAttempts = 10;
inline constexpr DWORD kOpenRetryPauseMs = 500;

class MAPIObjectPtr {
 public:
  // The handle of an owner (the store's own object when the owner has no entry identifier).
  explicit MAPIObjectPtr(MAPICacheOwner* owner);
  virtual ~MAPIObjectPtr();
  MAPIObjectPtr(const MAPIObjectPtr&) = delete;
  MAPIObjectPtr& operator=(const MAPIObjectPtr&) = delete;

  // Creates the owner's cached object; with a directory the owner's entry is added to it
  // (with a copy of the item record when given) and handed out when asked.
  HRESULT Create(MAPIDirectory* directory, const BYTE* itemRecord, MAPIEntry** entry);
  // Opens the owner's cached object (the one the owner holds, when it holds one) and links
  // the processor. A write request on a held read-only object: E_ACCESSDENIED.
  HRESULT Open(int readOnly, MAPIPropProcessor* processor, MAPIDirectory* directory);
  void Release();
  // Release, then the object's storage and directory entry are deleted.
  HRESULT Delete();

  MAPIObject* Get() const { return object_; }
  ULONG OpenFlags() const { return openFlags_; }
  ULONG HandleFlags() const { return handleFlags_; }
  // The message handle asks for a real sub-storage when its folder's child cache cannot be used.
  void SetForceStorage(bool force);

 private:
  void SetOwnerOf(MAPIObject* object);

  MAPIObject* object_ = nullptr;
  MAPICacheOwner* owner_;
  StoreCacheRoot* cacheRoot_ = nullptr;
  const BYTE* entryId_ = nullptr;
  ULONG openFlags_ = 0;
  ULONG handleFlags_ = 0;
};

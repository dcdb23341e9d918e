// StoreCacheRoot: a store's entry point to its local object cache, embedded in the store. It
// owns the root storage and the directory accessor (memory or file mode, chosen at the first
// Open by the option word), counts its users and opens, creates, reopens, saves and deletes
// cached property objects; it also keeps the in-memory objects of owners that live only in
// memory and the side images of record-only entries (EntrySideImages). Every operation runs
// under the process-wide lock of LibControlData.
#pragma once

#include <memory>
#include <vector>

#include "platform/ole.h"
#include "storekit/cache/entry_side_images.h"

class MAPICacheStore;
class MAPIDirectory;
class MAPIDirectoryStoreAccessor;
class MAPIObject;
class MAPIObject2;
class MAPIObjectStoreRootStorage;
class MAPIObjectStorePath;

// StoreCacheRoot::OpenObject flags.
inline constexpr ULONG kOpenObjectCreate = 0x1;          // create without trying to open
inline constexpr ULONG kOpenObjectNoCreate = 0x2;        // with 0x20: a missing object is an error
inline constexpr ULONG kOpenObjectInMemory = 0x8;        // the object of an owner living only in memory
inline constexpr ULONG kOpenObjectPassed = 0x10;         // passed by callers; no effect
inline constexpr ULONG kOpenObjectReadOnlyGate = 0x20;   // with 0x80 read-only, with 0x2 no creation
inline constexpr ULONG kOpenObjectForce = 0x40;          // a real sub-storage for a message too
inline constexpr ULONG kOpenObjectReadOnly = 0x80;       // with 0x20: read-only
inline constexpr ULONG kOpenObjectPassed2 = 0x100;       // passed by callers; no effect
inline constexpr ULONG kOpenObjectNoEntry = 0x1000;      // in: caller lists the entry; out: the store's object
inline constexpr ULONG kOpenObjectCreated = 0x80000000;  // out: made by this call

// StoreCacheRoot::GetState bits.
inline constexpr ULONG kCacheStateOpen = 0x1;
inline constexpr ULONG kCacheStateMadeHere = 0x2;
inline constexpr ULONG kCacheStateNoFile = 0x8;
inline constexpr ULONG kCacheStateFlag0 = 0x10;
inline constexpr ULONG kCacheStatePrivateCopy = 0x20;
inline constexpr ULONG kCacheStateUncommitted = 0x100;

// 1 when the decimal number at the start of the text is 1 to 4 (the objects mirrored to files
// in memory mode).
int IsSpecialObjectId(const char* text);

class StoreCacheRoot {
 public:
  StoreCacheRoot();
  ~StoreCacheRoot();
  StoreCacheRoot(const StoreCacheRoot&) = delete;
  StoreCacheRoot& operator=(const StoreCacheRoot&) = delete;

  // Makes the root storage and accessor on first use (by the option word's memory bit), then
  // Init; adds a user and gives the accessor the store.
  HRESULT Open(ULONG flags, MAPICacheStore* store);
  LONG AddRef();
  // Closes the root storage when the last user goes.
  LONG Release();
  HRESULT Close();
  // Commits the root when a change is counted (nothing due: 1).
  HRESULT Commit();
  // A cached object committed its storage into the root and left the root uncommitted: the
  // change is counted, so the next Commit (a message's save, the close at the store's logoff)
  // carries it. A root other than this cache's is not counted.
  void CountUncommitted(IStorage* root);
  // Whether values fetched from the server for a read may wait in the root for its next
  // commit: only in memory mode, where the medium is this process's memory, shared by every
  // opening of the store and read by no other process, and nothing reverts the root. In file
  // mode another process reads "objstg.dat" (a private copy of it when locked), and a crash
  // would keep the directory files that list the values without the values, so they are
  // committed at once.
  bool FetchedValuesMayWait();
  ULONG GetState(ULONG mask);
  HRESULT ShareStorage(IStorage* root);
  HRESULT GetRootStorage(IStorage** root);

  // Opens or creates the cached object of the entry identifier (none: the store's own
  // object); `flags` takes the output bits.
  HRESULT OpenObject(const BYTE* entryId, ULONG* flags, MAPIDirectory* directory, MAPIObject** object);
  HRESULT OpenObjectByKey(ULONGLONG objectKey, ULONG flags, MAPIObject** object);
  // Copies a storage into the root under the name; commits the root unless asked to keep it.
  HRESULT SaveObject(const WCHAR* name, IStorage* source, int keepRoot);
  HRESULT DeleteObject(const BYTE* entryId, int removeEntry, MAPIDirectory* directory);
  // The directory of a message's attachments (7) or recipients (6).
  HRESULT OpenChildDirectory(const BYTE* messageEntryId, int memoryOnly, ULONG childType, ULONG flags,
                             MAPIDirectory** directory);
  HRESULT OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags, MAPIDirectory** directory);
  HRESULT CreateDirectory(const BYTE* entryId, ULONG entryType, MAPIDirectory** directory);
  HRESULT AddDirectoryEntry(const char* path, MAPIDirectory* directory);
  HRESULT RemoveDirectoryEntry(const BYTE* entryId, ULONG entryType);
  // Drops the in-memory objects of a message and of its attachments and recipients: 0;
  // MAPI_E_NOT_FOUND when the message had none.
  HRESULT ForgetMessageObject(const char* messagePath);
  // Deletes the "*.tmd" files of the store's local folder.
  void PurgeTempCopies();

  MAPIObjectStoreRootStorage* RootStorage() const { return rootStorage_.get(); }
  MAPIDirectoryStoreAccessor* Accessor() const { return accessor_.get(); }
  LONG Users() const { return users_; }
  size_t InMemoryObjectCount() const { return inMemory_.size(); }
  // What the memory-mode objects of record-only entries learnt while loading.
  EntrySideImages& SideImages() { return sideImages_; }
  // Whether the object of the entry identifier has a side image for the entry's present record
  // (true when the identifier names no object).
  bool MayHaveSideImage(const BYTE* entryId, const MAPIEntry& entry);

 private:
  HRESULT EnsureRootOpen();
  MAPIObject2* FindInMemory(ULONG number, ULONG type) const;
  // The in-memory object of a path; a member is matched with its message's number too,
  // since members of messages whose numbers share their low 16 bits share their numbers.
  MAPIObject2* FindInMemory(const char* path, ULONG type) const;
  HRESULT CreateInMemory(const char* path, ULONG* flags, MAPIObject** object);
  // The object of the path is gone or forgotten: so is what its loads learnt.
  void DropSideImage(MAPIObjectStorePath& path);

  ULONG flags_ = 0;
  std::unique_ptr<MAPIObjectStoreRootStorage> rootStorage_;
  std::unique_ptr<MAPIDirectoryStoreAccessor> accessor_;
  std::vector<MAPIObject2*> inMemory_;  // held
  EntrySideImages sideImages_;
  LONG users_ = 0;
  MAPICacheStore* store_ = nullptr;
};

/*
 * Runs the cache root of a store: a root storage holding the saved objects, an accessor for their
 * directories, and a list of objects that live in memory only. Open chooses the file or memory
 * form of the first two and has to come before other work. Object operations then open the root if
 * it is closed, count themselves as a user while they run, turn an entry identifier or key into a
 * path, and have the root storage act on that path. When the last user goes, the root is closed,
 * but root storage and accessor stay for later calls.
 */
#include "storekit/cache/store_cache_root.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "storekit/cache/cache_root_storages.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_object_variants.h"
#include "storekit/directories/directory_store_accessors.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/storage_on_memory.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "support/data_folders.h"

namespace {

// Compound files allow a child storage to be opened only with exclusive sharing. Being transacted,
// the child also needs its own Commit before the root sees what was copied into it.
constexpr DWORD kSavedStorageMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr const WCHAR* kTempCopyPattern = u"*.tmd";

bool MemoryMode() { return (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) != 0; }

ULONG TypeOfPath(MAPIObjectStorePath& path) {
  // An empty path stands for the store itself, so its type is given without asking the path.
  return path.GetPath()[0] ? path.GetObjectType() : kObjectTypeStore;
}

// The key a side image of the path's object is kept by; the path names an object.
ULONGLONG SideImageKeyOf(MAPIObjectStorePath& path) {
  const char* text = path.GetPath();
  // The message number is part of the key because members of high-numbered messages are not told
  // apart by number and type alone.
  return MakeObjectKey(TypeOfPath(path), LeadingObjectNumber(text), WideMessageNumberOfMember(text));
}

// Counts one user of the cache root for the length of an operation.
class UserForCall {
 public:
  // When nobody else is counted, the count goes from 0 to 1 and back to 0, and the destructor then
  // closes the root that the operation opened. With other users present the root stays open.
  explicit UserForCall(StoreCacheRoot& root) : root_(root) { root_.AddRef(); }
  ~UserForCall() { root_.Release(); }
  UserForCall(const UserForCall&) = delete;
  UserForCall& operator=(const UserForCall&) = delete;

 private:
  StoreCacheRoot& root_;
};

}  // namespace

int IsSpecialObjectId(const char* text) { return text && IsMirroredObjectNumber(LeadingObjectNumber(text)); }

StoreCacheRoot::StoreCacheRoot() = default;

StoreCacheRoot::~StoreCacheRoot() {
  LibControlLock lock;
  if (rootStorage_) rootStorage_->Close();
  rootStorage_.reset();
  accessor_.reset();
  // The list holds one reference to each object; an object that a caller also holds lives on after
  // this.
  for (MAPIObject2* object : inMemory_) object->Release();
  inMemory_.clear();
}

HRESULT StoreCacheRoot::Open(ULONG flags, MAPICacheStore* store) {
  LibControlLock lock;
  // Only bit 0 is kept; GetState reports it as kCacheStateFlag0.
  flags_ = (flags_ & ~1u) | (flags & 1u);
  store_ = store;
  // The medium is chosen once. Later calls reuse the pair even if the memory option has changed
  // since.
  if (!rootStorage_) {
    if (MemoryMode()) {
      rootStorage_.reset(new (std::nothrow) MAPIObjectStoreRootStorageQ());
      accessor_.reset(new (std::nothrow) MAPIDirectoryStoreAccessorMemory());
    } else {
      rootStorage_.reset(new (std::nothrow) MAPIObjectStoreRootStorageFile());
      accessor_.reset(new (std::nothrow) MAPIDirectoryStoreAccessorFile());
    }
    // Both or neither must remain: the test above looks at the root storage alone, so half a pair
    // would be taken for a complete one by the next Open.
    if (!rootStorage_ || !accessor_) {
      rootStorage_.reset();
      accessor_.reset();
      return E_OUTOFMEMORY;
    }
  }
  const HRESULT initialised = rootStorage_->Init(store, flags);
  if (FAILED(initialised)) return initialised;
  ++users_;
  return accessor_->SetStore(store);
}

LONG StoreCacheRoot::AddRef() {
  LibControlLock lock;
  return ++users_;
}

LONG StoreCacheRoot::Release() {
  LibControlLock lock;
  const LONG left = --users_;
  // Closing does not drop the root storage object, so EnsureRootOpen can ask it to open the root
  // again.
  if (left == 0) Close();
  return left;
}

HRESULT StoreCacheRoot::Close() {
  LibControlLock lock;
  return rootStorage_ ? rootStorage_->Close() : E_UNEXPECTED;
}

HRESULT StoreCacheRoot::Commit() {
  LibControlLock lock;
  return rootStorage_ ? rootStorage_->CommitIfChanged() : E_UNEXPECTED;
}

void StoreCacheRoot::CountUncommitted(IStorage* root) {
  LibControlLock lock;
  // The caller names the root it wrote to; a change made through a root that is no longer the
  // current one is not counted.
  if (rootStorage_ && root && rootStorage_->Root() == root) rootStorage_->CountChange();
}

bool StoreCacheRoot::FetchedValuesMayWait() {
  LibControlLock lock;
  // Asks the root storage rather than the option, since the option may differ from the form that
  // was chosen. Before Open the answer is false.
  return rootStorage_ && rootStorage_->MediumIsProcessMemory();
}

ULONG StoreCacheRoot::GetState(ULONG mask) {
  LibControlLock lock;
  ULONG state = (flags_ & 1u) ? kCacheStateFlag0 : 0;
  if (rootStorage_) {
    const ULONG rootFlags = rootStorage_->StateFlags();
    // A root made here is never reported as having no file, so the two states exclude each other.
    // Before Open only kCacheStateFlag0 can appear.
    if (!(rootFlags & kRootMadeHere) && !rootStorage_->IsOpen()) state |= kCacheStateNoFile;
    if (rootFlags & kRootMadeHere) state |= kCacheStateMadeHere;
    if (rootStorage_->Root()) state |= kCacheStateOpen;
    if (rootFlags & kRootPrivateCopy) state |= kCacheStatePrivateCopy;
    if (rootStorage_->ChangeCount()) state |= kCacheStateUncommitted;
  }
  return state & mask;
}

HRESULT StoreCacheRoot::ShareStorage(IStorage* root) {
  LibControlLock lock;
  if (!rootStorage_) return E_POINTER;
  rootStorage_->ShareRoot(root);
  return accessor_ ? accessor_->SetStore(store_) : S_OK;
}

HRESULT StoreCacheRoot::GetRootStorage(IStorage** root) {
  if (!root) return E_INVALIDARG;
  *root = nullptr;
  LibControlLock lock;
  if (!rootStorage_) return E_POINTER;
  // Does not open a closed root: that gives E_NOINTERFACE, while E_POINTER means Open has not set
  // up a root storage. On success the caller owns a reference.
  if (!rootStorage_->Root()) return E_NOINTERFACE;
  *root = rootStorage_->Root();
  (*root)->AddRef();
  return S_OK;
}

// Takes no lock and counts no user; callers here hold the lock already and add a UserForCall after
// it succeeds.
HRESULT StoreCacheRoot::EnsureRootOpen() {
  if (!rootStorage_) return E_UNEXPECTED;
  if (rootStorage_->Root()) return S_OK;
  return rootStorage_->OpenRoot();
}

// The pointer returned is borrowed from the list; a caller that passes it on adds a reference
// first.
MAPIObject2* StoreCacheRoot::FindInMemory(ULONG number, ULONG type) const {
  for (MAPIObject2* object : inMemory_) {
    if (object->ObjectNumber() == number && object->ObjectType() == type) return object;
  }
  return nullptr;
}

MAPIObject2* StoreCacheRoot::FindInMemory(const char* path, ULONG type) const {
  const ULONG number = LeadingObjectNumber(path);
  // Attachments and recipients of different messages can share a number, so their message has to
  // match too. It is read after the dash: in a path beginning 3-7 the member is 3 and the message
  // 7. Without a dash the message number is 0.
  if (type != kObjectTypeAttachment && type != kObjectTypeRecipient) return FindInMemory(number, type);
  const char* dash = std::strchr(path, '-');
  const ULONG messageNumber = dash ? LeadingObjectNumber(dash + 1) : 0;
  for (MAPIObject2* object : inMemory_) {
    if (object->ObjectNumber() == number && object->ObjectType() == type && object->ParentNumber() == messageNumber)
      return object;
  }
  return nullptr;
}

HRESULT StoreCacheRoot::CreateInMemory(const char* pathText, ULONG* flags, MAPIObject** object) {
  IStorage* storage = nullptr;
  HRESULT hr = CreateStorageOnMemory(nullptr, &storage);
  if (FAILED(hr)) return hr;
  auto* made = new (std::nothrow) MAPIObject2(pathText, storage, rootStorage_->Root(), store_);
  storage->Release();
  if (!made) return E_OUTOFMEMORY;
  try {
    // The list takes over the reference the object was made with; the AddRef below is the
    // caller's. If the list cannot grow, that first reference is released and nothing is left
    // behind.
    inMemory_.push_back(made);
  } catch (...) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  made->AddRef();
  *object = made;
  *flags |= kOpenObjectCreated;
  if (*flags & kOpenObjectNoEntry) return S_OK;
  if (made->ParentType() != kObjectTypeMessage) return S_OK;
  // The entry goes into the volatile directory of the parent message, so it is added only when
  // that message is itself in the list. Otherwise the object is still returned with S_OK.
  MAPIObject2* message = FindInMemory(made->ParentNumber(), kObjectTypeMessage);
  MAPIDirectoryStoreVolatile* children = message ? message->ChildDirectoryStore(made->ObjectType()) : nullptr;
  if (children && SUCCEEDED(children->Open(0, store_))) {
    children->AddEntry(pathText);
    children->Close();
  }
  return S_OK;
}

void StoreCacheRoot::DropSideImage(MAPIObjectStorePath& path) {
  if (!path.GetPath()[0]) return;
  sideImages_.Drop(SideImageKeyOf(path));
}

bool StoreCacheRoot::MayHaveSideImage(const BYTE* entryId, const MAPIEntry& entry) {
  MAPIObjectStorePath path(entryId);
  // A path that names no object is left to the object's own open to refuse.
  if (path.IsRefused() || !path.GetPath()[0]) return true;
  return sideImages_.Has(SideImageKeyOf(path), entry);
}

// `flags` works both ways: kOpenObjectCreated is set when the object was made by this call, and
// kOpenObjectNoEntry when a created object is the store itself.
HRESULT StoreCacheRoot::OpenObject(const BYTE* entryId, ULONG* flags, MAPIDirectory* directory,
                                   MAPIObject** object) {
  if (!flags || !object) return E_INVALIDARG;
  *object = nullptr;
  LibControlLock lock;
  MAPIObjectStorePath path(entryId);
  if (path.IsRefused()) return E_INVALIDARG;
  const HRESULT rootOpen = EnsureRootOpen();
  if (FAILED(rootOpen)) return rootOpen;
  UserForCall user(*this);
  const char* pathText = path.GetPath();
  const ULONG type = TypeOfPath(path);

  // A request for memory ends in this block and does not fall back to the root storage, unlike
  // OpenObjectByKey.
  if (*flags & kOpenObjectInMemory) {
    if (*flags & kOpenObjectCreate) return CreateInMemory(pathText, flags, object);
    MAPIObject2* found = FindInMemory(pathText, type);
    if (!found) return STG_E_FILENOTFOUND;
    found->AddRef();
    *object = found;
    return S_OK;
  }

  const ULONG gate = kOpenObjectReadOnlyGate | kOpenObjectReadOnly;
  // Both bits are required: kOpenObjectReadOnly without the gate bit still opens for writing. The
  // refusal to create below is gated in the same way.
  const int readOnly = (*flags & gate) == gate;
  const int force = (*flags & kOpenObjectForce) != 0;
  IStorage* storage = nullptr;
  bool create = (*flags & kOpenObjectCreate) != 0;
  if (!create) {
    const HRESULT opened = rootStorage_->OpenObjectStorage(pathText, 0, readOnly, force, directory, &storage);
    // Only a missing storage leads to creation. Any other failure is returned, so an object that
    // exists but cannot be opened is not replaced by a new one.
    if (opened == STG_E_FILENOTFOUND) {
      create = true;
    } else if (FAILED(opened)) {
      return opened;
    }
  }
  if (create) {
    const ULONG noCreate = kOpenObjectReadOnlyGate | kOpenObjectNoCreate;
    if ((*flags & noCreate) == noCreate) return STG_E_FILENOTFOUND;
    const HRESULT made = rootStorage_->CreateObjectStorage(pathText, force, &storage);
    if (FAILED(made)) return made;
    *flags |= kOpenObjectCreated;
    // The store has no parent directory to be listed in.
    if (!pathText[0] || type == kObjectTypeStore) *flags |= kOpenObjectNoEntry;
    if (!(*flags & kOpenObjectNoEntry)) AddDirectoryEntry(pathText, directory);
  }
  const HRESULT made = rootStorage_->CreateObject(pathText, 0, readOnly, storage, object);
  if (storage) storage->Release();
  return made;
}

// Unlike OpenObject this never creates: a missing object comes back as the root storage's error.
// An object absent from memory is still looked for in the root storage.
HRESULT StoreCacheRoot::OpenObjectByKey(ULONGLONG objectKey, ULONG flags, MAPIObject** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  LibControlLock lock;
  const HRESULT rootOpen = EnsureRootOpen();
  if (FAILED(rootOpen)) return rootOpen;
  MAPIObjectStorePath path(objectKey);
  if (flags & kOpenObjectInMemory) {
    // A member of a message numbered 65,536 or above shares its number: its message, which
    // only the path rebuilt from the key shows, tells it apart.
    const ULONG type = static_cast<ULONG>((objectKey >> kObjectKeyTypeShift) & kObjectKeyTypeMask);
    // The cast keeps the low 32 bits of the key, which hold the object number; the type was taken
    // from the higher bits.
    MAPIObject2* found = WideMessageNumberOfMember(path.GetPath()) ? FindInMemory(path.GetPath(), type)
                                                                   : FindInMemory(static_cast<ULONG>(objectKey), type);
    if (found) {
      found->AddRef();
      *object = found;
      return S_OK;
    }
  }
  UserForCall user(*this);
  const ULONG gate = kOpenObjectReadOnlyGate | kOpenObjectReadOnly;
  const int readOnly = (flags & gate) == gate;
  IStorage* storage = nullptr;
  HRESULT hr = rootStorage_->OpenObjectStorage(path.GetPath(), 0, readOnly, (flags & kOpenObjectForce) != 0, nullptr,
                                               &storage);
  if (SUCCEEDED(hr)) hr = rootStorage_->CreateObject(path.GetPath(), 0, readOnly, storage, object);
  if (storage) storage->Release();
  return hr;
}

HRESULT StoreCacheRoot::SaveObject(const WCHAR* name, IStorage* source, int keepRoot) {
  if (!name || !source) return E_INVALIDARG;
  LibControlLock lock;
  const HRESULT rootOpen = EnsureRootOpen();
  if (FAILED(rootOpen)) return rootOpen;
  UserForCall user(*this);
  IStorage* root = rootStorage_->Root();
  IStorage* target = nullptr;
  HRESULT hr = root->OpenStorage(name, nullptr, kSavedStorageMode, nullptr, 0, &target);
  if (hr == STG_E_FILENOTFOUND) hr = root->CreateStorage(name, kSavedStorageMode | STGM_CREATE, 0, 0, &target);
  if (FAILED(hr)) return hr;
  hr = source->CopyTo(0, nullptr, nullptr, target);
  // Two commits are needed: this one publishes the copy to the root, and the root's own commit
  // below writes it to the medium.
  if (SUCCEEDED(hr)) hr = target->Commit(0);
  target->Release();
  if (FAILED(hr)) return hr;
  rootStorage_->CountChange();
  // With `keepRoot` set the change stays counted and waits for a later Commit.
  if (keepRoot) return S_OK;
  const HRESULT committed = rootStorage_->CommitIfChanged();
  // Success codes other than S_OK are folded into S_OK.
  return FAILED(committed) ? committed : S_OK;
}

HRESULT StoreCacheRoot::DeleteObject(const BYTE* entryId, int removeEntry, MAPIDirectory* directory) {
  LibControlLock lock;
  const HRESULT rootOpen = EnsureRootOpen();
  if (FAILED(rootOpen)) return rootOpen;
  UserForCall user(*this);
  MAPIObjectStorePath path(entryId);
  if (path.IsRefused()) return E_INVALIDARG;
  // The side image goes first, so it is gone even when deleting the storage fails. Objects in the
  // memory list are left alone; ForgetMessageObject drops those.
  DropSideImage(path);
  if (removeEntry) {
    // A directory in hand needs only the object's own name; without one the accessor gets the
    // whole path to find the directory by.
    if (directory) {
      const char* name = path.MakeObjectName();
      if (name) directory->RemoveEntry(name);
    } else if (accessor_) {
      accessor_->RemoveEntry(path.GetPath());
    }
  }
  return rootStorage_->DeleteObjectStorage(path.GetPath());
}

HRESULT StoreCacheRoot::OpenChildDirectory(const BYTE* messageEntryId, int memoryOnly, ULONG childType, ULONG flags,
                                           MAPIDirectory** directory) {
  if (!directory) return E_INVALIDARG;
  *directory = nullptr;
  LibControlLock lock;
  if (!memoryOnly) return OpenDirectoryFor(messageEntryId, childType, flags, directory);
  MAPIObjectStorePath path(messageEntryId);
  MAPIObject2* message = FindInMemory(LeadingObjectNumber(path.GetPath()), kObjectTypeMessage);
  if (!message) return MAPI_E_NOT_FOUND;
  MAPIDirectoryStoreVolatile* children = message->ChildDirectoryStore(childType);
  if (!children) return E_OUTOFMEMORY;
  // The volatile directory store is open only for the length of this lookup and is closed again
  // whether or not the lookup succeeds.
  const HRESULT opened = children->Open(flags & kOpenDirectoryReadOnly, store_);
  if (FAILED(opened)) return opened;
  const HRESULT result = children->OpenDirectoryFor(messageEntryId, flags, directory);
  children->Close();
  return result;
}

HRESULT StoreCacheRoot::OpenDirectoryFor(const BYTE* entryId, ULONG entryType, ULONG flags,
                                         MAPIDirectory** directory) {
  // OpenChildDirectory gets here with the lock already held, as OpenObject does with
  // AddDirectoryEntry, so the lock must allow nesting on one thread.
  LibControlLock lock;
  return accessor_ ? accessor_->OpenDirectoryFor(entryId, entryType, flags, directory) : E_UNEXPECTED;
}

HRESULT StoreCacheRoot::CreateDirectory(const BYTE* entryId, ULONG entryType, MAPIDirectory** directory) {
  LibControlLock lock;
  return accessor_ ? accessor_->CreateDirectory(entryId, entryType, directory) : E_UNEXPECTED;
}

HRESULT StoreCacheRoot::AddDirectoryEntry(const char* path, MAPIDirectory* directory) {
  LibControlLock lock;
  return accessor_ ? accessor_->AddEntry(path, directory) : E_UNEXPECTED;
}

HRESULT StoreCacheRoot::RemoveDirectoryEntry(const BYTE* entryId, ULONG entryType) {
  LibControlLock lock;
  return accessor_ ? accessor_->RemoveEntryOfRecord(entryId, entryType) : E_UNEXPECTED;
}

HRESULT StoreCacheRoot::ForgetMessageObject(const char* messagePath) {
  LibControlLock lock;
  MAPIObjectStorePath path(messagePath);
  const ULONG number = LeadingObjectNumber(path.GetPath());
  DropSideImage(path);
  std::vector<MAPIObject2*> dropped;
  const bool isMessage = path.GetPath()[0] && path.GetObjectType() == kObjectTypeMessage;
  // Forgetting message 7 also takes the listed objects whose parent is message 7. An attachment
  // numbered 7 under another message stays, because its type and parent both differ.
  auto goes = [&](MAPIObject2* object) {
    const bool child = isMessage && object->ParentType() == kObjectTypeMessage && object->ParentNumber() == number;
    return child || (object->ObjectNumber() == number && object->ObjectType() == TypeOfPath(path));
  };
  bool found = false;
  for (MAPIObject2* object : inMemory_) {
    if (!goes(object)) continue;
    // Only the named object counts as found; dropping nothing but its children still gives
    // MAPI_E_NOT_FOUND.
    if (object->ObjectNumber() == number && object->ObjectType() == TypeOfPath(path)) found = true;
    // Collected before the erase because remove_if leaves unspecified values at the end of the
    // list. The references are released last, since the predicate still reads the objects while
    // the list is compacted.
    dropped.push_back(object);
  }
  inMemory_.erase(std::remove_if(inMemory_.begin(), inMemory_.end(), goes), inMemory_.end());
  for (MAPIObject2* object : dropped) object->Release();
  return found ? S_OK : MAPI_E_NOT_FOUND;
}

void StoreCacheRoot::PurgeTempCopies() {
  if (!store_ || !store_->GetStoreKeyText()) return;
  WCHAR folder[kPathChars] = {};
  // A nonzero result means there is no folder to search.
  if (GetStoreLocalFolder(store_->GetStoreKeyText(), folder, 0)) return;
  std::u16string base = folder;
  // The separator is added only when missing, so the pattern and the file names can both be
  // appended to `base`.
  if (!base.empty() && base.back() != u'\\') base += u'\\';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((base + kTempCopyPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // `continue` in a do-while goes to the condition, so a skipped entry still moves the search
    // on.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == u'.') continue;
    // A file that cannot be deleted, for instance because it is held open, stays where it is and
    // the loop goes on.
    DeleteFileW((base + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

/*
 * Keeps each cached object as a sub-storage of one transacted root, held in a disk file or in
 * memory. Init first tries to share the root of another logon; failing that, the subclass makes
 * one and registers it for later logons, except for a private copy. Creating or deleting an object
 * only changes the open root and raises changeCount_; CommitIfChanged is what commits the root
 * itself. The memory classes also consult separate object files, and the Q class lets messages
 * pass with a null storage, which its CreateObject accepts.
 */
#include "storekit/cache/cache_root_storages.h"

#include <cstdio>
#include <new>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_object_variants.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/cache/memory_cached_object.h"
#include "storekit/cache/mirror_file_writes.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/storage_on_memory.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "support/data_folders.h"
#include "support/support_core.h"
#include "support/wide_strings.h"
#include "storekit/cache/shared_cache_roots.h"

namespace {

constexpr DWORD kRootFileMode = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
// OLE opens a sub-storage only with exclusive sharing, so an object's storage can't be opened
// twice from the same root object at once.
constexpr DWORD kSubStorageMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE;
// STGM_CREATE replaces an element of the same name, so a caller that wants to keep the content
// must try to open it first.
constexpr DWORD kNewSubStorageMode = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kObjectFileMode = STGM_TRANSACTED | STGM_SHARE_DENY_NONE;
constexpr const WCHAR* kPrivateCopyCreator = u"VNCMS.MAPIObjectStore.Open";
constexpr int kFullMemoryHeadroomDivisor = 4;

// This option has two effects that belong together: CreateObject makes MAPIObject1 objects, and
// ObjectFilePath refuses every path, so no separate object file is used.
bool PrivateObjectCopies() { return (CurrentOptions()->OptionWord3 & kOptions3PrivateObjectCopies) != 0; }

STGOPTIONS* StorageOptions() {
  return GlobalOptions.StorageOptions.ulSectorSize ? &GlobalOptions.StorageOptions : nullptr;
}

bool IsMessagePath(const char* path) {
  return path && *path && MAPIObjectStorePath(path).GetObjectType() == kObjectTypeMessage;
}

// Tells an absent file from one that is there but can't be opened; OpenObjectStorage reports the
// two differently.
bool IsMissingFile(HRESULT hr) { return hr == STG_E_FILENOTFOUND || hr == STG_E_PATHNOTFOUND; }

void HandOut(MAPIObject* made, MAPIObject** object) { *object = made; }

}  // namespace

// Only drops the reference. By now the derived part is gone, so the derived destructors do the
// closing; changes not committed by then are lost with the last reference to the root.
MAPIObjectStoreRootStorage::~MAPIObjectStoreRootStorage() {
  if (root_) root_->Release();
}

bool MAPIObjectStoreRootStorage::StorageName(const char* path, int parentName, std::u16string& name) {
  MAPIObjectStorePath objectPath(path);
  const char* text = parentName ? objectPath.MakeParentObjectName() : objectPath.MakeObjectName();
  if (!text || !*text) return false;
  // Widens each char on its own without a code page, which suits ASCII names such as "12.msg".
  name.assign(text, text + std::char_traits<char>::length(text));
  return true;
}

int MAPIObjectStoreRootStorage::IsOpen() { return root_ != nullptr; }

HRESULT MAPIObjectStoreRootStorage::CheckMemoryLimit() { return 0; }

HRESULT MAPIObjectStoreRootStorage::Init(MAPICacheStore* store, ULONG) {
  // Set before any early return, because subclasses use store_ after a non-zero result.
  store_ = store;
  if (root_) return 0;
  // Tested before sharing, so a store in private-copy mode doesn't attach to a root that other
  // logons use.
  if (stateFlags_ & kRootPrivateCopy) return 1;
  return AttachSharedObjectStoreRoot(store);
}

// Commits but keeps the reference, unlike the file class, which also lets the root go.
HRESULT MAPIObjectStoreRootStorage::Close() { return root_ ? CommitIfChanged() : 1; }

HRESULT MAPIObjectStoreRootStorage::OpenRoot() { return E_NOTIMPL; }

HRESULT MAPIObjectStoreRootStorage::CommitIfChanged() {
  if (!changeCount_) return 1;
  if (!root_) return E_POINTER;
  const HRESULT hr = root_->Commit(0);
  // The count is cleared only on success, so after a failed commit the next call tries again.
  // Three creations followed by one good commit leave it at 0.
  if (SUCCEEDED(hr)) changeCount_ = 0;
  return hr;
}

void MAPIObjectStoreRootStorage::ShareRoot(IStorage* root) {
  // The new root gains its reference before the old one loses its own, so passing the root already
  // held can't destroy it. Null just lets the current root go.
  if (root) root->AddRef();
  if (root_) root_->Release();
  root_ = root;
}

HRESULT MAPIObjectStoreRootStorage::CreateObject(const char* path, int parentName, int readOnly, IStorage* storage,
                                                 MAPIObject** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (PrivateObjectCopies()) {
    std::u16string name;
    MAPIObjectStorePath objectPath(path);
    const char* text = parentName ? objectPath.MakeParentObjectName() : objectPath.MakeObjectName();
    if (!text) return E_INVALIDARG;
    // This variant gets the object name and no root; the plain MAPIObject below gets the full path
    // and the shared root.
    auto* made = new (std::nothrow) MAPIObject1(text, storage, store_, readOnly);
    if (!made) return E_OUTOFMEMORY;
    HandOut(made, object);
    return 0;
  }
  auto* made = new (std::nothrow) MAPIObject(path, storage, root_, store_, readOnly);
  if (!made) return E_OUTOFMEMORY;
  HandOut(made, object);
  return 0;
}

HRESULT MAPIObjectStoreRootStorage::CreateObjectStorage(const char* path, int, IStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  if (!root_) return E_UNEXPECTED;
  // Only E_OUTOFMEMORY leads to the notice. Other failures of the check, such as a root without
  // ILockBytes, are passed over and the creation goes on.
  if (CheckMemoryLimit() == E_OUTOFMEMORY && store_) {
    // The budget only warns: the user hears of it and the object is still made.
    DWORD memoryLoad = 0;
    UpdateOptions([&memoryLoad](VNOptionSet& options) { memoryLoad = ReadMaxRamDisk(options); });
    store_->NotifyStatus(IDS_MEMORY_CACHE_FULL, static_cast<int>(memoryLoad));
  }
  std::u16string name;
  if (!StorageName(path, 0, name)) return STG_E_INVALIDNAME;
  IStorage* made = nullptr;
  HRESULT hr = root_->CreateStorage(name.c_str(), kNewSubStorageMode, 0, 0, &made);
  if (FAILED(hr)) return hr;
  // This commit publishes the empty sub-storage to the transacted root only. The root needs its
  // own commit later, which is why the change is counted below.
  hr = made->Commit(0);
  if (FAILED(hr)) {
    made->Release();
    return hr;
  }
  CountChange();
  *storage = made;
  return 0;
}

HRESULT MAPIObjectStoreRootStorage::OpenSubStorage(const char* path, int parentName, int readOnly,
                                                   IStorage** storage) {
  if (!root_) return E_UNEXPECTED;
  std::u16string name;
  if (!StorageName(path, parentName, name)) return STG_E_INVALIDNAME;
  // The result goes back unchanged: OpenObjectStorage relies on STG_E_FILENOTFOUND to tell an
  // object the root lacks from other failures.
  return root_->OpenStorage(name.c_str(), nullptr, kSubStorageMode | (readOnly ? STGM_READ : STGM_READWRITE), nullptr,
                            0, storage);
}

HRESULT MAPIObjectStoreRootStorage::OpenObjectStorage(const char* path, int parentName, int readOnly, int,
                                                      MAPIDirectory*, IStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  return OpenSubStorage(path, parentName, readOnly, storage);
}

HRESULT MAPIObjectStoreRootStorage::DeleteObjectStorage(const char* path) {
  if (!root_) return E_UNEXPECTED;
  std::u16string name;
  if (!StorageName(path, 0, name)) return STG_E_INVALIDNAME;
  const HRESULT hr = root_->DestroyElement(name.c_str());
  // The removal too stays pending in the transacted root until the root is committed.
  if (SUCCEEDED(hr)) CountChange();
  return hr;
}

// File mode.

MAPIObjectStoreRootStorageFile::~MAPIObjectStoreRootStorageFile() { MAPIObjectStoreRootStorageFile::Close(); }

int MAPIObjectStoreRootStorageFile::IsOpen() {
  // An empty path means the root was shared or Init hasn't got that far, so the pointer decides.
  // With a path, the file on disk decides, whether or not root_ is set.
  if (rootPath_.empty()) return root_ != nullptr;
  if (IsRootPath(rootPath_.c_str())) return 0;
  return FileExists(rootPath_.c_str());
}

HRESULT MAPIObjectStoreRootStorageFile::Init(MAPICacheStore* store, ULONG flags) {
  const HRESULT shared = MAPIObjectStoreRootStorage::Init(store, flags);
  // Returns with rootPath_ still empty, so Close has no file to delete for a shared root.
  if (!shared) return 0;
  if (!store || !store->GetStoreKeyText()) return E_POINTER;
  WCHAR path[kPathChars] = {};
  ReserveStoreFilePath(store->GetStoreKeyText(), kStoreCacheFileName, path);
  rootPath_ = path;
  if (stateFlags_ & kRootPrivateCopy) {
    const HRESULT copied = MakePrivateCopy();
    if (FAILED(copied)) return copied;
  }
  const HRESULT opened = OpenRoot();
  // A private copy isn't registered: another logon would otherwise share a file that Close
  // deletes.
  if (SUCCEEDED(opened) && !(stateFlags_ & kRootPrivateCopy)) RegisterObjectStoreRoot(store);
  return opened;
}

HRESULT MAPIObjectStoreRootStorageFile::MakePrivateCopy() {
  WCHAR folder[kPathChars] = {};
  // Here a non-zero result means failure.
  if (GetStoreLocalFolder(store_->GetStoreKeyText(), folder, 1)) return E_FAIL;
  for (int number = 1; number <= kPrivateCopyNumbers; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "\\propobj%d.tmd", number);
    std::u16string copy = folder;
    // The name begins with its own backslash, so one at the end of the folder is dropped to avoid
    // a double.
    if (!copy.empty() && copy.back() == u'\\') copy.pop_back();
    copy.append(name, name + std::char_traits<char>::length(name));
    // Takes the first free number: with propobj1.tmd and propobj2.tmd present, the copy becomes
    // propobj3.tmd. When all 255 are taken the method fails.
    if (FileExists(copy.c_str())) continue;
    // TRUE makes CopyFileW fail if the target has appeared since the check, so another process's
    // copy isn't overwritten. Without a source file nothing is copied, and OpenRoot creates an
    // empty file under the new name.
    if (FileExists(rootPath_.c_str()) && !CopyFileW(rootPath_.c_str(), copy.c_str(), TRUE)) {
      return HRESULT_FROM_WIN32(::GetLastError());
    }
    GetSupportCore().Append(copy.c_str(), kPrivateCopyCreator, 0);
    rootPath_ = copy;
    return S_OK;
  }
  return E_FAIL;
}

HRESULT MAPIObjectStoreRootStorageFile::OpenRoot() {
  if (root_) return 0;
  if (rootPath_.empty()) return E_UNEXPECTED;
  IStorage* root = nullptr;
  HRESULT hr = StgOpenStorageEx(rootPath_.c_str(), kRootFileMode, STGFMT_DOCFILE, 0, StorageOptions(), nullptr,
                                IID_IStorage, reinterpret_cast<void**>(&root));
  if (hr == STG_E_FILEALREADYEXISTS) {
    // The file is not a compound file at all (its creation was cut short before the first
    // commit): it holds nothing to keep, and the cache starts again.
    DeleteFileW(rootPath_.c_str());
    // Sends control into the creation branch below, as if the file had not been there.
    hr = STG_E_FILENOTFOUND;
  }
  if (hr == STG_E_FILENOTFOUND) {
    hr = StgCreateStorageEx(rootPath_.c_str(), kRootFileMode | STGM_CREATE, STGFMT_DOCFILE, 0, StorageOptions(),
                            nullptr, IID_IStorage, reinterpret_cast<void**>(&root));
    // The first commit writes a valid empty compound file. If it fails, root is already set, and
    // the failure branch below releases it.
    if (SUCCEEDED(hr)) hr = root->Commit(0);
    if (SUCCEEDED(hr)) stateFlags_ |= kRootMadeHere;
  }
  if (FAILED(hr)) {
    if (root) root->Release();
    return hr;
  }
  root_ = root;
  return 0;
}

HRESULT MAPIObjectStoreRootStorageFile::Close() {
  if (root_) CommitIfChanged();
  // The root is released before the deletion, since Windows won't delete the copy while this
  // handle denies it. Clearing root_ makes a second Close harmless, such as the one from the
  // destructor, and leaves the base destructor nothing to release.
  if (root_) root_->Release();
  root_ = nullptr;
  if ((stateFlags_ & kRootPrivateCopy) && !rootPath_.empty() && !IsRootPath(rootPath_.c_str()) &&
      FileExists(rootPath_.c_str())) {
    DeleteFileW(rootPath_.c_str());
  }
  return 0;
}

// Memory mode.

MAPIObjectStoreRootStorageMemory::~MAPIObjectStoreRootStorageMemory() { MAPIObjectStoreRootStorage::Close(); }

HRESULT MAPIObjectStoreRootStorageMemory::Init(MAPICacheStore* store, ULONG flags) {
  const HRESULT shared = MAPIObjectStoreRootStorage::Init(store, flags);
  if (!shared) return 0;
  IStorage* root = nullptr;
  const HRESULT made = CreateStorageOnMemory(nullptr, &root);
  if (FAILED(made)) return made;
  root_ = root;
  stateFlags_ |= kRootMadeHere;
  // Later logons in this process then attach to the same memory instead of starting with an empty
  // root.
  if (store) RegisterObjectStoreRoot(store);
  return made;
}

HRESULT MAPIObjectStoreRootStorageMemory::CheckMemoryLimit() {
  if (CurrentOptions()->OptionWord3 & kOptions3SkipMemoryBudget) return 0;
  LibControlLock lock;
  if (!root_) return 0;
  ILockBytes* lockBytes = nullptr;
  HRESULT hr = root_->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&lockBytes));
  if (FAILED(hr)) return hr;
  STATSTG stat{};
  hr = lockBytes->Stat(&stat, STATFLAG_NONAME);
  lockBytes->Release();
  if (FAILED(hr)) return hr;
  const ULONGLONG size = stat.cbSize.QuadPart;
  const LONGLONG maxRamDisk = CurrentOptions()->MaxRamDisk;
  const ULONGLONG budget = maxRamDisk > 0 ? static_cast<ULONGLONG>(maxRamDisk) : 0;
  // Keeps a quarter of the current size as headroom. With a budget of 1000, a size of 800 gives
  // 800 + 200 = 1000 and passes, while 804 gives 804 + 201 = 1005 and is over. A budget of zero or
  // less counts as 0, so one byte already exceeds it.
  return size + size / kFullMemoryHeadroomDivisor > budget ? E_OUTOFMEMORY : 0;
}

bool MAPIObjectStoreRootStorageMemory::ObjectFilePath(const char* path, int parentName, std::u16string& filePath) {
  if (PrivateObjectCopies() || !store_ || !store_->GetStoreKeyText()) return false;
  // Most objects have no file of their own: the number says so before any name is made.
  if (!IsMirroredObjectNumber(LeadingObjectNumber(path ? path : ""))) return false;
  std::u16string name;
  if (!StorageName(path, parentName, name)) return false;
  // An empty path stands for the store's own object, so its type is given directly instead of
  // being parsed.
  const ULONG type = path && *path ? MAPIObjectStorePath(path).GetObjectType() : kObjectTypeStore;
  WString* made = nullptr;
  if (FAILED(MakeItemFolderPath(store_->GetStoreKeyText(), name.c_str(), kObjectFileSuffix, type, &made)) || !made) {
    return false;
  }
  // The text is copied before the delete, because the caller of MakeItemFolderPath owns the
  // returned string.
  filePath = made->GetText() ? made->GetText() : u"";
  delete made;
  return !filePath.empty();
}

HRESULT MAPIObjectStoreRootStorageMemory::OpenObjectStorage(const char* path, int parentName, int readOnly, int force,
                                                            MAPIDirectory* directory, IStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  std::u16string filePath;
  // Objects without a file of their own live in the memory root alone, and the base class opens
  // them there.
  if (!ObjectFilePath(path, parentName, filePath)) {
    return MAPIObjectStoreRootStorage::OpenObjectStorage(path, parentName, readOnly, force, directory, storage);
  }
  // A save held in the store's batch left the file older than memory: memory answers.
  if (HasPendingMirrorWrite(store_, filePath.c_str()) && SUCCEEDED(OpenSubStorage(path, parentName, readOnly, storage))) {
    return 0;
  }
  IStorage* file = nullptr;
  const HRESULT fileOpened =
      StgOpenStorage(filePath.c_str(), nullptr, kObjectFileMode | (readOnly ? 0 : STGM_READWRITE), nullptr, 0, &file);
  if (FAILED(fileOpened)) {
    const HRESULT inMemory = OpenSubStorage(path, parentName, readOnly, storage);
    // A file that is there but unreadable is this object's loss to report, not an empty
    // object to save over it.
    if (inMemory == STG_E_FILENOTFOUND && !IsMissingFile(fileOpened) && fileOpened != STG_E_SHAREVIOLATION &&
        fileOpened != STG_E_LOCKVIOLATION) {
      return STG_E_DOCFILECORRUPT;
    }
    return inMemory;
  }
  // A reader gets the file's storage itself and owns it; nothing is copied into the memory root.
  if (readOnly) {
    *storage = file;
    return 0;
  }
  IStorage* sub = nullptr;
  // A writer works on the memory sub-storage, refreshed from the file. Opening is tried first,
  // since creating would replace an existing one.
  HRESULT hr = OpenSubStorage(path, parentName, 0, &sub);
  if (hr == STG_E_FILENOTFOUND) {
    // A new process starts with an empty memory root: the object is seeded from its file.
    std::u16string name;
    hr = StorageName(path, parentName, name) ? root_->CreateStorage(name.c_str(), kNewSubStorageMode, 0, 0, &sub)
                                             : STG_E_INVALIDNAME;
    if (SUCCEEDED(hr)) CountChange();
  }
  // CopyTo merges: elements in the file replace those of the same name, and others already in the
  // sub-storage stay.
  if (SUCCEEDED(hr)) hr = file->CopyTo(0, nullptr, nullptr, sub);
  if (SUCCEEDED(hr)) hr = sub->Commit(0);
  // The file is needed only for the copy, so it is released whether or not the copy worked.
  file->Release();
  if (SUCCEEDED(hr)) {
    *storage = sub;
    return 0;
  }
  // Must come before the reopening below, because the exclusive mode would refuse a second open.
  // The caller then gets whatever the memory root holds for the object, or that open's error.
  if (sub) sub->Release();
  return OpenSubStorage(path, parentName, readOnly, storage);
}

HRESULT MAPIObjectStoreRootStorageMemory::CreateObject(const char* path, int parentName, int readOnly,
                                                       IStorage* storage, MAPIObject** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  std::u16string filePath;
  if (!ObjectFilePath(path, parentName, filePath)) {
    return MAPIObjectStoreRootStorage::CreateObject(path, parentName, readOnly, storage, object);
  }
  // Gets both the file path and the memory storage, since these objects exist in both places.
  auto* made = new (std::nothrow) MAPIObject3(filePath.c_str(), path, storage, root_, store_, readOnly);
  if (!made) return E_OUTOFMEMORY;
  HandOut(made, object);
  return 0;
}

// Memory mode with messages in their directory entries.

HRESULT MAPIObjectStoreRootStorageQ::CreateObject(const char* path, int parentName, int readOnly, IStorage* storage,
                                                  MAPIObject** object) {
  // The storage decides here, not the path: a message opened with the force flag has one and
  // becomes an ordinary memory object.
  if (storage) return MAPIObjectStoreRootStorageMemory::CreateObject(path, parentName, readOnly, storage, object);
  if (!object) return E_INVALIDARG;
  auto* made = new (std::nothrow) MAPIObjectQ(path, store_, readOnly);
  *object = made;
  return made ? 0 : E_OUTOFMEMORY;
}

HRESULT MAPIObjectStoreRootStorageQ::CreateObjectStorage(const char* path, int force, IStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  // Success with a null storage, so callers must check the pointer as well as the result.
  // CreateObject turns that null into a MAPIObjectQ.
  if (IsMessagePath(path) && !force) return 0;
  return MAPIObjectStoreRootStorageMemory::CreateObjectStorage(path, force, storage);
}

HRESULT MAPIObjectStoreRootStorageQ::OpenObjectStorage(const char* path, int parentName, int readOnly, int force,
                                                       MAPIDirectory* directory, IStorage** storage) {
  if (!storage) return E_INVALIDARG;
  *storage = nullptr;
  if (IsMessagePath(path) && !force) {
    MAPIObjectStorePath objectPath(path);
    const char* name = objectPath.MakeObjectName();
    // The directory stands in for the absent storage as proof that the message exists. Without a
    // directory nothing is checked and the result is 0.
    if (directory && (!name || !directory->ContainsId(name))) return STG_E_FILENOTFOUND;
    return 0;
  }
  return MAPIObjectStoreRootStorageMemory::OpenObjectStorage(path, parentName, readOnly, force, directory, storage);
}

HRESULT MAPIObjectStoreRootStorageQ::DeleteObjectStorage(const char* path) {
  const HRESULT hr = MAPIObjectStoreRootStorageMemory::DeleteObjectStorage(path);
  // A message normally has no sub-storage to delete, so "not found" counts as success. This holds
  // for other objects too, so deleting one twice also returns 0.
  return hr == STG_E_FILENOTFOUND ? 0 : hr;
}

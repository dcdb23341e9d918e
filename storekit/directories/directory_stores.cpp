/*
 * Keeps lists of child objects as streams of a compound file, one stream per parent object. An
 * open answers from a directory already registered for the store, else from the stream, which a
 * writable store makes when missing. Adding or removing an entry edits the parent's list first,
 * then the object's own stream, and counts changes so that closing a file-mode store knows whether
 * a commit is due. The memory kinds use a memory storage instead, and the last can refill the
 * lists of objects 1 to 4 from files. Open must come first, as it sets the storage.
 */
#include "storekit/directories/directory_stores.h"

#include <memory>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/storage_on_memory.h"
#include "storekit/cache/stream_on_file.h"
#include "platform/storage.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "support/data_folders.h"
#include "support/interface_refs.h"
#include "support/wide_strings.h"
#include "storekit/directories/shared_directories.h"

using namespace directory_stream;

namespace {

// Transacted: nothing reaches the file until the root storage is committed, and a last release
// without a commit drops the changes. Others may read the file meanwhile but not write it.
constexpr DWORD kFileMode = STGM_TRANSACTED | STGM_SHARE_DENY_WRITE | STGM_READWRITE;
// STGM_CREATE replaces a stream that already has the name, so making a directory anew empties its
// list.
constexpr DWORD kNewStreamMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kStreamWriteMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kStreamReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr ULONG kFirstMirroredNumber = 1;
constexpr ULONG kLastMirroredNumber = 4;

// A narrow name as the wide text the storage calls take.
bool WideName(const char* name, WString& wide) { return name && *name && wide.AssignAnsi(name) && wide.GetText(); }

// Built byte by byte, so neither alignment nor the host's byte order matters: 05 01 00 00 gives 5
// + 1 * 256 = 261.
ULONG LittleEndianU32(const BYTE* at) {
  return static_cast<ULONG>(at[0]) | static_cast<ULONG>(at[1]) << 8 | static_cast<ULONG>(at[2]) << 16 |
         static_cast<ULONG>(at[3]) << 24;
}

void PutLittleEndianU32(BYTE* at, ULONG value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// A directory made for a caller: handed out when it was made well and asked for, else released.
void HandOut(MAPIDirectory* made, HRESULT result, MAPIDirectory** directory) {
  if (!made) return;
  if (SUCCEEDED(result) && directory) {
    *directory = made;
  } else {
    made->Release();
  }
}

// The object name of a path, kept apart from the path's own string part, which the next
// derivation replaces.
HRESULT CopyObjectName(MAPIObjectStorePath& path, AString& name) {
  const char* objectName = path.MakeObjectName();
  if (!objectName) return E_INVALIDARG;
  return name.Assign(objectName) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const char* DirectoryFileName(ULONG entryType) {
  // The associated type is compared exactly before the masked test, so it keeps its own file
  // whatever the mask makes of it. A type that matches none of the tests falls to the folder file.
  if (entryType == kObjectTypeAssociatedMessage) return "amsdir.dat";
  if ((entryType & kObjectKindMask) == kObjectTypeMessage) return "msgdir.dat";
  if (entryType == kObjectTypeAttachment) return "attdir.dat";
  if (entryType == kObjectTypeRecipient) return "recipdir.dat";
  return "flddir.dat";
}

// Both ends count: 1 and 4 are mirrored, 0 and 5 are not. OpenDirectory relies on 0 being outside,
// as it uses 0 for a missing name.
int IsMirroredObjectNumber(ULONG number) { return number >= kFirstMirroredNumber && number <= kLastMirroredNumber; }

HRESULT WriteEmptyDirectoryStream(IStorage* storage, MAPIObjectStorePath& path) {
  if (!storage) return E_POINTER;
  const WCHAR* name = path.GetObjectNameW();
  if (!name || !*name) return E_INVALIDARG;
  IStream* stream = nullptr;
  HRESULT result = storage->CreateStream(name, kNewStreamMode, 0, 0, &stream);
  if (FAILED(result)) return result;
  auto* empty = new (std::nothrow) MAPIDirectory(path.GetPath(), path.GetObjectType());
  result = empty ? empty->InitNewStream(stream, nullptr, nullptr) : E_OUTOFMEMORY;
  if (empty) empty->Release();
  if (SUCCEEDED(result)) stream->Commit(STGC_DEFAULT);
  stream->Release();
  return result;
}

MAPIDirectoryStore::MAPIDirectoryStore(ULONG entryType) : entryType_(entryType) {}

// Close is named with its class because a destructor never reaches an override of a derived class;
// a derived class with its own closing rules must finish in its own destructor.
MAPIDirectoryStore::~MAPIDirectoryStore() { MAPIDirectoryStore::Close(); }

HRESULT MAPIDirectoryStore::Open(int readOnly, MAPICacheStore* store) {
  if (storage_) return E_UNEXPECTED;
  if (!store) return E_POINTER;
  readOnly_ = readOnly;
  store_ = store;
  // A registered directory may hold this very file open, and kFileMode denies a second writer, so
  // its storage is shared before the file is tried.
  if (SUCCEEDED(GetSharedDirectoryStore(store, entryType_, &storage_))) return S_OK;
  WCHAR path[kPathChars];
  HRESULT result = ReserveStoreFilePath(store->GetStoreKeyText(), DirectoryFileName(entryType_), path);
  if (FAILED(result)) return result;
  if (!fileName_.Assign(path)) return E_OUTOFMEMORY;
  // The file is opened for writing even for a read-only store, which only refuses changes.
  result = StgOpenStorageEx(path, kFileMode, STGFMT_DOCFILE, 0, &GlobalOptions.StorageOptions, nullptr, IID_IStorage,
                            reinterpret_cast<void**>(&storage_));
  // Success leaves here too. Only a missing file goes on to creation; after another failure, such
  // as a sharing violation, STGM_CREATE could put an empty file over existing lists.
  if (result != STG_E_FILENOTFOUND) return result;
  result = StgCreateStorageEx(path, kFileMode | STGM_CREATE, STGFMT_DOCFILE, 0, &GlobalOptions.StorageOptions,
                              nullptr, IID_IStorage, reinterpret_cast<void**>(&storage_));
  if (SUCCEEDED(result)) result = storage_->Commit(STGC_DEFAULT);
  return result;
}

HRESULT MAPIDirectoryStore::CommitIfChanged() {
  // The 1 is S_FALSE, a success code, and comes before the read-only test, so an unchanged
  // read-only store is not refused. A failed commit keeps the count, so another call tries again.
  if (!changeCount_) return 1;
  if (readOnly_) return E_ACCESSDENIED;
  if (!storage_) return E_POINTER;
  const HRESULT result = storage_->Commit(STGC_DEFAULT);
  if (SUCCEEDED(result)) changeCount_ = 0;
  return result;
}

HRESULT MAPIDirectoryStore::Close() {
  const HRESULT result = readOnly_ ? S_OK : CommitIfChanged();
  ReleaseAndClear(storage_);
  return result;
}

HRESULT MAPIDirectoryStore::CreateDirectoryFor(const BYTE* entryId, MAPIDirectory** directory) {
  MAPIObjectStorePath path(entryId);
  return CreateDirectory(path.MakeObjectName(), directory);
}

HRESULT MAPIDirectoryStore::CreateDirectoryStream(const WCHAR* name, IStream** stream) {
  if (!storage_) return E_UNEXPECTED;
  return storage_->CreateStream(name, kNewStreamMode, 0, 0, stream);
}

HRESULT MAPIDirectoryStore::CreateDirectory(const char* name, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  WString wide;
  if (!WideName(name, wide)) return E_INVALIDARG;
  IStream* stream = nullptr;
  HRESULT result = CreateDirectoryStream(wide.GetText(), &stream);
  if (FAILED(result)) return result;
  auto* made = new (std::nothrow) MAPIDirectory(LeadingObjectNumber(name), entryType_);
  result = made ? made->InitNewStream(stream, storage_, store_) : E_OUTOFMEMORY;
  stream->Release();
  // Comes before the hand-out, which may release the directory and leave the pointer dangling.
  AdoptDirectory(made);
  HandOut(made, result, directory);
  // A memory file is read through this storage alone: its new stream needs no commit of it.
  if (KeepsStreamsInMemory()) {
    ++changeCount_;
  } else {
    // This commit leaves nothing of the new stream for Close to write, so it is not counted as a
    // change.
    storage_->Commit(STGC_DEFAULT);
  }
  return result;
}

HRESULT MAPIDirectoryStore::OpenDirectoryFor(const BYTE* entryId, ULONG flags, MAPIDirectory** directory) {
  MAPIObjectStorePath path(entryId);
  return OpenDirectory(path.MakeObjectName(), flags, directory);
}

HRESULT MAPIDirectoryStore::OpenDirectory(const char* name, ULONG flags, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  WString wide;
  if (!WideName(name, wide) || !directory) return E_INVALIDARG;
  if (store_ && SUCCEEDED(CloneSharedDirectory(store_, LeadingObjectNumber(name), entryType_, directory))) {
    return S_OK;
  }
  if (flags & kOpenDirectoryRegisteredOnly) return MAPI_E_NOT_FOUND;
  if (!storage_) return E_UNEXPECTED;
  IStream* stream = nullptr;
  HRESULT result =
      storage_->OpenStream(wide.GetText(), nullptr, readOnly_ ? kStreamReadMode : kStreamWriteMode, 0, &stream);
  if (SUCCEEDED(result)) return LoadDirectory(new (std::nothrow) MAPIDirectory(name, entryType_), stream, directory);
  // A missing stream counts as an empty list only in a writable store; a read-only one passes the
  // error on, since it may not create.
  if (result == STG_E_FILENOTFOUND && !readOnly_) return CreateDirectory(name, directory);
  return result;
}

HRESULT MAPIDirectoryStore::LoadDirectory(MAPIDirectory* loaded, IStream* stream, MAPIDirectory** directory) {
  const HRESULT result =
      loaded ? loaded->Load(readOnly_ ? kDirectoryLoadReadOnly : 0, stream, storage_, store_) : E_OUTOFMEMORY;
  stream->Release();
  AdoptDirectory(loaded);
  HandOut(loaded, result, directory);
  return result;
}

void MAPIDirectoryStore::AdoptDirectory(MAPIDirectory* made) const {
  if (made && KeepsStreamsInMemory()) made->DeferWritesUntilRead();
}

// The registered directory itself when there is one, so that its list and the stream stay
// one; else the directory opened (and registered) for the call.
HRESULT MAPIDirectoryStore::FindDirectoryToChange(const char* parentName, MAPIDirectory** directory) {
  if (store_ && SUCCEEDED(FindSharedDirectory(store_, LeadingObjectNumber(parentName), entryType_, directory))) {
    return S_OK;
  }
  return OpenDirectory(parentName, 0, directory);
}

HRESULT MAPIDirectoryStore::AddEntry(const char* objectPath) {
  if (readOnly_) return E_ACCESSDENIED;
  MAPIObjectStorePath path(objectPath);
  AString name;
  if (const HRESULT named = CopyObjectName(path, name); FAILED(named)) return named;
  MAPIDirectory* parent = nullptr;
  // A parent that cannot be found or opened does not end the call: the step is skipped, and a
  // folder still gets its own stream.
  if (SUCCEEDED(FindDirectoryToChange(path.MakeParentObjectName(), &parent))) {
    if (SUCCEEDED(parent->AddEntry(name.GetText(), nullptr))) parent->Save(0);
    parent->Release();
    ++changeCount_;
  }
  if (path.GetObjectType() == kObjectTypeFolder) return CreateEmptyDirectory(objectPath);
  return S_OK;
}

HRESULT MAPIDirectoryStore::RemoveEntry(const char* objectPath, int destroyOwnDirectory) {
  if (readOnly_) return E_ACCESSDENIED;
  MAPIObjectStorePath path(objectPath);
  AString name;
  if (const HRESULT named = CopyObjectName(path, name); FAILED(named)) return named;
  HRESULT result = S_OK;
  MAPIDirectory* parent = nullptr;
  const char* parentName = path.MakeParentObjectName();
  if (store_ && parentName &&
      SUCCEEDED(FindSharedDirectory(store_, LeadingObjectNumber(parentName), entryType_, &parent))) {
    if (parent->RemoveEntry(name.GetText()) == S_OK) parent->Save(0);
    parent->Release();
    ++changeCount_;
  } else {
    result = RemoveRecordInPlace(path);
  }
  if (destroyOwnDirectory || (objectPath && *objectPath && path.GetObjectType() == kObjectTypeFolder)) {
    WString wide;
    if (!WideName(name.GetText(), wide)) return E_OUTOFMEMORY;
    result = storage_ ? storage_->DestroyElement(wide.GetText()) : E_UNEXPECTED;
    if (SUCCEEDED(result)) ++changeCount_;
  }
  return result;
}

// Marks the object's record in its parent's stream as removed, without rewriting the rest.
HRESULT MAPIDirectoryStore::RemoveRecordInPlace(MAPIObjectStorePath& path) {
  const ULONG number = LeadingObjectNumber(path.GetPath());
  WString parentName;
  if (!WideName(path.MakeParentObjectName(), parentName)) return S_OK;
  if (!storage_) return E_UNEXPECTED;
  // Held until the method returns, so that reading, marking and writing back are one step to
  // others that take the same lock.
  LibControlLock lock;
  IStream* stream = nullptr;
  HRESULT result = storage_->OpenStream(parentName.GetText(), nullptr, kStreamWriteMode, 0, &stream);
  if (FAILED(result)) return result;
  STATSTG stat{};
  result = stream->Stat(&stat, STATFLAG_NONAME);
  BYTE countBytes[kCountBytes];
  ULONG read = 0;
  if (SUCCEEDED(result)) result = stream->Read(countBytes, kCountBytes, &read);
  // Read can succeed with fewer bytes than asked for, so the byte count is tested as well; a
  // stream too short for its count fails here.
  if (SUCCEEDED(result) && read != kCountBytes) result = E_UNEXPECTED;
  const ULONG count = SUCCEEDED(result) ? LittleEndianU32(countBytes) : 0;
  // A count the stream cannot hold is a damaged directory: nothing is changed.
  if (SUCCEEDED(result) && count && count <= (stat.cbSize.QuadPart - kCountBytes) / kRecordBytes) {
    // The bound above divides the stream's size instead of multiplying the count, so a huge count
    // cannot overflow it, and this buffer stays within what the stream holds. The subtraction
    // cannot wrap, since the count bytes were just read.
    std::vector<BYTE> records(static_cast<size_t>(count) * kRecordBytes);
    const auto size = static_cast<ULONG>(records.size());
    result = stream->Read(records.data(), size, &read);
    if (SUCCEEDED(result) && read == size) {
      bool marked = false;
      for (size_t at = 0; at < records.size() && !marked; at += kRecordBytes) {
        // Only the first record with the number is marked. Record 2, for example, starts at 2 *
        // kRecordBytes in the buffer, as the count is not part of it.
        if (LittleEndianU32(&records[at + kNumberOffset]) != number) continue;
        // The record keeps its slot with both fields overwritten, so the count and the places of
        // the records behind it stay right.
        PutLittleEndianU32(&records[at + kNumberOffset], kRemovedMark);
        PutLittleEndianU32(&records[at + kTypeOffset], kRemovedMark);
        marked = true;
      }
      if (marked) {
        LARGE_INTEGER afterCount{};
        afterCount.QuadPart = kCountBytes;
        result = stream->Seek(afterCount, STREAM_SEEK_SET, nullptr);
        ULONG written = 0;
        if (SUCCEEDED(result)) result = stream->Write(records.data(), size, &written);
        if (SUCCEEDED(result) && written != size) result = E_UNEXPECTED;
        if (SUCCEEDED(result)) result = stream->Commit(STGC_DEFAULT);
      }
    } else if (SUCCEEDED(result)) {
      result = S_OK;
    }
  }
  stream->Release();
  // The stream's commit does not commit the transacted storage, so the change is counted for
  // Close. A list without the number counts as well.
  if (result == S_OK) ++changeCount_;
  return result;
}

HRESULT MAPIDirectoryStore::CreateEmptyDirectory(const char* objectPath) {
  MAPIObjectStorePath path(objectPath);
  if (!storage_) return E_UNEXPECTED;
  const HRESULT result = WriteEmptyDirectoryStream(storage_, path);
  if (SUCCEEDED(result)) ++changeCount_;
  return result;
}

MAPIDirectoryStoreVolatile::~MAPIDirectoryStoreVolatile() {
  // Close drops the count and the storage is released here, so the base destructor finds nothing
  // to commit.
  MAPIDirectoryStoreVolatile::Close();
  ReleaseAndClear(storage_);
}

HRESULT MAPIDirectoryStoreVolatile::Open(int, MAPICacheStore* store) {
  store_ = store;
  readOnly_ = 0;
  if (storage_) return S_OK;
  return CreateStorageOnMemory(nullptr, &storage_);
}

HRESULT MAPIDirectoryStoreVolatile::Close() {
  // Nothing reads the memory file but this store's storage, which sees every change without a
  // commit, and the file goes with the store: writing its image again would serve no one.
  changeCount_ = 0;
  return S_OK;
}

HRESULT MAPIDirectoryStoreVolatile2::Open(int readOnly, MAPICacheStore* store) {
  readOnly_ = readOnly;
  store_ = store;
  if (storage_) return S_OK;
  // The base sets readOnly_ back to 0, so the flag recorded above holds only once the memory file
  // exists.
  return MAPIDirectoryStoreVolatile::Open(readOnly, store);
}

HRESULT MAPIDirectoryStoreVolatile2::CreateDirectory(const char* name, MAPIDirectory** directory) {
  if (directory) *directory = nullptr;
  WString wide;
  if (!WideName(name, wide)) return E_INVALIDARG;
  const ULONG number = LeadingObjectNumber(name);
  if (!IsMirroredObjectNumber(number)) return MAPIDirectoryStoreVolatile::CreateDirectory(name, directory);
  if (!store_) return E_POINTER;
  HeldRef<IStream> stream;
  HRESULT result = CreateDirectoryStream(wide.GetText(), stream.out());
  if (FAILED(result)) return result;
  WString* mirrorPath = nullptr;
  // Built from the store key, name, suffix and type exactly as in OpenDirectory and RemoveEntry.
  // The three must stay alike, or a list would be saved to one file and looked for or deleted in
  // another.
  result = MakeItemFolderPath(store_->GetStoreKeyText(), wide.GetText(), kMirrorFileSuffix, entryType_, &mirrorPath);
  if (FAILED(result)) return result;
  auto* made = new (std::nothrow) MAPIDirectory2(number, entryType_, mirrorPath->GetText());
  delete mirrorPath;
  if (made) made->KeepEntryTimesOfMirror();
  result = made ? made->InitNewStream(stream.get(), storage_, store_) : E_OUTOFMEMORY;
  // Dropped before the hand-out, which may release the directory that took the stream.
  stream.reset();
  HandOut(made, result, directory);
  return result;
}

HRESULT MAPIDirectoryStoreVolatile2::OpenDirectory(const char* name, ULONG flags, MAPIDirectory** directory) {
  // A null name gives 0, which is not mirrored, so the base method gets it and answers
  // E_INVALIDARG.
  const ULONG number = name ? LeadingObjectNumber(name) : 0;
  if (!IsMirroredObjectNumber(number) || !store_) return MAPIDirectoryStoreVolatile::OpenDirectory(name, flags, directory);
  if (directory) *directory = nullptr;
  WString wide;
  if (!WideName(name, wide) || !directory) return E_INVALIDARG;
  if (SUCCEEDED(CloneSharedDirectory(store_, number, entryType_, directory))) return S_OK;
  if (flags & kOpenDirectoryRegisteredOnly) return MAPI_E_NOT_FOUND;
  if (!storage_) return E_UNEXPECTED;
  WString* mirrorPath = nullptr;
  HRESULT result = MakeItemFolderPath(store_->GetStoreKeyText(), wide.GetText(), kMirrorFileSuffix, entryType_, &mirrorPath);
  if (FAILED(result)) return result;
  std::unique_ptr<WString> mirror(mirrorPath);
  IStream* stream = nullptr;
  result = storage_->OpenStream(wide.GetText(), nullptr, readOnly_ ? kStreamReadMode : kStreamWriteMode, 0, &stream);
  // Without a mirror file the same code comes back, and a writable store goes on to creation
  // below. Another failure of the restore ends the open, so that no empty directory takes the
  // place of a list that still exists in the file.
  if (result == STG_E_FILENOTFOUND) result = RestoreFromFile(wide.GetText(), mirror->GetText(), &stream);
  if (SUCCEEDED(result)) {
    return LoadDirectory(new (std::nothrow) MAPIDirectory2(number, entryType_, mirror->GetText()), stream, directory);
  }
  if (result == STG_E_FILENOTFOUND && !readOnly_) return CreateDirectory(name, directory);
  return result;
}

HRESULT MAPIDirectoryStoreVolatile2::RestoreFromFile(const WCHAR* name, const WCHAR* mirrorPath, IStream** stream) {
  *stream = nullptr;
  if (!FileExists(mirrorPath)) return STG_E_FILENOTFOUND;
  auto* file = new (std::nothrow) CStreamOnFile;
  if (!file) return E_OUTOFMEMORY;
  HRESULT result = file->Open(mirrorPath, STREAM_ON_FILE_READ);
  IStream* restored = nullptr;
  if (SUCCEEDED(result)) result = CreateDirectoryStream(name, &restored);
  if (SUCCEEDED(result)) {
    ULARGE_INTEGER most{};
    most.QuadPart = kMaxStreamBytes;
    result = file->CopyTo(restored, most, nullptr, nullptr);
  }
  // The copy leaves the position at the end, while the directory has to be loaded from the start,
  // as with a stream just opened.
  if (SUCCEEDED(result)) result = restored->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  file->Close();
  file->Release();
  if (FAILED(result)) {
    if (restored) {
      restored->Release();
      // No half-restored stream is left behind for a later open to trust.
      storage_->DestroyElement(name);
    }
    return result;
  }
  *stream = restored;
  return S_OK;
}

HRESULT MAPIDirectoryStoreVolatile2::RemoveEntry(const char* objectPath, int destroyOwnDirectory) {
  const HRESULT result = MAPIDirectoryStore::RemoveEntry(objectPath, destroyOwnDirectory);
  MAPIObjectStorePath path(objectPath);
  const char* objectName = path.MakeObjectName();
  if (!objectName || !IsMirroredObjectNumber(LeadingObjectNumber(objectName))) return result;
  // In step with the base, which destroys the object's own stream in these cases, so that stream
  // and mirror file go together.
  if (!destroyOwnDirectory && path.GetObjectType() != kObjectTypeFolder) return result;
  if (!store_) return result;
  WString wide;
  if (!WideName(objectName, wide)) return E_OUTOFMEMORY;
  WString* mirrorPath = nullptr;
  const HRESULT made =
      MakeItemFolderPath(store_->GetStoreKeyText(), wide.GetText(), kMirrorFileSuffix, entryType_, &mirrorPath);
  if (FAILED(made)) return made;
  // If the file stayed, the next open would miss the stream and restore the removed list from it.
  // The root test keeps a path that is only a root from reaching the delete.
  if (!IsRootPath(mirrorPath->GetText()) && FileExists(mirrorPath->GetText())) DeleteFileW(mirrorPath->GetText());
  delete mirrorPath;
  return result;
}

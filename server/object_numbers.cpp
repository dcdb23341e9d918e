/*
 * Turns counters into object numbers, and numbers with a parent path into entry identifiers.
 * ReserveObjectNumbers does the counting under the process-wide lock; the identifier functions
 * take a number first, then compose the path, and BuildEntryId adds the store's UID. Unsaved
 * messages use neither the lock nor the store's counter, but an atomic counter of their own.
 * Identifiers that are allocated here come from the store's own allocator and pass to the caller
 * on success.
 */
#include "server/object_numbers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "server/entry_ids.h"
#include "support/data_folders.h"
#include "support/lock_order.h"

namespace {

// A zero-filled critical section is usable before initialisation, so the lock exists from
// the moment the library is mapped until it is unmapped.
CRITICAL_SECTION gObjectNumberLock = {};
// The highest number this process has handed out across its stores; read and written with
// gObjectNumberLock held.
ULONG gProcessObjectCounter = 0;
std::atomic<ULONG> gUnsavedMessageCounter{0};

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

class ObjectNumberGuard {
 public:
  ObjectNumberGuard() {
    NoteLockTaken(LockLevel::kObjectNumbers, &ObjectNumberLock());
    EnterCriticalSection(&ObjectNumberLock());
  }
  ~ObjectNumberGuard() {
    LeaveCriticalSection(&ObjectNumberLock());
    NoteLockReleased(&ObjectNumberLock());
  }
  ObjectNumberGuard(const ObjectNumberGuard&) = delete;
  ObjectNumberGuard& operator=(const ObjectNumberGuard&) = delete;
};

HRESULT AllocateEntryIdBuffer(VNDescriptorStore* store, void* parent, BYTE** entryId) {
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE allocateMore = nullptr;
  LPFREEBUFFER free = nullptr;
  if (!store->GetAllocators(&allocate, &allocateMore, &free)) return E_UNEXPECTED;
  void* buffer = nullptr;
  // A block from allocateMore is linked to `parent` and freed with it; a block from allocate
  // stands alone and needs its own free.
  const SCODE result = parent ? allocateMore(kEntryIdBytes, parent, &buffer) : allocate(kEntryIdBytes, &buffer);
  if (FAILED(result)) return result;
  if (!buffer) return E_OUTOFMEMORY;
  // AllocEntryIdForPath may return the buffer without a path in it, so no uninitialised bytes may
  // remain.
  std::memset(buffer, 0, kEntryIdBytes);
  *entryId = static_cast<BYTE*>(buffer);
  return S_OK;
}

void FreeEntryIdBuffer(VNDescriptorStore* store, BYTE* entryId) {
  LPALLOCATEBUFFER allocate = nullptr;
  LPALLOCATEMORE allocateMore = nullptr;
  LPFREEBUFFER free = nullptr;
  if (store->GetAllocators(&allocate, &allocateMore, &free) && free) free(entryId);
}

// The identifier of object `number` below `parentPath`; on failure the output keeps its
// header and an empty path.
HRESULT BuildNumberedEntryId(VNDescriptorStore* store, ULONG number, const char* parentPath, const char* extension,
                             BYTE* entryId) {
  char path[kObjectPathBytes];
  if (HRESULT hr = ComposeChildPath(number, parentPath, extension, path); FAILED(hr)) {
    BuildEntryId(nullptr, store->GetStoreUid(), entryId);
    return hr;
  }
  return BuildEntryId(path, store->GetStoreUid(), entryId);
}

}  // namespace

CRITICAL_SECTION& ObjectNumberLock() { return gObjectNumberLock; }

HRESULT StoreObjectNumber(VNDescriptorStore* store, ULONG number) {
  if (!store) return E_INVALIDARG;
  return store->WriteObjectCounter(number);
}

HRESULT NewObjectNumber(VNDescriptorStore* store, ULONG* number) {
  ULONG reserved = 0;
  return ReserveObjectNumbers(store, 1, number, &reserved);
}

HRESULT ReserveObjectNumbers(VNDescriptorStore* store, ULONG wanted, ULONG* first, ULONG* reserved) {
  if (!store || !first || !reserved || wanted == 0) return E_INVALIDARG;
  // Held from the read to the write-back; otherwise two threads could read the same counter and
  // hand out the same numbers.
  ObjectNumberGuard guard;
  ULONG stored = 0;
  HRESULT result = store->ReadObjectCounter(&stored);
  // A store whose counter is missing (a new cache, or one whose counter was lost) starts
  // above every number its cache holds, and the counter is written so that it persists.
  const bool readable = SUCCEEDED(result) || result == MAPI_E_NOT_FOUND;
  if (!readable) stored = 0;
  // Taking the largest of the three keeps clear of numbers that one source has missed. With 10 in
  // the process, 14 stored and 12 in the cache, a request for 5 starts at 15 and leaves the
  // counter at 19. With a highest number of 0xFFFFFFFD, a request for 5 gets 2 numbers, the last
  // being 0xFFFFFFFF.
  const ULONG highest = std::max({gProcessObjectCounter, stored, store->GetHighestCachedObjectNumber()});
  // A block never wraps past the largest number; a single number goes on as it always has.
  const ULONG count = std::max<ULONG>(1, std::min<ULONG>(wanted, std::numeric_limits<ULONG>::max() - highest));
  *first = highest + 1;
  *reserved = count;
  // Raised before the store is written, so a failed write does not make this process hand out the
  // same numbers again.
  gProcessObjectCounter = highest + count;
  // After a failed read the store's counter is left as it is, since it may be higher than the
  // number used here.
  if (!readable) return FAILED(result) ? result : E_FAIL;
  return StoreObjectNumber(store, gProcessObjectCounter);
}

ULONG NextUnsavedMessageNumber() {
  ULONG number = 0;
  do {
    // fetch_add returns the old value, hence the + 1: the first call gives 1. After 0xFFFFFFFF the
    // sum wraps to 0 and the loop goes on to 1. Relaxed order is enough because no other data
    // depends on the counter.
    number = gUnsavedMessageCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  } while (number == 0);
  return number;
}

namespace {

// A new number of the store and the identifier of that object below `parentPath`; the
// number is handed out only with an identifier, and a counter failure is answered then.
HRESULT NewNumberedEntryId(VNDescriptorStore* store, const char* parentPath, const char* extension, BYTE* entryId,
                           ULONG* number) {
  if (!store || !parentPath || !entryId || !number) return E_INVALIDARG;
  ULONG fresh = 0;
  const HRESULT counter = NewObjectNumber(store, &fresh);
  // A path failure takes precedence over a counter failure, and `number` is then left unwritten.
  if (HRESULT hr = BuildNumberedEntryId(store, fresh, parentPath, extension, entryId); FAILED(hr)) return hr;
  *number = fresh;
  return counter;
}

}  // namespace

HRESULT NewFolderEntryId(VNDescriptorStore* store, const char* parentPath, BYTE* entryId, ULONG* number) {
  if (!store || !entryId || !number) return E_INVALIDARG;
  if (!parentPath) {
    *number = 0;
    return BuildEntryId(kRootFolderPath, store->GetStoreUid(), entryId);
  }
  return NewNumberedEntryId(store, parentPath, nullptr, entryId, number);
}

HRESULT NewEntryIdInFolder(VNDescriptorStore* store, const char* folderPath, const char* extension, BYTE* entryId,
                           ULONG* number) {
  // Checked here because NewNumberedEntryId accepts a null extension, which is how folders are
  // made.
  if (!extension) return E_INVALIDARG;
  return NewNumberedEntryId(store, folderPath, extension, entryId, number);
}

HRESULT NewMessageEntryId(VNDescriptorStore* store, const char* folderPath, bool unsaved, BYTE* entryId,
                          ULONG* number) {
  const char* extension = ObjectTypeExtension(kObjectTypeMessage);
  if (!unsaved) return NewEntryIdInFolder(store, folderPath, extension, entryId, number);
  if (!store || !folderPath || !entryId || !number) return E_INVALIDARG;
  // The store's counter is not touched, so a new message that is never saved uses up no number of
  // the store.
  const ULONG fresh = NextUnsavedMessageNumber();
  if (HRESULT hr = BuildNumberedEntryId(store, fresh, folderPath, extension, entryId); FAILED(hr)) return hr;
  *number = fresh;
  return S_OK;
}

HRESULT WriteEntryIdForPath(VNDescriptorStore* store, const char* path, BYTE* entryId) {
  if (!store || !path || !entryId) return E_INVALIDARG;
  std::memset(entryId, 0, kEntryIdBytes);
  return BuildEntryId(path, store->GetStoreUid(), entryId);
}

HRESULT AllocEntryIdForPath(VNDescriptorStore* store, const char* path, BYTE** entryId) {
  if (!store || !entryId) return E_INVALIDARG;
  *entryId = nullptr;
  BYTE* buffer = nullptr;
  if (HRESULT hr = AllocateEntryIdBuffer(store, nullptr, &buffer); FAILED(hr)) return hr;
  // A null path is no error: the caller then gets a zero-filled buffer.
  if (path) {
    if (HRESULT hr = WriteEntryIdForPath(store, path, buffer); FAILED(hr)) {
      FreeEntryIdBuffer(store, buffer);
      return hr;
    }
  }
  *entryId = buffer;
  return S_OK;
}

HRESULT AllocParentEntryId(VNDescriptorStore* store, const BYTE* entryId, BYTE** parentEntryId) {
  if (!entryId) return E_INVALIDARG;
  MAPIObjectStorePath path(entryId);
  const char* parent = path.MakeParentPath();
  if (!parent) return E_HANDLE;
  return AllocEntryIdForPath(store, parent, parentEntryId);
}

HRESULT GetViewDefinitionEntryId(VNDescriptorStore* store, const char* folderPath, const char* viewName,
                                 void* parent, BYTE** entryId) {
  if (!store || !entryId) return E_INVALIDARG;
  *entryId = nullptr;
  char path[kObjectPathBytes];
  if (HRESULT hr = ComposeViewDefinitionPath(folderPath, viewName, path); FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  if (HRESULT hr = AllocateEntryIdBuffer(store, parent, &buffer); FAILED(hr)) return hr;
  WCHAR file[kPathChars];
  // The file is looked up by identifier, so the buffer is needed before it is known whether the
  // view exists. The chain stops at the first failure, so `file` is not read until
  // GetViewDefinitionFile has succeeded; a failure at any step is answered as file not found.
  const bool exists = SUCCEEDED(BuildEntryId(path, store->GetStoreUid(), buffer)) &&
                      SUCCEEDED(GetViewDefinitionFile(buffer, file)) && !IsRootPath(file) && FileExists(file);
  if (!exists) {
    // Memory linked to a parent allocation goes with the parent.
    if (!parent) FreeEntryIdBuffer(store, buffer);
    return kFileNotFound;
  }
  *entryId = buffer;
  return S_OK;
}

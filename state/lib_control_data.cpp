#include "state/lib_control_data.h"

#include <new>

#include "storekit/cache/cache_store.h"
#include "storekit/directories/object_directory.h"
#include "platform/mapi.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/windows.h"
#include "state/global_options.h"

namespace {

LibControlData g_libControlData;

// The lists are kept compact: after a slot is emptied, the elements behind it move down
// one place each (Add takes the lowest free slot), keeping their order.
template <typename List>
void CompactAfter(List& list, int emptied) {
  for (int i = emptied + 1; i < list.GetCapacity(); ++i) {
    if (auto* element = list.Detach(i)) list.Add(element);
  }
}

bool SameKey(const MAPIDirectory* a, const MAPIDirectory* b) {
  return a->GetStore() == b->GetStore() && a->GetEntryType() == b->GetEntryType() &&
         a->GetParentNumber() == b->GetParentNumber();
}

// The listed directory of the store with that parent and type that holds stream and storage,
// with a reference. A directory whose last reference is gone waits for this lock to leave
// the list; it is not handed out (its QueryInterface refuses).
MAPIDirectory* FindListed(MAPICacheStore* store, ULONG parentNumber, ULONG entryType) {
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* directory = list.GetAt(i);
    if (!directory || directory->GetStore() != store || directory->GetEntryType() != entryType ||
        directory->GetParentNumber() != parentNumber || !directory->HasStreamAndStorage()) {
      continue;
    }
    IUnknown* reference = nullptr;
    if (SUCCEEDED(directory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&reference)))) return directory;
  }
  return nullptr;
}

int IndexOfRoot(const WCHAR* key) {
  if (!key) return -1;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  for (int i = 0; i < roots.GetCapacity(); ++i) {
    const MAPIObjectStoreRoot* root = roots.GetAt(i);
    if (root && !wcscmp(root->storeKey, key)) return i;
  }
  return -1;
}

constexpr LONGLONG kFileTimeTicksPerSecond = 10000000;
constexpr LONGLONG kFileTimeSecondsTo1970 = 11644473600LL;

LONGLONG SecondsSince1970() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const LONGLONG ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return ticks / kFileTimeTicksPerSecond - kFileTimeSecondsTo1970;
}

}  // namespace

MAPIObjectStoreRoot::MAPIObjectStoreRoot(IStorage* root, const WCHAR* key) : rootStorage(root) {
  if (key) wcsncpy_s(storeKey, kKeyChars, key, _TRUNCATE);
}

MAPIObjectStoreRoot::~MAPIObjectStoreRoot() {
  rootStorage = nullptr;
  storeKey[0] = 0;
}

LibControlData::LibControlData() { InitializeCriticalSection(&lock_); }

LibControlData::~LibControlData() { DeleteCriticalSection(&lock_); }

LibControlData& GetLibControlData() { return g_libControlData; }

HRESULT RegisterSharedDirectory(MAPIDirectory* directory) {
  if (!directory || !directory->GetStore()) return E_INVALIDARG;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* listed = list.GetAt(i);
    if (listed == directory) return 1;
    if (listed && SameKey(listed, directory)) {
      list.Detach(i);
      const HRESULT added = list.Add(directory);  // the slot just emptied is the lowest free one
      if (FAILED(added)) CompactAfter(list, i);
      return FAILED(added) ? added : 1;
    }
  }
  const HRESULT added = list.Add(directory);
  return FAILED(added) ? added : 0;
}

void UnregisterSharedDirectory(MAPIDirectory* directory) {
  if (!directory) return;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    if (list.GetAt(i) == directory) {
      list.Detach(i);
      CompactAfter(list, i);
      return;
    }
  }
}

HRESULT FindSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  LibControlLock lock;
  MAPIDirectory* listed = FindListed(store, parentNumber, entryType);
  if (!listed) return E_FAIL;
  *directory = listed;
  return S_OK;
}

HRESULT CloneSharedDirectory(MAPICacheStore* store, ULONG parentNumber, ULONG entryType, MAPIDirectory** directory) {
  if (!directory) return E_POINTER;
  *directory = nullptr;
  LibControlLock lock;
  MAPIDirectory* listed = FindListed(store, parentNumber, entryType);
  if (!listed) return E_FAIL;
  const HRESULT result = listed->Clone(directory);
  listed->Release();
  return result;
}

HRESULT GetSharedDirectoryStore(MAPICacheStore* store, ULONG entryType, IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  LibControlLock lock;
  CppObjListSimple<MAPIDirectory>& list = GetLibControlData().openDirectories;
  for (int i = 0; i < list.GetCapacity(); ++i) {
    MAPIDirectory* directory = list.GetAt(i);
    if (directory && directory->GetStore() == store && directory->GetEntryType() == entryType &&
        directory->GetStorage()) {
      *storage = directory->GetStorage();
      (*storage)->AddRef();
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT RegisterObjectStoreRoot(MAPICacheStore* store) {
  if (!store || !store->GetStoreKeyText()) return E_INVALIDARG;
  LibControlLock lock;
  IStorage* root = nullptr;
  const HRESULT result = store->GetRootStorage(&root);
  if (FAILED(result)) return result;
  HRESULT answer = 1;
  if (IndexOfRoot(store->GetStoreKeyText()) < 0) {
    auto* record = new (std::nothrow) MAPIObjectStoreRoot(root, store->GetStoreKeyText());
    answer = record ? GetLibControlData().openRoots.Add(record) : E_OUTOFMEMORY;
    if (FAILED(answer)) delete record;
  }
  root->Release();
  return answer;
}

HRESULT AttachSharedObjectStoreRoot(MAPICacheStore* store) {
  if (!store) return E_INVALIDARG;
  LibControlLock lock;
  const int index = IndexOfRoot(store->GetStoreKeyText());
  if (index < 0) return E_NOINTERFACE;
  MAPIObjectStoreRoot* record = GetLibControlData().openRoots.GetAt(index);
  const HRESULT result = store->ShareRootStorage(record->rootStorage);
  if (FAILED(result)) return result;
  ++record->referenceCount;
  return S_OK;
}

HRESULT ReleaseSharedObjectStoreRoot(MAPICacheStore* store) {
  if (!store) return E_INVALIDARG;
  LibControlLock lock;
  CppObjList<MAPIObjectStoreRoot>& roots = GetLibControlData().openRoots;
  const int index = IndexOfRoot(store->GetStoreKeyText());
  if (index < 0) return E_INVALIDARG;
  if (--roots.GetAt(index)->referenceCount > 0) return S_FALSE;
  roots.RemoveAt(index);
  CompactAfter(roots, index);
  return S_OK;
}

void CompactRefreshedFolderNotes() { CompactAfter(g_libControlData.refreshedFolderNotes, -1); }

HRESULT StartUploadQueue() { return GetLibControlData().uploadQueue.Start(FALSE); }

void StopProcessState() {
  LibControlData& data = GetLibControlData();
  ClearFolderTableCache();
  data.uploadQueue.Stop(0, nullptr);
  IUnknown* application = nullptr;
  {
    std::lock_guard<std::mutex> hold(data.slotLock_);
    application = data.application_;
    data.application_ = nullptr;
    data.applicationThread_ = 0;
  }
  if (application) application->Release();
}

void LatchServerError(LONG code) {
  LibControlData& data = GetLibControlData();
  std::lock_guard<std::mutex> hold(data.slotLock_);
  data.latchedCode_ = code;
  data.latchTime_ = SecondsSince1970();
}

HRESULT GetLatchedServerError(LONG* code) {
  LibControlData& data = GetLibControlData();
  std::lock_guard<std::mutex> hold(data.slotLock_);
  if (data.latchedCode_ != kServerBusyCode) return 1;
  if (data.latchTime_ + kServerBusyLatchSeconds >= SecondsSince1970()) {
    if (code) *code = kServerBusyCode;
    return 0;
  }
  data.latchedCode_ = 0;
  return 1;
}

HRESULT RegisterApplication(IUnknown* application) {
  LibControlData& data = GetLibControlData();
  IUnknown* released = nullptr;
  HRESULT answer = S_OK;
  {
    std::lock_guard<std::mutex> hold(data.slotLock_);
    if (application) {
      application->AddRef();
      released = data.application_;
      data.application_ = application;
      data.applicationThread_ = GetCurrentThreadId();
    } else if (data.applicationThread_ != GetCurrentThreadId()) {
      answer = 1;
    } else {
      released = data.application_;
      data.application_ = nullptr;
      data.applicationThread_ = 0;
    }
  }
  if (released) released->Release();  // outside the lock: Outlook's objects may call back
  return answer;
}

HRESULT GetRegisteredApplication(IDispatch** application) {
  if (!application) return E_POINTER;
  *application = nullptr;
  LibControlData& data = GetLibControlData();
  IUnknown* registered = nullptr;
  {
    std::lock_guard<std::mutex> hold(data.slotLock_);
    if (data.applicationThread_ != GetCurrentThreadId()) return E_ACCESSDENIED;
    if (!data.application_) return E_NOINTERFACE;
    registered = data.application_;
    registered->AddRef();
  }
  const HRESULT result = registered->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(application));
  registered->Release();
  return result;
}

void DeleteFolderRecords() {
  LibControlLock lock;
  GetLibControlData().folderRecords.DeleteAll();
}

HRESULT AddPostedItemRecord(const SBinary& storeEntryId, const SBinary& folderEntryId) {
  const ULONG state = GlobalOptions.FolderRecordState;
  if (!(state & kFolderRecordsHeld)) return E_NOTIMPL;
  if ((state & kFolderRecordsTimeLimited) &&
      GetTickCount() - GlobalOptions.FolderRecordStart.load() > kFolderRecordWindowMs) {
    GlobalOptions.FolderRecordState.fetch_and(~(kFolderRecordsHeld | kFolderRecordsTimeLimited));
    DeleteFolderRecords();
    return E_NOTIMPL;
  }
  if (!folderEntryId.lpb || !folderEntryId.cb) return E_INVALIDARG;
  LONG sequence = 0;
  {
    LibControlLock lock;
    auto* record = new (std::nothrow) ExternalTableEventDesc;
    if (!record) return E_OUTOFMEMORY;
    HRESULT result = record->storeEntryId.Assign(storeEntryId.lpb, storeEntryId.lpb ? storeEntryId.cb : 0);
    if (SUCCEEDED(result)) result = record->folderEntryId.Assign(folderEntryId.lpb, folderEntryId.cb);
    if (SUCCEEDED(result)) {
      record->sequence = GlobalOptions.FolderRecordSequence.fetch_add(1) + 1;
      sequence = record->sequence;
      result = GetLibControlData().folderRecords.Add(record);
    }
    if (FAILED(result)) {
      delete record;
      return result;
    }
  }
  const UINT message = GlobalOptions.FolderRecordMessage;
  const HWND window = GlobalOptions.FolderRecordWindow;
  if (!message || !IsWindow(window)) return 1;
  // The record may be taken or purged before the message is read: only its number travels.
  PostMessageW(window, message, static_cast<WPARAM>(sequence), static_cast<LPARAM>(sequence));
  return S_OK;
}

HRESULT TakeFolderRecord(LONG sequence, MyBinaryData* storeEntryId, MyBinaryData* folderEntryId) {
  if (!storeEntryId || !folderEntryId) return E_POINTER;
  LibControlLock lock;
  CppObjList<ExternalTableEventDesc>& records = GetLibControlData().folderRecords;
  for (int i = 0; i < records.GetCapacity(); ++i) {
    ExternalTableEventDesc* record = records.GetAt(i);
    if (!record || (sequence != 0 && record->sequence != sequence)) continue;
    HRESULT result = storeEntryId->Assign(record->storeEntryId.GetOwnedBytes(), record->storeEntryId.GetOwnedSize());
    if (SUCCEEDED(result)) {
      result = folderEntryId->Assign(record->folderEntryId.GetOwnedBytes(), record->folderEntryId.GetOwnedSize());
    }
    if (FAILED(result)) return result;
    records.RemoveAt(i);
    CompactAfter(records, i);
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

/*
 * Keeps the process-wide state behind two separate locks: the re-entrant one covers the folder
 * records, and slotLock_ covers the server-error latch and the Application slot.
 * AddPostedItemRecord stores a numbered record and posts just that number, and TakeFolderRecord
 * later uses it to copy the record out and remove it. References to the Application object are
 * released only after slotLock_ has been dropped.
 */
#include "state/lib_control_data.h"

#include <new>

#include "platform/mapi.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/user/windows.h"
#include "state/global_options.h"

namespace {

LibControlData g_libControlData;

constexpr LONGLONG kFileTimeTicksPerSecond = 10000000;
constexpr LONGLONG kFileTimeSecondsTo1970 = 11644473600LL;

// FILETIME counts 100 ns ticks from 1601, so 116444736010000000 ticks give 11644473601 seconds,
// and subtracting the offset leaves 1. This is wall-clock time: setting the system clock changes
// how long a latch lasts.
LONGLONG SecondsSince1970() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const LONGLONG ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return ticks / kFileTimeTicksPerSecond - kFileTimeSecondsTo1970;
}

}  // namespace

MAPIObjectStoreRoot::MAPIObjectStoreRoot(IStorage* root, const WCHAR* key) : rootStorage(root) {
  // _TRUNCATE cuts a longer key to 127 characters instead of failing; a null key leaves storeKey
  // empty.
  if (key) wcsncpy_s(storeKey, kKeyChars, key, _TRUNCATE);
}

MAPIObjectStoreRoot::~MAPIObjectStoreRoot() {
  rootStorage = nullptr;
  storeKey[0] = 0;
}

LibControlData::LibControlData() { InitializeCriticalSection(&lock_); }

LibControlData::~LibControlData() { DeleteCriticalSection(&lock_); }

LibControlData& GetLibControlData() { return g_libControlData; }

// Starting after -1 makes the pass cover slot 0 too. It takes no lock itself, so the caller must
// hold the process-wide one.
void CompactRefreshedFolderNotes() { CompactListAfter(g_libControlData.refreshedFolderNotes, -1); }

// Empties the slot whichever thread calls, unlike RegisterApplication with null. A repeated call
// finds null and releases nothing.
void StopProcessState() {
  LibControlData& data = GetLibControlData();
  IUnknown* application = nullptr;
  {
    std::lock_guard hold(data.slotLock_);
    application = data.application_;
    data.application_ = nullptr;
    data.applicationThread_ = 0;
  }
  if (application) application->Release();
}

void LatchServerError(LONG code) {
  LibControlData& data = GetLibControlData();
  std::lock_guard hold(data.slotLock_);
  // Any code is stored, but only -300 is ever reported, so latching another code ends a running
  // -300 period.
  data.latchedCode_ = code;
  data.latchTime_ = SecondsSince1970();
}

HRESULT GetLatchedServerError(LONG* code) {
  LibControlData& data = GetLibControlData();
  std::lock_guard hold(data.slotLock_);
  if (data.latchedCode_ != kServerBusyCode) return 1;
  // Latched at second 1000, the code is still reported at 1060; at 1061 it is cleared and the
  // answer is 1.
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
    std::lock_guard hold(data.slotLock_);
    if (application) {
      // The new reference is taken before the old one is released, so registering the same object
      // again cannot drop its last reference.
      application->AddRef();
      released = data.application_;
      data.application_ = application;
      data.applicationThread_ = GetCurrentThreadId();
    } else if (data.applicationThread_ != GetCurrentThreadId()) {
      // An empty slot has thread id 0, which matches no caller, so clearing it again also answers
      // 1.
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
    std::lock_guard hold(data.slotLock_);
    if (data.applicationThread_ != GetCurrentThreadId()) return E_ACCESSDENIED;
    if (!data.application_) return E_NOINTERFACE;
    registered = data.application_;
    // This reference keeps the object alive once the lock is dropped, so QueryInterface can run
    // outside it.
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
  // The unsigned subtraction survives the tick counter's wrap: a start of 0xFFFFFF00 and a present
  // count of 0x100 give 0x200, or 512 ms.
  if ((state & kFolderRecordsTimeLimited) &&
      GetTickCount() - GlobalOptions.FolderRecordStart.load() > kFolderRecordWindowMs) {
    // kFolderRecordsMayRegister stays set: a state of 0x31 becomes 0x1.
    GlobalOptions.FolderRecordState.fetch_and(~(kFolderRecordsHeld | kFolderRecordsTimeLimited));
    DeleteFolderRecords();
    return E_NOTIMPL;
  }
  if (!folderEntryId.lpb || !folderEntryId.cb) return E_INVALIDARG;
  LONG sequence = 0;
  {
    // Numbering and adding happen under one hold of the lock, so list order follows sequence
    // order. The scope ends before the message is posted.
    LibControlLock lock;
    auto* record = new (std::nothrow) ExternalTableEventDesc;
    if (!record) return E_OUTOFMEMORY;
    HRESULT result = record->storeEntryId.Assign(storeEntryId.lpb, storeEntryId.lpb ? storeEntryId.cb : 0);
    if (SUCCEEDED(result)) result = record->folderEntryId.Assign(folderEntryId.lpb, folderEntryId.cb);
    if (SUCCEEDED(result)) {
      // fetch_add answers the old value, so a counter at 0 gives the first record number 1.
      // TakeFolderRecord reads 0 as "the first record".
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
  // The record stays in the list even when nobody can be told of it; TakeFolderRecord can still
  // fetch it.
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
    // A failed copy leaves the record listed, so the call can be repeated, though storeEntryId may
    // already have been overwritten.
    if (FAILED(result)) return result;
    records.RemoveAt(i);
    // Closes the hole at once: with four records and i = 1, those in slots 2 and 3 move to 1 and
    // 2.
    CompactListAfter(records, i);
    return S_OK;
  }
  return MAPI_E_NOT_FOUND;
}

// LibControlData: the provider's process-wide record of state that several stores, folders,
// tables and worker threads of one process see together, under one re-entrant lock: the
// registry of open cache directories, the registry of cache root storages shared by the
// logons of one store, the folder records for the add-in, the
// refreshed-folder notes. The -300
// latch and the Outlook Application slot are reached by the exports' callers on any thread
// and by workers, so they have a lock of their own.
#pragma once

#include <mutex>

#include "platform/mapi.h"
#include "platform/ole.h"
#include "support/binary_data.h"
#include "support/narrow_strings.h"
#include "support/lock_order.h"
#include "support/object_lists.h"
#include "support/wide_strings.h"

class MAPIDirectory;

// One cache root storage shared by the logons of one store.
struct MAPIObjectStoreRoot {
  static constexpr size_t kKeyChars = 128;  // 127 characters and the terminating zero

  MAPIObjectStoreRoot(IStorage* root, const WCHAR* key);
  // Forgets the root storage without releasing it (the record never held it).
  ~MAPIObjectStoreRoot();

  LONG referenceCount = 1;
  IStorage* rootStorage = nullptr;
  WCHAR storeKey[kKeyChars] = {};
};

// A folder record: a folder whose sub-folder list Outlook has just read, for the add-in.
struct ExternalTableEventDesc {
  MyBinaryData storeEntryId;   // the store's PR_ENTRYID
  MyBinaryData folderEntryId;  // the folder's 152 bytes
  LONG sequence = 0;
};

// Flags of a refreshed-folder note.
inline constexpr ULONG kNoteAnnounceOnly = 0x1;  // only announce an existing row
inline constexpr ULONG kNoteHierarchy = 0x2;     // about a child folder

class LibControlData {
 public:
  // A refreshed-folder note: a change to a folder's children that its tables apply in their
  // idle pass (kind, the store's server id, flags, the folder's handle text and the child's).
  struct RefreshedFolderDesc {
    int kind = 0;
    ULONG serverId = 0;
    ULONG flags = 0;
    WString folderHandle;
    AString childHandle;
  };

  LibControlData();
  ~LibControlData();
  LibControlData(const LibControlData&) = delete;
  LibControlData& operator=(const LibControlData&) = delete;

  void Lock() {
    NoteLockTaken(LockLevel::kLibControl, &lock_);
    EnterCriticalSection(&lock_);
  }
  void Unlock() {
    LeaveCriticalSection(&lock_);
    NoteLockReleased(&lock_);
  }

  // Directories currently loaded for writing (not owned), kept compact.
  CppObjListSimple<MAPIDirectory> openDirectories;
  // Cache root storages shared by the logons of one store, kept compact.
  CppObjList<MAPIObjectStoreRoot> openRoots;
  // Folder records in the order they were made, kept compact.
  CppObjList<ExternalTableEventDesc> folderRecords;
  // Refreshed-folder notes in the order they were made. Broadcasts add notes on the caller's
  // thread (upload and search workers too): every reader and writer holds the lock while it
  // touches the list, never while a note's operation runs; readers that delete notes compact
  // it after.
  CppObjList<RefreshedFolderDesc> refreshedFolderNotes;

 private:
  friend void LatchServerError(LONG code);
  friend HRESULT GetLatchedServerError(LONG* code);
  friend HRESULT RegisterApplication(IUnknown* application);
  friend HRESULT GetRegisteredApplication(IDispatch** application);
  friend void StopProcessState();

  CRITICAL_SECTION lock_;
  // Guards the latch and the Application slot.
  OrderedMutex<LockLevel::kLibControlSlot> slotLock_;
  LONG latchedCode_ = 0;
  LONGLONG latchTime_ = 0;  // seconds since 1970
  DWORD applicationThread_ = 0;
  IUnknown* application_ = nullptr;
};

// The one instance, built by static initialisation.
LibControlData& GetLibControlData();

// Holds the process-wide lock for a scope. The lock is re-entrant.
class LibControlLock {
 public:
  LibControlLock() { GetLibControlData().Lock(); }
  ~LibControlLock() { GetLibControlData().Unlock(); }
  LibControlLock(const LibControlLock&) = delete;
  LibControlLock& operator=(const LibControlLock&) = delete;
};

// Keeps a list of LibControlData compact after a slot was emptied (-1: anywhere): the
// elements behind it move down one place each (Add takes the lowest free slot), keeping
// their order. Under the process-wide lock.
template <typename List>
void CompactListAfter(List& list, int emptied) {
  for (int i = emptied + 1; i < list.GetCapacity(); ++i) {
    if (auto* element = list.Detach(i)) list.Add(element);
  }
}

// Closes the holes that deleted notes left, keeping the notes' order.
void CompactRefreshedFolderNotes();

// Process detach and exit (after the provider emptied the folder table cache and stopped the
// upload queue): the Application slot is emptied.
void StopProcessState();

// The server's -300 answer stops server calls for a minute.
inline constexpr LONG kServerBusyCode = -300;
inline constexpr LONGLONG kServerBusyLatchSeconds = 60;
// Keeps the code with the current time.
void LatchServerError(LONG code);
// 0 (abort, *code = -300) while a -300 kept no more than 60 seconds ago is latched; else 1
// (an older -300 is forgotten).
HRESULT GetLatchedServerError(LONG* code);

// The Outlook Application object of one thread. With an object: kept with a reference for
// the calling thread (a previous one released), 0. Without: only the registering thread
// clears the slot (0); any other thread gets 1 and nothing changes.
HRESULT RegisterApplication(IUnknown* application);
// The registered object's IDispatch on the registering thread; E_ACCESSDENIED on any other
// thread, E_NOINTERFACE when nothing is registered.
HRESULT GetRegisteredApplication(IDispatch** application);

// Folder records.
inline constexpr DWORD kFolderRecordWindowMs = 120000;
// Records a folder whose sub-folder list was just read: E_NOTIMPL while the channel is
// closed (and when its time window has just run out: the channel closes and every record
// goes), E_INVALIDARG without the folder's entry identifier. When the add-in registered a
// message and a live window, the message is posted with the record's sequence number in
// both parameters (never its address) and the answer is 0; otherwise 1.
HRESULT AddPostedItemRecord(const SBinary& storeEntryId, const SBinary& folderEntryId);
// Copies out and deletes the first record with that sequence number (0: the first record);
// the others keep their order. MAPI_E_NOT_FOUND when none matches.
HRESULT TakeFolderRecord(LONG sequence, MyBinaryData* storeEntryId, MyBinaryData* folderEntryId);
void DeleteFolderRecords();

// The order in which the provider's threads take its locks, and its check in debug builds.
// Every lock belongs to a level, outermost first; a thread holding a lock of one level may
// take locks of the levels after it, never one of a level before it: two paths taking two
// locks in opposite orders can deadlock. Taking a lock the thread holds already is always
// allowed (the store's lock and the process-wide lock are re-entrant), and locks may be let
// go in any order. Two locks of one level (two stores' locks) are not ordered by the check.
// Each instrumented lock reports its acquisitions and releases; a debug build keeps a
// per-thread record of the locks held and aborts, naming both levels, when a thread takes a
// lock of an outer level while holding one of an inner level. With NDEBUG the reports are
// empty inline functions and an OrderedMutex is the bare mutex, so release builds pay nothing.
#pragma once

#include <mutex>

enum class LockLevel : unsigned char {
  // A search folder's wake-up of its table's thread (SearchFolderState::TableThreadWake):
  // held while that thread reads the written result files into the table, which opens the
  // searched folders and the found messages through the store.
  kSearchTableWake,
  // A message store's lock (VNMAPIMsgStore::EnterStoreLock): the store's state and that of
  // its folders, messages and tables, held across every call into them. Re-entrant.
  kStore,
  // A contents-table row standing for a message (MessageEntryRow): held while the row's
  // message is made through its folder.
  kMessageEntryRow,
  // The process's object-number counter (server/object_numbers): held while the store's
  // counter is read and written back through its cache.
  kObjectNumbers,
  // A search folder's result files, its table and the directory the table holds
  // (SearchFolderState).
  kSearchFolderState,
  // The process-wide lock (LibControlLock): open directories, shared cache roots, open-object
  // lists, the logon list, parked table rows, folder records, refreshed-folder notes and the
  // failed-load records. Re-entrant.
  kLibControl,
  // From here on, leaves: nothing but a COM object's lock is taken while one is held.
  // The latch of the server's busy answer and the Outlook Application slot (LibControlData).
  kLibControlSlot,
  // A search's count of running workers, and one search worker's searcher and error text.
  kSearchWorkers,
  // A folder load's PROPFIND worker: its progress window and the user's Cancel.
  kPropfindWorker,
  // The upload queue (MessagesInQueue): its items and counters.
  kUploadQueue,
  // A store's server link (StoreServerLink): the server object slot and the failed-login time.
  kServerLink,
  // The subscriber ids handed out to the server event channels.
  kEventChannelIds,
  // The writers of the global options.
  kGlobalOptions,
  // The announced check-in count of new folders.
  kAnnouncedCount,
  // A message's list of attachments whose data was edited.
  kAttachmentEdits,
  // The table of stores being synchronised, and by which thread.
  kSyncMarkers,
  // The name of the shared store counter's block.
  kStoreCounterName,
  // The support library's string cache, while a string is loaded and copied.
  kStringCache,
  // A message-box thread's hand-over of its texts.
  kMessageBox,
  // A COM object's own lock (MyCOMRoot): held only while its reference count changes.
  kComObject,
};

// The level's name, for the report.
const char* LockLevelName(LockLevel level);

#ifdef NDEBUG
inline void NoteLockTaken(LockLevel, const void*) {}
inline void NoteLockReleased(const void*) {}
#else
// Before a thread waits for `lock` (any address that stands for it): aborts when the thread
// holds a lock of a level inner to `level` and not `lock` itself; then records it as held
// (once more when held already).
void NoteLockTaken(LockLevel level, const void* lock);
// After the thread let go of `lock` once.
void NoteLockReleased(const void* lock);
// The number of distinct locks the calling thread holds (tests).
int HeldLockCount();
#endif

// A mutex of one level, usable with std::lock_guard and std::unique_lock.
template <LockLevel kLevel, class Mutex = std::mutex>
class OrderedMutex {
 public:
  void lock() {
    NoteLockTaken(kLevel, this);
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    NoteLockReleased(this);
  }

 private:
  Mutex mutex_;
};

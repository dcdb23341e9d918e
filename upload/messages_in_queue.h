// MessagesInQueue: the process's single background upload queue (GetUploadQueue). The
// library entry, the exports, the logons and the stores' ServerUploads drive it: constructed
// idle, started (counted) at load and by the add-in, stopped with or without waiting, asked
// whether it is idle and how many items wait; its worker thread uploads one item at a time,
// and a cancelled upload gives up a store's items to recovery.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "store/server_uploads.h"
#include "support/lock_order.h"
#include "upload/upload_progress.h"

class MAPICacheStore;
struct IItemObj;

// A queued item's result code before its upload ran.
inline constexpr LONG kQueuedResultNotRun = 5;
// The check-in control word's bit set while a queued upload runs.
inline constexpr ULONG kCheckinQueuedUploadRunning = 0x400000;
// A worker thread not running this long after its start is given up.
inline constexpr DWORD kWorkerStartWaitMs = 120000;

// A worker stop waits this long for the thread on Outlook's thread; a thread still busy then
// (an upload the server does not answer) is left to end on its own and frees its events.
inline constexpr DWORD kWorkerStopWaitMs = 5000;

class MessagesInQueue;

// One queued background upload: the server item the converter filled, created (operation 1)
// or stored with its content (operation 2) by the queue's worker thread. `store` is the
// message's store (null: none of its own), only compared, never called.
class MessageInActiveQueue {
 public:
  explicit MessageInActiveQueue(int operation, const MAPICacheStore* store = nullptr)
      : operation_(operation), store_(store) {}
  // Holds the item; `size` is what the message recorded for its upload (4096 without one);
  // the backup file, when one is given, is kept for recovery unless the upload succeeds. The
  // conversion file (the .msg or mail file the item was filled from, read by the upload) is
  // the queue's from now on: deleted once the upload ended or the item was let go unsent,
  // whatever the outcome (a recovery works from the backup).
  MessageInActiveQueue(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                       std::u16string folderName, std::u16string backupPath, std::u16string conversionFile = u"");
  ~MessageInActiveQueue();
  MessageInActiveQueue(const MessageInActiveQueue&) = delete;
  MessageInActiveQueue& operator=(const MessageInActiveQueue&) = delete;

  int GetOperation() const { return operation_; }
  const MAPICacheStore* GetStore() const { return store_; }
  IItemObj* GetItem() const { return item_; }
  LONG GetSize() const { return size_; }
  const std::u16string& GetFolderName() const { return folderName_; }
  const std::u16string& GetBackupPath() const { return backupPath_; }
  const std::u16string& GetConversionFile() const { return conversionFile_; }
  // Something the worker can upload: an operation and a server item.
  bool CanUpload() const { return operation_ > 0 && item_ != nullptr; }

  // Marked for the worker: E_INVALIDARG for an item that has nothing to upload.
  HRESULT Begin();
  // 1 while it waits for the worker.
  bool IsWaiting() const { return operation_ > 0 && !started_; }
  // The worker finished it, whatever the outcome; a failure is recorded with the queue first.
  bool IsProcessed() const { return processed_.load(); }
  bool IsRunning() const { return running_.load(); }
  bool IsCompleted() const { return completed_; }
  // The server call on the worker thread: 1 go on with the next item, 0 stop the queue. A
  // failure marks the queue's unprocessed items (MarkCancelled) before the item counts as
  // processed, so that no step lets it go unrecovered.
  int Upload(MessagesInQueue& queue);
  // Lets the item go; 1 when done already. The backup file stays while the item is marked
  // for recovery or its upload still runs on a worker left behind.
  HRESULT Complete();
  // The server status of the upload (5 before it ran).
  LONG GetResultCode() const { return resultCode_.load(); }
  void MarkForRecovery() { recover_ = true; }
  void ClearRecovery() { recover_ = false; }
  bool IsMarkedForRecovery() const { return recover_; }
  // Deletes the backup file: 1 without one, E_FAIL when it stays, else 0 (path emptied,
  // recovery flag cleared).
  HRESULT DeleteBackupFile();

 private:
  // Gives the server item its upload token and records the sending: 0, else the failure
  // (the item is not sent). Nothing to do without a backup.
  HRESULT RecordSending();
  // Releases the server item and the backup file not kept (stateLock_ held).
  void LetGo();
  void DropBackupUnlessKept();
  // Deletes the conversion file (stateLock_ held or no worker running the item).
  void DropConversionFile();

  std::mutex stateLock_;  // guards running_ and completed_ against a worker left behind
  int operation_;
  const MAPICacheStore* store_;
  IItemObj* item_ = nullptr;  // held until completed
  LONG size_ = kQueuedItemDefaultSize;
  std::u16string folderName_;
  std::u16string backupPath_;
  std::u16string conversionFile_;
  std::atomic<LONG> resultCode_{kQueuedResultNotRun};
  LONG httpStatus_ = 0;  // beside a -400
  bool started_ = false;
  bool completed_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> processed_{false};
  std::atomic<bool> recover_{false};
  std::atomic<bool> backupDeleted_{false};  // by the worker, once the server had the item
};

using QueuedItem = std::shared_ptr<MessageInActiveQueue>;

// What the worker and its thread share: the four events, the state and the item handed
// over. The thread holds a share of its own, so that a thread left running by a bounded stop
// still has its events and its item; the last owner closes the events.
struct UploadWorkerSync {
  UploadWorkerSync() = default;
  ~UploadWorkerSync();
  UploadWorkerSync(const UploadWorkerSync&) = delete;
  UploadWorkerSync& operator=(const UploadWorkerSync&) = delete;
  bool Made() const { return work && started && exited && stop; }

  MessagesInQueue* queue = nullptr;
  HANDLE work = nullptr;
  HANDLE started = nullptr;
  HANDLE exited = nullptr;
  HANDLE stop = nullptr;
  std::atomic<LONG> state{0};
  std::atomic<bool> ask{false};
  std::mutex currentLock;  // guards current
  QueuedItem current;
};

// The queue's worker thread: uploads the one item handed over, then waits for the next.
class UploadWorker {
 public:
  explicit UploadWorker(MessagesInQueue& queue) : queue_(queue) {}
  ~UploadWorker() { Stop(); }
  UploadWorker(const UploadWorker&) = delete;
  UploadWorker& operator=(const UploadWorker&) = delete;

  // 0 started; 1 a thread runs already; E_FAIL, E_UNEXPECTED or E_ACCESSDENIED when the
  // events, the thread or its start failed (the state then says why).
  HRESULT Start();
  // 0 when a thread was stopped, 1 when there was none. Waits at most kWorkerStopWaitMs, for
  // the thread and for those released before.
  HRESULT Stop();
  // Tells the thread to stop without waiting for it (the pump's stop of an empty list): 0,
  // 1 when there was none.
  HRESULT Release();
  // Ready for an item: state 0 and nothing handed over.
  bool IsReady();
  // E_FAIL when not usable, 1 when an item is held already, else 0 (the thread holds the
  // item until its upload ended).
  HRESULT HandOver(const QueuedItem& item);
  // Asks the user before the next upload: E_ACCESSDENIED when the worker cannot, 1 when it
  // will already, else 0.
  HRESULT DescribeItem();
  LONG GetState() const;
  // The user will be asked before the next upload.
  bool IsAsking() const;
  void Reset();

 private:
  static DWORD WINAPI ThreadProc(LPVOID sync);
  static DWORD Run(UploadWorkerSync& sync);

  MessagesInQueue& queue_;
  std::atomic<LONG> failure_{0};  // a start that failed before a thread ran
  std::atomic<bool> pendingAsk_{false};  // asked for while no thread ran
  std::shared_ptr<UploadWorkerSync> sync_;
  HANDLE thread_ = nullptr;
  ULONGLONG startTick_ = 0;
  std::vector<HANDLE> retired_;  // released threads not seen ended yet
};

// Stop's flags.
inline constexpr ULONG kStopWaitForItems = 0x80000000;  // wait while items upload
inline constexpr ULONG kStopRecoverCancelled = 0x1;     // recover the cancelled items first
// A logoff's stop: wait for the uploads, then recover what was cancelled.
inline constexpr ULONG kStopWaitAndRecover = kStopWaitForItems | kStopRecoverCancelled;

// A waiting stop looks at the queue in these steps, delivering the thread's messages between
// them, and gives up after the limit: it runs on Outlook's thread, which must not hang on an
// upload that never ends.
inline constexpr DWORD kUploadWaitStepMs = 500;
inline constexpr DWORD kUploadWaitLimitMs = 30000;

class MessagesInQueue {
 public:
  MessagesInQueue() = default;
  ~MessagesInQueue();
  MessagesInQueue(const MessagesInQueue&) = delete;
  MessagesInQueue& operator=(const MessagesInQueue&) = delete;

  // With recover set the queue enters attached mode (the add-in runs) and recovers the
  // backup files an earlier run left (ScanBackups). Counts one start; always 0.
  HRESULT Start(BOOL recover);
  // The backup files "VNX_*.msg" of the upload backup folder, each recovered once into the
  // default mailbox; a file that could not be moved stays for the next scan. 1 when there
  // were none, else 0. The queue's own items are not touched.
  HRESULT ScanBackups();
  // Stops the queue: every item is dropped (none is uploaded or recovered by flags 0, the
  // form process detach uses; each keeps its backup file for the next scan), and the upload
  // bits of the check-in control word are cleared. With `store` only that store's items are
  // waited for, recovered and dropped; the other stores' stay queued.
  // With kStopWaitForItems it first waits (bounded, see kUploadWaitLimitMs) while items
  // remain and nothing was cancelled; with kStopRecoverCancelled it then recovers the
  // cancelled items.
  HRESULT Stop(ULONG flags, MAPICacheStore* store);
  // Waits in kUploadWaitStepMs steps, delivering the calling thread's messages, while items
  // remain and no upload was cancelled, at most kUploadWaitLimitMs (tick count). TRUE when
  // it ended because the queue emptied or an upload was cancelled; FALSE at the limit or on
  // WM_QUIT (posted again for the thread's own loop).
  BOOL WaitForUploads(const MAPICacheStore* store = nullptr);
  // When the uploads were cancelled: takes the items of `store` (of every store when null)
  // out of the queue, moves those marked for recovery into the recovery folder of the
  // default mailbox, and answers how many it took; 0 otherwise.
  ULONG RecoverCancelledItems(const MAPICacheStore* store);
  // 1 when no item is queued and no recovery is running.
  BOOL IsIdle();
  // Appends an item (the queue owns it); 0, E_POINTER without one, E_INVALIDARG for one
  // with nothing to upload (it would hold the queue up for good). The item's size joins the
  // queued bytes.
  HRESULT Add(std::unique_ptr<MessageInActiveQueue> item);
  // One step on Outlook's thread: the uploaded item completed and dropped, the next one handed
  // to the worker (started on demand), the worker stopped once the list is empty. S_OK when
  // the queue moved; S_FALSE nothing to do (also before the first Start); E_ACCESSDENIED while
  // a step runs or the item is still uploading; E_ABORT after a failed upload stopped it.
  HRESULT Pump();
  // A new message's commit failed while items wait: the worker asks the user before going
  // on. E_UNEXPECTED when nothing waits or the queue is stopping.
  HRESULT DescribeItem();
  // On the worker thread: an upload failed; every item not uploaded yet is kept for recovery
  // and the next step stops the queue.
  void MarkCancelled();
  ULONGLONG GetQueuedBytes();
  // The queued items and the one being uploaded.
  ULONG PendingCount();
  // The items not handed to the worker yet (read on the worker thread too).
  ULONG WaitingCount();
  // The backup file of each queued item, in queue order ("" for an item without one).
  std::vector<std::u16string> QueuedBackupPaths();

  LONG GetStartCount();
  BOOL IsAttached();
  // The progress window and its counters (the new message's cancel test, the worker's steps).
  UploadProgress& Progress() { return progress_; }
  // Folders made in check-in or background-upload mode.
  ULONG RaiseFolderCount();

 private:
  OrderedMutex<LockLevel::kUploadQueue> lock_;
  // The items of `store` (every item when null).
  ULONG PendingCountOf(const MAPICacheStore* store);
  // Takes the items of `store` (all when null) out of the list; the worker is stopped first
  // when it holds one of them.
  std::vector<QueuedItem> TakeItems(const MAPICacheStore* store);

  std::vector<QueuedItem> items_;
  UploadProgress progress_;
  UploadWorker worker_{*this};
  bool busy_ = false;
  std::atomic<bool> cancelRequest_{false};
  ULONG inFlight_ = 0;
  ULONGLONG queuedBytes_ = 0;
  LONG startCount_ = 0;
  BOOL attached_ = FALSE;
  BOOL recovering_ = FALSE;
  ULONG folderCount_ = 0;
};

// The process's one queue, made on first use.
MessagesInQueue& GetUploadQueue();

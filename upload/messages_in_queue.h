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

class MAPICacheStore;
struct IItemObj;

// A queued item's result code before its upload ran.
inline constexpr LONG kQueuedResultNotRun = 5;
// The check-in control word's bit set while a queued upload runs.
inline constexpr ULONG kCheckinQueuedUploadRunning = 0x400000;
// The worker waits this long for its thread to start.
inline constexpr DWORD kWorkerStartWaitMs = 120000;

// One queued background upload: the server item the converter filled, created (operation 1)
// or stored with its content (operation 2) by the queue's worker thread. `store` is the
// message's store (null: none of its own), only compared, never called.
class MessageInActiveQueue {
 public:
  explicit MessageInActiveQueue(int operation, const MAPICacheStore* store = nullptr)
      : operation_(operation), store_(store) {}
  // Holds the item; `size` is what the message recorded for its upload (4096 without one);
  // the backup file, when one is given, is kept for recovery unless the upload succeeds.
  MessageInActiveQueue(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                       std::u16string folderName, std::u16string backupPath);
  ~MessageInActiveQueue();
  MessageInActiveQueue(const MessageInActiveQueue&) = delete;
  MessageInActiveQueue& operator=(const MessageInActiveQueue&) = delete;

  int GetOperation() const { return operation_; }
  const MAPICacheStore* GetStore() const { return store_; }
  IItemObj* GetItem() const { return item_; }
  LONG GetSize() const { return size_; }
  const std::u16string& GetFolderName() const { return folderName_; }
  const std::u16string& GetBackupPath() const { return backupPath_; }

  // Marked for the worker: E_INVALIDARG for an item that has nothing to upload.
  HRESULT Begin();
  // 1 while it waits for the worker.
  bool IsWaiting() const { return operation_ > 0 && !started_; }
  // The worker finished it, whatever the outcome.
  bool IsProcessed() const { return processed_.load(); }
  bool IsCompleted() const { return completed_; }
  // The server call on the worker thread: 1 go on with the next item, 0 stop the queue.
  int Upload();
  // Lets the item go; 1 when done already.
  HRESULT Complete();
  // The server status of the upload (5 before it ran).
  LONG GetResultCode() const { return resultCode_.load(); }
  void MarkForRecovery() { recover_ = true; }
  void ClearRecovery() { recover_ = false; }
  bool IsMarkedForRecovery() const { return recover_; }

 private:
  int operation_;
  const MAPICacheStore* store_;
  IItemObj* item_ = nullptr;  // held until completed
  LONG size_ = kQueuedItemDefaultSize;
  std::u16string folderName_;
  std::u16string backupPath_;
  std::atomic<LONG> resultCode_{kQueuedResultNotRun};
  bool started_ = false;
  bool completed_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> processed_{false};
  std::atomic<bool> recover_{false};
};

class MessagesInQueue;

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
  // 0 when a thread was stopped, 1 when there was none.
  HRESULT Stop();
  // Ready for an item: state 0 and nothing handed over.
  bool IsReady() const { return state_.load() == 0 && current_.load() == nullptr; }
  // E_FAIL when not usable, 1 when an item is held already, else 0 (the item goes to the
  // thread; it stays in the queue's list, which keeps it alive).
  HRESULT HandOver(MessageInActiveQueue* item);
  // Asks the user before the next upload: E_ACCESSDENIED when the worker cannot, 1 when it
  // will already, else 0.
  HRESULT DescribeItem();
  LONG GetState() const { return state_.load(); }
  void Reset();

 private:
  static DWORD WINAPI ThreadProc(LPVOID worker);
  DWORD Run();
  void CloseEvents();

  MessagesInQueue& queue_;
  std::atomic<LONG> state_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> ask_{false};
  std::atomic<MessageInActiveQueue*> current_{nullptr};
  HANDLE thread_ = nullptr;
  HANDLE work_ = nullptr;
  HANDLE started_ = nullptr;
  HANDLE exited_ = nullptr;
  HANDLE stop_ = nullptr;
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

  // With recover set the queue enters attached mode (the add-in runs). Counts one start;
  // always 0.
  HRESULT Start(BOOL recover);
  // Stops the queue: every item is dropped (none is uploaded or recovered by flags 0, the
  // form process detach uses), and the upload bits of the check-in control word are cleared.
  // `store` limits a recovery to that store's items (all stores when null).
  // With kStopWaitForItems it first waits (bounded, see kUploadWaitLimitMs) while items
  // remain and nothing was cancelled; with kStopRecoverCancelled it then recovers the
  // cancelled items.
  HRESULT Stop(ULONG flags, MAPICacheStore* store);
  // Waits in kUploadWaitStepMs steps, delivering the calling thread's messages, while items
  // remain and no upload was cancelled, at most kUploadWaitLimitMs (tick count). TRUE when
  // it ended because the queue emptied or an upload was cancelled; FALSE at the limit or on
  // WM_QUIT (posted again for the thread's own loop).
  BOOL WaitForUploads();
  // When the uploads were cancelled: takes the items of `store` (of every store when null)
  // out of the queue, moves those marked for recovery into the recovery folder of the
  // default mailbox, and answers how many it took; 0 otherwise.
  ULONG RecoverCancelledItems(const MAPICacheStore* store);
  // 1 when no item is queued and no recovery is running.
  BOOL IsIdle();
  // Appends an item (the queue owns it); 0, E_POINTER without one. The item's size joins the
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
  // The backup file of each queued item, in queue order ("" for an item without one).
  std::vector<std::u16string> QueuedBackupPaths();

  LONG GetStartCount();
  BOOL IsAttached();
  // Folders made in check-in or background-upload mode.
  ULONG RaiseFolderCount();

 private:
  OrderedMutex<LockLevel::kUploadQueue> lock_;
  std::vector<std::unique_ptr<MessageInActiveQueue>> items_;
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

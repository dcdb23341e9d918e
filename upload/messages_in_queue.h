// MessagesInQueue: the process's single background upload queue, held by LibControlData.
// So far the queue as the library entry, the exports and the logons drive it: constructed
// idle, started (counted) at load and by the add-in, stopped with or without waiting, asked
// whether it is idle and how many items wait; a cancelled upload gives up a store's items.
// The worker thread, the progress window and the backup files that recovery moves come with
// the uploads themselves.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/types.h"

class MAPICacheStore;

// Operations of a queued upload.
inline constexpr int kQueuedCreate = 1;
inline constexpr int kQueuedUpdate = 2;

// One queued background upload of a message of `store` (null: no store of its own).
class MessageInActiveQueue {
 public:
  explicit MessageInActiveQueue(int operation, const MAPICacheStore* store = nullptr)
      : operation_(operation), store_(store) {}
  int GetOperation() const { return operation_; }
  const MAPICacheStore* GetStore() const { return store_; }

 private:
  int operation_;
  const MAPICacheStore* store_;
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

// The check-in control word's bit that the user's cancel of an upload sets.
inline constexpr ULONG kCheckinUploadCancelled = 0x2000000;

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
  // out of the queue and answers how many; 0 otherwise.
  ULONG RecoverCancelledItems(const MAPICacheStore* store);
  // 1 when no item is queued and no recovery is running.
  BOOL IsIdle();
  // Appends an item (the queue owns it); 0, E_POINTER without one.
  HRESULT Add(std::unique_ptr<MessageInActiveQueue> item);
  // The queued items and the one being uploaded.
  ULONG PendingCount();

  LONG GetStartCount();
  BOOL IsAttached();
  // Folders made in check-in or background-upload mode.
  ULONG RaiseFolderCount();

 private:
  std::mutex lock_;
  std::vector<std::unique_ptr<MessageInActiveQueue>> items_;
  std::unique_ptr<MessageInActiveQueue> uploading_;
  LONG startCount_ = 0;
  BOOL attached_ = FALSE;
  BOOL recovering_ = FALSE;
  ULONG folderCount_ = 0;
};

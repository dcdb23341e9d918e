// MessagesInQueue: the process's single background upload queue, held by LibControlData.
// So far the queue as the library entry, the exports and the logons drive it: constructed
// idle, started (counted) at load and by the add-in, stopped with or without waiting, asked
// whether it is idle and how many items wait. The worker thread, the progress window and the
// recovery of cancelled items come with the uploads themselves.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/types.h"

class MAPICacheStore;

// Operations of a queued upload.
inline constexpr int kQueuedCreate = 1;
inline constexpr int kQueuedUpdate = 2;

// One queued background upload.
class MessageInActiveQueue {
 public:
  explicit MessageInActiveQueue(int operation) : operation_(operation) {}
  int GetOperation() const { return operation_; }

 private:
  int operation_;
};

// Stop's flags.
inline constexpr ULONG kStopWaitForItems = 0x80000000;  // wait while items upload
inline constexpr ULONG kStopRecoverCancelled = 0x1;     // recover the cancelled items first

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
  HRESULT Stop(ULONG flags, MAPICacheStore* store);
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

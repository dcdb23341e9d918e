#include "upload/messages_in_queue.h"

#include "platform/win32/kernel/errors.h"
#include "provider/global_options.h"

MessagesInQueue::~MessagesInQueue() { Stop(0, nullptr); }

HRESULT MessagesInQueue::Start(BOOL recover) {
  std::lock_guard<std::mutex> hold(lock_);
  if (recover) attached_ = TRUE;
  ++startCount_;
  return S_OK;
}

HRESULT MessagesInQueue::Stop(ULONG flags, MAPICacheStore* /*store*/) {
  // No worker uploads yet, so a waiting stop has nothing to wait for and there is nothing
  // cancelled to recover.
  (void)flags;
  std::vector<std::unique_ptr<MessageInActiveQueue>> dropped;
  std::unique_ptr<MessageInActiveQueue> current;
  {
    std::lock_guard<std::mutex> hold(lock_);
    dropped.swap(items_);
    current.swap(uploading_);
  }
  ClearCheckinControlBits(kCheckinUploadStateBits);
  return S_OK;
}

BOOL MessagesInQueue::IsIdle() {
  std::lock_guard<std::mutex> hold(lock_);
  return items_.empty() && !recovering_;
}

HRESULT MessagesInQueue::Add(std::unique_ptr<MessageInActiveQueue> item) {
  if (!item) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  items_.push_back(std::move(item));
  return S_OK;
}

ULONG MessagesInQueue::PendingCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<ULONG>(items_.size()) + (uploading_ ? 1 : 0);
}

LONG MessagesInQueue::GetStartCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return startCount_;
}

BOOL MessagesInQueue::IsAttached() {
  std::lock_guard<std::mutex> hold(lock_);
  return attached_;
}

ULONG MessagesInQueue::RaiseFolderCount() {
  std::lock_guard<std::mutex> hold(lock_);
  return ++folderCount_;
}

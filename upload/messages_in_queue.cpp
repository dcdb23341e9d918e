#include "upload/messages_in_queue.h"

#include <algorithm>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "provider/global_options.h"

namespace {

bool UploadCancelled() { return (GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled) != 0; }

// Delivers the messages waiting for this thread; false when it met WM_QUIT, which it posts
// again so that the thread's own loop sees it.
bool DeliverThreadMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

}  // namespace

MessagesInQueue::~MessagesInQueue() { Stop(0, nullptr); }

HRESULT MessagesInQueue::Start(BOOL recover) {
  std::lock_guard<std::mutex> hold(lock_);
  if (recover) attached_ = TRUE;
  ++startCount_;
  return S_OK;
}

HRESULT MessagesInQueue::Stop(ULONG flags, MAPICacheStore* store) {
  if (flags & kStopWaitForItems) WaitForUploads();
  if (flags & kStopRecoverCancelled) RecoverCancelledItems(store);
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

BOOL MessagesInQueue::WaitForUploads() {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!DeliverThreadMessages()) return FALSE;
    if (PendingCount() == 0 || UploadCancelled()) return TRUE;
    if (GetTickCount64() - start >= kUploadWaitLimitMs) return FALSE;
    Sleep(kUploadWaitStepMs);
  }
}

ULONG MessagesInQueue::RecoverCancelledItems(const MAPICacheStore* store) {
  if (!UploadCancelled()) return 0;
  std::vector<std::unique_ptr<MessageInActiveQueue>> recovered;
  {
    std::lock_guard<std::mutex> hold(lock_);
    recovering_ = TRUE;
    auto ofStore = [store](const std::unique_ptr<MessageInActiveQueue>& item) {
      return store == nullptr || item->GetStore() == store;
    };
    auto kept = std::stable_partition(items_.begin(), items_.end(), [&](const auto& item) { return !ofStore(item); });
    std::move(kept, items_.end(), std::back_inserter(recovered));
    items_.erase(kept, items_.end());
    if (uploading_ && ofStore(uploading_)) recovered.push_back(std::move(uploading_));
    recovering_ = FALSE;
  }
  return static_cast<ULONG>(recovered.size());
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

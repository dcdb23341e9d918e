#include "upload/messages_in_queue.h"

#include <algorithm>

#include "platform/ole/com.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "state/global_options.h"
#include "support/thread_message_pump.h"
#include "upload/cancelled_items_recovery.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

bool UploadCancelled() { return (GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled) != 0; }

// Options of a server item while the queue stores it.
constexpr ULONG kQueuedItemOptions = 0x40400000;
// The worker's states beside 0 (usable).
constexpr LONG kWorkerAskedToStop = -1;
constexpr LONG kWorkerStopped = -2;
constexpr LONG kWorkerNoEvent = -4;
constexpr LONG kWorkerNoThread = -5;
constexpr LONG kWorkerNoHandshake = -6;
// How often Stop polls the worker's thread after its exit event.
constexpr DWORD kThreadPollMs = 10;

LONG FailureState(LONG fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<LONG>(error) : fallback;
}

}  // namespace

// ---- MessageInActiveQueue ------------------------------------------------------------------

MessageInActiveQueue::MessageInActiveQueue(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                                           std::u16string folderName, std::u16string backupPath)
    : operation_(operation),
      store_(store),
      item_(item),
      size_(size),
      folderName_(std::move(folderName)),
      backupPath_(std::move(backupPath)) {
  if (item_) item_->AddRef();
  if (!backupPath_.empty()) recover_ = true;
}

MessageInActiveQueue::~MessageInActiveQueue() { Complete(); }

HRESULT MessageInActiveQueue::Begin() {
  if (operation_ <= 0 || !item_) return E_INVALIDARG;
  started_ = true;
  return S_OK;
}

int MessageInActiveQueue::Upload() {
  running_ = true;
  SetCheckinControlBits(kCheckinQueuedUploadRunning);
  item_->SetOptions(kQueuedItemOptions);
  LONG code = 1;
  resultCode_ = code;
  const HRESULT hr = operation_ == kQueuedCreate ? item_->Create(&code) : item_->CreateWithContent(&code);
  resultCode_ = code;
  ClearCheckinControlBits(kCheckinQueuedUploadRunning);
  const bool uploaded = (hr == S_OK || hr == S_FALSE) && code == vnclient::kStatusOk;
  if (uploaded) recover_ = false;
  processed_ = true;
  running_ = false;
  return uploaded ? 1 : 0;
}

HRESULT MessageInActiveQueue::Complete() {
  if (completed_) return 1;
  if (item_) item_->Release();
  item_ = nullptr;
  // The backup file goes with the item unless it is kept for recovery.
  if (!backupPath_.empty() && !recover_ && DeleteFileW(backupPath_.c_str())) backupPath_.clear();
  completed_ = true;
  return S_OK;
}

// ---- UploadWorker ---------------------------------------------------------------------------

HRESULT UploadWorker::Start() {
  if (thread_) return 1;
  work_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  exited_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!work_ || !started_ || !exited_ || !stop_) {
    state_ = FailureState(kWorkerNoEvent);
    CloseEvents();
    return E_FAIL;
  }
  DWORD id = 0;
  thread_ = CreateThread(nullptr, 0, &UploadWorker::ThreadProc, this, 0, &id);
  if (!thread_) {
    state_ = FailureState(kWorkerNoThread);
    CloseEvents();
    return E_UNEXPECTED;
  }
  const HANDLE handshake[2] = {started_, exited_};
  if (WaitForMultipleObjects(2, handshake, FALSE, kWorkerStartWaitMs) != WAIT_OBJECT_0) {
    state_ = FailureState(kWorkerNoHandshake);
    return E_ACCESSDENIED;
  }
  return S_OK;
}

HRESULT UploadWorker::Stop() {
  if (!thread_) return 1;
  SetEvent(stop_);
  WaitForSingleObject(exited_, INFINITE);
  // The exit event comes just before the routine returns: wait for the thread itself.
  while (WaitForSingleObject(thread_, kThreadPollMs) == WAIT_TIMEOUT) {
  }
  CloseHandle(thread_);
  thread_ = nullptr;
  CloseEvents();
  current_ = nullptr;
  return S_OK;
}

HRESULT UploadWorker::HandOver(MessageInActiveQueue* item) {
  if (state_.load() != 0 || !thread_) return E_FAIL;
  MessageInActiveQueue* none = nullptr;
  if (!current_.compare_exchange_strong(none, item)) return 1;
  SetEvent(work_);
  return S_OK;
}

HRESULT UploadWorker::DescribeItem() {
  if (state_.load() != 0 || (thread_ && !running_.load())) return E_ACCESSDENIED;
  if (ask_.exchange(true)) return 1;
  return S_OK;
}

void UploadWorker::Reset() {
  state_ = 0;
  ask_ = false;
}

void UploadWorker::CloseEvents() {
  for (HANDLE* event : {&work_, &started_, &exited_, &stop_}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

DWORD WINAPI UploadWorker::ThreadProc(LPVOID parameter) {
  auto* worker = static_cast<UploadWorker*>(parameter);
  CoInitialize(nullptr);
  const DWORD result = worker->Run();
  CoUninitialize();
  SetEvent(worker->exited_);
  return result;
}

DWORD UploadWorker::Run() {
  SetEvent(started_);
  running_ = true;
  for (;;) {
    const HANDLE waits[2] = {work_, stop_};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      state_ = kWorkerStopped;
      break;
    }
    ResetEvent(work_);
    // The user is asked before the next upload once a commit failed; the queue goes on.
    ask_ = false;
    MessageInActiveQueue* item = current_.load();
    if (!item) continue;
    const int goOn = item->Upload();
    current_ = nullptr;
    if (!goOn) {
      queue_.MarkCancelled();
      state_ = kWorkerAskedToStop;
      break;
    }
  }
  running_ = false;
  return 0;
}

// ---- MessagesInQueue ---------------------------------------------------------------------

MessagesInQueue& GetUploadQueue() {
  static MessagesInQueue queue;
  return queue;
}

MessagesInQueue::~MessagesInQueue() { Stop(0, nullptr); }

HRESULT MessagesInQueue::Start(BOOL recover) {
  std::lock_guard hold(lock_);
  if (recover) attached_ = TRUE;
  ++startCount_;
  return S_OK;
}

HRESULT MessagesInQueue::Stop(ULONG flags, MAPICacheStore* store) {
  if (flags & kStopWaitForItems) WaitForUploads();
  if (flags & kStopRecoverCancelled) RecoverCancelledItems(store);
  // The worker ends before the items it may be uploading go.
  worker_.Stop();
  worker_.Reset();
  std::vector<std::unique_ptr<MessageInActiveQueue>> dropped;
  {
    std::lock_guard hold(lock_);
    dropped.swap(items_);
    inFlight_ = 0;
    queuedBytes_ = 0;
  }
  for (auto& item : dropped) item->Complete();
  ClearCheckinControlBits(kCheckinUploadStateBits);
  return S_OK;
}

BOOL MessagesInQueue::WaitForUploads() {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!DeliverThreadMessages()) return FALSE;
    if (PendingCount() == 0 || UploadCancelled()) return TRUE;
    if (Pump() == E_ABORT) return TRUE;
    if (GetTickCount64() - start >= kUploadWaitLimitMs) return FALSE;
    Sleep(kUploadWaitStepMs);
  }
}

ULONG MessagesInQueue::RecoverCancelledItems(const MAPICacheStore* store) {
  if (!UploadCancelled() && !cancelRequest_.load()) return 0;
  // Items the worker may still hold stay until it has stopped.
  worker_.Stop();
  std::vector<std::unique_ptr<MessageInActiveQueue>> recovered;
  {
    std::lock_guard hold(lock_);
    recovering_ = TRUE;
    auto ofStore = [store](const std::unique_ptr<MessageInActiveQueue>& item) {
      return store == nullptr || item->GetStore() == store;
    };
    auto kept = std::stable_partition(items_.begin(), items_.end(), [&](const auto& item) { return !ofStore(item); });
    std::move(kept, items_.end(), std::back_inserter(recovered));
    items_.erase(kept, items_.end());
    if (items_.empty()) inFlight_ = 0;
    recovering_ = FALSE;
  }
  std::vector<MessageInActiveQueue*> given;
  for (const auto& item : recovered) given.push_back(item.get());
  RecoverItemsIntoMailbox(given);
  return static_cast<ULONG>(recovered.size());
}

BOOL MessagesInQueue::IsIdle() {
  std::lock_guard hold(lock_);
  return items_.empty() && !recovering_ && !busy_;
}

HRESULT MessagesInQueue::Add(std::unique_ptr<MessageInActiveQueue> item) {
  if (!item) return E_POINTER;
  std::lock_guard hold(lock_);
  queuedBytes_ += static_cast<ULONGLONG>(std::max<LONG>(0, item->GetSize()));
  items_.push_back(std::move(item));
  return S_OK;
}

HRESULT MessagesInQueue::Pump() {
  std::unique_ptr<MessageInActiveQueue> finished;
  bool moved = false;
  {
    std::lock_guard hold(lock_);
    if (startCount_ == 0) return S_FALSE;
    if (busy_) return E_ACCESSDENIED;
  }
  if (cancelRequest_.load()) {
    Stop(kStopRecoverCancelled, nullptr);
    cancelRequest_ = false;
    return E_ABORT;
  }
  {
    std::lock_guard hold(lock_);
    if (items_.empty()) return S_FALSE;
    busy_ = true;
    if (inFlight_ > 0) {
      if (!items_.front()->IsProcessed()) {
        busy_ = false;
        return E_ACCESSDENIED;
      }
      finished = std::move(items_.front());
      items_.erase(items_.begin());
      --inFlight_;
      if (items_.empty()) inFlight_ = 0;
      moved = true;
    }
  }
  if (finished) finished->Complete();
  if (UploadCancelled()) {
    {
      std::lock_guard hold(lock_);
      busy_ = false;
    }
    Stop(0, nullptr);
    return S_OK;
  }
  bool empty = false;
  {
    std::lock_guard hold(lock_);
    empty = items_.empty();
  }
  if (!empty) {
    if (SUCCEEDED(worker_.Start()) && worker_.IsReady()) {
      std::lock_guard hold(lock_);
      for (auto& item : items_) {
        if (!item->IsWaiting()) continue;
        if (FAILED(item->Begin())) break;
        if (worker_.HandOver(item.get()) == S_OK) {
          ++inFlight_;
          moved = true;
        }
        break;
      }
    }
    if (worker_.GetState() != 0) {
      {
        std::lock_guard hold(lock_);
        busy_ = false;
      }
      Stop(0, nullptr);
      worker_.Reset();
      return S_OK;
    }
  } else if (worker_.Stop() == S_OK) {
    moved = true;
  }
  std::lock_guard hold(lock_);
  busy_ = false;
  return moved ? S_OK : S_FALSE;
}

HRESULT MessagesInQueue::DescribeItem() {
  {
    std::lock_guard hold(lock_);
    if (items_.empty() || cancelRequest_.load()) return E_UNEXPECTED;
  }
  return worker_.DescribeItem();
}

void MessagesInQueue::MarkCancelled() {
  std::lock_guard hold(lock_);
  for (auto& item : items_)
    if (!item->IsProcessed() || item->GetResultCode() != vnclient::kStatusOk) item->MarkForRecovery();
  cancelRequest_ = true;
}

ULONGLONG MessagesInQueue::GetQueuedBytes() {
  std::lock_guard hold(lock_);
  return queuedBytes_;
}

ULONG MessagesInQueue::PendingCount() {
  std::lock_guard hold(lock_);
  return static_cast<ULONG>(items_.size());
}

std::vector<std::u16string> MessagesInQueue::QueuedBackupPaths() {
  std::lock_guard hold(lock_);
  std::vector<std::u16string> paths;
  paths.reserve(items_.size());
  for (const auto& item : items_) paths.push_back(item->GetBackupPath());
  return paths;
}

LONG MessagesInQueue::GetStartCount() {
  std::lock_guard hold(lock_);
  return startCount_;
}

BOOL MessagesInQueue::IsAttached() {
  std::lock_guard hold(lock_);
  return attached_;
}

ULONG MessagesInQueue::RaiseFolderCount() {
  std::lock_guard hold(lock_);
  return ++folderCount_;
}

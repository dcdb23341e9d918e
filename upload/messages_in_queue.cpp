#include "upload/messages_in_queue.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "platform/ole/com.h"
#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/files.h"
#include "platform/win32/kernel/sync.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/dialogs.h"
#include "platform/win32/user/messages.h"
#include "server/status_notices.h"
#include "state/global_options.h"
#include "support/core_link.h"
#include "support/thread_message_pump.h"
#include "support/wide_strings.h"
#include "support/ole_holders.h"
#include "upload/cancelled_item_files.h"
#include "upload/cancelled_items_recovery.h"
#include "upload/upload_journal.h"
#include "upload/uploaded_item_lookup.h"
#include "vnclient/item.h"
#include "vnclient/status.h"

namespace {

bool UploadCancelled() { return (GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled) != 0; }

std::u16string TextOf(UINT id) {
  WString text;
  text.LoadString(VnsupGetResourceModule(), id);
  return text.GetTextOrEmpty();
}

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

// The backup files a scan takes: "VNX_" and anything, ending in ".msg".
constexpr const WCHAR* kBackupPattern = u"VNX_*.msg";
constexpr std::u16string_view kBackupPrefix = u"VNX_";
constexpr std::u16string_view kBackupExtension = u".msg";
// An item that only holds a backup file: recovered, never uploaded.
constexpr int kBackupOnly = 0;
// The suspension question's strings.
constexpr UINT IDS_QUEUE_SUSPENDED = 1316;
constexpr UINT IDS_QUEUE_SUSPENDED_RECOVERY = 1315;
constexpr UINT IDS_UPLOADED_DESPITE_CANCEL = 1312;
constexpr UINT IDS_SKIP_WITH_RECOVERY = 1313;
constexpr UINT IDS_SKIP_ITEM = 1314;
// A failed upload the user may skip: its HTTP statuses, and its result code then.
constexpr LONG kHttpNotFound = 404;
constexpr LONG kHttpNotImplemented = 501;
constexpr LONG kResultSkippable = -3;
// The stop's texts in the progress window.
constexpr UINT IDS_CLEANING_UP = 1327;
constexpr UINT IDS_PLEASE_WAIT = 1328;
// The recovery's texts in the progress window.
constexpr UINT IDS_MOVING_REMAINING = 1329;
constexpr UINT IDS_TO_RECOVERY_FOLDER = 1330;

bool IsBackupFileName(std::u16string_view name) {
  auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c; };
  auto sameText = [&](std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](WCHAR x, WCHAR y) { return lower(x) == lower(y); });
  };
  return name.size() > kBackupPrefix.size() + kBackupExtension.size() &&
         sameText(name.substr(0, kBackupPrefix.size()), kBackupPrefix) &&
         sameText(name.substr(name.size() - kBackupExtension.size()), kBackupExtension);
}

// Backups cut short before their rename: no save answered for them.
constexpr const WCHAR* kPartialBackupPattern = u"VNX_*.msg.part";

void DropPartialBackups(const std::u16string& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + u"\\" + kPartialBackupPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + u"\\" + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// What the journal says of a backup left by an earlier run: true when it is to be recovered;
// false when the server or the mailbox has the item already (the backup is deleted) or the
// server could not tell (the backup stays for the next start).
bool NeedsRecovery(const UploadJournalEntry& recorded, const std::u16string& path) {
  if (recorded.step == UploadStep::kSending) {
    const HRESULT found = FindUploadedItem(recorded.container, recorded.token);
    if (found == S_FALSE) return true;
    if (FAILED(found)) return false;
    RecordUploadStep(UploadStep::kOnServer, path);
  }
  DeleteFileW(path.c_str());
  return false;
}

LONG FailureState(LONG fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<LONG>(error) : fallback;
}

}  // namespace

namespace {

// The suspension question: IDCANCEL stops the queue, any other answer resumes it.
int AskToResume(MessagesInQueue& queue, const MessageInActiveQueue& item) {
  WString recovery;
  if (!item.GetBackupPath().empty()) recovery.LoadString(VnsupGetResourceModule(), IDS_QUEUE_SUSPENDED_RECOVERY);
  WString text;
  text.FormatResource(IDS_QUEUE_SUSPENDED, static_cast<int>(queue.WaitingCount()), recovery.GetTextOrEmpty());
  WString caption;
  caption.LoadString(VnsupGetResourceModule(), IDS_STATUS_CAPTION);
  return MessageBoxW(queue.Progress().LeaveMarquee(), text.GetTextOrEmpty(), caption.GetTextOrEmpty(),
                     MB_OKCANCEL | MB_ICONWARNING);
}

}  // namespace

namespace {

// The skip question of a failed item: IDCANCEL stops the queue, any other answer skips it.
int AskToSkip(const MessageInActiveQueue& item, LONG httpStatus) {
  OwnedBstr title;
  item.GetItem()->GetDisplayName(title.Out());
  WString text;
  text.FormatResource(item.IsMarkedForRecovery() ? IDS_SKIP_WITH_RECOVERY : IDS_SKIP_ITEM, title.Text().c_str(),
                      static_cast<int>(httpStatus));
  WString caption;
  caption.LoadString(VnsupGetResourceModule(), IDS_STATUS_CAPTION);
  return MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.GetTextOrEmpty(), MB_TOPMOST | MB_ICONWARNING | MB_OKCANCEL);
}

void TellUploadedDespiteCancel(IItemObj* item) {
  OwnedBstr handle;
  OwnedBstr title;
  item->GetHandle(handle.Out());
  item->GetDisplayName(title.Out());
  WString text;
  text.FormatResource(IDS_UPLOADED_DESPITE_CANCEL, handle.Text().c_str(), title.Text().c_str());
  WString caption;
  caption.LoadString(VnsupGetResourceModule(), IDS_STATUS_CAPTION);
  MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.GetTextOrEmpty(), MB_TOPMOST | MB_ICONWARNING | MB_OK);
}

}  // namespace

// ---- MessageInActiveQueue ------------------------------------------------------------------

MessageInActiveQueue::MessageInActiveQueue(int operation, IItemObj* item, const MAPICacheStore* store, LONG size,
                                           std::u16string folderName, std::u16string backupPath,
                                           std::u16string conversionFile)
    : operation_(operation),
      store_(store),
      item_(item),
      size_(size),
      folderName_(std::move(folderName)),
      backupPath_(std::move(backupPath)),
      conversionFile_(std::move(conversionFile)) {
  if (item_) item_->AddRef();
  if (!backupPath_.empty()) recover_ = true;
}

MessageInActiveQueue::~MessageInActiveQueue() {
  Complete();
  // An item completed while a worker left behind still uploaded it lets go only now.
  if (item_) item_->Release();
  item_ = nullptr;
  DropBackupUnlessKept();
  DropConversionFile();
}

HRESULT MessageInActiveQueue::Begin() {
  if (!CanUpload()) return E_INVALIDARG;
  started_ = true;
  return S_OK;
}

int MessageInActiveQueue::Upload(MessagesInQueue& queue) {
  {
    std::lock_guard hold(stateLock_);
    // Dropped by a stop before the worker came to it.
    if (completed_ || !item_) return 0;
    running_ = true;
  }
  UploadProgress& progress = queue.Progress();
  progress.Step(0);
  SetCheckinControlBits(kCheckinQueuedUploadRunning);
  item_->SetOptions(kQueuedItemOptions);
  progress.TrackItem(*this, true);
  LONG code = 1;
  resultCode_ = code;
  // An item with a backup goes to the server only once its sending is on record.
  HRESULT hr = RecordSending();
  if (SUCCEEDED(hr)) hr = operation_ == kQueuedCreate ? item_->Create(&code) : item_->CreateWithContent(&code);
  resultCode_ = code;
  // Not found or not implemented: skippable while at least two other items wait.
  if (code == vnclient::kStatusHttpFailure) {
    LONG http = 0;
    item_->GetHttpStatus(&http);
    httpStatus_ = http;
    if (queue.WaitingCount() > 1 && (http == kHttpNotFound || http == kHttpNotImplemented)) code = kResultSkippable;
    resultCode_ = code;
  }
  progress.TrackItem(*this, false);
  ClearCheckinControlBits(kCheckinQueuedUploadRunning);
  bool uploaded = (hr == S_OK || hr == S_FALSE) && code == vnclient::kStatusOk;
  bool goOn = uploaded;
  if (uploaded) {
    progress.Step(kUploadStepsPerItem);
    // The user cancelled while the server took the item: it is not recovered.
    if (progress.IsCancelled()) TellUploadedDespiteCancel(item_);
  } else if (code == kResultSkippable && AskToSkip(*this, httpStatus_) != IDCANCEL) {
    progress.Step(kUploadStepsPerItem);
    // A skipped item with a backup goes into the recovery folder now; one that cannot stops
    // the queue, which recovers it with the rest.
    goOn = !recover_ || RecoverThroughImport(*this) >= 0;
  }
  // Should this record not reach the disk, the next start finds the item by its token.
  if (uploaded && !backupPath_.empty()) RecordUploadStep(UploadStep::kOnServer, backupPath_);
  // The outcome is on record before the item counts as processed: a step that sees it
  // processed must find it (and the items after it) marked for recovery.
  if (uploaded) {
    recover_ = false;
    // The server has it: the backup goes here, on the worker, not in Outlook's pump step.
    if (!backupPath_.empty() && (DeleteFileW(backupPath_.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND))
      backupDeleted_ = true;
  } else if (!goOn) {
    queue.MarkCancelled();
  }
  std::lock_guard hold(stateLock_);
  // The server call read the conversion file: it goes now, whatever the outcome.
  DropConversionFile();
  processed_ = true;
  running_ = false;
  if (completed_) LetGo();
  return goOn ? 1 : 0;
}

HRESULT MessageInActiveQueue::RecordSending() {
  if (backupPath_.empty()) return S_OK;
  const std::u16string token = NewUploadToken();
  if (token.empty()) return E_FAIL;
  OwnedBstr name(kUploadTokenProperty);
  OwnedBstr text(token.c_str());
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = text.Get();
  HRESULT hr = item_->SetProperty(name.Get(), vnclient::kKindString, value);
  if (FAILED(hr)) return hr;
  OwnedBstr container;
  item_->GetParentHandle(container.Out());
  return RecordUploadStep(UploadStep::kSending, backupPath_, token, container.Text());
}

HRESULT MessageInActiveQueue::Complete() {
  std::lock_guard hold(stateLock_);
  if (completed_) return 1;
  completed_ = true;
  // A worker left behind by a bounded stop still uploads it: it lets go when it ends.
  if (!running_) LetGo();
  return S_OK;
}

void MessageInActiveQueue::LetGo() {
  if (item_) item_->Release();
  item_ = nullptr;
  DropBackupUnlessKept();
  DropConversionFile();
}

void MessageInActiveQueue::DropConversionFile() {
  if (conversionFile_.empty()) return;
  DeleteFileW(conversionFile_.c_str());
  conversionFile_.clear();
}

void MessageInActiveQueue::DropBackupUnlessKept() {
  // The backup file goes with the item unless it is kept for recovery.
  if (!backupPath_.empty() && !recover_ && !backupDeleted_) DeleteBackupFile();
}

HRESULT MessageInActiveQueue::DeleteBackupFile() {
  if (backupPath_.empty()) return 1;
  if (!DeleteFileW(backupPath_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return E_FAIL;
  backupPath_.clear();
  recover_ = false;
  return S_OK;
}

// ---- UploadWorker ---------------------------------------------------------------------------

UploadWorkerSync::~UploadWorkerSync() {
  for (HANDLE event : {work, started, exited, stop})
    if (event) CloseHandle(event);
}

HRESULT UploadWorker::Start() {
  if (thread_) return 1;
  auto* made = new (std::nothrow) UploadWorkerSync;
  if (!made) {
    failure_ = kWorkerNoEvent;
    return E_FAIL;
  }
  std::shared_ptr<UploadWorkerSync> sync(made);
  sync->queue = &queue_;
  sync->work = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sync->started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sync->exited = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  sync->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!sync->Made()) {
    failure_ = FailureState(kWorkerNoEvent);
    return E_FAIL;
  }
  sync->ask = pendingAsk_.exchange(false);
  // The thread's own share: it keeps the events alive however long the thread runs.
  auto* share = new (std::nothrow) std::shared_ptr<UploadWorkerSync>(sync);
  if (!share) {
    failure_ = kWorkerNoThread;
    return E_UNEXPECTED;
  }
  // No id asked for and no handshake awaited: the start never waits for the thread to run
  // (GetState tells a thread that never came up in time).
  thread_ = CreateThread(nullptr, 0, &UploadWorker::ThreadProc, share, 0, nullptr);
  if (!thread_) {
    delete share;
    failure_ = FailureState(kWorkerNoThread);
    return E_UNEXPECTED;
  }
  sync_ = sync;
  startTick_ = GetTickCount64();
  return S_OK;
}

HRESULT UploadWorker::Stop() {
  const bool had = thread_ != nullptr;
  if (sync_) {
    sync_->ask = false;
    SetEvent(sync_->stop);
  }
  // Bounded: a thread still in an upload after the wait ends on its own, with its share of
  // the events and the item it holds.
  const ULONGLONG start = GetTickCount64();
  if (thread_) retired_.push_back(thread_);
  thread_ = nullptr;
  sync_.reset();
  for (HANDLE retired : retired_) {
    const ULONGLONG spent = GetTickCount64() - start;
    WaitForSingleObject(retired, spent < kWorkerStopWaitMs ? static_cast<DWORD>(kWorkerStopWaitMs - spent) : 0);
    CloseHandle(retired);
  }
  retired_.clear();
  return had ? S_OK : 1;
}

HRESULT UploadWorker::Release() {
  if (!thread_) return 1;
  if (sync_) {
    sync_->ask = false;
    SetEvent(sync_->stop);
  }
  // The thread ends on its own; its handle is closed once it has (here or at a later start
  // or stop), so that the caller never waits for it.
  std::erase_if(retired_, [](HANDLE retired) {
    if (WaitForSingleObject(retired, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(retired);
    return true;
  });
  retired_.push_back(thread_);
  thread_ = nullptr;
  sync_.reset();
  return S_OK;
}

bool UploadWorker::IsReady() {
  if (GetState() != 0 || !sync_) return false;
  std::lock_guard hold(sync_->currentLock);
  return sync_->current == nullptr;
}

LONG UploadWorker::GetState() const {
  const LONG failure = failure_.load();
  if (failure != 0) return failure;
  if (!sync_) return 0;
  // A thread that has not come up within the start's limit is given up (the next stop ends it).
  if (thread_ && GetTickCount64() - startTick_ >= kWorkerStartWaitMs &&
      WaitForSingleObject(sync_->started, 0) != WAIT_OBJECT_0)
    return kWorkerNoHandshake;
  return sync_->state.load();
}

HRESULT UploadWorker::HandOver(const QueuedItem& item) {
  if (GetState() != 0 || !thread_ || !sync_) return E_FAIL;
  {
    std::lock_guard hold(sync_->currentLock);
    if (sync_->current) return 1;
    sync_->current = item;
  }
  SetEvent(sync_->work);
  return S_OK;
}

HRESULT UploadWorker::DescribeItem() {
  // A thread that has ended cannot ask; one not running yet asks when it comes to the item.
  if (GetState() != 0 || (thread_ && sync_ && WaitForSingleObject(sync_->exited, 0) == WAIT_OBJECT_0))
    return E_ACCESSDENIED;
  std::atomic<bool>& ask = sync_ ? sync_->ask : pendingAsk_;
  if (ask.exchange(true)) return 1;
  return S_OK;
}

bool UploadWorker::IsAsking() const { return sync_ ? sync_->ask.load() : pendingAsk_.load(); }

void UploadWorker::Reset() {
  failure_ = 0;
  pendingAsk_ = false;
  if (sync_) {
    sync_->state = 0;
    sync_->ask = false;
  }
}

DWORD WINAPI UploadWorker::ThreadProc(LPVOID parameter) {
  auto* share = static_cast<std::shared_ptr<UploadWorkerSync>*>(parameter);
  const std::shared_ptr<UploadWorkerSync> sync = std::move(*share);
  delete share;
  CoInitialize(nullptr);
  const DWORD result = Run(*sync);
  CoUninitialize();
  SetEvent(sync->exited);
  return result;
}

DWORD UploadWorker::Run(UploadWorkerSync& sync) {
  SetEvent(sync.started);
  for (;;) {
    const HANDLE waits[2] = {sync.work, sync.stop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      sync.state = kWorkerStopped;
      break;
    }
    ResetEvent(sync.work);
    QueuedItem item;
    {
      std::lock_guard hold(sync.currentLock);
      item = sync.current;
    }
    if (!item) continue;
    // A commit failed while items waited: the user decides before the next upload.
    if (sync.ask.load()) {
      if (AskToResume(*sync.queue, *item) == IDCANCEL) {
        sync.queue->MarkCancelled();
        sync.state = kWorkerStopped;
        std::lock_guard hold(sync.currentLock);
        sync.current.reset();
        break;
      }
      sync.ask = false;
    }
    const int goOn = item->Upload(*sync.queue);
    {
      std::lock_guard hold(sync.currentLock);
      sync.current.reset();
    }
    if (!goOn) {
      sync.state = kWorkerAskedToStop;
      break;
    }
  }
  return 0;
}

// ---- MessagesInQueue ---------------------------------------------------------------------

MessagesInQueue& GetUploadQueue() {
  static MessagesInQueue queue;
  return queue;
}

MessagesInQueue::~MessagesInQueue() { Stop(0, nullptr); }

HRESULT MessagesInQueue::Start(BOOL recover) {
  if (recover) {
    {
      std::lock_guard hold(lock_);
      attached_ = TRUE;
      busy_ = true;
    }
    ScanBackups();
    std::lock_guard hold(lock_);
    busy_ = false;
  }
  std::lock_guard hold(lock_);
  ++startCount_;
  return S_OK;
}

HRESULT MessagesInQueue::ScanBackups() {
  const std::u16string folder = UploadBackupFolder();
  if (folder.empty()) return 1;
  DropPartialBackups(folder);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + u"\\" + kBackupPattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  const std::map<std::u16string, UploadJournalEntry> journal = ReadUploadJournal();
  // Only the scan's own items: the queue's list is not touched.
  std::vector<QueuedItem> files;
  do {
    if (found.cFileName[0] == u'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!IsBackupFileName(found.cFileName)) continue;
    const std::u16string path = folder + u"\\" + found.cFileName;
    const auto recorded = journal.find(found.cFileName);
    if (recorded != journal.end() && !NeedsRecovery(recorded->second, path)) continue;
    auto* made = new (std::nothrow) MessageInActiveQueue(kBackupOnly, nullptr, nullptr, kQueuedItemDefaultSize, u"", path);
    if (made) files.emplace_back(made);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::vector<MessageInActiveQueue*> given;
  for (const auto& item : files) given.push_back(item.get());
  RecoverItemsIntoMailbox(given);
  files.clear();
  CompactUploadJournal();
  return S_OK;
}

HRESULT MessagesInQueue::Stop(ULONG flags, MAPICacheStore* store) {
  if (flags & kStopWaitForItems) WaitForUploads(store);
  if (flags & kStopRecoverCancelled) RecoverCancelledItems(store);
  progress_.SetLines(TextOf(IDS_CLEANING_UP), TextOf(IDS_PLEASE_WAIT));
  std::vector<QueuedItem> dropped = TakeItems(store);
  // Each keeps its backup file (it is marked for recovery) for the next scan.
  for (auto& item : dropped) item->Complete();
  bool empty = false;
  {
    std::lock_guard hold(lock_);
    empty = items_.empty();
    if (empty) queuedBytes_ = 0;
  }
  if (store == nullptr || empty) {
    progress_.Reset();
    ClearCheckinControlBits(kCheckinUploadStateBits);
  }
  return S_OK;
}

std::vector<QueuedItem> MessagesInQueue::TakeItems(const MAPICacheStore* store) {
  auto ofStore = [store](const QueuedItem& item) { return store == nullptr || item->GetStore() == store; };
  bool holdsOne = store == nullptr;
  {
    std::lock_guard hold(lock_);
    if (inFlight_ > 0 && !items_.empty() && ofStore(items_.front())) holdsOne = true;
  }
  // The worker ends (bounded) before an item it may be uploading goes.
  if (holdsOne) {
    worker_.Stop();
    worker_.Reset();
  }
  std::vector<QueuedItem> taken;
  std::lock_guard hold(lock_);
  if (holdsOne) inFlight_ = 0;
  auto kept = std::stable_partition(items_.begin(), items_.end(), [&](const QueuedItem& item) { return !ofStore(item); });
  std::move(kept, items_.end(), std::back_inserter(taken));
  items_.erase(kept, items_.end());
  if (items_.empty()) inFlight_ = 0;
  return taken;
}

BOOL MessagesInQueue::WaitForUploads(const MAPICacheStore* store) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (!DeliverThreadMessages()) return FALSE;
    if (PendingCountOf(store) == 0 || progress_.IsCancelled()) return TRUE;
    if (Pump() == E_ABORT) return TRUE;
    if (GetTickCount64() - start >= kUploadWaitLimitMs) return FALSE;
    Sleep(kUploadWaitStepMs);
  }
}

ULONG MessagesInQueue::RecoverCancelledItems(const MAPICacheStore* store) {
  if (!UploadCancelled() && !cancelRequest_.load()) return 0;
  {
    std::lock_guard hold(lock_);
    recovering_ = TRUE;
  }
  std::vector<QueuedItem> recovered = TakeItems(store);
  ULONG marked = 0;
  for (const auto& item : recovered)
    if (item->IsMarkedForRecovery()) ++marked;
  if (marked > 0) {
    WString moving;
    moving.FormatResource(IDS_MOVING_REMAINING, static_cast<int>(marked));
    progress_.SetLines(moving.GetTextOrEmpty(), TextOf(IDS_TO_RECOVERY_FOLDER));
  }
  std::vector<MessageInActiveQueue*> given;
  for (const auto& item : recovered) given.push_back(item.get());
  RecoverItemsIntoMailbox(given);
  // What could not be moved keeps its mark, and with it its backup file.
  for (auto& item : recovered) item->Complete();
  std::lock_guard hold(lock_);
  recovering_ = FALSE;
  return static_cast<ULONG>(recovered.size());
}

BOOL MessagesInQueue::IsIdle() {
  std::lock_guard hold(lock_);
  return items_.empty() && !recovering_ && !busy_;
}

HRESULT MessagesInQueue::Add(std::unique_ptr<MessageInActiveQueue> item) {
  if (!item) return E_POINTER;
  if (!item->CanUpload()) return E_INVALIDARG;
  std::lock_guard hold(lock_);
  // A new upload run shows the folder of saved files again.
  if (items_.empty()) ShownRecoveryFolder().Forget();
  queuedBytes_ += static_cast<ULONGLONG>(std::max<LONG>(0, item->GetSize()));
  progress_.ItemAdded(item->GetSize());
  items_.emplace_back(std::move(item));
  return S_OK;
}

HRESULT MessagesInQueue::Pump() {
  QueuedItem finished;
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
      const QueuedItem& front = items_.front();
      // The worker asks the user before it uploads the handed item.
      if (!front->IsProcessed() && worker_.IsAsking()) {
        busy_ = false;
        return S_FALSE;
      }
      if (!front->IsProcessed()) {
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
  if (finished) {
    finished->Complete();
    finished.reset();
    progress_.ItemDone();
    if (PendingCount() == 0) progress_.Reset();
  }
  if (progress_.IsCancelled()) {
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
      QueuedItem next;
      {
        std::lock_guard hold(lock_);
        for (auto& item : items_) {
          if (!item->IsWaiting()) continue;
          if (SUCCEEDED(item->Begin())) next = item;
          break;
        }
      }
      // The window opens outside the list's lock; only this step hands items over.
      if (next) {
        progress_.Open();
        if (worker_.HandOver(next) == S_OK) {
          std::lock_guard hold(lock_);
          ++inFlight_;
          moved = true;
        }
      }
    }
    if (worker_.GetState() != 0) {
      {
        std::lock_guard hold(lock_);
        busy_ = false;
      }
      // A worker the user stopped (Cancel to the suspension question) may end after this pass
      // looked for the request: its items are recovered now, as the question said.
      Stop(cancelRequest_.exchange(false) ? kStopRecoverCancelled : 0, nullptr);
      worker_.Reset();
      return S_OK;
    }
  } else if (worker_.Release() == S_OK) {
    // The list ran empty: the worker is told to stop, never waited for on Outlook's thread.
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

ULONG MessagesInQueue::PendingCount() { return PendingCountOf(nullptr); }

ULONG MessagesInQueue::PendingCountOf(const MAPICacheStore* store) {
  std::lock_guard hold(lock_);
  if (store == nullptr) return static_cast<ULONG>(items_.size());
  return static_cast<ULONG>(
      std::count_if(items_.begin(), items_.end(), [store](const QueuedItem& item) { return item->GetStore() == store; }));
}

ULONG MessagesInQueue::WaitingCount() {
  std::lock_guard hold(lock_);
  return static_cast<ULONG>(
      std::count_if(items_.begin(), items_.end(), [](const QueuedItem& item) { return item->IsWaiting(); }));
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

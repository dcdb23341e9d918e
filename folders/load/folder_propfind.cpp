// The driver of a PROPFIND load: the attempts with their reduced retries, the bounded wait
// for the worker on the caller's thread, the server's class maps and the scan of the reply.
#include "folders/load/folder_propfind.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/threads.h"
#include "platform/win32/user/messages.h"
#include "platform/win32/kernel/utf.h"
#include "platform/win32/registry/registry_stamp.h"
#include "state/service_settings.h"
#include "server/progress_ui.h"
#include "server/store_server_link.h"
#include "support/core_link.h"
#include "support/registry_keys.h"
#include "support/support_core.h"
#include "support/thread_message_pump.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"
#include "vnclient/status.h"

namespace {

constexpr const WCHAR* kReplyLimitSetting = u"PropfindReplyLimitMB";
constexpr const WCHAR* kWaitLimitSetting = u"PropfindWaitSeconds";
constexpr DWORD kDefaultReplyLimitMB = 1024;
constexpr DWORD kDefaultWaitSeconds = 900;
constexpr DWORD kCancelGraceMs = 5000;
constexpr size_t kLargestReplyBytes = 0x7FFFFFFE;
constexpr size_t kBytesPerMB = size_t{1} << 20;
constexpr DWORD kMsPerSecond = 1000;
// The caller looks at its messages and the window's Cancel this often while it waits.
constexpr DWORD kWaitStepMs = 50;
constexpr const WCHAR* kClassEnumerator = u"ClassEnumerator";
constexpr LONG kProgressRange = kProgressPercentScale;
constexpr int kTitleChars = 256;

enum class WaitEnd { kWorkerEnded, kCancelled, kTimedOut };

// Waits for the worker in steps that deliver this thread's messages. The user's Cancel (or
// the thread's end, WM_QUIT) gives the request the grace time to end by itself; the limit
// ends the wait in any case.
WaitEnd WaitForWorker(HANDLE thread, PropfindWorkerShare& share, const PropfindLimits& limits) {
  const ULONGLONG start = GetTickCount64();
  bool cancelled = false;  // a tick count of 0 is a time like any other
  ULONGLONG cancelledAt = 0;
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &thread, FALSE, kWaitStepMs, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) return WaitEnd::kWorkerEnded;
    const ULONGLONG now = GetTickCount64();
    bool quit = false;
    if (woke == WAIT_OBJECT_0 + 1) quit = !DeliverThreadMessages();
    else if (woke == WAIT_FAILED) Sleep(kWaitStepMs);
    if (!cancelled && (share.IsCancelled() || quit)) {
      cancelled = true;
      cancelledAt = now;
      std::lock_guard hold(share.lock);
      share.cancelled = true;  // the executor's next event stops the request
    }
    if (cancelled && now - cancelledAt >= limits.cancelGraceMs) {
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return WaitEnd::kWorkerEnded;
      return WaitEnd::kCancelled;
    }
    if (now - start >= limits.waitLimitMs) {
      if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return WaitEnd::kWorkerEnded;
      return WaitEnd::kTimedOut;
    }
  }
}

// The title of the load's window: "Opening '%s'", or "Retrying to open '%s'" on a retry.
void StartProgress(SimpleTaskProgressUI& progress, ULONG selector, const std::u16string& name) {
  WCHAR format[kTitleChars] = {};
  const UINT id = (selector & (kRefreshRetryReduced | kRefreshRetryMalformed)) ? IDS_LOAD_RETRYING
                                                                                      : IDS_LOAD_OPENING;
  GetSupportCore().GetStringCache().CopyString(VnsupGetResourceModule(), id, format, kTitleChars);
  progress.StartFormatted(0, 0, kProgressRange, kProgressRange, format, name.c_str());
  progress.Step(kPropfindProgressStart, -1);
}

// One request on a worker thread; the record takes what the worker wrote.
void RunAttempt(PropfindLoadRecord& record, std::vector<std::u16string> names, const PropfindLimits& limits) {
  auto share = std::make_shared<PropfindWorkerShare>();
  share->serverId = record.serverId;
  share->handle = record.handle;
  share->classCode = record.classCode;
  share->fetchMask = record.fetchMask;
  share->fetchMask2 = record.fetchMask2;
  share->propNames = std::move(names);
  share->replyCapBytes = limits.replyCapBytes;
  share->enterApartment = record.enterApartment;
  share->progress = record.progress;
  ++record.attempts;
  record.replyObjects.reset();
  record.replyText.reset();
  record.replyLength = 0;
  record.replyStat = STATSTG{};

  auto* parameter = new (std::nothrow) std::shared_ptr<PropfindWorkerShare>(share);
  if (parameter == nullptr) {
    record.status = kPropfindStatusNoThread;
    record.detail = 0;
    record.result = E_OUTOFMEMORY;
    return;
  }
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, PropfindWorkerThread, parameter, 0, &threadId);
  if (thread == nullptr) {
    delete parameter;
    record.status = kPropfindStatusNoThread;
    record.detail = GetLastError();
    record.result = E_UNEXPECTED;
    return;
  }
  record.threadId = threadId;
  const WaitEnd end = WaitForWorker(thread, *share, limits);
  CloseHandle(thread);
  if (end != WaitEnd::kWorkerEnded) {
    // The worker keeps its share of the block and ends on its own; it no longer sees the window.
    share->TakeAwayProgress();
    std::lock_guard hold(share->lock);
    share->cancelled = true;
    record.status = vnclient::kStatusCancelled;
    record.detail = 0;
    record.result = end == WaitEnd::kCancelled ? kLoadCancelled : E_ABORT;
    return;
  }
  record.status = share->status;
  record.detail = share->detail;
  record.result = share->result;
  record.replyStat = share->replyStat;
  record.replyText = std::move(share->replyText);
  record.replyLength = share->replyLength;
}

// The reduction a failure asks for: the selector bit of the retry, 0 for none.
ULONG RetryBitFor(HRESULT result) {
  if (result == kLoadMalformedReply || result == kReplyCorrupt) return kRefreshRetryMalformed;
  if (result == kLoadRequestTooLarge) return kRefreshRetryReduced;
  return 0;
}

// One class of the enumerator (its label is shown nowhere); false when its codes do not fit.
bool ReadClassMap(IItemObj* item, VnxClassMap& map) {
  LONG code = 0, base = 0;
  if (FAILED(item->GetClassCode(&code)) || FAILED(item->GetBaseClassCode(&base))) return false;
  if (code <= 0 || code > UINT16_MAX || base < 0 || base > UINT16_MAX) return false;
  BSTR text = nullptr;
  if (SUCCEEDED(item->GetClassNameText(&text))) map.name = vnp::Utf16ToUtf8(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
  SysFreeString(text);
  map.classCode = static_cast<uint16_t>(code);
  map.baseCode = static_cast<uint16_t>(base);
  return !map.name.empty();
}

}  // namespace

namespace {

// The limits as last read, with the registry's stamp and the client's registry root they
// were read under: every folder's load asks for them, the settings rarely change.
struct KeptLimits {
  std::mutex mutex;
  bool held = false;
  vnp::RegistryStamp stamp;
  HKEY root = nullptr;
  PropfindLimits limits;
};

KeptLimits& Kept() {
  static KeptLimits kept;
  return kept;
}

PropfindLimits ReadLimits() {
  VNClientRegistryKey settings(kServiceSettingsSection);
  PropfindLimits limits;
  const DWORD replyMB = settings.QueryDword(kReplyLimitSetting, kDefaultReplyLimitMB);
  limits.replyCapBytes = std::min<size_t>(static_cast<size_t>(replyMB) * kBytesPerMB, kLargestReplyBytes);
  const DWORD seconds = std::max<DWORD>(1, settings.QueryDword(kWaitLimitSetting, kDefaultWaitSeconds));
  limits.waitLimitMs = std::min<DWORD>(seconds, INFINITE / kMsPerSecond - 1) * kMsPerSecond;
  limits.cancelGraceMs = kCancelGraceMs;
  return limits;
}

}  // namespace

PropfindLimits PropfindLimits::FromSettings() {
  const HKEY root = GetSupportCore().GetRegistryRoot();
  vnp::RegistryStamp stamp;
  const bool stamped = vnp::ReadRegistryStamp(&stamp);
  KeptLimits& kept = Kept();
  if (stamped) {
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.held && kept.stamp == stamp && kept.root == root) return kept.limits;
  }
  const PropfindLimits limits = ReadLimits();  // outside the lock: registry reads
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.held = stamped;
  kept.stamp = stamp;
  kept.root = root;
  kept.limits = limits;
  return limits;
}

HRESULT PropfindLoadRecord::LoadClassMaps() {
  IServerObject* server = nullptr;
  HRESULT hr = OpenServerObjectById(serverId, &server);
  if (FAILED(hr)) return hr;
  if (server == nullptr) return E_NOINTERFACE;
  IItemCollection* classes = nullptr;
  BSTR name = SysAllocString(kClassEnumerator);
  hr = server->OpenCollection(name, &classes);
  SysFreeString(name);
  server->Release();
  if (FAILED(hr)) return hr;
  if (classes == nullptr) return E_NOINTERFACE;
  classMaps.clear();
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  classes->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    IItemObj* item = nullptr;
    if (classes->Next(&atEnd, &item) != S_OK || item == nullptr) break;
    VnxClassMap map;
    if (ReadClassMap(item, map)) classMaps.push_back(std::move(map));
    item->Release();
  }
  classes->Release();
  return S_OK;
}

HRESULT LoadChildrenByPropfind(PropfindLoadRecord& record, PropfindLoadFolder& folder, ULONG selector,
                               SimpleTaskProgressUI* progress, bool withContentsTable) {
  record.serverId = folder.GetPropfindServerId();
  record.classCode = folder.GetPropfindClassCode();
  record.handle = folder.GetPropfindHandle();
  record.progress = progress;
  const PropfindLimits limits = record.limits.replyCapBytes != 0 ? record.limits : PropfindLimits::FromSettings();
  for (;;) {
    record.fetchMask = kPropfindFetchMask;
    record.fetchMask2 = kPropfindFetchMask2;
    std::vector<std::u16string> names;
    if (withContentsTable) {
      // After a retry for a request that asked too much the reduced set stands, whatever
      // other retry came before.
      const int level = (selector & kRefreshRetryReduced)     ? kChildPropsReduced
                        : (selector & kRefreshRetryMalformed) ? folder.GetLevelAfterMalformedRetry()
                                                              : kChildPropsFull;
      folder.AddPropfindChildNames(names, record.fetchMask, level);
    }
    if (progress != nullptr) StartProgress(*progress, selector, folder.GetPropfindDisplayName());
    RunAttempt(record, std::move(names), limits);

    HRESULT result = record.result;
    if (result == S_OK) {
      record.LoadClassMaps();  // without them custom classes read as unknown ones
      record.replyObjects = std::make_unique<VnXmlObjectCollection>();
      result = ParseMultistatusReply(record.ReplyText(), &record.classMaps, *record.replyObjects);
      if (SUCCEEDED(result)) {
        if (progress != nullptr && !(selector & kRefreshProgressHalfway)) progress->Step(kPropfindProgressEnd, -1);
        return S_OK;
      }
      record.replyObjects.reset();
    }
    // A corrupt reply is asked for again, reduced; any other reply that cannot be read ends
    // the load as it is.
    const bool unreadableReply = record.result == S_OK && result != kReplyCorrupt;
    const ULONG retry = unreadableReply ? 0 : RetryBitFor(result);
    if (retry != 0 && !(selector & retry)) {
      selector |= retry;
      continue;
    }
    // Every load that ends without its children, cancelled or failed, lists the folder as
    // failed, as a load through the item interface does: its views show the cached messages
    // until the user refreshes it, rather than asking a failing server again on each read.
    if (result == E_FAIL && !unreadableReply) folder.ReportPropfindUnknownError();
    folder.MarkPropfindLoadFailed();
    return result;
  }
}

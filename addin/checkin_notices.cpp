/*
 * Posts notices about watched editors to the desktop client's notification object, and fetches
 * pending notices from it to route each by its kind. Begin must succeed first, since it creates
 * the object that the other steps use; the id that Subscribe wins goes into each fetch and
 * acknowledgement, and End hands it back. Two locks protect what is shared with the monitor:
 * linkLock_ for the window's dispatcher and passLock_ for the synchronisation passes. They are
 * taken one at a time, never nested. The remembered server count links the notice path, which sets
 * it, with the check that each cycle makes.
 */
#include "addin/checkin_notices.h"

#include <atomic>
#include <string>

#include "addin/exec_result_request.h"
#include "addin/server_map.h"
#include "support/registry_keys.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"

namespace {

// Process 0x1234 with monitor number 5 gets id 0x12340005. The shift drops the bits of a process
// id above 0xFFFF, so the high half alone does not make an id unique and a taken id has to be
// retried.
constexpr ULONG kProcessIdShift = 16;
constexpr ULONG kMonitorNumberMask = 0xFFFF;

// Monitors of this process, numbered so that two of them never share an id.
std::atomic<ULONG> g_monitorNumbers{0};

}  // namespace

bool ClientComServerPresent(const WCHAR* classKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Value 0x02000123 splits into class code 2 and id 0x123, giving the client's name for class 2
// followed by "-291" (the id is written in decimal).
std::u16string NoticeHandleText(LONG value) {
  // Unsigned, so that a handle with its top bit set shifts down to a class code of 0x80 to 0xFF
  // and not to a negative number.
  const auto numeric = static_cast<ULONG>(value);
  IItemObj* item = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                              reinterpret_cast<void**>(&item))) ||
      item == nullptr) {
    return {};
  }
  std::u16string text;
  BSTR name = nullptr;
  if (SUCCEEDED(item->SetClassCode(static_cast<LONG>(numeric >> kNoticeClassShift))) &&
      SUCCEEDED(item->GetClassNameText(&name)) && name != nullptr && name[0] != 0) {
    const std::string id = std::to_string(numeric & kNoticeIdMask);
    text = std::u16string(name) + u"-" + std::u16string(id.begin(), id.end());
  }
  // Reached on failure too: SysFreeString accepts null, and an empty name still has to be freed.
  SysFreeString(name);
  item->Release();
  return text;
}

// Releases the object only if End did not run, because End leaves notices_ null.
NoticeWorker::~NoticeWorker() {
  if (notices_ != nullptr) notices_->Release();
}

void NoticeWorker::Detach() {
  {
    std::lock_guard<std::mutex> guard(linkLock_);
    dispatcher_ = nullptr;
  }
  // Waits here for a running pass. linkLock_ is already free by now, so a long pass does not also
  // hold up the code that posts requests.
  std::lock_guard<std::mutex> guard(passLock_);
  passes_.reset();
}

HRESULT NoticeWorker::Begin() {
  const HRESULT hr = CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_INotificationObject, reinterpret_cast<void**>(&notices_));
  // A null object counts as a failure even when the call succeeded, since Subscribe uses notices_
  // without checking it.
  if (FAILED(hr) || notices_ == nullptr) {
    notices_ = nullptr;
    status = kMonitorNoNotifications;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  return S_OK;
}

void NoticeWorker::Subscribe() {
  const ULONG process = GetCurrentProcessId() << kProcessIdShift;
  ULONG number = g_monitorNumbers.fetch_add(1);
  // Each try draws a fresh number from the shared counter. When all tries fail subscriber_ stays
  // 0, which End reads as nothing to unsubscribe.
  for (int i = 0; i < kSubscriberIdTries; ++i, number = g_monitorNumbers.fetch_add(1)) {
    const ULONG id = process | (number & kMonitorNumberMask);
    // S_FALSE: another subscriber, maybe of another process, holds the id.
    if (notices_->Register(id, vnclient::kSubscribe, 0, 0) == S_OK) {
      subscriber_ = id;
      return;
    }
  }
}

void NoticeWorker::Welcome() {
  // Held through the delivery, so Detach cannot destroy the passes while the message is being
  // written.
  std::lock_guard<std::mutex> guard(passLock_);
  if (passes_ != nullptr) passes_->DeliverWelcome();
}

// Unsubscribes while the object is still held, then clears the pointer so that the destructor does
// not release it again.
void NoticeWorker::End() {
  if (notices_ == nullptr) return;
  if (subscriber_ != 0) notices_->Register(subscriber_, vnclient::kUnsubscribe, 0, 0);
  notices_->Release();
  notices_ = nullptr;
}

namespace {

LONG ClientServerCount() {
  VNClientRegistryKey servers(kClientServersSection);
  return static_cast<LONG>(servers.QueryDword(kClientServerCountValue, 0));
}

}  // namespace

// Only the fetch decides whether the worker's loop goes on; the two checks before it report
// nothing. Editor notices are posted before the fetch of the same cycle.
HRESULT NoticeWorker::Cycle() {
  CheckEditorProcesses();
  CheckServerCount();
  return PumpNotifications();
}

// Best effort: the notice is dropped when there is no object or no memory for the text, and the
// result of the post is not looked at.
void NoticeWorker::PostNotice(LONG kind, LONG parameter, ULONG value, const std::u16string& text) {
  if (notices_ == nullptr) return;
  BSTR url = SysAllocString(text.c_str());
  if (url == nullptr) return;
  notices_->Post(kind, parameter, static_cast<LONG>(value), 0, url);
  SysFreeString(url);
}

void NoticeWorker::CheckEditorProcesses() {
  // The records are taken out of the list for polling and put back at the end, so any return added
  // in between would lose them.
  std::vector<std::unique_ptr<MonitoredEditorProcess>> editors = editors_.TakeAll();
  if (editors.empty()) return;
  const std::u16string caption = CheckinWizardCaption();
  for (auto at = editors.begin(); at != editors.end(); ++at) {
    MonitoredEditorProcess& editor = **at;
    const EditorPoll poll = PollEditor(editor, caption);
    if (poll == EditorPoll::kRunning) {
      PostNotice(kNoticeEditorRunning, static_cast<LONG>(editor.folderHandle), editor.itemHandle, editor.text);
    } else if (poll == EditorPoll::kEnded) {
      PostNotice(kNoticeEditorEnded, static_cast<LONG>(editor.folderHandle), editor.itemHandle, editor.text);
      // Folder handle 0x01000005 and item handle 0x02000009 append "<class 1 name>-5\<class 2
      // name>-9" to the editor's text, each part cut to kEditorHandleTextChars. A handle the
      // client cannot name adds nothing, but the backslash stays.
      std::u16string text = editor.text;
      text += NoticeHandleText(static_cast<LONG>(editor.folderHandle)).substr(0, kEditorHandleTextChars);
      text += u"\\";
      text += NoticeHandleText(static_cast<LONG>(editor.itemHandle)).substr(0, kEditorHandleTextChars);
      PostNotice(kNoticeItemChanged, kNoticeItemChangedParameter, editor.folderHandle, text);
      // The notices above must come first, because editor refers to the record destroyed here. The
      // erase also invalidates the iterator, hence the break.
      editors.erase(at);
      break;
    }
  }
  editors_.PutBack(std::move(editors));
}

void NoticeWorker::CheckServerCount() {
  const LONG last = serverCount.load();
  std::lock_guard<std::mutex> guard(passLock_);
  if (last == kServerCountWatchOff || passes_ == nullptr) return;
  const LONG count = ClientServerCount();
  // With 3 remembered, a count of 2 or 3 does nothing and 4 runs the pass. If that pass fails 3
  // stays remembered, so the next cycle tries again.
  if (count > last && SUCCEEDED(passes_->Add())) serverCount = count;
}

// Runs Remove before Add and ignores both results. Storing the current count afterwards keeps
// CheckServerCount from running another Add for the same growth.
void NoticeWorker::ServerListChanged() {
  {
    std::lock_guard<std::mutex> guard(passLock_);
    if (passes_ != nullptr) {
      passes_->Remove();
      passes_->Add();
    }
  }
  // Also turns the count watch on.
  serverCount = ClientServerCount();
}

HRESULT NoticeWorker::PumpNotifications() {
  if (notices_ == nullptr) return E_UNEXPECTED;
  ULONG mask = kMonitorNoticeMask;
  // Looked up again on each fetch. Without the registered service the mask becomes 0x8031E10.
  if (!ClientComServerPresent(kNotificationServiceKey)) mask |= kNoticeServerObject;
  INoticeList* list = nullptr;
  HRESULT hr = notices_->FetchPending(subscriber_, mask, kFetchAllPending, &list);
  if (FAILED(hr) || list == nullptr) {
    status = kMonitorFetchFailed;
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  LONG count = 0;
  list->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    BSTR text = nullptr;
    // A notice that cannot be read is skipped without being acknowledged.
    if (FAILED(list->GetNotice(i, &value, &text))) continue;
    LONG kind = 0;
    LONG parameter = 0;
    if (SUCCEEDED(notices_->GetNoticeKind(subscriber_, &kind, &parameter, value, text))) {
      Act(kind, parameter, value, text != nullptr ? std::u16string(text) : std::u16string());
    }
    // Acknowledged after the action, and also when its kind could not be read or is not handled.
    // The text is passed once more here, so it may only be freed afterwards.
    notices_->Acknowledge(subscriber_, 0, 0, value, text);
    SysFreeString(text);
  }
  list->Release();
  return S_OK;
}

// An item-changed notice is matched on the low byte of its parameter only: 0x108 matches 8. Kinds
// without a branch here do nothing.
void NoticeWorker::Act(LONG kind, LONG parameter, LONG value, const std::u16string& text) {
  if (kind == kNoticeEditorRunning || kind == kNoticeEditorEnded) {
    // Resolved before linkLock_ is taken, since it creates and calls a COM object and the lock
    // should cover only the posting.
    const std::u16string handle = NoticeHandleText(value);
    std::lock_guard<std::mutex> guard(linkLock_);
    if (dispatcher_ != nullptr) dispatcher_->RequestLockStateRefresh(kind == kNoticeEditorRunning ? 1 : 0, text, handle);
  } else if (kind == kNoticeItemChanged && (parameter & kNoticeParameterByte) == kNoticeItemChangedParameter) {
    if (text.find(u'/') == std::u16string::npos) return;
    std::lock_guard<std::mutex> guard(linkLock_);
    if (dispatcher_ != nullptr) dispatcher_->RequestReselection(text);
  } else if (kind == kNoticeRecordedRequest) {
    HandleExecResultRequest(parameter, value, text.c_str());
  } else if (kind == kNoticeServerObject) {
    ReadServerObjectNotice(value);
  } else if (kind == kNoticeServersMapped || kind == kNoticeServersChanged) {
    ServerListChanged();
  }
}

/*
 * Runs deferred work from a window timer, so that it happens on the thread that created the
 * window. Other threads only leave a request through Post, under the lock; OnTimer copies it,
 * works without the lock, then locks again to retire it or keep it for a retry. Each tick takes
 * the first that applies: the pending request, a selection replay, or one folder record from the
 * provider. Create must run before any tick can come, and Destroy ends them.
 */
#include "addin/background_dispatch.h"

#include <algorithm>
#include <chrono>

#include "addin/addin_module.h"
#include "addin/command_extension.h"
#include "addin/provider_exports.h"

namespace {

// A timer procedure gets no object pointer, so the object is found through the window property
// that Create sets. Once Destroy has removed it, a late call does nothing.
void CALLBACK BackgroundTimerProc(HWND window, UINT, UINT_PTR, DWORD) {
  auto* dispatch = static_cast<MyBackgroundEventDispatch*>(GetPropW(window, kBackgroundWindowProperty));
  if (dispatch != nullptr) dispatch->OnTimer();
}

}  // namespace

MyBackgroundEventDispatch::~MyBackgroundEventDispatch() { Destroy(); }

int MyBackgroundEventDispatch::Create() {
  // A repeated call keeps the existing window and timer instead of making a second pair.
  if (window_ != nullptr) return 1;
  HWND window = CreateWindowExW(0, u"Message", kBackgroundWindowName, WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, HWND_MESSAGE, nullptr, AddinInstance(), this);
  if (window == nullptr) return 0;
  // Set before the timer starts, so that the first tick already finds its object.
  SetPropW(window, kBackgroundWindowProperty, this);
  SetTimer(window, kBackgroundTimerId, kBackgroundTimerMs, BackgroundTimerProc);
  window_ = window;
  return 1;
}

BOOL MyBackgroundEventDispatch::Destroy() {
  if (window_ == nullptr) return TRUE;
  HWND window = window_;
  // Cleared first, so a second call, such as the base destructor's after the derived one, finds
  // nothing left to destroy. DestroyWindow works only on the thread that created the window.
  window_ = nullptr;
  KillTimer(window, kBackgroundTimerId);
  RemovePropW(window, kBackgroundWindowProperty);
  return DestroyWindow(window);
}

void MyBackgroundEventDispatch::CollectFolderRecord() {
  CCommandExtension* owner = Owner();
  if (owner == nullptr) return;
  const auto take = ProviderExport<GetEntryIdFromVNHandleFunction>(owner->ProviderModule(), kGetEntryIdFromVNHandleExport);
  if (take == nullptr) return;
  BSTR folderHex = nullptr;
  BSTR storeHex = nullptr;
  // Only a result of 0 counts as a record; a missing id is then passed on as empty text.
  if (take(nullptr, kAnyFolderRecord, &folderHex, &storeHex) == 0) {
    owner->RefreshPostedFolder(folderHex != nullptr ? folderHex : u"", storeHex != nullptr ? storeHex : u"");
  }
  // Both strings are owned here and freed whatever the result; SysFreeString accepts null.
  SysFreeString(folderHex);
  SysFreeString(storeHex);
}

MyBackgroundOlkUiRefresh::~MyBackgroundOlkUiRefresh() {
  // The timer goes first: no tick may run on a half-destroyed object.
  Destroy();
  replay_.Clear();
}

void MyBackgroundOlkUiRefresh::Post(UiRequest request) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  std::lock_guard<std::mutex> guard(lock_);
  // Strictly increasing, so that a replacement is told apart from the request it replaces.
  nextStamp_ = std::max(now, nextStamp_ + 1);
  // If the clock gives 500 twice, the second request gets 501. A posted stamp is at least 1, which
  // leaves 0 to mean that nothing is pending.
  request.stamp = nextStamp_;
  pending_ = std::move(request);
}

void MyBackgroundOlkUiRefresh::RequestLockStateRefresh(LONG value, const std::u16string& notice,
                                                       const std::u16string& handle) {
  UiRequest request;
  request.kind = kUiRequestLockState;
  request.value = value;
  request.texts[0] = notice;
  // Slot 1 is not filled for this kind of request.
  request.texts[2] = handle;
  Post(std::move(request));
}

void MyBackgroundOlkUiRefresh::RequestReselection(const std::u16string& text) {
  UiRequest request;
  request.kind = kUiRequestReselect;
  SplitReselectText(text, request.texts);
  Post(std::move(request));
}

UiRequest MyBackgroundOlkUiRefresh::PendingRequest() const {
  std::lock_guard<std::mutex> guard(lock_);
  return pending_;
}

void MyBackgroundOlkUiRefresh::OnTimer() {
  // Work that pumps messages can let the next timer message in before this tick has ended; that
  // nested tick must not start a second piece of work.
  if (running_) return;
  running_ = true;
  const UiRequest request = PendingRequest();
  if (request.stamp != 0) {
    bool keep = false;
    if (request.kind == kUiRequestLockState) {
      // A request that starts with retries at 0 runs at most kLockStateRetries + 1 times, one tick
      // apart.
      keep = RunLockStateRefresh(request) == kLockStateNotYet && request.retries < kLockStateRetries;
    } else if (request.kind == kUiRequestReselect) {
      RunReselection(request);
    }
    std::lock_guard<std::mutex> guard(lock_);
    // A request the worker posted meanwhile stays for the next tick.
    if (StillPending(request.stamp)) {
      if (keep) {
        ++pending_.retries;
      } else {
        // The empty request has stamp 0, so the following ticks can turn to the replay or the
        // folder records.
        pending_ = UiRequest();
      }
    }
  } else if (replay_.stamp != 0) {
    RunReplay();
  } else {
    MyBackgroundEventDispatch::OnTimer();
  }
  running_ = false;
}

HRESULT MyBackgroundOlkUiRefresh::RunLockStateRefresh(const UiRequest& request) {
  CCommandExtension* owner = Owner();
  if (owner == nullptr) return E_UNEXPECTED;
  return RefreshLockStateControls(owner->SelectedItem(), owner->Ribbon(), request);
}

// OnTimer ignores this result, so a reselection gets a single attempt. ReselectItem is handed
// replay_, and a non-zero stamp there makes later idle ticks call RunReplay.
HRESULT MyBackgroundOlkUiRefresh::RunReselection(const UiRequest& request) {
  CCommandExtension* owner = Owner();
  if (owner == nullptr) return E_UNEXPECTED;
  return ReselectItem(owner->SelectedItem(), owner->Ribbon(), owner->Application(), request, replay_);
}

void MyBackgroundOlkUiRefresh::RunReplay() { ReplaySelection(replay_); }

/*
 * Wraps a COM progress window whose bar follows a long operation. Start creates and sets up the
 * window, Step turns a count into a position within the window's range, and Close releases it; the
 * formatted versions build the title and refuse ranges too short for a window. waitingState_ is 0
 * while the bar runs; otherwise startWaiting_ tells a window still in its waiting form from a
 * disabled one. Step and Close do nothing without a window.
 */
#include "server/progress_ui.h"

#include "platform/win32.h"
#include "support/core_link.h"
#include "support/support_core.h"
#include "support/system_strings.h"
#include "vnclient/progress_window.h"

namespace {

constexpr LONG kWindowOptionAll = -1;
constexpr LONG kFurtherSettingDefault = 0;
constexpr LONG kWaitingOrDisabled = -1;
constexpr const WCHAR* kDefaultProgressName = u"Progress";

}  // namespace

SimpleTaskProgressUI::~SimpleTaskProgressUI() { SimpleTaskProgressUI::Close(); }

const CLSID& SimpleTaskProgressUI::GetProgressClsid() { return CLSID_ProgressWindow; }

HRESULT SimpleTaskProgressUI::Close() {
  if (window_ == nullptr) return S_FALSE;
  IProgressWindow* window = window_;
  // The members are cleared before the release, so a call that arrives while Release runs finds no
  // window.
  window_ = nullptr;
  progressWindow_ = nullptr;
  window->Release();
  return S_OK;
}

HRESULT SimpleTaskProgressUI::Start(const WCHAR* title, LONG rangeStart, LONG rangeEnd, LONG total, int flag) {
  if (window_ != nullptr) return S_FALSE;
  IProgressWindow* window = nullptr;
  HRESULT hr = CoCreateInstance(GetProgressClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_IProgressWindow,
                                reinterpret_cast<void**>(&window));
  if (FAILED(hr)) return hr;
  if (window == nullptr) return E_NOINTERFACE;
  window_ = window;
  if (flag != 0) window_->SetOption(kWindowOptionAll);
  if (owner_ == nullptr) owner_ = GetActiveWindow();
  window_->SetOwnerWindow(owner_);
  if (startWaiting_) {
    waitingState_ = kWaitingOrDisabled;
    window_->StartWaiting();
  } else {
    waitingState_ = 0;
    window_->StartRunning();
  }
  progressWindow_ = nullptr;
  window_->GetWindow(&progressWindow_);
  BString text;
  text.Assign(title);
  window_->SetTitle(text.GetBstr());
  window_->SetFurtherSetting(kFurtherSettingDefault);
  window_->SetScale(percent_ ? kProgressPercentScale : total, kProgressPercentScale);
  window_->SetRangeStart(rangeStart);
  window_->SetRangeEnd(rangeEnd);
  window_->SetPosition(rangeStart);
  total_ = total;
  lastPosition_ = rangeStart;
  return S_OK;
}

HRESULT SimpleTaskProgressUI::Restart(const WCHAR* title, LONG rangeStart, LONG rangeEnd, LONG total) {
  // A waiting window takes a new title and range only after a Step has set it running.
  if (waitingState_ != 0) return S_FALSE;
  if (window_ == nullptr) return Start(title, rangeStart, rangeEnd, total, 0);
  BString text;
  text.Assign(title);
  window_->SetTitle(text.GetBstr());
  window_->SetScale(percent_ ? kProgressPercentScale : total, kProgressPercentScale);
  window_->SetRangeStart(rangeStart);
  window_->SetRangeEnd(rangeEnd);
  window_->SetPosition(rangeStart);
  total_ = total;
  lastPosition_ = rangeStart;
  return S_OK;
}

HRESULT SimpleTaskProgressUI::Step(LONG done, LONG of) {
  if (window_ == nullptr) return S_FALSE;
  if (waitingState_ != 0) {
    if (!startWaiting_) return S_FALSE;  // disabled
    // Stays off after Close too, so a later Start opens in the running form unless
    // SetStartWaiting(true) is called again.
    startWaiting_ = false;
    waitingState_ = 0;
    window_->StartRunning();
  }
  LONG start = 0;
  LONG end = 0;
  window_->GetRangeStart(&start);
  window_->GetRangeEnd(&end);
  if (end == start) return S_FALSE;
  if (of == 0) {
    window_->SetPosition(end);
    return S_FALSE;
  }
  // Percent steps divide by total_ and use `of` just for the 0 test above; item steps divide by
  // `of`, or by the length of the range when it is -1. With percent steps, range 0 to 100 and
  // total 250, done 50 gives 20. With item steps and range 20 to 60, 2 of 8 gives 30.
  const double divisor = percent_ ? total_ : (of == -1 ? static_cast<double>(end) - start : of);
  // A total of 0 gives no position to move to (the division would have no value).
  if (divisor == 0) return S_FALSE;
  const double exact = start + static_cast<double>(done) * (static_cast<double>(end) - start) / divisor;
  // Converting a double outside the range of LONG is undefined, so such a position is refused.
  if (!(exact >= INT32_MIN && exact <= INT32_MAX)) return S_FALSE;
  const LONG position = static_cast<LONG>(exact);
  // Many steps truncate to one position: with percent steps and total 1000 over 0 to 100, done 10
  // to 19 all give 1 and cause one call.
  if (position == lastPosition_) return S_OK;
  lastPosition_ = position;
  return window_->SetPosition(position);
}

bool SimpleTaskProgressUI::IsCancelled() {
  // Cancellation is remembered: once seen, it is answered without asking the window, also after
  // Close.
  if (cancelled_ || window_ == nullptr) return cancelled_;
  VARIANT_BOOL cancelled = VARIANT_FALSE;
  if (SUCCEEDED(window_->IsCancelled(&cancelled)) && cancelled != VARIANT_FALSE) cancelled_ = true;
  return cancelled_;
}

void SimpleTaskProgressUI::CenterOnOutlookWindow() {
  if (progressWindow_ == nullptr) return;
  RECT reference{};
  HWND outlook = FindWindowW(kOutlookMainWindowClass, nullptr);
  if (outlook == nullptr || !GetWindowRect(outlook, &reference))
    reference = RECT{0, 0, GetSystemMetrics(SM_CXFULLSCREEN), GetSystemMetrics(SM_CYFULLSCREEN)};
  RECT own{};
  if (!GetWindowRect(progressWindow_, &own)) return;
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  // Half of the spare width goes to the left: a reference from 100 to 1100 and a window 400 wide
  // give 100 + 300 = 400.
  const int left = reference.left + ((reference.right - reference.left) - width) / 2;
  const int top = reference.top + ((reference.bottom - reference.top) - height) / 2;
  SetWindowPos(progressWindow_, nullptr, left, top, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

// Also runs when Start has failed; both parts test for their window first.
void SimpleTaskProgressUI::AfterStart() {
  CenterOnOutlookWindow();
  if (IsSecondKind() && window_ != nullptr) window_->ExtraOperation();
}

HRESULT SimpleTaskProgressUI::StartFormattedV(int flag, LONG rangeStart, LONG rangeEnd, LONG total,
                                              const WCHAR* format, va_list args) {
  // The old window goes even when the new range is too short for another: an end of 19 leaves
  // none, 20 opens one.
  if (window_ != nullptr) Close();
  if (rangeEnd < kMinimumProgressRangeEnd) {
    waitingState_ = kWaitingOrDisabled;
    return S_FALSE;
  }
  BString title;
  if (format == nullptr || !title.FormatV(format, args)) title.Assign(u"");
  const HRESULT hr = Start(title.GetBstr(), rangeStart, rangeEnd, total, flag);
  AfterStart();
  return hr;
}

HRESULT SimpleTaskProgressUI::StartFormatted(int flag, LONG rangeStart, LONG rangeEnd, LONG total,
                                             const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = StartFormattedV(flag, rangeStart, rangeEnd, total, format, args);
  va_end(args);
  return hr;
}

HRESULT SimpleTaskProgressUI::RestartFormattedV(LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format,
                                                va_list args) {
  if (window_ == nullptr) {
    // Without a window the new range decides afresh, so a short first range does not keep a later
    // long one from opening its window.
    waitingState_ = rangeEnd < kMinimumProgressRangeEnd ? kWaitingOrDisabled : 0;
  } else if (rangeEnd < kMinimumProgressRangeEnd) {
    waitingState_ = kWaitingOrDisabled;
  }
  if (waitingState_ != 0) return S_FALSE;
  BString title;
  if (format == nullptr || !title.FormatV(format, args)) title.Assign(u"");
  return Restart(title.GetBstr(), rangeStart, rangeEnd, total);
}

HRESULT SimpleTaskProgressUI::RestartFormatted(LONG rangeStart, LONG rangeEnd, LONG total, const WCHAR* format,
                                               ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = RestartFormattedV(rangeStart, rangeEnd, total, format, args);
  va_end(args);
  return hr;
}

HRESULT SimpleTaskProgressUI::StartUploadProgress() {
  WCHAR title[256] = {};
  GetSupportCore().GetStringCache().CopyString(VnsupGetResourceModule(), IDS_UPLOAD_PROGRESS_TITLE, title,
                                               static_cast<int>(_countof(title)));
  // With percent steps on, Step's `done` is then the position itself: 37 * 100 / 100 = 37.
  const HRESULT hr = Start(title, 0, kProgressPercentScale, kProgressPercentScale, 0);
  AfterStart();
  return hr;
}

VNClientProgressUI::VNClientProgressUI(const WCHAR* name) {
  const WCHAR* text = name != nullptr ? name : kDefaultProgressName;
  size_t i = 0;
  // Copies at most 63 characters, which leaves room for the terminator in the 64.
  for (; i + 1 < kNameChars && text[i] != 0; ++i) name_[i] = text[i];
  name_[i] = 0;
}

VNClientProgressUI::~VNClientProgressUI() { VNClientProgressUI::Close(); }

// Read when the window is created, so SetSecondKind has to be called before the start.
const CLSID& VNClientProgressUI::GetProgressClsid() {
  return secondKind_ ? CLSID_ProgressWindow2 : CLSID_ProgressWindow;
}

HRESULT VNClientProgressUI::Close() { return SimpleTaskProgressUI::Close(); }

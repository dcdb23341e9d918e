/*
 * Keeps the counters of an upload run and drives the progress window from them. The free functions
 * work on plain values: one fits the time estimate, one turns it into seconds, the others make the
 * texts. The methods take lock_ around the shared counters and window_, and most do nothing
 * without a window. For each item, TrackItem with true starts the clock, and TrackItem with false
 * feeds the elapsed time into the estimate that the next item's text shows.
 */
#include "upload/upload_progress.h"

#include "platform/ole/com.h"
#include "platform/win32/kernel/datetime.h"
#include "server/progress_ui.h"
#include "state/global_options.h"
#include "store/server_uploads.h"
#include "support/core_link.h"
#include "support/ole_holders.h"
#include "support/wide_strings.h"
#include "upload/messages_in_queue.h"
#include "vnclient/item.h"
#include "vnclient/progress_window.h"

namespace {

constexpr const WCHAR* kWindowName = u"UploadProgress";
constexpr const WCHAR* kSubjectProperty = u"subject";
constexpr const WCHAR* kTitleFormat = u"%s (%d/%d)";
// Time left: shown from this many timed items on, in steps of 5 seconds, in minutes from 90.
constexpr ULONG kTimedBeforeEstimate = 3;
constexpr int kSecondsStep = 5;
constexpr int kMinutesFrom = 90;
constexpr int kSecondsPerMinute = 60;
constexpr double kSecondsPerTick = 0.001;
// Title wrapping: the segment width, the tail a blank must lie in, the segments shown.
constexpr size_t kWrapWidth = 40;
constexpr size_t kBlankTail = 12;
constexpr int kWrapSegments = 2;
constexpr const char16_t* kWrapEllipsis = u"...";

// The extra arguments go straight to the resource's format, so strings must be passed as character
// pointers. They need to last only for the call, as the result is a copy.
std::u16string Formatted(UINT id, ...) {
  WString text;
  va_list args;
  va_start(args, id);
  WString format;
  format.LoadString(VnsupGetResourceModule(), id);
  text.FormatV(format.GetTextOrEmpty(), args);
  va_end(args);
  return text.GetTextOrEmpty();
}

// Falls back to the subject property when the display name is empty. The result is "" when neither
// gives text.
std::u16string ItemTitle(IItemObj* item) {
  OwnedBstr title;
  item->GetDisplayName(title.Out());
  if (!title.Empty()) return title.Text();
  OwnedBstr name(kSubjectProperty);
  VARIANT value;
  VariantInit(&value);
  std::u16string subject;
  if (item->GetProperty(name.Get(), vnclient::kKindString, &value) == S_OK && V_VT(&value) == VT_BSTR && V_BSTR(&value))
    subject = V_BSTR(&value);
  VariantClear(&value);
  return subject;
}

}  // namespace

// Each remaining item costs the overhead, and the queued bytes cost their transfer time. With 6
// items and 45000 bytes left, 2 seconds of overhead and 1000 bytes a second, 12 + 45 = 57 is shown
// as 55.
int UploadSecondsLeft(const UploadStatistics& s) {
  const ULONG remaining = s.total - s.timed;
  const double bytesLeft = s.bytesQueued - s.bytesDone;
  if (s.timed <= kTimedBeforeEstimate || remaining <= 1 || bytesLeft <= 0 || s.rate <= 0 || s.overhead <= 0) return -1;
  const int seconds = static_cast<int>(remaining * s.overhead + bytesLeft / s.rate);
  return seconds / kSecondsStep * kSecondsStep;
}

std::u16string TimeLeftText(int seconds) {
  if (seconds < 0) return u"";
  if (seconds < kMinutesFrom) return Formatted(IDS_SECONDS_LEFT, seconds);
  // Adding 59 before the division rounds up: 120 seconds give 2 minutes, 125 give 3.
  return Formatted(IDS_MINUTES_LEFT, (seconds + kSecondsPerMinute - 1) / kSecondsPerMinute);
}

void TrackItemEnd(UploadStatistics& s, double size, double elapsed) {
  s.bytesDone += size;
  s.secondsSpent += elapsed;
  ++s.timed;
  if (!(elapsed > 0 && s.secondsSpent > 0)) return;
  // The item just added is part of the mean, so after the first item both differences are 0 and no
  // line can be drawn.
  const double dB = s.bytesDone / s.timed - size;
  const double dT = s.secondsSpent / s.timed - elapsed;
  // Only differences of the same sign give a positive rate; otherwise the previous estimate stays.
  // Items of 1000 bytes in 3 seconds and 3000 in 5 have the mean 2000 in 4, so dB is -1000, dT is
  // -1, the rate 1000 and the overhead 2.
  if ((dB > 0 && dT > 0) || (dB < 0 && dT < 0)) {
    s.rate = dB / dT;
    s.overhead = elapsed - size / s.rate;
  }
}

size_t WrapTitle(std::u16string& title) {
  std::u16string out;
  // Here p is where the scan stands and s is the start of the text not yet copied; they differ
  // after a break at a blank.
  size_t p = 0, s = 0;
  bool ended = false;
  for (int segments = 0; !ended && segments < kWrapSegments; ++segments) {
    const size_t end = std::min(title.size(), p + kWrapWidth);
    size_t blank = std::u16string::npos;
    for (size_t i = p; i < end; ++i)
      if (title[i] == u' ') blank = i + 1;
    p = end;
    // Tested first, so a title of exactly 40 or 80 characters ends here and gets no "...".
    if (p == title.size()) {
      out += title.substr(s);
      ended = true;
    } else if (blank != std::u16string::npos && blank + kBlankTail > p) {
      // The next scan still starts at p: the next segment carries what lies after the blank.
      out += title.substr(s, blank - s);
      s = blank;
    } else {
      // Without a usable blank the text is cut at the scan width: 100 characters without blanks
      // become 40, a blank, 40, a blank and "...", 85 in all.
      out += title.substr(s, p - s);
      out += u' ';
      s = p;
    }
  }
  if (!ended) out += kWrapEllipsis;
  title = out;
  return title.size();
}

UploadProgress::UploadProgress() = default;
UploadProgress::~UploadProgress() { Close(); }

HRESULT UploadProgress::Open() {
  std::lock_guard hold(lock_);
  // 1 is a success code, so a FAILED test does not tell an open window from a new one.
  if (window_) return 1;
  window_.reset(new (std::nothrow) VNClientProgressUI(kWindowName));
  if (!window_) return E_OUTOFMEMORY;
  window_->SetStartWaiting(true);
  window_->SetPercentSteps(false);
  window_->StartUploadProgress();
  window_->CenterOnOutlookWindow();
  return S_OK;
}

void UploadProgress::Close() {
  std::unique_ptr<VNClientProgressUI> closing;
  {
    std::lock_guard hold(lock_);
    // Moving the window out makes it disappear for other callers at once, while its last call and
    // its destruction run after the lock is released.
    closing = std::move(window_);
  }
  if (!closing) return;
  if (IProgressWindow* object = closing->GetWindowObject()) object->StartWaiting();
}

void UploadProgress::Reset() {
  {
    std::lock_guard hold(lock_);
    statistics_ = UploadStatistics{};
    done_ = 0;
    startTick_ = 0;
  }
  // Close takes lock_ itself and the mutex is not recursive, so the block above must have ended.
  Close();
}

bool UploadProgress::IsCancelled() {
  // The control word is atomic and is read before the lock, so this cancel also counts when no
  // window is open.
  if (GlobalOptions.CheckinControl.load() & kCheckinUploadCancelled) return true;
  std::lock_guard hold(lock_);
  return window_ && window_->IsCancelled();
}

bool UploadProgress::IsOpen() {
  std::lock_guard hold(lock_);
  return window_ != nullptr;
}

void UploadProgress::Step(LONG k) {
  std::lock_guard hold(lock_);
  if (!window_) return;
  if (IProgressWindow* object = window_->GetWindowObject()) {
    WString base;
    base.LoadString(VnsupGetResourceModule(), IDS_UPLOAD_PROGRESS_TITLE);
    WString title;
    title.Format(kTitleFormat, base.GetTextOrEmpty(), static_cast<int>(done_ + 1), static_cast<int>(statistics_.total));
    OwnedBstr text(title.GetTextOrEmpty());
    object->SetTitle(text.Get());
  }
  // With 2 items done of 5, k = 0 gives 20 of 50 under the title "(3/5)". k = 10 gives 30, the
  // place where the next item starts once ItemDone has run.
  window_->Step(static_cast<LONG>(done_) * kUploadStepsPerItem + k,
                static_cast<LONG>(statistics_.total) * kUploadStepsPerItem);
}

void UploadProgress::TrackItem(MessageInActiveQueue& item, bool starting) {
  IItemObj* server = item.GetItem();
  std::lock_guard hold(lock_);
  if (!server || !window_) return;
  IProgressWindow* object = window_->GetWindowObject();
  if (starting) {
    // There is one start tick for the whole object, so items must be tracked one at a time, each
    // end following its own start.
    startTick_ = GetTickCount();
    const std::u16string timeLeft = TimeLeftText(UploadSecondsLeft(statistics_));
    std::u16string title = ItemTitle(server);
    WrapTitle(title);
    OwnedBstr parent;
    server->GetParentHandle(parent.Out());
    const std::u16string first = Formatted(IDS_UPLOADING_ITEM, title.c_str());
    const std::u16string second =
        Formatted(IDS_UPLOADING_TARGET, parent.Text().c_str(), item.GetFolderName().c_str()) + timeLeft;
    if (object) {
      OwnedBstr one(first.c_str());
      OwnedBstr two(second.c_str());
      object->SetLine1(one.Get());
      object->SetLine2(two.Get());
    }
    server->SetProgress(object);
    return;
  }
  server->SetProgress(nullptr);
  // The unsigned subtraction stays right when the tick counter wraps around between start and end.
  TrackItemEnd(statistics_, item.GetSize(), (GetTickCount() - startTick_) * kSecondsPerTick);
}

void UploadProgress::SetLines(const std::u16string& first, const std::u16string& second) {
  std::lock_guard hold(lock_);
  IProgressWindow* object = window_ ? window_->GetWindowObject() : nullptr;
  if (!object) return;
  OwnedBstr one(first.c_str());
  OwnedBstr two(second.c_str());
  object->SetLine1(one.Get());
  object->SetLine2(two.Get());
}

HWND UploadProgress::WindowHandle() {
  std::lock_guard hold(lock_);
  return window_ ? window_->GetProgressWindowHandle() : nullptr;
}

HWND UploadProgress::LeaveMarquee() {
  std::lock_guard hold(lock_);
  if (!window_) return nullptr;
  // The waiting flag is cleared even when there is no window object to switch to running.
  window_->SetStartWaiting(false);
  if (IProgressWindow* object = window_->GetWindowObject()) object->StartRunning();
  return window_->GetProgressWindowHandle();
}

void UploadProgress::ItemAdded(LONG size) {
  std::lock_guard hold(lock_);
  ++statistics_.total;
  // A negative size adds no bytes, but the item still counts in the total.
  statistics_.bytesQueued += size > 0 ? size : 0;
}

void UploadProgress::ItemDone() {
  std::lock_guard hold(lock_);
  ++done_;
}

UploadStatistics UploadProgress::Statistics() {
  std::lock_guard hold(lock_);
  return statistics_;
}

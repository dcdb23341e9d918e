// UploadProgress: the upload queue's progress window and the counters behind it: the title
// "(n/total)", a bar of ten steps per item, two lines naming the item, its target and an
// estimate of the time left, and its Cancel. The queue opens it when it hands an item over
// and closes it when the list runs empty or the queue stops; the worker moves it around each
// upload. Used from Outlook's thread and the worker's; the client's window object is callable
// from both.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/kernel/types.h"

class MessageInActiveQueue;
class VNClientProgressUI;

// Strings of the window.
inline constexpr UINT IDS_UPLOADING_ITEM = 1331;
inline constexpr UINT IDS_UPLOADING_TARGET = 1332;
inline constexpr UINT IDS_SECONDS_LEFT = 1340;
inline constexpr UINT IDS_MINUTES_LEFT = 1341;
// The steps each item owns on the bar.
inline constexpr LONG kUploadStepsPerItem = 10;

// The running estimate of an upload run.
struct UploadStatistics {
  ULONG timed = 0;         // items whose end was tracked
  double secondsSpent = 0;
  double bytesDone = 0;
  double bytesQueued = 0;
  double rate = 0;         // bytes a second
  double overhead = 0;     // seconds an item
  ULONG total = 0;         // items added
};

// Seconds left, rounded down to a multiple of 5, or -1 when no estimate is shown (four or
// fewer items timed, the last item, nothing left, no estimate yet).
int UploadSecondsLeft(const UploadStatistics& statistics);
// "  %d seconds remaining." below 90 seconds, else "  %d minutes remaining." (rounded up);
// "" for -1.
std::u16string TimeLeftText(int seconds);
// The estimate after an item of `size` bytes took `elapsed` seconds: the line
// duration = overhead + size / rate through this item and the mean of all timed items.
void TrackItemEnd(UploadStatistics& statistics, double size, double elapsed);
// The title wrapped for the first line: at most two segments of 40 characters, broken after
// a blank in the last 12 characters of a segment, else after the 40th with a blank added;
// "..." when the text goes on. The title is replaced; its new length.
size_t WrapTitle(std::u16string& title);

class UploadProgress {
 public:
  UploadProgress();
  ~UploadProgress();
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;

  // 1 when a window is open already; else opens it (title 1235, centred on Outlook's window)
  // and answers 0; E_OUTOFMEMORY.
  HRESULT Open();
  void Close();
  // Every counter and statistic 0; the window closed.
  void Reset();
  // The cancel bit of the check-in control word, else the window's Cancel (kept once pressed).
  bool IsCancelled();
  bool IsOpen();
  // The bar and title for the item being uploaded: k is 0 at its start, 10 after it.
  void Step(LONG k);
  // At an item's start: its texts and the window handed to its server item; at its end: the
  // window taken back and the estimate updated.
  void TrackItem(MessageInActiveQueue& item, bool starting);
  // The two lines, for the stop and the recovery (nothing without a window).
  void SetLines(const std::u16string& first, const std::u16string& second);
  // The window's dialog (null without one).
  HWND WindowHandle();
  // The window's dialog, switched to its bar: the owner of a question (null without one).
  HWND LeaveMarquee();
  // An item added (its bytes queued) and one finished by the queue.
  void ItemAdded(LONG size);
  void ItemDone();
  UploadStatistics Statistics();

 private:
  std::mutex lock_;
  UploadStatistics statistics_;
  DWORD startTick_ = 0;
  ULONG done_ = 0;
  std::unique_ptr<VNClientProgressUI> window_;
};

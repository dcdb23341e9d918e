// Status texts for the user: a WM_COPYDATA notice to the window of the network-drive
// program (class "VantorialDriveUI"), sent by the store's StatusNotifier by string id and by
// other code of the store directly through DriveUiWindow.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kDriveUiWindowClass = u"VantorialDriveUI";
// COPYDATASTRUCT::dwData of a status notice.
inline constexpr ULONG_PTR kStatusNoticeKind = 3;
// Payload: 24 zero bytes, caption and message each with their zero, 8 zero bytes.
inline constexpr size_t kStatusNoticeLeadBytes = 24;
inline constexpr size_t kStatusNoticeTrailBytes = 8;
// Caption and message together (without their zeros) may fill at most this many bytes.
inline constexpr size_t kStatusNoticeMaxTextBytes = 510;
// The receiver runs in another program: a hung or slow one must not hold the sender
// (Outlook's thread or a worker) for longer than this.
inline constexpr UINT kStatusNoticeTimeoutMs = 2000;

inline constexpr UINT IDS_STATUS_CAPTION = 1037;
// A notice that shows recently keeps the hierarchy table from loading afresh.
inline constexpr __time64_t kStatusShownRecentlySeconds = 15;

class DriveUiWindow {
 public:
  // Builds the notice and sends it to `window`: 1 when sent, 0 when refused (too long),
  // out of memory or not delivered in time.
  static int SendStatusText(HWND window, const WCHAR* message, const WCHAR* caption);
  // Nothing when a text is null or no window of the class exists; else SendStatusText.
  static void Notify(const WCHAR* message, const WCHAR* caption);
};

class StatusNotifier {
 public:
  // Caption string 1037 and DriveUiWindow::Notify; 0, MAPI_E_USER_CANCEL when notices are off.
  HRESULT SendText(const WCHAR* message);
  // The text of string `id` formatted with the arguments, then SendText (id 0: 0).
  HRESULT NotifyUntimed(UINT id, ...);
  HRESULT NotifyUntimedV(UINT id, va_list args);
  // As NotifyUntimed, and records the time of the notice just before sending it.
  HRESULT Notify(UINT id, ...);
  // 1 when Notify sent a notice less than 15 seconds ago.
  int ShownRecently() const;

 private:
  std::atomic<__time64_t> lastNotice_{0};
};

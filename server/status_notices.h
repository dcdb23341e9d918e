// The store's status texts for the user: notices to the network-drive program's window
// (support/drive_ui_notice.h) by string id, with the notice switch and the time of the last.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>

#include "platform/win32/kernel/datetime.h"
#include "platform/win32/kernel/types.h"
#include "support/drive_ui_notice.h"

inline constexpr UINT IDS_STATUS_CAPTION = 1037;
// A notice that shows recently keeps the hierarchy table from loading afresh.
inline constexpr __time64_t kStatusShownRecentlySeconds = 15;

class StatusNotifier {
 public:
  // Caption string 1037 and DriveUiNotice; 0, MAPI_E_USER_CANCEL when notices are off.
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

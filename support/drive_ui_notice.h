// Status texts for the user: a WM_COPYDATA notice to the window of the network-drive
// program (class "VantorialDriveUI"), sent by the store and by the add-in.
#pragma once

#include <cstddef>

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kDriveUiWindowClass = u"VantorialDriveUI";
// COPYDATASTRUCT::dwData of a notice.
inline constexpr ULONG_PTR kStatusNoticeKind = 3;
// Payload: a 24-byte head (zero unless the sender gives one), caption and message each with
// their zero, 8 zero bytes.
inline constexpr size_t kStatusNoticeLeadBytes = 24;
inline constexpr size_t kStatusNoticeTrailBytes = 8;
// Caption and message together (without their zeros) may fill at most this many bytes.
inline constexpr size_t kStatusNoticeMaxTextBytes = 510;
// The receiver runs in another program: a hung or slow one must not hold the sender
// (Outlook's thread or a worker) for longer than this.
inline constexpr UINT kStatusNoticeTimeoutMs = 2000;

class DriveUiMessenger {
 public:
  // sender: the value passed as WPARAM (the sending window).
  DriveUiMessenger(HWND window, WPARAM sender = 0) : window_(window), sender_(sender) {}

  // Builds the notice and sends it: 1 when delivered; 0 without a window, when the texts
  // are too long, out of memory, or not taken in time. head: 24 bytes, or null for zeros.
  int Send(const WCHAR* message, const WCHAR* caption, const BYTE* head = nullptr) const;

  HWND Window() const { return window_; }

 private:
  HWND window_;
  WPARAM sender_;
};

// Nothing when a text is null or no window of the class exists; else the notice, without
// a head and with WPARAM 0. The drive program is never started for it.
void DriveUiNotice(const WCHAR* message, const WCHAR* caption);

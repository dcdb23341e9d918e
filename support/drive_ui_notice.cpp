/*
 * Packs a caption and a message into one byte block and delivers it to another program's window.
 * DriveUiNotice looks the window up afresh on each call and hands it to a short-lived
 * DriveUiMessenger, whose Send does the packing and the timed delivery. Nothing is queued or
 * retried, so a notice that fails is dropped.
 */
#include "support/drive_ui_notice.h"

#include <cstring>
#include <new>
#include <vector>

#include "platform/win32.h"

namespace {

constexpr size_t kUnitBytes = sizeof(WCHAR);

size_t TextUnits(const WCHAR* text) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  return units;
}

}  // namespace

int DriveUiMessenger::Send(const WCHAR* message, const WCHAR* caption, const BYTE* head) const {
  if (window_ == nullptr) return 0;
  if (message == nullptr) message = u"";
  if (caption == nullptr) caption = u"";
  // Sizes are in bytes without terminators: caption "Disk" (8) and message "Hi" (4) make a payload
  // of 24 + 8 + 2 + 4 + 2 + 8 = 48.
  const size_t captionBytes = TextUnits(caption) * kUnitBytes;
  const size_t messageBytes = TextUnits(message) * kUnitBytes;
  if (captionBytes + messageBytes > kStatusNoticeMaxTextBytes) return 0;
  // Every byte the layout does not fill stays zero: nothing of this process's memory leaves it.
  std::vector<BYTE> payload;
  try {
    payload.assign(kStatusNoticeLeadBytes + captionBytes + kUnitBytes + messageBytes + kUnitBytes +
                       kStatusNoticeTrailBytes,
                   0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (head != nullptr) std::memcpy(payload.data(), head, kStatusNoticeLeadBytes);
  BYTE* at = payload.data() + kStatusNoticeLeadBytes;
  std::memcpy(at, caption, captionBytes);
  // The unit stepped over is still zero and ends the caption.
  at += captionBytes + kUnitBytes;
  std::memcpy(at, message, messageBytes);
  COPYDATASTRUCT record{};
  record.dwData = kStatusNoticeKind;
  record.cbData = static_cast<DWORD>(payload.size());
  record.lpData = payload.data();
  // A receiver that hangs or is slow cannot hold the sending thread past the timeout.
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(window_, WM_COPYDATA, sender_, reinterpret_cast<LPARAM>(&record),
                                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kStatusNoticeTimeoutMs, &answer);
  // Only delivery counts; the receiver's own answer is ignored.
  return sent != 0 ? 1 : 0;
}

void DriveUiNotice(const WCHAR* message, const WCHAR* caption) {
  if (message == nullptr || caption == nullptr) return;
  HWND window = FindWindowW(kDriveUiWindowClass, nullptr);
  if (window == nullptr) return;
  DriveUiMessenger(window).Send(message, caption);
}

#include "server/status_notices.h"

#include <cstring>
#include <vector>

#include "platform/mapi/base/errors.h"
#include "platform/win32.h"
#include "state/global_options.h"
#include "support/core_link.h"
#include "support/support_core.h"
#include "support/system_strings.h"

namespace {

constexpr size_t kUnitBytes = sizeof(WCHAR);

bool NoticesOff() { return (CurrentOptions()->OptionWord3 & kOptions3StatusNoticesOff) != 0; }

size_t NoticeTextUnits(const WCHAR* text) {
  size_t units = 0;
  while (text[units] != 0) ++units;
  return units;
}

}  // namespace

int DriveUiWindow::SendStatusText(HWND window, const WCHAR* message, const WCHAR* caption) {
  if (message == nullptr) message = u"";
  if (caption == nullptr) caption = u"";
  const size_t captionBytes = NoticeTextUnits(caption) * kUnitBytes;
  const size_t messageBytes = NoticeTextUnits(message) * kUnitBytes;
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
  BYTE* at = payload.data() + kStatusNoticeLeadBytes;
  std::memcpy(at, caption, captionBytes);
  at += captionBytes + kUnitBytes;
  std::memcpy(at, message, messageBytes);
  COPYDATASTRUCT record{};
  record.dwData = kStatusNoticeKind;
  record.cbData = static_cast<DWORD>(payload.size());
  record.lpData = payload.data();
  // A receiver that hangs or is slow cannot hold the reporting thread past the timeout.
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record),
                                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kStatusNoticeTimeoutMs, &answer);
  return sent != 0 ? 1 : 0;
}

void DriveUiWindow::Notify(const WCHAR* message, const WCHAR* caption) {
  if (message == nullptr || caption == nullptr) return;
  HWND window = FindWindowW(kDriveUiWindowClass, nullptr);
  if (window == nullptr) return;
  SendStatusText(window, message, caption);
}

HRESULT StatusNotifier::SendText(const WCHAR* message) {
  if (NoticesOff()) return MAPI_E_USER_CANCEL;
  WCHAR caption[kStatusNoticeMaxTextBytes / kUnitBytes + 1] = {};
  GetSupportCore().GetStringCache().CopyString(VnsupGetResourceModule(), IDS_STATUS_CAPTION, caption,
                                               static_cast<int>(_countof(caption)));
  DriveUiWindow::Notify(message, caption);
  return S_OK;
}

HRESULT StatusNotifier::NotifyUntimedV(UINT id, va_list args) {
  if (NoticesOff()) return MAPI_E_USER_CANCEL;
  if (id == 0) return S_OK;
  // The format is copied out of the shared string cache before other threads load theirs.
  BString format;
  const int copied = GetSupportCore().GetStringCache().WithText(
      VnsupGetResourceModule(), id, [&](const WCHAR* text) { return format.Assign(text != nullptr ? text : u""); });
  if (!copied) return E_UNEXPECTED;
  BString text;
  if (!text.FormatV(format.GetBstr(), args)) return E_OUTOFMEMORY;
  return SendText(text.GetBstr());
}

HRESULT StatusNotifier::NotifyUntimed(UINT id, ...) {
  va_list args;
  va_start(args, id);
  const HRESULT result = NotifyUntimedV(id, args);
  va_end(args);
  return result;
}

HRESULT StatusNotifier::Notify(UINT id, ...) {
  if (NoticesOff()) return MAPI_E_USER_CANCEL;
  if (id != 0) lastNotice_.store(_time64(nullptr));
  va_list args;
  va_start(args, id);
  const HRESULT result = NotifyUntimedV(id, args);
  va_end(args);
  return result;
}

int StatusNotifier::ShownRecently() const {
  const __time64_t last = lastNotice_.load();
  return last != 0 && _time64(nullptr) < last + kStatusShownRecentlySeconds ? 1 : 0;
}

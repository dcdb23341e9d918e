/*
 * Shows status texts to the user unless the option switch is off. Notify stamps the time and hands
 * on to NotifyUntimedV, which loads and formats the string and ends in SendText; ShownRecently
 * reads only that stamp, so untimed notices do not affect it.
 */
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

}  // namespace

HRESULT StatusNotifier::SendText(const WCHAR* message) {
  if (NoticesOff()) return MAPI_E_USER_CANCEL;
  // Zeroed and one character longer than the text limit, so the caption is an empty string if
  // nothing is copied.
  WCHAR caption[kStatusNoticeMaxTextBytes / kUnitBytes + 1] = {};
  GetSupportCore().GetStringCache().CopyString(VnsupGetResourceModule(), IDS_STATUS_CAPTION, caption,
                                               static_cast<int>(_countof(caption)));
  DriveUiNotice(message, caption);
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
  // Reached only with notices on, so suppressed ones leave no time; id 0 shows nothing and is not
  // stamped either.
  if (id != 0) lastNotice_.store(_time64(nullptr));
  va_list args;
  va_start(args, id);
  const HRESULT result = NotifyUntimedV(id, args);
  va_end(args);
  return result;
}

int StatusNotifier::ShownRecently() const {
  const __time64_t last = lastNotice_.load();
  // Zero means no notice yet. After a notice at 1000, time 1014 gives 1 and 1015 gives 0.
  return last != 0 && _time64(nullptr) < last + kStatusShownRecentlySeconds ? 1 : 0;
}

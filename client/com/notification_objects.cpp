/*
 * Answers change-notice subscribers from the runtime's shared queues and puts new notices into
 * them. A subscriber id has to be registered before a fetch; the fetched notices go into a list
 * object, which is read by index. Removals reported by programs take another way in: a posting is
 * opened for a cookie, records are checked against that cookie and turned into ordinary notices,
 * and closing makes the cookie invalid.
 */
#include "com/notification_objects.h"

#include <atomic>
#include <cstring>

#include "com/client_runtime.h"
#include "com/wide_text.h"

namespace vnclient::com {
namespace {

// Byte offsets into a server notice, which begins with its own size in two bytes. Four bytes are
// read at each offset.
constexpr size_t kNoticeClassOffset = 4;
constexpr size_t kNoticeValueOffset = 16;

}  // namespace

HRESULT NoticeList::GetCount(LONG* count) { return count ? (*count = static_cast<LONG>(notices_.size()), S_OK) : E_POINTER; }

HRESULT NoticeList::GetNotice(LONG index, LONG* value, BSTR* url) {
  if (!value) return E_POINTER;
  // Valid indexes run from 0 to the count less one, so an empty list refuses any index.
  if (index < 0 || static_cast<size_t>(index) >= notices_.size()) return E_INVALIDARG;
  *value = notices_[static_cast<size_t>(index)].value;
  return ReturnText(notices_[static_cast<size_t>(index)].url, url);
}

HRESULT NotificationObject::Register(ULONG subscriber, LONG mode, LONG, LONG) {
  auto& queues = ClientRuntime::Get().Notices();
  // S_FALSE tells a subscriber that its id is registered already (by it or another program).
  if (mode == vnclient::kSubscribe) return queues.Subscribe(subscriber) ? S_OK : S_FALSE;
  if (mode != vnclient::kUnsubscribe) return E_INVALIDARG;
  queues.Unsubscribe(subscriber);
  return S_OK;
}

HRESULT NotificationObject::FetchPending(ULONG subscriber, ULONG mask, ULONG value, INoticeList** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  auto& queues = ClientRuntime::Get().Notices();
  if (!queues.IsSubscribed(subscriber)) return E_INVALIDARG;
  // A planned failure is looked up only for a registered subscriber, and before Fetch, so the
  // queues are not asked when it strikes.
  const auto planned = ClientRuntime::Get().Failures().Apply(model::Operation::kNoticeFetch);
  if (planned) return E_FAIL;
  std::vector<model::ChangeNotice> notices;
  if (!queues.Fetch(subscriber, mask, value, notices)) return E_INVALIDARG;
  *list = NoticeList::New(std::move(notices));
  return S_OK;
}

HRESULT NotificationObject::GetNoticeKind(ULONG subscriber, LONG* kind, LONG* flags, LONG value, BSTR url) {
  if (!kind || !flags) return E_POINTER;
  const auto notice = ClientRuntime::Get().Notices().Find(subscriber, value, Utf8(url));
  // The outputs are written only when the notice is found; on failure they keep the caller's
  // values.
  if (!notice) return E_INVALIDARG;
  *kind = notice->kind;
  *flags = notice->flags;
  return S_OK;
}

// S_FALSE is still a success code, so a caller that tests only for failure won't see that nothing
// was acknowledged.
HRESULT NotificationObject::Acknowledge(ULONG subscriber, LONG, LONG, LONG value, BSTR url) {
  return ClientRuntime::Get().Notices().Acknowledge(subscriber, value, Utf8(url)) ? S_OK : S_FALSE;
}

HRESULT NotificationObject::Post(LONG kind, LONG flags, LONG value, LONG, BSTR url) {
  ClientRuntime::Get().Notices().Post({kind, flags, value, Utf8(url)});
  return S_OK;
}

HRESULT ServerNotice::OpenPosting(ULONG* cookie) {
  if (!cookie) return E_POINTER;
  // Shared by the objects of this class and started at 1, because 0 stands for no open posting.
  // Opening again replaces the object's cookie, and the earlier one is then refused.
  static std::atomic<ULONG> next{1};
  *cookie = openCookie_ = next++;
  return S_OK;
}

HRESULT ServerNotice::PostNotice(const BYTE* notice, LONG code, ULONG cookie) {
  if (!notice) return E_POINTER;
  // Zero is tested by itself: on a closed object openCookie_ is 0 too, and the comparison alone
  // would let it through.
  if (cookie == 0 || cookie != openCookie_) return E_INVALIDARG;
  uint16_t size = 0;
  // Copied out bytewise, since a byte pointer promises no alignment for wider reads.
  std::memcpy(&size, notice, sizeof size);
  // The size has to match before the fields further into the record are read.
  if (size != vnclient::kServerNoticeSize || code != vnclient::kServerNoticeRemoved) return E_INVALIDARG;
  // The removal reaches every subscriber as an "object removed" notice of the server.
  uint32_t classCode = 0, objectValue = 0;
  std::memcpy(&classCode, notice + kNoticeClassOffset, sizeof classCode);
  std::memcpy(&objectValue, notice + kNoticeValueOffset, sizeof objectValue);
  // Only the low byte of the class is kept, so 0x1234 counts as 0x34. It is shifted above the id,
  // whose bits are masked to their own range.
  const int32_t value = static_cast<int32_t>(((classCode & 0xFF) << vnclient::kNoticeValueClassShift) |
                                             (objectValue & vnclient::kNoticeValueIdMask));
  ClientRuntime::Get().Notices().Post({vnclient::kNoticeObjectRemoved, 0, value, ClientRuntime::Get().Model().Info().url});
  return S_OK;
}

HRESULT ServerNotice::ClosePosting(ULONG cookie) {
  if (cookie == 0 || cookie != openCookie_) return E_INVALIDARG;
  openCookie_ = 0;
  return S_OK;
}

}  // namespace vnclient::com

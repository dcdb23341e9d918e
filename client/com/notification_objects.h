// The notification object (change notices per subscriber, over the runtime's queues), its
// notice lists, and the server notice object through which programs report removals.
#pragma once

#include <vector>

#include "com/com_object.h"
#include "model/change_notices.h"
#include "vnclient/notifications.h"

namespace vnclient::com {

// Holds the notices of one fetch as its own values, so what happens to the queues later does not
// change the list or its count.
class NoticeList : public ComObject<NoticeList, INoticeList> {
 public:
  static constexpr const IID& kPrimaryIid = IID_INoticeList;
  explicit NoticeList(std::vector<model::ChangeNotice> notices) : notices_(std::move(notices)) {}
  HRESULT GetCount(LONG* count) override;
  HRESULT GetNotice(LONG index, LONG* value, BSTR* url) override;

 private:
  std::vector<model::ChangeNotice> notices_;
};

// Keeps no state of its own: the subscriber id in each call picks the queue in the runtime, so two
// of these objects serve the same subscribers.
class NotificationObject : public ComObject<NotificationObject, INotificationObject> {
 public:
  static constexpr const IID& kPrimaryIid = IID_INotificationObject;
  HRESULT Register(ULONG subscriber, LONG mode, LONG reserved1, LONG reserved2) override;
  HRESULT FetchPending(ULONG subscriber, ULONG mask, ULONG value, INoticeList** list) override;
  HRESULT GetNoticeKind(ULONG subscriber, LONG* kind, LONG* flags, LONG value, BSTR url) override;
  HRESULT Acknowledge(ULONG subscriber, LONG reserved1, LONG reserved2, LONG value, BSTR url) override;
  HRESULT Post(LONG kind, LONG flags, LONG value, LONG reserved, BSTR url) override;
};

// One posting can be open per object. PostNotice and ClosePosting take only the cookie that the
// same object's latest OpenPosting gave out.
class ServerNotice : public ComObject<ServerNotice, IServerNotice> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IServerNotice;
  HRESULT OpenPosting(ULONG* cookie) override;
  HRESULT PostNotice(const BYTE* notice, LONG code, ULONG cookie) override;
  HRESULT ClosePosting(ULONG cookie) override;

 private:
  // 0 while no posting is open, which is why a cookie of 0 is refused.
  ULONG openCookie_ = 0;
};

}  // namespace vnclient::com

// The notices a subscriber of the desktop client's notification object has pending, for the
// tests that watch what the check-in monitor posts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/ole.h"
#include "vnclient/ids.h"
#include "vnclient/notifications.h"

namespace addintest {

struct PostedNotice {
  LONG kind, parameter, value;
  std::u16string text;
  bool operator==(const PostedNotice&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PostedNotice& seen) {
  return out << std::hex << seen.kind << "/" << seen.parameter << "/" << seen.value << " "
             << std::string(seen.text.begin(), seen.text.end());
}

// Every notice pending for the subscriber, in order, each acknowledged.
inline std::vector<PostedNotice> TakePostedNotices(INotificationObject* notices, ULONG subscriber) {
  std::vector<PostedNotice> seen;
  INoticeList* list = nullptr;
  if (FAILED(notices->FetchPending(subscriber, 0xFFFFFFFF, vnclient::kPendingNew, &list)) || list == nullptr)
    return seen;
  LONG count = 0;
  list->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    LONG value = 0;
    BSTR text = nullptr;
    list->GetNotice(i, &value, &text);
    LONG kind = 0;
    LONG parameter = 0;
    notices->GetNoticeKind(subscriber, &kind, &parameter, value, text);
    seen.push_back({kind, parameter, value, text != nullptr ? text : u""});
    notices->Acknowledge(subscriber, 0, 0, value, text);
    SysFreeString(text);
  }
  list->Release();
  return seen;
}

}  // namespace addintest

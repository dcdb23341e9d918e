// A subscriber of the desktop client's notification object, for the tests that watch what
// the check-in monitor posts.
#pragma once

#include <string>

#include "platform/ole.h"
#include "vnclient/ids.h"
#include "vnclient/notifications.h"

namespace addintest {

// The monitor's notices, as a subscriber of the client's notification object sees them.
class NoticeReader {
 public:
  NoticeReader() {
    CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                     reinterpret_cast<void**>(&notices_));
    if (notices_ != nullptr) notices_->Register(kSubscriber, 1, 0, 0);
  }
  ~NoticeReader() {
    if (notices_ != nullptr) {
      notices_->Register(kSubscriber, 0, 0, 0);
      notices_->Release();
    }
  }
  // Waits up to waitMs for a notice of the kind: its value, -1 when none came.
  LONG WaitFor(LONG kind, DWORD waitMs, std::u16string* url) {
    const ULONGLONG end = GetTickCount64() + waitMs;
    while (notices_ != nullptr && GetTickCount64() < end) {
      INoticeList* list = nullptr;
      if (SUCCEEDED(notices_->FetchPending(kSubscriber, static_cast<ULONG>(kind), 0xFFFFFFFF, &list)) && list) {
        LONG count = 0;
        list->GetCount(&count);
        LONG value = -1;
        BSTR text = nullptr;
        if (count > 0) list->GetNotice(0, &value, &text);
        list->Release();
        if (count > 0) {
          *url = text != nullptr ? text : u"";
          SysFreeString(text);
          return value;
        }
      }
      Sleep(50);
    }
    return -1;
  }

 private:
  static constexpr ULONG kSubscriber = 0x7E570001;
  INotificationObject* notices_ = nullptr;
};

TEST(WebCheckoutEditor, RecordHandlesOfIdsFrom2To24AreRefused) {
  struct Case {
    LONG classCode;
    ULONG id;
    bool fits;
    ULONG handle;
  };
  const Case cases[] = {
      {2, 105, true, 0x02000069},         {34, 0xFFFFFF, true, 0x22FFFFFF}, {2, 0x1000000, false, 0},
      {2, 0x1000069, false, 0},           {255, 1, true, 0xFF000001},       {256, 1, false, 0},
      {-1, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ULONG handle = 0;
    EXPECT_EQ(c.fits, EditorRecordHandle(c.classCode, c.id, &handle));
    EXPECT_EQ(c.handle, handle);
  }
}

}  // namespace addintest

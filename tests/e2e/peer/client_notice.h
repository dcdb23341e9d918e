// A notice posted through the desktop client's notification object, as the client programs
// the e2e peers play post theirs; VN_CLIENT_SHARED_STATE shares it with the other processes.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"
#include "vnclient/notifications.h"
#include "vnclient/registration.h"

namespace e2epeer {

// 0 when posted; else kNoCom, kNoNotificationObject or kNotPosted.
inline constexpr int kNoCom = 5;
inline constexpr int kNoNotificationObject = 6;
inline constexpr int kNotPosted = 7;

inline int PostClientNotice(LONG kind, LONG parameter, LONG value, const WCHAR* text) {
  if (FAILED(CoInitializeEx(nullptr, 0))) return kNoCom;
  int result = 0;
  INotificationObject* notices = nullptr;
  if (FAILED(vnclient::RegisterClientClasses()) ||
      FAILED(CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                              reinterpret_cast<void**>(&notices)))) {
    result = kNoNotificationObject;
  } else {
    BSTR posted = SysAllocString(text);
    if (FAILED(notices->Post(kind, parameter, value, 0, posted))) result = kNotPosted;
    SysFreeString(posted);
    notices->Release();
  }
  CoUninitialize();
  return result;
}

}  // namespace e2epeer

// The check-in monitor's worker proper: subscribed to the desktop client's notification
// object under an id of its own, it fetches the notices every cycle, acts on the kinds the
// add-in handles and acknowledges each. User-interface work goes to the monitor's window as
// its pending request; recorded requests are answered on the worker's thread.
#pragma once

#include <mutex>

#include "addin/background_dispatch.h"
#include "addin/checkin_worker.h"
#include "vnclient/notifications.h"

// Notice kinds and their parameters.
inline constexpr LONG kNoticeEditorRunning = 0x10000;
inline constexpr LONG kNoticeEditorEnded = 0x20000;
inline constexpr LONG kNoticeRecordedRequest = 0x8000000;
inline constexpr LONG kNoticeServerObject = 0x1000;
inline constexpr LONG kNoticeItemChanged = 0x10;
inline constexpr LONG kNoticeItemChangedParameter = 8;
inline constexpr LONG kNoticeParameterByte = 0xFF;
// The kinds fetched; kNoticeServerObject as well unless the client's notification service
// is registered in-process (it then handles those itself).
inline constexpr ULONG kMonitorNoticeMask = 0x8030E10;
inline constexpr ULONG kFetchAllPending = 0xFFFFFFFF;
inline constexpr const WCHAR* kNotificationServiceKey =
    u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InProcServer32";
// A notice's numeric handle: the class code in the top 8 bits, the object id below.
inline constexpr ULONG kNoticeClassShift = 24;
inline constexpr ULONG kNoticeIdMask = 0xFFFFFF;
// How many subscriber ids are tried before the worker gives up subscribing.
inline constexpr int kSubscriberIdTries = 64;

// Whether the key exists under HKEY_CLASSES_ROOT.
bool ClientComServerPresent(const WCHAR* classKey);
// "<class name>-<id>" of a notice's numeric handle, the class named by the desktop client;
// empty when the client cannot name it.
std::u16string NoticeHandleText(LONG value);

class NoticeWorker final : public CheckinWorker {
 public:
  explicit NoticeWorker(MyBackgroundOlkUiRefresh* dispatcher) : dispatcher_(dispatcher) {}
  ~NoticeWorker() override;

  void Detach() override;
  ULONG Subscriber() const { return subscriber_; }

  // The notification object, or status -30 and the failure.
  HRESULT Begin() override;
  // Registers an id no other subscriber holds: the process id in the high 16 bits, a number
  // of this process's monitors below, the next number while the id is taken.
  void Subscribe() override;
  HRESULT Cycle() override { return PumpNotifications(); }
  void End() override;

  // One fetch: every notice acted on and acknowledged, 0; a failed fetch sets status -201
  // and answers the failure.
  HRESULT PumpNotifications();

 private:
  void Act(LONG kind, LONG parameter, LONG value, const std::u16string& text);

  std::mutex linkLock_;  // guards dispatcher_; held only while a request is posted
  MyBackgroundOlkUiRefresh* dispatcher_;
  INotificationObject* notices_ = nullptr;
  ULONG subscriber_ = 0;
};

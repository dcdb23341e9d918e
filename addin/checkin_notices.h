// The check-in monitor's worker proper: subscribed to the desktop client's notification
// object under an id of its own, it fetches the notices every cycle, acts on the kinds the
// add-in handles and acknowledges each. User-interface work goes to the monitor's window as
// its pending request; recorded requests are answered on the worker's thread.
#pragma once

#include <memory>
#include <mutex>

#include "addin/background_dispatch.h"
#include "addin/checkin_worker.h"
#include "addin/editor_processes.h"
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

inline constexpr LONG kNoticeServersMapped = 0x200;
inline constexpr LONG kNoticeServersChanged = 0x400;
// The client's server list: its count, read every cycle while the count watch is on.
inline constexpr const WCHAR* kClientServersSection = u"VNNSX\\Servers";
inline constexpr const WCHAR* kClientServerCountValue = u"Count";
inline constexpr LONG kServerCountWatchOff = -1;

// What the worker does over the add-in's MAPI session: the message-service passes it runs
// when the client's server list changes, and the welcome message at its start.
class ServiceSyncPasses {
 public:
  virtual ~ServiceSyncPasses() = default;
  virtual HRESULT Remove() = 0;
  virtual HRESULT Add() = 0;
  virtual HRESULT DeliverWelcome() { return S_FALSE; }
};

// Whether the key exists under HKEY_CLASSES_ROOT.
bool ClientComServerPresent(const WCHAR* classKey);
// "<class name>-<id>" of a notice's numeric handle, the class named by the desktop client;
// empty when the client cannot name it.
std::u16string NoticeHandleText(LONG value);

class NoticeWorker final : public CheckinWorker {
 public:
  // passes: may be null (no synchronisation); the worker owns it.
  NoticeWorker(MyBackgroundOlkUiRefresh* dispatcher, ServiceSyncPasses* passes)
      : dispatcher_(dispatcher), passes_(passes) {}
  ~NoticeWorker() override;

  // No request is posted and no pass is run after this returns (it waits for a running pass).
  void Detach() override;
  ULONG Subscriber() const { return subscriber_; }

  // The notification object, or status -30 and the failure.
  HRESULT Begin() override;
  // Registers an id no other subscriber holds: the process id in the high 16 bits, a number
  // of this process's monitors below, the next number while the id is taken.
  void Subscribe() override;
  // The welcome message, before the worker subscribes.
  void Welcome() override;
  // Editors' ends come first (with the editor watch), then the server count, then the notices.
  HRESULT Cycle() override;
  void End() override;

  // Polls the editors in order: a running notice for each that started, and for the first
  // that ended its ended notice, then the item-changed notice with its folder and item
  // handle texts; that record is dropped and the rest wait for the next cycle.
  void CheckEditorProcesses();
  EditorProcessList& Editors() { return editors_; }

  // One fetch: every notice acted on and acknowledged, 0; a failed fetch sets status -201
  // and answers the failure.
  HRESULT PumpNotifications();
  // With the count watch on: an Add pass when the client's server count grew, the new count
  // remembered when the pass did not fail.
  void CheckServerCount();

 private:
  void Act(LONG kind, LONG parameter, LONG value, const std::u16string& text);
  void ServerListChanged();
  void PostNotice(LONG kind, LONG parameter, ULONG value, const std::u16string& text);

  std::mutex linkLock_;  // guards dispatcher_; held only while a request is posted
  MyBackgroundOlkUiRefresh* dispatcher_;
  INotificationObject* notices_ = nullptr;
  ULONG subscriber_ = 0;
  EditorProcessList editors_;
  std::mutex passLock_;  // guards passes_, held while a pass runs
  std::unique_ptr<ServiceSyncPasses> passes_;
};

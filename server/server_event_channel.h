// The store's subscription to the desktop client's change notices about server objects.
// The idle-time pass of the IPM subtree's hierarchy table drains them: removals drop open
// folders from the cache, content changes queue refreshed-folder notes. A separate notice
// object posts the removal of a server to the client's notification service.
#pragma once

#include "platform/ole.h"

struct INotificationObject;
struct IServerNotice;
struct IServerObject;
class ServerLinkStore;

inline constexpr UINT IDS_NOTIFICATION_SUBSCRIBE_FAILED = 1184;
// What the pass asks the notification object for.
inline constexpr ULONG kPendingNoticeMask = 0x04030055;
inline constexpr ULONG kPendingNoticeValue = 4;
// The parent's change broadcast after a removal.
inline constexpr ULONG kRemovalBroadcastFlags = 0x22;

// Refreshed-folder note kinds.
enum RefreshedFolderNoteKind : int {
  kNoteFolderChanged = 2,
  kNoteFolderAdded = 3,
  kNoteFolderRemoved = 4,
  kNoteItemChanged = 6,
  kNoteItemAdded = 7,
  kNoteItemRemoved = 8,
};
// The note kind for a container-changed notice's flag byte and child; 0 records nothing.
int RefreshedNoteKind(LONG flags, bool childIsFolder);

class ServerEventChannel {
 public:
  ServerEventChannel() = default;
  ServerEventChannel(const ServerEventChannel&) = delete;
  ServerEventChannel& operator=(const ServerEventChannel&) = delete;
  ~ServerEventChannel();

  void SetStore(ServerLinkStore* store) { store_ = store; }

  // 1 when change notices are off; 0 when subscribed already; else CreateEventObject.
  HRESULT Open();
  HRESULT CreateEventObject();
  // The notification object with a reference, created on demand; 1 when it existed.
  HRESULT GetEventObject(INotificationObject** object);
  // Unsubscribes and releases the object.
  void Close();
  // Applies the pending notices about this store's server: 0 when one led to an action, 1
  // when none did or the channel is off, E_NOTIMPL without an object, E_FAIL when the
  // query fails, or the failure of the last look-up.
  HRESULT ProcessChanges();

  ULONG GetSubscriberId() const { return subscriber_; }

 private:
  // One notice: false when it is not about this store's server (left pending, not
  // acknowledged); *lookup gets the folder look-up's result, *acted whether it acted.
  bool ApplyNotice(INotificationObject* object, LONG value, BSTR url, HRESULT* lookup, bool* acted);

  ULONG subscriber_ = 0;
  INotificationObject* object_ = nullptr;
  ServerLinkStore* store_ = nullptr;
};

// A subscriber id no other channel of this process has, and not 0. Unlike an id made of
// the process id and address bits, two channels never share one.
ULONG NewSubscriberId();

// 1 when server notices are off; 0 when the object exists; else creates it in-process.
HRESULT CreateServerNoticeObject(IServerNotice** slot);
// Posts the removal of the server to the client (1 when posting is suppressed).
HRESULT PostServerNotice(IServerNotice** slot, IServerObject* server);

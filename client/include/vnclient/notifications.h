// Change notices about server objects: the notification object keeps a queue per
// subscriber of the changes the server reported, and the server notice object lets a
// program tell the client about an object it removed.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

namespace vnclient {

// Register modes.
constexpr LONG kUnsubscribe = 0;
constexpr LONG kSubscribe = 1;

// Notice kinds.
constexpr LONG kNoticeObjectRemoved = 4;          // value names the object (class << 24 | id)
constexpr LONG kNoticeContainerChanged = 16;      // URL: server URL '/' container ['\' child]
constexpr LONG kNoticeObjectRemovedByHandle = 64; // URL as for kNoticeContainerChanged

// Flag byte of a container-changed notice: what happened to the child.
constexpr LONG kChangeModified = 0;
constexpr LONG kChangeAdded = 1;
constexpr LONG kChangeRemoved = 2;
constexpr LONG kChangeMoved = 4;
constexpr LONG kChangeRenamed = 8;
constexpr LONG kChangeContent = 16;

// FetchPending mask: kinds wanted are selected by these bits; value picks the notices by
// state: kPendingNew never handed out, kPendingDelivered handed out before but not
// acknowledged, kPendingUnacknowledged both. A value with none of these bits is refused.
constexpr ULONG kMaskObjectRemoved = 0x4;
constexpr ULONG kMaskContainerChanged = 0x10;
constexpr ULONG kMaskObjectRemovedByHandle = 0x40;
constexpr ULONG kPendingNew = 1;
constexpr ULONG kPendingDelivered = 2;
constexpr ULONG kPendingUnacknowledged = 4;

constexpr ULONG kNoticeValueClassShift = 24;
constexpr ULONG kNoticeValueIdMask = 0xFFFFFF;

// Server notice posting code (a removed server or object).
constexpr LONG kServerNoticeRemoved = 16;
constexpr ULONG kServerNoticeSize = 24;

}  // namespace vnclient

// The pending notices of one subscriber, in the order they arrived.
struct INoticeList : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNotice(LONG index, LONG* value, BSTR* url) = 0;
};

struct INotificationObject : public IUnknown {
  // Mode kSubscribe answers S_FALSE when the id is registered already.
  virtual HRESULT STDMETHODCALLTYPE Register(ULONG subscriber, LONG mode, LONG reserved1, LONG reserved2) = 0;
  virtual HRESULT STDMETHODCALLTYPE FetchPending(ULONG subscriber, ULONG mask, ULONG value, INoticeList** list) = 0;
  // Kind and flag byte of the subscriber's pending notice with that value and URL.
  virtual HRESULT STDMETHODCALLTYPE GetNoticeKind(ULONG subscriber, LONG* kind, LONG* flags, LONG value,
                                                  BSTR url) = 0;
  virtual HRESULT STDMETHODCALLTYPE Acknowledge(ULONG subscriber, LONG reserved1, LONG reserved2, LONG value,
                                                BSTR url) = 0;
  // Queues a notice for every subscriber.
  virtual HRESULT STDMETHODCALLTYPE Post(LONG kind, LONG flags, LONG value, LONG reserved, BSTR url) = 0;
};

struct IServerNotice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OpenPosting(ULONG* cookie) = 0;
  // notice: kServerNoticeSize bytes whose first u16 is the size.
  virtual HRESULT STDMETHODCALLTYPE PostNotice(const BYTE* notice, LONG code, ULONG cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClosePosting(ULONG cookie) = 0;
};

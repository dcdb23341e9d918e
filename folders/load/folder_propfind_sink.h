// GatewayLink: the event sink of the desktop client's request executor
// (DIID__IGatewayHandlerEvents), which routes the executor's five events to virtual handlers
// that do nothing; XGatewayLink moves a PROPFIND load's progress window with them and answers
// the window's Cancel.
#pragma once

#include "platform/ole.h"
#include "support/com_object_base.h"
#include "vnclient/ids.h"

struct PropfindWorkerShare;

// The executor's event interface, with the linkage a template argument needs.
inline constexpr IID kGatewayHandlerEventsIid = DIID__IGatewayHandlerEvents;

class GatewayLink : public MyIDispatchEventSinkImpl<IDispatch, kGatewayHandlerEventsIid> {
 public:
  GatewayLink() = default;
  ~GatewayLink() override;

  // Advises the source's connection point of the executor's events.
  HRESULT Connect(IUnknown* source);
  // 0; 1 when not connected; E_FAIL when the connection point failed.
  HRESULT Disconnect();
  bool IsConnected() const { return cookie_ != 0; }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

 protected:
  virtual void OnEvent1Value(const VARIANT& value);
  virtual void OnEvent1Object(IDispatch* object);
  virtual void OnEvent2(VARIANT_BOOL* cancel);
  virtual void OnEvent3(const VARIANT& first, const VARIANT& second, VARIANT_BOOL* cancel);
  virtual void OnEvent4(const VARIANT& first, LONG value, VARIANT_BOOL* cancel);
  virtual void OnEvent5(LONG first, LONG second);

 private:
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

class XGatewayLink : public GatewayLink {
 public:
  // The share holds the progress window (or none) and its lock.
  explicit XGatewayLink(PropfindWorkerShare* share) : share_(share) {}

  // The highest position the received bytes reached, and the last one shown.
  LONG HighestPosition() const { return highest_; }
  LONG FinishedStatus() const { return finishedStatus_; }
  LONG FinishedDetail() const { return finishedDetail_; }

  // The position of kDispidGatewayReceived's value: value × 3500 ÷ 0x32000000, in 64 bits,
  // never below 0 or past the request's share of the bar.
  static LONG PositionOfReceived(LONG value);

 protected:
  void OnEvent2(VARIANT_BOOL* cancel) override;
  void OnEvent3(const VARIANT& first, const VARIANT& second, VARIANT_BOOL* cancel) override;
  void OnEvent4(const VARIANT& first, LONG value, VARIANT_BOOL* cancel) override;
  void OnEvent5(LONG first, LONG second) override;

 private:
  // Moves the window forward to the position (never back); under the share's lock.
  void MoveForward(LONG position);
  void AnswerCancel(VARIANT_BOOL* cancel);

  PropfindWorkerShare* share_;
  LONG highest_ = 0;
  LONG shown_ = 0;
  LONG finishedStatus_ = 0;
  LONG finishedDetail_ = 0;
};

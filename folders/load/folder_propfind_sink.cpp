/*
 * Turns the request executor's COM events into typed virtual calls, and uses those calls to move a
 * load's progress window and answer its Cancel. An event enters through Invoke, which unpacks the
 * arguments and calls one OnEvent handler; the base handlers do nothing, and XGatewayLink
 * overrides four of them. Connect must succeed before events arrive, and Disconnect ends them. The
 * window is reached only through the worker share, while the positions and the finishing codes
 * stay in the sink.
 */
#include "folders/load/folder_propfind_sink.h"

#include <algorithm>
#include <cstdint>

#include "folders/load/folder_propfind.h"
#include "server/progress_ui.h"
#include "vnclient/request.h"

namespace {

// kDispidGatewayReceived's value is reported on this scale; 3500 of it is one step.
constexpr int64_t kReceivedScale = 0x32000000;
constexpr int64_t kReceivedStepsPerScale = 3500;
// The window moves this far past the received position, and this far at each step event.
constexpr LONG kReceivedPositionLead = 10;
constexpr LONG kStepEventPosition = 10;

// The argument in the caller's order (rgvarg holds them last first).
const VARIANT* Argument(const DISPPARAMS* params, UINT index) {
  // The index is checked before the subtraction below, which is unsigned and would wrap. With
  // three arguments, index 0 reads rgvarg[2] and index 2 reads rgvarg[0].
  if (params == nullptr || index >= params->cArgs || params->rgvarg == nullptr) return nullptr;
  return &params->rgvarg[params->cArgs - 1 - index];
}

// The cancel answer of an event: a VARIANT_BOOL by reference, else none.
VARIANT_BOOL* CancelArgument(const DISPPARAMS* params, UINT index) {
  const VARIANT* argument = Argument(params, index);
  // The type must match exactly; the pointer returned may itself be null, which AnswerCancel
  // allows for.
  if (argument == nullptr || V_VT(argument) != (VT_BOOL | VT_BYREF)) return nullptr;
  return argument->pboolVal;
}

// An integer argument, by value or by reference.
bool LongArgument(const DISPPARAMS* params, UINT index, LONG* value) {
  const VARIANT* argument = Argument(params, index);
  if (argument == nullptr) return false;
  if (V_VT(argument) == VT_I4) return *value = argument->lVal, true;
  if (V_VT(argument) == (VT_I4 | VT_BYREF) && argument->plVal != nullptr) return *value = *argument->plVal, true;
  return false;
}

VARIANT EmptyVariant() {
  VARIANT empty;
  VariantInit(&empty);
  return empty;
}

}  // namespace

GatewayLink::~GatewayLink() { Disconnect(); }

// A second call while connected fails with E_UNEXPECTED. point_ and cookie_ are set only after
// Advise succeeds, so a failed Connect leaves the link unconnected and free to try again.
HRESULT GatewayLink::Connect(IUnknown* source) {
  if (source == nullptr) return E_POINTER;
  if (point_ != nullptr) return E_UNEXPECTED;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(DIID__IGatewayHandlerEvents, &point);
  container->Release();
  if (FAILED(hr)) return hr;
  if (point == nullptr) return E_NOINTERFACE;
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IDispatch*>(this), &cookie);
  if (FAILED(hr)) {
    point->Release();
    return hr;
  }
  point_ = point;
  cookie_ = cookie;
  return S_OK;
}

HRESULT GatewayLink::Disconnect() {
  if (point_ == nullptr) return S_FALSE;
  IConnectionPoint* point = point_;
  // Cleared first, so a repeated call, such as the destructor's, returns S_FALSE and cannot
  // release the point twice.
  point_ = nullptr;
  HRESULT hr = S_OK;
  if (cookie_ != 0 && FAILED(point->Unadvise(cookie_))) hr = E_FAIL;
  cookie_ = 0;
  point->Release();
  return hr;
}

HRESULT GatewayLink::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  LONG first = 0, second = 0;
  switch (member) {
    case vnclient::kDispidGatewayStarted: {
      const VARIANT* argument = Argument(params, 0);
      if (argument == nullptr) return DISP_E_BADPARAMCOUNT;
      if (V_VT(argument) == VT_DISPATCH) OnEvent1Object(argument->pdispVal);
      else OnEvent1Value(*argument);
      return S_OK;
    }
    case vnclient::kDispidGatewayStep:
      OnEvent2(CancelArgument(params, 0));
      return S_OK;
    case vnclient::kDispidGatewayWaiting: {
      const VARIANT* a = Argument(params, 0);
      const VARIANT* b = Argument(params, 1);
      OnEvent3(a ? *a : EmptyVariant(), b ? *b : EmptyVariant(), CancelArgument(params, 2));
      return S_OK;
    }
    case vnclient::kDispidGatewayReceived: {
      const VARIANT* a = Argument(params, 0);
      // Without a readable number the event is refused before the handler runs, so neither the
      // position nor the cancel answer changes.
      if (!LongArgument(params, 1, &second)) return DISP_E_TYPEMISMATCH;
      OnEvent4(a ? *a : EmptyVariant(), second, CancelArgument(params, 2));
      return S_OK;
    }
    case vnclient::kDispidGatewayFinished:
      if (!LongArgument(params, 0, &first) || !LongArgument(params, 1, &second)) return DISP_E_TYPEMISMATCH;
      OnEvent5(first, second);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void GatewayLink::OnEvent1Value(const VARIANT&) {}
void GatewayLink::OnEvent1Object(IDispatch*) {}
void GatewayLink::OnEvent2(VARIANT_BOOL*) {}
void GatewayLink::OnEvent3(const VARIANT&, const VARIANT&, VARIANT_BOOL*) {}
void GatewayLink::OnEvent4(const VARIANT&, LONG, VARIANT_BOOL*) {}
void GatewayLink::OnEvent5(LONG, LONG) {}

LONG XGatewayLink::PositionOfReceived(LONG value) {
  // The product needs 64 bits: 1,000,000 × 3500 is 3,500,000,000, past a LONG, and divided by
  // 838,860,800 it gives 4 before the clamp. The clamp also turns a negative value into 0.
  const int64_t position = static_cast<int64_t>(value) * kReceivedStepsPerScale / kReceivedScale;
  return static_cast<LONG>(std::clamp<int64_t>(position, 0, kPropfindProgressEnd));
}

void XGatewayLink::MoveForward(LONG position) {
  // The lead can carry the position past the end, hence the cap; equal or lower positions make no
  // window call.
  position = std::min(position, kPropfindProgressEnd);
  if (position <= shown_) return;
  shown_ = position;
  share_->WithProgress([position](SimpleTaskProgressUI& window) { window.Step(position, -1); });
}

void XGatewayLink::AnswerCancel(VARIANT_BOOL* cancel) {
  if (cancel != nullptr) *cancel = share_->IsCancelled() ? VARIANT_TRUE : VARIANT_FALSE;
}

void XGatewayLink::OnEvent2(VARIANT_BOOL* cancel) {
  MoveForward(kStepEventPosition);
  AnswerCancel(cancel);
}

void XGatewayLink::OnEvent3(const VARIANT&, const VARIANT&, VARIANT_BOOL* cancel) { AnswerCancel(cancel); }

void XGatewayLink::OnEvent4(const VARIANT&, LONG value, VARIANT_BOOL* cancel) {
  const LONG position = PositionOfReceived(value);
  // highest_ is kept without the lead. Short of the end, a first position of 20 shows 30, a
  // repeated 20 changes nothing, and 21 shows 31.
  if (position > highest_) {
    highest_ = position;
    MoveForward(position + kReceivedPositionLead);
  }
  AnswerCancel(cancel);
}

void XGatewayLink::OnEvent5(LONG first, LONG second) {
  // Only kept for FinishedStatus and FinishedDetail; the window is not moved.
  finishedStatus_ = first;
  finishedDetail_ = second;
}

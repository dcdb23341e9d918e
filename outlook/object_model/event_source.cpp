/*
 * Implements COM connection points for the object model's events. EventContainer finds the source
 * for an event interface, Advise stores a sink under a cookie, Fire calls the stored sinks, and
 * Unadvise or Clear lets them go. A source has no reference count of its own but uses its owner's,
 * so holding a connection point keeps the owner alive. The lock covers just the sink list: sinks
 * are called and released outside it, because they may call back in.
 */
#include "object_model/event_source.h"

#include "object_model/simulation_state.h"
#include "object_model/ui_call_timer.h"

namespace vnoutlook {

EventSource::EventSource(IConnectionPointContainer* owner, const char16_t* objectName, REFIID eventInterface)
    : owner_(owner), objectName_(objectName), eventInterface_(eventInterface) {}

EventSource::~EventSource() { Clear(); }

HRESULT EventSource::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<IConnectionPoint*>(this);
  return S_OK;
}

ULONG EventSource::AddRef() { return owner_->AddRef(); }

ULONG EventSource::Release() { return owner_->Release(); }

HRESULT EventSource::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = eventInterface_;
  return S_OK;
}

HRESULT EventSource::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  owner_->AddRef();
  *container = owner_;
  return S_OK;
}

HRESULT EventSource::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  if (!sim_state::OnUiThread()) return RPC_E_WRONG_THREAD;
  sim_state::RecordCall(objectName_, u"Advise");
  // Comes after RecordCall, so an Advise that is planned to fail still appears among the recorded
  // calls.
  const HRESULT planned = sim_state::TakeMemberFailure(objectName_, u"Advise");
  if (FAILED(planned)) return planned;
  IDispatch* events = nullptr;
  // The sink must offer this source's own event interface. The reference QueryInterface returns is
  // the one the list keeps until Unadvise or Clear.
  if (FAILED(sink->QueryInterface(eventInterface_, reinterpret_cast<void**>(&events))) || events == nullptr)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> guard(lock_);
  *cookie = nextCookie_++;
  sinks_.push_back(Sink{*cookie, events});
  return S_OK;
}

HRESULT EventSource::Unadvise(DWORD cookie) {
  if (!sim_state::OnUiThread()) return RPC_E_WRONG_THREAD;
  // Carried out of the locked block, since the release may destroy the sink, whose code could come
  // back here, and a std::mutex cannot be locked twice by one thread.
  IDispatch* dropped = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie != cookie) continue;
      dropped = it->sink;
      sinks_.erase(it);
      break;
    }
  }
  if (dropped == nullptr) return CONNECT_E_NOCONNECTION;
  dropped->Release();  // at once, even under the sink's own Invoke
  return S_OK;
}

HRESULT EventSource::EnumConnections(IEnumConnections** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

size_t EventSource::SinkCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sinks_.size();
}

IDispatch* EventSource::AdvisedSink(DWORD cookie) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Sink& sink : sinks_)
    if (sink.cookie == cookie) return sink.sink;
  return nullptr;
}

void EventSource::Fire(DISPID member, VARIANT* arguments, UINT count) {
  sim_state::RecordEvent(objectName_, member);
  // Cookies are copied, not sinks: a sink that an earlier handler removes during this event is no
  // longer found and is skipped, and one added meanwhile waits for the next event.
  std::vector<DWORD> cookies;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Sink& sink : sinks_) cookies.push_back(sink.cookie);
  }
  std::vector<VARIANT> reversed(arguments, arguments + count);
  // DISPPARAMS holds arguments last to first, so (a, b, c) is passed as (c, b, a). The copies are
  // shallow and not cleared here; the arguments remain the caller's.
  for (UINT i = 0; i < count / 2; ++i) std::swap(reversed[i], reversed[count - 1 - i]);
  const std::u16string timed = WithHexNumber(u"event " + std::u16string(objectName_), static_cast<unsigned>(member));
  for (DWORD cookie : cookies) {
    IDispatch* sink = AdvisedSink(cookie);
    if (sink == nullptr) continue;
    DISPPARAMS params{reversed.data(), nullptr, count, 0};
    UiCallTimer timer(timed);
    // The result is not looked at, so a sink that fails does not keep the event from the others.
    sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  }
}

void EventSource::Clear() {
  std::vector<Sink> sinks;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // After the swap the list is empty, so a sink that calls Unadvise while being released gets
    // CONNECT_E_NOCONNECTION and is not released twice.
    sinks.swap(sinks_);
  }
  for (const Sink& sink : sinks) sink.sink->Release();
}

HRESULT EventContainer::EnumConnectionPoints(IEnumConnectionPoints** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

HRESULT EventContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (EventSource* source : sources_) {
    if (!IsEqualIID(source->EventInterface(), riid)) continue;
    // Raises the owner's count, which the caller gives back through Release on the point.
    source->AddRef();
    *point = source;
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace vnoutlook

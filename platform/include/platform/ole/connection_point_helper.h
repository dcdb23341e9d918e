// A connection point that objects embed, one per outgoing interface: sinks advise and
// unadvise with cookies, and the owner fires events to every sink.
#pragma once

#include <vector>

#include "platform/ole/connection_points.h"
#include "platform/ole/dispatch.h"

namespace vnp {

// Lives inside its owner: AddRef and Release are the owner's, so the owner stays alive
// while callers hold the point. Sinks are held until they unadvise or the point is
// destroyed. Safe to use from several threads; a sink may unadvise while being fired to.
class ConnectionPoint final : public IConnectionPoint {
 public:
  // eventInterface: what Advise asks the sink for (a dispinterface's id for event sinks).
  ConnectionPoint(IConnectionPointContainer* owner, REFIID eventInterface);
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  const IID& EventInterface() const { return eventInterface_; }

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // CONNECT_E_CANNOTCONNECT when the sink does not answer the event interface.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** enumerator) override;

  // The sinks advised now, as their event interfaces, each AddRef'd for the caller.
  // Firing works on such a snapshot, so that sinks may advise or unadvise meanwhile.
  std::vector<IUnknown*> SnapshotSinks() const;
  size_t SinkCount() const;

  // Calls IDispatch::Invoke(member, DISPATCH_METHOD) on every sink, with the arguments in
  // natural order (by-reference arguments let sinks answer). Every sink is called; the
  // result is S_OK or the first sink failure.
  HRESULT FireDispatch(DISPID member, VARIANT* arguments, UINT argumentCount);

  // Calls fire(sink) on every sink of a custom (vtable) event interface.
  template <class EventInterface, class Fire>
  HRESULT FireEach(Fire fire) {
    HRESULT first = S_OK;
    ForEachSink([&](IUnknown* sink) {
      HRESULT hr = fire(static_cast<EventInterface*>(sink));
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    });
    return first;
  }

 private:
  template <class Visit>
  void ForEachSink(Visit visit) {
    std::vector<IUnknown*> sinks = SnapshotSinks();
    for (IUnknown* sink : sinks) visit(sink);
    for (IUnknown* sink : sinks) sink->Release();
  }

  struct State;
  IConnectionPointContainer* owner_;
  IID eventInterface_;
  State* state_;
};

// The connection points of one object, behind its IConnectionPointContainer methods.
class ConnectionPointList {
 public:
  // The points are the owner's members and outlive the list's use.
  void Add(ConnectionPoint* point);
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) const;
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) const;

 private:
  std::vector<ConnectionPoint*> points_;
};

}  // namespace vnp

// Outlook's event sources: a connection point per event interface, embedded in its object
// (AddRef and Release are the object's), and the object's IConnectionPointContainer.
//
// Outlook fires to its sinks as it holds them: without an extra reference for the call, so
// a sink that unadvises inside its own Invoke loses the source's reference at once. A sink
// that lives only by that reference is then freed under its own Invoke, which shows under
// AddressSanitizer: that is the add-in's fault the simulation must reveal. A sink unadvised
// by another sink of the same firing is not called.
#pragma once

#include <mutex>
#include <vector>

#include "platform/ole.h"

namespace vnoutlook {

class EventSource final : public IConnectionPoint {
 public:
  // objectName: the source's object ("Explorer"...), whose member "Advise" can be made to
  // fail (sim::FailMember). owner: the object's container.
  EventSource(IConnectionPointContainer* owner, const char16_t* objectName, REFIID eventInterface);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // CONNECT_E_CANNOTCONNECT when the sink does not answer the event interface;
  // RPC_E_WRONG_THREAD off the user-interface thread.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** enumerator) override;

  const IID& EventInterface() const { return eventInterface_; }
  size_t SinkCount() const;
  // Invoke(member, DISPATCH_METHOD) on every sink advised when the firing began and still
  // advised when its turn comes; arguments in natural order (DISPPARAMS get them last
  // first). Sink failures are ignored, as Outlook ignores them.
  void Fire(DISPID member, VARIANT* arguments, UINT count);
  // Drops every sink (the source's object goes away).
  void Clear();

 private:
  struct Sink {
    DWORD cookie;
    IDispatch* sink;
  };
  IDispatch* AdvisedSink(DWORD cookie) const;

  IConnectionPointContainer* owner_;
  const char16_t* objectName_;
  const IID eventInterface_;
  mutable std::mutex lock_;
  std::vector<Sink> sinks_;
  DWORD nextCookie_ = 1;
};

// The IConnectionPointContainer of an object: embedded, AddRef and Release forwarded to the
// object (its IUnknown), finding the object's sources by event interface.
class EventContainer final : public IConnectionPointContainer {
 public:
  explicit EventContainer(IUnknown* owner) : owner_(owner) {}
  EventContainer(const EventContainer&) = delete;
  EventContainer& operator=(const EventContainer&) = delete;

  void Add(EventSource* source) { sources_.push_back(source); }

  HRESULT QueryInterface(REFIID riid, void** object) override { return owner_->QueryInterface(riid, object); }
  ULONG AddRef() override { return owner_->AddRef(); }
  ULONG Release() override { return owner_->Release(); }
  // Outlook's sources are not enumerated by anyone; finding by interface is what callers do.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** enumerator) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  IUnknown* owner_;
  std::vector<EventSource*> sources_;
};

}  // namespace vnoutlook

// The base of the object model's objects: IDispatch by member name (no type information),
// a thread-safe reference count, the host's core, and the failures planned for members,
// which Invoke raises as Outlook raises its errors (DISP_E_EXCEPTION with the code). Every
// call is recorded; a call from any thread but Outlook's user-interface thread answers
// RPC_E_WRONG_THREAD, as Outlook's objects do.
#pragma once

#include "object_model/com_unknown.h"
#include "object_model/event_source.h"
#include "object_model/host_core.h"
#include "platform/ole.h"

namespace vnoutlook {

class OutlookObject : public UnknownImpl<vnp::DispatchImpl<IDispatch>, IID_IDispatch> {
 public:
  // objectName: the object's type name in Outlook's object model ("Application"...).
  OutlookObject(const char16_t* objectName, const vnp::DispatchMembers& members, HostCorePtr core)
      : UnknownImpl(members), objectName_(objectName), members_(members), core_(std::move(core)) {}
  OutlookObject(const OutlookObject&) = delete;
  OutlookObject& operator=(const OutlookObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override;

 protected:
  // The member's work, once no failure was planned for it.
  virtual HRESULT Member(DISPID member, vnp::DispatchCall& call) = 0;
  // A further interface the object answers (AddRef'd by the caller), or null.
  virtual void* OtherInterface(REFIID) { return nullptr; }
  const HostCorePtr& Core() const { return core_; }
  const char16_t* ObjectName() const { return objectName_; }
  // Raises the failure as Outlook's error of this object.
  HRESULT Raise(vnp::DispatchCall& call, HRESULT failure) const;

 private:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) final;

  const char16_t* objectName_;
  const vnp::DispatchMembers& members_;
  HostCorePtr core_;
};

// An object that is an event source: IConnectionPointContainer with one connection point.
class SourceObject : public OutlookObject {
 public:
  SourceObject(const char16_t* objectName, const vnp::DispatchMembers& members, HostCorePtr core, REFIID events)
      : OutlookObject(objectName, members, std::move(core)), container_(this), events_(&container_, objectName, events) {
    container_.Add(&events_);
  }

  EventSource& Events() { return events_; }
  // Fires to the sinks with a by-reference VARIANT_BOOL Cancel after the arguments; true
  // when a sink set it.
  bool FireCancellable(DISPID member, std::vector<VARIANT> arguments);

 protected:
  void* OtherInterface(REFIID riid) override;

 private:
  EventContainer container_;
  EventSource events_;
};

// Every object answers this interface id with itself, for the object model's own use (an
// object handed back by a caller found again as what it is).
inline constexpr IID IID_OutlookObjectSelf = {0x5C1E2A10, 0x7D3B, 0x4E8F, {0x9A, 0x61, 0x2B, 0x4C, 0x8D, 0x03, 0x7E, 0x55}};

// The object as the class, or null when it is none of the object model's or another class;
// valid while the caller holds object.
template <class T>
T* ObjectOf(IUnknown* object) {
  if (object == nullptr) return nullptr;
  OutlookObject* self = nullptr;
  if (FAILED(object->QueryInterface(IID_OutlookObjectSelf, reinterpret_cast<void**>(&self))) || self == nullptr)
    return nullptr;
  self->Release();
  return dynamic_cast<T*>(self);
}

// A VT_DISPATCH argument that does not own its object (the firing's caller holds it).
VARIANT DispatchArgument(IDispatch* object);

}  // namespace vnoutlook

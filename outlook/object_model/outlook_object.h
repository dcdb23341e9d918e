// The base of the object model's objects: IDispatch by member name (no type information),
// a thread-safe reference count, the host's core, and the failures planned for members,
// which Invoke raises as Outlook raises its errors (DISP_E_EXCEPTION with the code).
#pragma once

#include "object_model/com_unknown.h"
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

 protected:
  // The member's work, once no failure was planned for it.
  virtual HRESULT Member(DISPID member, vnp::DispatchCall& call) = 0;
  const HostCorePtr& Core() const { return core_; }
  // Raises the failure as Outlook's error of this object.
  HRESULT Raise(vnp::DispatchCall& call, HRESULT failure) const;

 private:
  HRESULT InvokeMember(DISPID member, vnp::DispatchCall& call) final;

  const char16_t* objectName_;
  const vnp::DispatchMembers& members_;
  HostCorePtr core_;
};

}  // namespace vnoutlook

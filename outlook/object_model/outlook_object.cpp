#include "object_model/outlook_object.h"

#include "object_model/simulation_state.h"

namespace vnoutlook {

HRESULT OutlookObject::Raise(vnp::DispatchCall& call, HRESULT failure) const {
  return call.RaiseException(failure, u"Outlook", objectName_);
}

HRESULT OutlookObject::InvokeMember(DISPID member, vnp::DispatchCall& call) {
  const HRESULT planned = sim_state::TakeMemberFailure(objectName_, members_.NameOf(member));
  if (FAILED(planned)) return Raise(call, planned);
  return Member(member, call);
}

}  // namespace vnoutlook

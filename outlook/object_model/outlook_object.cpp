/*
 * Routes each call on an object through the simulation's checks before the member's own code runs.
 * Invoke tests the thread, then the base dispatches to InvokeMember, which records the call,
 * raises a planned failure or runs Member. SourceObject adds event firing with a Cancel answer.
 */
#include "object_model/outlook_object.h"

#include "object_model/simulation_state.h"

namespace vnoutlook {

HRESULT OutlookObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Hands out the OutlookObject pointer itself, because ObjectOf reads the result back as exactly
  // that type.
  if (IsEqualIID(riid, IID_OutlookObjectSelf)) {
    AddRef();
    *object = this;
    return S_OK;
  }
  if (void* other = OtherInterface(riid); other != nullptr) {
    AddRef();
    *object = other;
    return S_OK;
  }
  return UnknownImpl::QueryInterface(riid, object);
}

HRESULT OutlookObject::Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argumentError) {
  // Tested before dispatch, so a call from another thread is neither recorded nor matched with a
  // planned failure.
  if (!sim_state::OnUiThread()) return RPC_E_WRONG_THREAD;
  return UnknownImpl::Invoke(member, riid, locale, flags, params, result, exception, argumentError);
}

HRESULT OutlookObject::Raise(vnp::DispatchCall& call, HRESULT failure) const {
  return call.RaiseException(failure, u"Outlook", objectName_);
}

HRESULT OutlookObject::InvokeMember(DISPID member, vnp::DispatchCall& call) {
  const char16_t* name = members_.NameOf(member);
  // Recorded first, so a call that is made to fail still shows in the record.
  sim_state::RecordCall(objectName_, name);
  const HRESULT planned = sim_state::TakeMemberFailure(objectName_, name);
  if (FAILED(planned)) return Raise(call, planned);
  return Member(member, call);
}

void* SourceObject::OtherInterface(REFIID riid) {
  if (IsEqualIID(riid, IID_IConnectionPointContainer)) return static_cast<IConnectionPointContainer*>(&container_);
  return nullptr;
}

bool SourceObject::FireCancellable(DISPID member, std::vector<VARIANT> arguments) {
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT cancelArgument;
  VariantInit(&cancelArgument);
  // Sinks write straight into the local cancel, which is valid only during the firing.
  cancelArgument.vt = VT_BOOL | VT_BYREF;
  cancelArgument.pboolVal = &cancel;
  arguments.push_back(cancelArgument);
  // Held through the firing: a sink may release what it was handed.
  AddRef();
  events_.Fire(member, arguments.data(), static_cast<UINT>(arguments.size()));
  Release();
  // Any nonzero value cancels, so a sink that writes 1 instead of VARIANT_TRUE (-1) counts too.
  return cancel != VARIANT_FALSE;
}

VARIANT DispatchArgument(IDispatch* object) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_DISPATCH;
  // No AddRef here, so the VARIANT must not be cleared.
  value.pdispVal = object;
  return value;
}

}  // namespace vnoutlook

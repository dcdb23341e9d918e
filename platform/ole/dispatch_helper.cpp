// IDispatch by member name: the name table, argument access with conversion, by-reference
// results, Invoke's common checks; and late-bound calls by name.
#include "platform/ole/dispatch_helper.h"

#include <cstring>
#include <vector>

namespace vnp {
namespace {

// Folds only a to z, so letters outside ASCII must match exactly.
char16_t UpcaseAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Both strings must end together: "Count" does not match "Counter", because the loop stops with a
// letter of the longer name left over.
bool NamesMatch(const OLECHAR* a, const OLECHAR* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (UpcaseAscii(*a) != UpcaseAscii(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

// Sets only the type; the caller must fill in the matching union member before the value is used.
VARIANT MakeValue(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

VARIANT MakeLong(LONG value) {
  VARIANT v = MakeValue(VT_I4);
  v.lVal = value;
  return v;
}

VARIANT MakeBool(bool value) {
  VARIANT v = MakeValue(VT_BOOL);
  // Automation's true is -1, with all bits set, not 1.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// Automation callers mark an omitted optional argument with this error code. A VT_ERROR holding
// another code is a real argument.
bool IsMissing(const VARIANT* argument) {
  return argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND;
}

}  // namespace

// The first name is the member and the rest are its parameters, which this table does not hold.
// Asking for more than one name therefore gives DISP_E_UNKNOWNNAME, though ids[0] is still filled
// in when the member is found.
HRESULT DispatchMembers::GetIDsOfNames(LPOLESTR* names, UINT nameCount, DISPID* ids) const {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (nameCount == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  ids[0] = DISPID_UNKNOWN;
  for (size_t i = 0; names[0] != nullptr && i < count_; ++i) {
    if (NamesMatch(names[0], members_[i].name)) {
      ids[0] = members_[i].id;
      break;
    }
  }
  if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  for (UINT i = 1; i < nameCount; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// The returned pointer belongs to the member table. Null means the id is unknown, which
// InvokeDispatchMember uses as its membership test.
const OLECHAR* DispatchMembers::NameOf(DISPID id) const {
  for (size_t i = 0; i < count_; ++i) {
    if (members_[i].id == id) return members_[i].name;
  }
  return nullptr;
}

// Keeps the pointers given to Invoke without copying what they point to, so the object must not
// outlive that call.
DispatchCall::DispatchCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                           UINT* argumentError)
    : flags_(flags), params_(params), result_(result), exception_(exception), argumentError_(argumentError) {
  if (params_ == nullptr) return;
  // This unsigned subtraction relies on cNamedArgs not exceeding cArgs, which CheckDispatchParams
  // has verified when the call comes through InvokeDispatchMember.
  positionalCount_ = params_->cArgs - params_->cNamedArgs;
  // The put value is the named DISPID_PROPERTYPUT argument; named arguments come first.
  for (UINT i = 0; i < params_->cNamedArgs; ++i) {
    if (params_->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) putValue_ = &params_->rgvarg[i];
  }
}

// Arguments are stored last to first. With cArgs 3 and one named put value, index 0 is rgvarg[2],
// index 1 is rgvarg[1], and index 2 yields null rather than the put value in rgvarg[0].
VARIANT* DispatchCall::PositionalSlot(UINT index) const {
  if (params_ == nullptr || index >= positionalCount_) return nullptr;
  // rgvarg: [named...][last positional ... first positional]
  return &params_->rgvarg[params_->cArgs - 1 - index];
}

// Counts positional slots only: a put value is left out, while an argument passed as missing still
// counts.
HRESULT DispatchCall::ExpectArguments(UINT minimum, UINT maximum) const {
  return positionalCount_ < minimum || positionalCount_ > maximum ? DISP_E_BADPARAMCOUNT : S_OK;
}

bool DispatchCall::HasArgument(UINT index) const {
  const VARIANT* slot = PositionalSlot(index);
  return slot != nullptr && !IsMissing(slot);
}

HRESULT DispatchCall::ConvertInto(VARIANT* source, UINT position, VARTYPE type, VARIANT* value) {
  // Initialized first so that the caller can clear the value even when the conversion fails.
  VariantInit(value);
  // VT_VARIANT means any type: the value is copied with the type it has, following a reference if
  // there is one. Either way the caller owns the result and must clear it.
  HRESULT hr = type == VT_VARIANT ? VariantCopyInd(value, source) : VariantChangeType(value, source, 0, type);
  if (FAILED(hr) && argumentError_ != nullptr) *argumentError_ = position;
  return hr;
}

HRESULT DispatchCall::GetArgument(UINT index, VARTYPE type, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VARIANT* slot = PositionalSlot(index);
  if (slot == nullptr || IsMissing(slot)) {
    // An absent argument leaves an empty value and does not set the argument error index, so a
    // handler can treat this code as "use the default".
    VariantInit(value);
    return DISP_E_PARAMNOTFOUND;
  }
  // The position Invoke reports is the argument's index in rgvarg.
  return ConvertInto(slot, static_cast<UINT>(slot - params_->rgvarg), type, value);
}

// Reads the value being assigned in a property put, which the positional indexes do not reach.
HRESULT DispatchCall::GetPutValue(VARTYPE type, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (putValue_ == nullptr) {
    VariantInit(value);
    return DISP_E_PARAMNOTFOUND;
  }
  return ConvertInto(putValue_, static_cast<UINT>(putValue_ - params_->rgvarg), type, value);
}

namespace {

// Converts argument index to vt and hands the typed value (and its ownership) over.
template <class T, class Extract>
HRESULT GetTyped(DispatchCall& call, UINT index, VARTYPE vt, T* value, Extract extract) {
  if (value == nullptr) return E_POINTER;
  VARIANT converted;
  HRESULT hr = call.GetArgument(index, vt, &converted);
  // The converted variant is deliberately not cleared: a string or interface pointer taken from it
  // now belongs to the caller, who must free or release it. On failure the output keeps what it
  // held.
  if (SUCCEEDED(hr)) *value = extract(converted);
  return hr;
}

}  // namespace

HRESULT DispatchCall::GetLong(UINT index, LONG* value) {
  return GetTyped(*this, index, VT_I4, value, [](const VARIANT& v) { return v.lVal; });
}

HRESULT DispatchCall::GetBool(UINT index, bool* value) {
  return GetTyped(*this, index, VT_BOOL, value, [](const VARIANT& v) { return v.boolVal != VARIANT_FALSE; });
}

HRESULT DispatchCall::GetDouble(UINT index, double* value) {
  return GetTyped(*this, index, VT_R8, value, [](const VARIANT& v) { return v.dblVal; });
}

HRESULT DispatchCall::GetString(UINT index, BSTR* value) {
  // Nulled up front so that the caller can free the string whether or not the call succeeded. The
  // two interface getters do the same.
  if (value != nullptr) *value = nullptr;
  return GetTyped(*this, index, VT_BSTR, value, [](const VARIANT& v) { return v.bstrVal; });
}

HRESULT DispatchCall::GetUnknown(UINT index, IUnknown** value) {
  if (value != nullptr) *value = nullptr;
  return GetTyped(*this, index, VT_UNKNOWN, value, [](const VARIANT& v) { return v.punkVal; });
}

HRESULT DispatchCall::GetDispatch(UINT index, IDispatch** value) {
  if (value != nullptr) *value = nullptr;
  return GetTyped(*this, index, VT_DISPATCH, value, [](const VARIANT& v) { return v.pdispVal; });
}

// Writes a result into the caller's variable behind a by-reference argument. The value is
// converted to the variable's type before anything is stored, so a failed conversion leaves the
// variable as it was. The passed value is only copied and stays with its owner.
HRESULT DispatchCall::SetByRef(UINT index, const VARIANT& value) {
  VARIANT* slot = PositionalSlot(index);
  if (slot == nullptr) return DISP_E_PARAMNOTFOUND;
  const UINT position = static_cast<UINT>(slot - params_->rgvarg);
  if ((slot->vt & VT_BYREF) == 0 || slot->byref == nullptr) {
    if (argumentError_ != nullptr) *argumentError_ = position;
    return DISP_E_TYPEMISMATCH;
  }
  // VT_BYREF | VT_ARRAY | VT_I4 becomes VT_ARRAY | VT_I4, the type the variable itself holds.
  const VARTYPE referenced = slot->vt & static_cast<VARTYPE>(~VT_BYREF);
  VARIANT converted;
  VariantInit(&converted);
  // VT_VARIANT is not a type to convert to; such a variable accepts the value with its own type.
  HRESULT hr = referenced == VT_VARIANT ? VariantCopy(&converted, &value)
                                        : VariantChangeType(&converted, &value, 0, referenced);
  if (FAILED(hr)) {
    if (argumentError_ != nullptr) *argumentError_ = position;
    return hr;
  }
  if (referenced == VT_VARIANT) {
    VariantClear(slot->pvarVal);
    // Moves the copy, together with any string or reference it owns, so converted must not be
    // cleared afterwards.
    std::memcpy(slot->pvarVal, &converted, sizeof(VARIANT));
    return S_OK;
  }
  // Store the converted value in place of what the reference held, then free the old one.
  VARIANT previous;
  // Stays empty for plain numbers, which makes the final VariantClear do nothing for them.
  VariantInit(&previous);
  // Arrays are handled before the switch because a type with the VT_ARRAY bit set equals none of
  // its cases.
  if ((referenced & VT_ARRAY) != 0) {
    previous.vt = referenced;
    previous.parray = *slot->pparray;
    *slot->pparray = converted.parray;
    return VariantClear(&previous);
  }
  switch (referenced) {
    case VT_BSTR:
      previous.vt = VT_BSTR;
      previous.bstrVal = *slot->pbstrVal;
      *slot->pbstrVal = converted.bstrVal;
      break;
    case VT_UNKNOWN: case VT_DISPATCH:
      previous.vt = referenced;
      previous.punkVal = *slot->ppunkVal;
      *slot->ppunkVal = converted.punkVal;
      break;
    case VT_DECIMAL: *slot->pdecVal = converted.decVal; break;
    // From here on the cases go by width alone. The members of the union share storage, so a
    // signed, unsigned, floating or date value of the same size is copied bit for bit through one
    // unsigned type.
    case VT_I1: case VT_UI1: *static_cast<BYTE*>(slot->byref) = converted.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: *static_cast<USHORT*>(slot->byref) = converted.uiVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      *static_cast<ULONG*>(slot->byref) = converted.ulVal;
      break;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
      *static_cast<ULONGLONG*>(slot->byref) = converted.ullVal;
      break;
    default:
      // Nothing took over the converted value, so it is freed here.
      VariantClear(&converted);
      return DISP_E_BADVARTYPE;
  }
  return VariantClear(&previous);
}

HRESULT DispatchCall::SetByRefLong(UINT index, LONG value) { return SetByRef(index, MakeLong(value)); }

HRESULT DispatchCall::SetByRefBool(UINT index, bool value) { return SetByRef(index, MakeBool(value)); }

HRESULT DispatchCall::SetByRefString(UINT index, const OLECHAR* value) {
  VARIANT v = MakeValue(VT_BSTR);
  v.bstrVal = SysAllocString(value != nullptr ? value : u"");
  if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = SetByRef(index, v);
  // SetByRef stored its own copy, so the local string is freed on success and failure alike.
  VariantClear(&v);
  return hr;
}

// A null result means the caller does not want the value, which is not an error. VariantCopy
// clears the destination first, so it must already be a valid VARIANT; InvokeDispatchMember
// initializes it for methods and property gets.
HRESULT DispatchCall::SetResult(const VARIANT& value) {
  if (result_ == nullptr) return S_OK;
  return VariantCopy(result_, &value);
}

HRESULT DispatchCall::ReturnLong(LONG value) { return SetResult(MakeLong(value)); }

HRESULT DispatchCall::ReturnBool(bool value) { return SetResult(MakeBool(value)); }

HRESULT DispatchCall::ReturnDouble(double value) {
  VARIANT v = MakeValue(VT_R8);
  v.dblVal = value;
  return SetResult(v);
}

HRESULT DispatchCall::ReturnString(const OLECHAR* value) {
  if (result_ == nullptr) return S_OK;
  // The string is allocated before the old result is cleared, so running out of memory leaves that
  // result intact. It is then handed over directly, which saves the second copy SetResult would
  // make.
  BSTR text = SysAllocString(value != nullptr ? value : u"");
  if (text == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = VariantClear(result_);
  if (FAILED(hr)) {
    SysFreeString(text);
    return hr;
  }
  result_->vt = VT_BSTR;
  result_->bstrVal = text;
  return S_OK;
}

HRESULT DispatchCall::ReturnUnknown(IUnknown* value) {
  // This variant only borrows the pointer and is not cleared, since that would release a reference
  // belonging to the caller.
  VARIANT v = MakeValue(VT_UNKNOWN);
  v.punkVal = value;
  return SetResult(v);  // the copy AddRefs
}

HRESULT DispatchCall::ReturnDispatch(IDispatch* value) {
  VARIANT v = MakeValue(VT_DISPATCH);
  v.pdispVal = value;
  return SetResult(v);
}

HRESULT DispatchCall::RaiseException(SCODE scode, const OLECHAR* source, const OLECHAR* description) {
  if (exception_ != nullptr) {
    // Zeroing also clears the deferred fill-in callback, which the caller would otherwise try to
    // call. The strings allocated below become the caller's to free.
    std::memset(exception_, 0, sizeof(EXCEPINFO));
    exception_->scode = scode;
    exception_->bstrSource = source != nullptr ? SysAllocString(source) : nullptr;
    exception_->bstrDescription = description != nullptr ? SysAllocString(description) : nullptr;
  }
  return DISP_E_EXCEPTION;
}

// Checks structure before naming rules. InvokeDispatchMember depends on the different codes:
// E_INVALIDARG stops it at once, while the naming errors wait until the member id has been
// checked.
HRESULT CheckDispatchParams(WORD flags, const DISPPARAMS* params) {
  if (params == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (params->cNamedArgs > 0) {
    // Only a put's value may be named; other named arguments are not supported.
    if (!isPut || params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_NONAMEDARGS;
    }
  } else if (isPut) {
    // A put without a named value has nothing to assign.
    return DISP_E_PARAMNOTOPTIONAL;
  }
  return S_OK;
}

HRESULT InvokeDispatchMember(const DispatchMembers& members, void* object, DispatchHandler handler, DISPID member,
                             REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                             UINT* argumentError) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  // Inconsistent arguments first, then an unknown member, then unsupported named arguments.
  const HRESULT checked = CheckDispatchParams(flags, params);
  if (checked == E_INVALIDARG) return checked;
  if (members.NameOf(member) == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (FAILED(checked)) return checked;
  const bool isPut = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Initialized rather than cleared, because the caller may pass uninitialized memory and clearing
  // that would free garbage.
  if (result != nullptr && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0) VariantInit(result);
  // A put passes no result on, so a handler that returns a value anyway succeeds without writing
  // it.
  DispatchCall call(flags, params, isPut ? nullptr : result, exception, argumentError);
  return handler(object, member, call);
}

HRESULT GetDispatchId(IDispatch* target, const OLECHAR* name, DISPID* id) {
  if (target == nullptr || name == nullptr || id == nullptr) return E_POINTER;
  // GetIDsOfNames takes non-const strings, hence the cast.
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return target->GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

// Takes arguments in reading order and reverses them as Invoke requires: a, b, c become rgvarg c,
// b, a. For a put, the value to assign must be the last one.
HRESULT InvokeById(IDispatch* target, DISPID member, WORD flags, VARIANT* arguments, UINT argumentCount,
                   VARIANT* result, EXCEPINFO* exception) {
  if (target == nullptr) return E_POINTER;
  if (argumentCount > 0 && arguments == nullptr) return E_INVALIDARG;
  // The elements share strings and pointers with the caller's arguments, so they must not be
  // cleared here.
  std::vector<VARIANT> reversed(argumentCount);
  // Shallow copies: the callee reads the caller's values and writes through references.
  for (UINT i = 0; i < argumentCount; ++i) std::memcpy(&reversed[i], &arguments[argumentCount - 1 - i], sizeof(VARIANT));
  // params points at this local, so it has to stay alive until Invoke returns.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, argumentCount, 0};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 && argumentCount > 0) {
    // The value (the last argument) is rgvarg[0], named DISPID_PROPERTYPUT.
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  // Lets the caller clear the result even if Invoke fails. Earlier contents are overwritten
  // without being freed, so the caller must clear a reused VARIANT beforehand.
  if (result != nullptr) VariantInit(result);
  UINT argumentError = 0;
  return target->Invoke(member, IID_NULL, 0, flags, &params, result, exception, &argumentError);
}

// Looks the name up on each call; code that calls one member repeatedly can keep the id and use
// InvokeById. If the lookup fails, result and exception are left untouched, so a caller that
// clears them afterwards must have initialized them.
HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, WORD flags, VARIANT* arguments, UINT argumentCount,
                     VARIANT* result, EXCEPINFO* exception) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = GetDispatchId(target, name, &id);
  if (FAILED(hr)) return hr;
  return InvokeById(target, id, flags, arguments, argumentCount, result, exception);
}

}  // namespace vnp

// Helpers for implementing IDispatch by member name and for calling objects late-bound.
//
// An implementation lists its members once (name -> DISPID), derives from
// vnp::DispatchImpl<its interface> and answers InvokeMember with the arguments of a
// DispatchCall, which converts them to the types asked for and writes by-reference
// arguments back in their own types.
#pragma once

#include "platform/ole/dispatch.h"

namespace vnp {

struct DispatchMember {
  const OLECHAR* name;  // matched without regard to case
  DISPID id;
};

// The name -> DISPID table of one class; the members array must outlive the table (a
// static array in the implementing file).
class DispatchMembers {
 public:
  DispatchMembers(const DispatchMember* members, size_t count) : members_(members), count_(count) {}
  template <size_t N>
  explicit DispatchMembers(const DispatchMember (&members)[N]) : DispatchMembers(members, N) {}

  // names[0] is the member; named parameters are not supported, so further names come
  // back as DISPID_UNKNOWN with DISP_E_UNKNOWNNAME, as does an unknown member.
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT nameCount, DISPID* ids) const;
  // The member's name, or null when the table has no such DISPID.
  const OLECHAR* NameOf(DISPID id) const;

 private:
  const DispatchMember* members_;
  size_t count_;
};

// The arguments and results of one Invoke. Argument indexes count from 0 in the caller's
// order (rgvarg holds them reversed). Conversion failures record the argument's position
// in the caller's argumentError, as Invoke documents.
class DispatchCall {
 public:
  DispatchCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError);

  WORD Flags() const { return flags_; }
  bool IsMethod() const { return (flags_ & DISPATCH_METHOD) != 0; }
  bool IsPropertyGet() const { return (flags_ & DISPATCH_PROPERTYGET) != 0; }
  bool IsPropertyPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

  // Positional arguments, without the value of a property put.
  UINT ArgumentCount() const { return positionalCount_; }
  // DISP_E_BADPARAMCOUNT unless minimum <= ArgumentCount() <= maximum.
  HRESULT ExpectArguments(UINT minimum, UINT maximum) const;
  // Present and not an omitted optional argument (VT_ERROR with DISP_E_PARAMNOTFOUND).
  bool HasArgument(UINT index) const;

  // A copy of the argument, by-reference values followed, converted to type (VT_VARIANT:
  // unconverted). The caller clears value. DISP_E_PARAMNOTFOUND for a missing argument.
  HRESULT GetArgument(UINT index, VARTYPE type, VARIANT* value);
  HRESULT GetLong(UINT index, LONG* value);
  HRESULT GetBool(UINT index, bool* value);
  HRESULT GetDouble(UINT index, double* value);
  HRESULT GetString(UINT index, BSTR* value);            // the caller frees it
  HRESULT GetUnknown(UINT index, IUnknown** value);      // AddRef'd; may be null
  HRESULT GetDispatch(UINT index, IDispatch** value);    // AddRef'd; may be null
  // The value of a property put (the DISPID_PROPERTYPUT argument), converted to type.
  HRESULT GetPutValue(VARTYPE type, VARIANT* value);

  // Stores value through a by-reference argument, converted to the referenced type (a
  // VT_VARIANT reference takes a copy); what the reference held before is freed.
  // DISP_E_TYPEMISMATCH when the argument is not by reference.
  HRESULT SetByRef(UINT index, const VARIANT& value);
  HRESULT SetByRefLong(UINT index, LONG value);
  HRESULT SetByRefBool(UINT index, bool value);
  HRESULT SetByRefString(UINT index, const OLECHAR* value);

  // The result: a copy of value, or nothing when the caller asked for no result.
  HRESULT SetResult(const VARIANT& value);
  HRESULT ReturnLong(LONG value);
  HRESULT ReturnBool(bool value);
  HRESULT ReturnDouble(double value);
  HRESULT ReturnString(const OLECHAR* value);
  HRESULT ReturnUnknown(IUnknown* value);
  HRESULT ReturnDispatch(IDispatch* value);

  // Fills EXCEPINFO (when the caller gave one) and returns DISP_E_EXCEPTION.
  HRESULT RaiseException(SCODE scode, const OLECHAR* source, const OLECHAR* description);

 private:
  VARIANT* PositionalSlot(UINT index) const;
  HRESULT ConvertInto(VARIANT* source, UINT position, VARTYPE type, VARIANT* value);

  WORD flags_;
  DISPPARAMS* params_;
  VARIANT* result_;
  EXCEPINFO* exception_;
  UINT* argumentError_;
  UINT positionalCount_ = 0;
  VARIANT* putValue_ = nullptr;
};

// Invoke's checks of the arguments: E_INVALIDARG for inconsistent DISPPARAMS,
// DISP_E_NONAMEDARGS for a named argument other than a put's value, DISP_E_PARAMNOTOPTIONAL
// for a put without one.
HRESULT CheckDispatchParams(WORD flags, const DISPPARAMS* params);

// The common part of Invoke: checks the interface id (IID_NULL), the member, the flags
// and the named arguments (only DISPID_PROPERTYPUT, only for puts), then calls handler.
typedef HRESULT (*DispatchHandler)(void* object, DISPID member, DispatchCall& call);
HRESULT InvokeDispatchMember(const DispatchMembers& members, void* object, DispatchHandler handler, DISPID member,
                             REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                             UINT* argumentError);

// IDispatch (or a dual interface derived from it) implemented by member name, without
// type information. The derived class supplies IUnknown and InvokeMember.
template <class Interface = IDispatch>
class DispatchImpl : public Interface {
 public:
  explicit DispatchImpl(const DispatchMembers& members) : members_(members) {}

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) override {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return members_.GetIDsOfNames(names, nameCount, ids);
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return InvokeDispatchMember(members_, this, &DispatchImpl::Trampoline, member, riid, flags, params, result,
                                exception, argumentError);
  }

 protected:
  virtual HRESULT InvokeMember(DISPID member, DispatchCall& call) = 0;

 private:
  static HRESULT Trampoline(void* object, DISPID member, DispatchCall& call) {
    return static_cast<DispatchImpl*>(object)->InvokeMember(member, call);
  }
  const DispatchMembers& members_;
};

// Late-bound calls. arguments are in natural order (the first argument first); a property
// put sends its last argument as the DISPID_PROPERTYPUT value. result may be null.
HRESULT GetDispatchId(IDispatch* target, const OLECHAR* name, DISPID* id);
HRESULT InvokeById(IDispatch* target, DISPID member, WORD flags, VARIANT* arguments, UINT argumentCount,
                   VARIANT* result, EXCEPINFO* exception = nullptr);
HRESULT InvokeByName(IDispatch* target, const OLECHAR* name, WORD flags, VARIANT* arguments, UINT argumentCount,
                     VARIANT* result, EXCEPINFO* exception = nullptr);

}  // namespace vnp

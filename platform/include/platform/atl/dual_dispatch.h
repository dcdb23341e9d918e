// IDispatch of a dual interface answered from type information: the member names and
// DISPIDs, the argument coercion and the call through the vtable all come from the
// interface's entry in its module's type library (resource "TYPELIB" 1).
#pragma once

#include "platform/ole/type_libraries.h"

namespace vnp::atl {

// The type information of interface iid in module's type library, AddRef'd; loaded once per
// module and interface. TYPE_E_ELEMENTNOTFOUND when the library has no such interface.
HRESULT GetModuleTypeInfo(HMODULE module, REFIID iid, ITypeInfo** typeInfo);

// The type library of module, registered under its path (DllRegisterServer's second half),
// or its registration removed (DllUnregisterServer's).
HRESULT RegisterModuleTypeLib(HMODULE module);
HRESULT UnregisterModuleTypeLib(HMODULE module);

// Interface is a dual interface; the derived class supplies IUnknown and the interface's own
// methods, and names its module and interface id here.
template <class Interface>
class DualDispatchImpl : public Interface {
 public:
  DualDispatchImpl(HMODULE module, REFIID iid) : module_(module), iid_(iid) {}

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** typeInfo) override {
    if (typeInfo == nullptr) return E_POINTER;
    *typeInfo = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return GetModuleTypeInfo(module_, iid_, typeInfo);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID, DISPID* ids) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* typeInfo = nullptr;
    HRESULT hr = GetModuleTypeInfo(module_, iid_, &typeInfo);
    if (FAILED(hr)) return hr;
    hr = typeInfo->GetIDsOfNames(names, nameCount, ids);
    typeInfo->Release();
    return hr;
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* typeInfo = nullptr;
    HRESULT hr = GetModuleTypeInfo(module_, iid_, &typeInfo);
    if (FAILED(hr)) return hr;
    hr = typeInfo->Invoke(static_cast<Interface*>(this), member, flags, params, result, exception, argumentError);
    typeInfo->Release();
    return hr;
  }

 private:
  HMODULE module_;
  IID iid_;
};

}  // namespace vnp::atl

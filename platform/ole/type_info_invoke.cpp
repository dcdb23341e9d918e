// Type-information dispatch: DISPPARAMS coerced to a method's declared parameter types (the
// coercion of vnp::DispatchCall), the method called through the object's vtable, by-reference
// outputs written back in the caller's types, the [retval] parameter as the result. A failing
// method answers DISP_E_EXCEPTION with its HRESULT in EXCEPINFO.
#include <ffi.h>

#include <cstring>
#include <string>
#include <vector>

#include "ole/type_library.h"
#include "platform/ole/dispatch_helper.h"
#include "platform/win32/kernel/utf.h"

namespace vnp {
namespace {

// IUnknown's three slots, and IDispatch's four more, come before an interface's own methods.
constexpr size_t kInvokeDispatchSlots = 7;

// VARIANT as libffi passes it by value: 24 bytes of three 8-byte words.
ffi_type* VariantFfiType() {
  static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, &ffi_type_uint64, nullptr};
  static ffi_type variantType = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
  return &variantType;
}

ffi_type* ValueFfiType(atl::IdlType type) {
  switch (type) {
    case atl::kIdlI2:
    case atl::kIdlBool:
      return &ffi_type_sint16;
    case atl::kIdlI4:
      return &ffi_type_sint32;
    case atl::kIdlUi4:
      return &ffi_type_uint32;
    case atl::kIdlR8:
      return &ffi_type_double;
    case atl::kIdlVariant:
      return VariantFfiType();
    case atl::kIdlBstr:
    case atl::kIdlDispatch:
    case atl::kIdlUnknown:
      return &ffi_type_pointer;
  }
  return nullptr;
}

// Where the value of a VARIANT of type vt lies (the union's start; VT_VARIANT: the VARIANT).
void* ValueAddress(VARIANT* value, atl::IdlType type) {
  if (type == atl::kIdlVariant) return value;
  return &value->lVal;  // every member of the union starts at the same place
}

// One parameter's storage for the call: the coerced value, and for a by-reference
// parameter the pointer to it that the method receives.
struct Slot {
  VARIANT value;
  void* pointer = nullptr;
};

class VtableCall {
 public:
  VtableCall(const atl::IdlInterface& interface, const atl::IdlMethod& method, WORD flags, DISPPARAMS* params,
             VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
      : interface_(interface),
        method_(method),
        isPut_((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0),
        params_(params),
        result_(isPut_ ? nullptr : result),
        argumentError_(argumentError),
        call_(flags, params, isPut_ ? nullptr : result, exception, argumentError),
        slots_(method.parameters.size()) {
    for (Slot& slot : slots_) VariantInit(&slot.value);
  }
  ~VtableCall() {
    for (Slot& slot : slots_) VariantClear(&slot.value);
  }

  HRESULT Run(void* instance, size_t methodIndex) {
    HRESULT hr = Prepare();
    if (FAILED(hr)) return hr;
    void** vtable = *static_cast<void***>(instance);
    void* function = vtable[kInvokeDispatchSlots + methodIndex];
    ffi_type* types[1 + atl::kIdlMaxParameters];
    void* values[1 + atl::kIdlMaxParameters];
    types[0] = &ffi_type_pointer;
    values[0] = &instance;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const atl::IdlParameter& parameter = method_.parameters[i];
      if (parameter.byReference) {
        types[1 + i] = &ffi_type_pointer;
        values[1 + i] = &slots_[i].pointer;
      } else {
        types[1 + i] = ValueFfiType(parameter.type);
        values[1 + i] = ValueAddress(&slots_[i].value, parameter.type);
      }
    }
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(1 + slots_.size()), &ffi_type_sint32, types) != FFI_OK) {
      return E_UNEXPECTED;
    }
    ffi_sarg returned = 0;  // a return value is widened to a full register
    HRESULT called = E_UNEXPECTED;
    try {
      ffi_call(&cif, reinterpret_cast<void (*)()>(function), &returned, values);
      called = static_cast<HRESULT>(returned);
    } catch (...) {
      // A method that throws ends here: its caller hears of a failure, never an exception.
      const std::u16string source = Utf8ToUtf16(interface_.name + "." + method_.name);
      return call_.RaiseException(E_UNEXPECTED, source.c_str(), u"the method threw");
    }
    if (FAILED(called)) {
      const std::u16string source = Utf8ToUtf16(interface_.name + "." + method_.name);
      return call_.RaiseException(called, source.c_str(), nullptr);
    }
    return Finish();
  }

 private:
  // Counts the arguments and coerces each into its slot.
  HRESULT Prepare() {
    size_t declared = 0;
    size_t optional = 0;
    for (const atl::IdlParameter& parameter : method_.parameters) {
      if (parameter.retval) continue;
      ++declared;
      if (parameter.optional) ++optional;
    }
    // A put's value is the last declared parameter and comes named, not positional.
    const size_t positional = isPut_ && declared > 0 ? declared - 1 : declared;
    const size_t minimum = positional - (isPut_ ? 0 : optional);
    const UINT given = call_.ArgumentCount();
    if (given < minimum || given > positional) return DISP_E_BADPARAMCOUNT;
    for (size_t i = 0; i < method_.parameters.size(); ++i) {
      const atl::IdlParameter& parameter = method_.parameters[i];
      Slot& slot = slots_[i];
      slot.pointer = ValueAddress(&slot.value, parameter.type);
      if (parameter.retval) {
        slot.value.vt = parameter.type;
        continue;
      }
      HRESULT hr = S_OK;
      if (isPut_ && i + 1 == method_.parameters.size()) {
        hr = call_.GetPutValue(static_cast<VARTYPE>(parameter.type), &slot.value);
      } else if (!call_.HasArgument(static_cast<UINT>(i))) {
        hr = MissingArgument(parameter, &slot.value);
      } else {
        if (parameter.byReference && !IsByReference(static_cast<UINT>(i))) return ArgumentMismatch(static_cast<UINT>(i));
        hr = call_.GetArgument(static_cast<UINT>(i), parameter.type, &slot.value);
        // An [out] parameter only: the caller's reference may hold anything.
        if (FAILED(hr) && parameter.out && !parameter.in) {
          VariantClear(&slot.value);
          slot.value.vt = parameter.type;
          hr = S_OK;
        }
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT MissingArgument(const atl::IdlParameter& parameter, VARIANT* value) {
    if (!parameter.optional) return DISP_E_PARAMNOTOPTIONAL;
    if (parameter.type == atl::kIdlVariant) {
      value->vt = VT_ERROR;
      value->scode = DISP_E_PARAMNOTFOUND;
    } else {
      value->vt = parameter.type;
    }
    return S_OK;
  }

  bool IsByReference(UINT index) const {
    const VARIANT& argument = params_->rgvarg[params_->cArgs - 1 - index];
    return (argument.vt & VT_BYREF) != 0;
  }

  HRESULT ArgumentMismatch(UINT index) {
    if (argumentError_ != nullptr) *argumentError_ = params_->cArgs - 1 - index;
    return DISP_E_TYPEMISMATCH;
  }

  // By-reference outputs go back through the caller's references; the [retval] is the result.
  HRESULT Finish() {
    for (size_t i = 0; i < method_.parameters.size(); ++i) {
      const atl::IdlParameter& parameter = method_.parameters[i];
      Slot& slot = slots_[i];
      if (parameter.retval) {
        if (result_ != nullptr) {
          *result_ = slot.value;  // ownership moves to the caller
          VariantInit(&slot.value);
        }
        continue;
      }
      if (parameter.byReference && parameter.out && call_.HasArgument(static_cast<UINT>(i))) {
        const HRESULT hr = call_.SetByRef(static_cast<UINT>(i), slot.value);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  }

  const atl::IdlInterface& interface_;
  const atl::IdlMethod& method_;
  bool isPut_;
  DISPPARAMS* params_;
  VARIANT* result_;
  UINT* argumentError_;
  DispatchCall call_;
  std::vector<Slot> slots_;
};

}  // namespace

HRESULT InvokeThroughVtable(const atl::IdlInterface& interface, size_t methodIndex, void* instance, WORD flags,
                            DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  HRESULT hr = CheckDispatchParams(flags, params);
  if (FAILED(hr)) return hr;
  if (result != nullptr && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0) VariantInit(result);
  VtableCall call(interface, interface.methods[methodIndex], flags, params, result, exception, argumentError);
  return call.Run(instance, methodIndex);
}

}  // namespace vnp

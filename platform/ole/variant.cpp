// VariantInit, VariantClear, VariantCopy, VariantCopyInd.
#include <cstring>

#include "ole/variant_types.h"
#include "platform/ole/dispatch.h"
#include "platform/ole/safearray.h"

namespace {

// Copies a by-value source (not VT_BYREF) into an empty target.
HRESULT CopyValue(VARIANT* target, const VARIANT* source) {
  const VARTYPE vt = source->vt;
  // Tested as a flag before the single types, because the element type shares the same field: an
  // array of strings is VT_ARRAY | VT_BSTR, not VT_BSTR.
  if ((vt & VT_ARRAY) != 0) {
    SAFEARRAY* copy = nullptr;
    if (source->parray != nullptr) {
      HRESULT hr = SafeArrayCopy(source->parray, &copy);
      if (FAILED(hr)) return hr;
    }
    // Set only once the copy exists, so a failed copy leaves the target empty. A null array is
    // copied as null.
    target->vt = vt;
    target->parray = copy;
    return S_OK;
  }
  if (vt == VT_DECIMAL) {
    target->decVal = source->decVal;
    // DECIMAL overlays the whole variant, including vt, so the type has to be written after the
    // value.
    target->vt = VT_DECIMAL;
    return S_OK;
  }
  std::memcpy(target, source, sizeof(VARIANT));
  if (vt == VT_BSTR && source->bstrVal != nullptr) {
    // Copies by byte length, which keeps embedded nulls and strings with an odd number of bytes.
    target->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
    if (target->bstrVal == nullptr) {
      // After the memcpy the other fields are still the source's, so the target is reset to a
      // proper empty variant.
      VariantInit(target);
      return E_OUTOFMEMORY;
    }
  } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && source->punkVal != nullptr) {
    // The memcpy duplicated the pointer only; the target needs a reference of its own to release
    // later.
    source->punkVal->AddRef();
  }
  return S_OK;
}

}  // namespace

void VariantInit(VARIANTARG* value) {
  // Releases nothing, so it is for raw memory or for contents whose ownership has passed
  // elsewhere.
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->llVal = 0;
  value->brecord.pRecInfo = nullptr;
}

HRESULT VariantClear(VARIANTARG* value) {
  if (value == nullptr) return E_INVALIDARG;
  const VARTYPE vt = value->vt;
  if (!vnp::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant does not own what it points to, so only its fields are reset.
  if ((vt & VT_BYREF) == 0) {
    if ((vt & VT_ARRAY) != 0) {
      if (value->parray != nullptr) {
        HRESULT hr = SafeArrayDestroy(value->parray);
        // The variant still holds the array when it could not be destroyed.
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(value->bstrVal);
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && value->punkVal != nullptr) {
      value->punkVal->Release();
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  // Clearing the target first would destroy the source here.
  if (target == source) return S_OK;
  if (!vnp::IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  HRESULT hr = VariantClear(target);
  if (FAILED(hr)) return hr;
  if ((source->vt & VT_BYREF) != 0) {
    // The copy refers to the same storage as the source, and neither owns it.
    std::memcpy(target, source, sizeof(VARIANT));
    return S_OK;
  }
  return CopyValue(target, source);
}

HRESULT VariantCopyInd(VARIANT* target, const VARIANTARG* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!vnp::IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  if ((source->vt & VT_BYREF) == 0) return VariantCopy(target, source);
  if (source->byref == nullptr) return E_INVALIDARG;
  // Built aside first: target may be source itself.
  VARIANT value;
  VariantInit(&value);
  const VARTYPE base = source->vt & static_cast<VARTYPE>(~VT_BYREF);
  if (base == VT_VARIANT) {
    const VARIANT* inner = source->pvarVal;
    // One level only: a reference to a reference is not a value.
    if ((inner->vt & VT_BYREF) != 0) return E_INVALIDARG;
    HRESULT hr = VariantCopy(&value, inner);
    if (FAILED(hr)) return hr;
  } else {
    // A borrowed view of the referenced value: it must not be cleared, because CopyValue makes the
    // owned copy.
    VARIANT byValue;
    VariantInit(&byValue);
    byValue.vt = base;
    if (base == VT_DECIMAL) {
      byValue.decVal = *source->pdecVal;
      byValue.vt = VT_DECIMAL;
    } else {
      // Reads just the size of the referenced element, since the memory behind it may belong to
      // something else.
      std::memcpy(&byValue.llVal, source->byref, (base & VT_ARRAY) != 0 ? sizeof(void*) : vnp::ArrayElementSize(base));
    }
    HRESULT hr = CopyValue(&value, &byValue);
    if (FAILED(hr)) return hr;
  }
  HRESULT hr = VariantClear(target);
  if (FAILED(hr)) {
    VariantClear(&value);
    return hr;
  }
  // Moves ownership into the target, so value is not cleared afterwards.
  std::memcpy(target, &value, sizeof(VARIANT));
  return S_OK;
}

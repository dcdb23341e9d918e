// VARIANT values for the OLE tests.
#pragma once

#include "platform/ole.h"

namespace ole_test {

// Sets the type only; the caller must store the union member that matches vt.
inline VARIANT Typed(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

inline VARIANT Long(LONG value) {
  VARIANT v = Typed(VT_I4);
  v.lVal = value;
  return v;
}

inline VARIANT Double(double value) {
  VARIANT v = Typed(VT_R8);
  v.dblVal = value;
  return v;
}

inline VARIANT Date(double value) {
  VARIANT v = Typed(VT_DATE);
  v.date = value;
  return v;
}

inline VARIANT Bool(bool value) {
  VARIANT v = Typed(VT_BOOL);
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The caller clears it.
inline VARIANT Text(const char16_t* value) {
  // SysAllocString copies up to the terminating zero, so the literal may go away; VariantClear
  // frees the copy.
  VARIANT v = Typed(VT_BSTR);
  v.bstrVal = SysAllocString(value);
  return v;
}

}  // namespace ole_test

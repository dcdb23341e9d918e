/*
 * Decides validity by splitting a VARTYPE into base and flag bits, then asking the by-value list
 * or the element-size table, so a size of 0 doubles as the refusal of an array type.
 */
#include "ole/variant_types.h"

#include "platform/ole/safearray.h"

namespace vnp {

bool IsVariantBaseType(VARTYPE base) {
  switch (base) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsValidVariantType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & static_cast<VARTYPE>(~VT_TYPEMASK);
  if ((flags & ~(VT_BYREF | VT_ARRAY)) != 0) return false;
  if (flags == 0) return IsVariantBaseType(base) && base != VT_VARIANT;
  // Both are in the by-value list, so without this test VT_BYREF | VT_EMPTY would pass the last
  // check.
  if (base == VT_EMPTY || base == VT_NULL) return false;
  // VT_ARRAY decides even when VT_BYREF is set too: VT_BYREF | VT_ARRAY | VT_I4 has element size 4
  // and passes.
  if ((flags & VT_ARRAY) != 0) return ArrayElementSize(base) != 0;
  return IsVariantBaseType(base) || base == VT_VARIANT;
}

ULONG ArrayElementSize(VARTYPE base) {
  switch (base) {
    case VT_I1: case VT_UI1:
      return 1;
    case VT_I2: case VT_UI2: case VT_BOOL:
      return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR:
      return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE:
      return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH:
      return sizeof(void*);
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

}  // namespace vnp

// Text from other programs through VariantChangeType to every scalar type: the number,
// boolean and date parsers must answer with a value or a documented error, and a value
// converted back to text must convert again.
#include <cstddef>
#include <cstdint>

#include "platform/ole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  static const VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8,   VT_UI8,
                                     VT_R4, VT_R8,  VT_CY, VT_DATE, VT_BOOL, VT_DECIMAL, VT_INT, VT_UINT};
  const VARTYPE target = kTargets[data[0] % (sizeof(kTargets) / sizeof(kTargets[0]))];
  // The rest is UTF-16 text (an odd trailing byte is dropped).
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(data + 1), static_cast<UINT>((size - 1) / 2));
  if (text.bstrVal == nullptr) return 0;
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = VariantChangeType(&value, &text, 0, target);
  if (FAILED(hr) && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW) __builtin_trap();
  if (SUCCEEDED(hr)) {
    if (value.vt != target) __builtin_trap();
    VARIANT back;
    VariantInit(&back);
    if (FAILED(VariantChangeType(&back, &value, 0, VT_BSTR))) __builtin_trap();
    VARIANT again;
    VariantInit(&again);
    hr = VariantChangeType(&again, &back, 0, target);
    // Text of a value may round (R4, dates) but always reads back as the same type.
    if (FAILED(hr) && hr != DISP_E_OVERFLOW) __builtin_trap();
    VariantClear(&again);
    VariantClear(&back);
  }
  VariantClear(&value);
  VariantClear(&text);
  return 0;
}

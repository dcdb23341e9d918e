/*
 * Converts text between UTF-8 and UTF-16 through the platform's converters, and builds the BSTR
 * and VARIANT helpers on top of those two conversions.
 */
#include "com/wide_text.h"

#include <charconv>
#include <cstdio>

#include "platform/win32/kernel/utf.h"

namespace vnclient::com {

std::u16string Utf16(std::string_view utf8) { return vnp::Utf8ToUtf16(utf8); }

std::string Utf8(std::u16string_view utf16) { return vnp::Utf16ToUtf8(utf16); }

// The length comes from the BSTR's own prefix, so embedded zero characters do not cut the text
// short.
std::string Utf8(BSTR text) { return text ? Utf8(std::u16string_view(text, SysStringLen(text))) : std::string(); }

BSTR NewBstr(std::string_view utf8) {
  const std::u16string wide = Utf16(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

HRESULT ReturnText(std::string_view utf8, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = NewBstr(utf8);
  return *out ? S_OK : E_OUTOFMEMORY;
}

bool VariantToLong(const VARIANT& value, LONG& out) {
  const VARIANT* v = &value;
  // Unwraps one level of reference only; a variant nested deeper falls to the default case.
  if (V_VT(v) == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (V_VT(v)) {
    case VT_I2: out = v->iVal; return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: out = v->lVal; return true;
    // VARIANT_TRUE is -1, so it is turned into 1.
    case VT_BOOL: out = v->boolVal ? 1 : 0; return true;
    case VT_I4 | VT_BYREF: return v->plVal && (out = *v->plVal, true);
    case VT_BSTR: {
      const std::string text = Utf8(v->bstrVal);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      // The whole text must be the number: "42" gives 42, while "42x" returns false although out
      // already holds 42, so out counts only on true.
      return ec == std::errc() && end == text.data() + text.size();
    }
    default: return false;
  }
}

bool VariantToText(const VARIANT& value, std::string& out) {
  if (V_VT(&value) == VT_BSTR) return out = Utf8(value.bstrVal), true;
  if (V_VT(&value) == (VT_BSTR | VT_BYREF) && value.pbstrVal) return out = Utf8(*value.pbstrVal), true;
  return false;
}

std::string HexText(ULONG value) {
  char text[16] = {};
  std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
  return text;
}

}  // namespace vnclient::com

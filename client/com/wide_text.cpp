#include "com/wide_text.h"

#include <charconv>

namespace vnclient::com {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from UTF-8 at text[i]; malformed bytes read as U+FFFD, one byte each.
char32_t NextCodePoint(std::string_view text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return ++i, lead;
  int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0 || i + extra >= text.size()) return ++i, kReplacement;
  char32_t cp = lead & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return ++i, kReplacement;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
    return ++i, kReplacement;
  i += extra + 1;
  return cp;
}

}  // namespace

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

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
  if (V_VT(v) == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (V_VT(v)) {
    case VT_I2: out = v->iVal; return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: out = v->lVal; return true;
    case VT_BOOL: out = v->boolVal ? 1 : 0; return true;
    case VT_I4 | VT_BYREF: return v->plVal && (out = *v->plVal, true);
    case VT_BSTR: {
      const std::string text = Utf8(v->bstrVal);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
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

}  // namespace vnclient::com

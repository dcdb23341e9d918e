// VariantChangeType(Ex): conversions between the automation types, with Windows' rules:
// numbers round half to even and overflow with DISP_E_OVERFLOW, VARIANT_TRUE is -1,
// strings use the English (United States) forms, objects convert through their value
// property. What has no conversion is DISP_E_TYPEMISMATCH.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ole/date_math.h"
#include "ole/date_text.h"
#include "ole/variant_types.h"
#include "platform/ole/dispatch.h"

namespace {

// Converts a variant to another type without touching the target until the result is complete. The
// entry point resolves a reference into a private copy, and the conversion then either hands over
// an interface, asks an object for its value property and converts that, or goes on to the scalar
// conversions. Text, booleans and dates have paths of their own; the remaining types pass through
// a long double, which is rounded and range-checked for the target. 64-bit integers therefore stay
// exact only where long double has at least 64 bits of mantissa.
constexpr long double kCurrencyScale = 10000.0L;
constexpr BYTE kMaxDecimalScale = 28;
// 2^96 - 1: the largest DECIMAL mantissa.
constexpr unsigned __int128 kMaxDecimalMantissa = (static_cast<unsigned __int128>(1) << 96) - 1;
constexpr int kDoubleDigits = 15;  // significant digits of a VT_R8 as text
constexpr int kFloatDigits = 7;    // of a VT_R4

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Copies char by char without decoding, so it suits only ASCII, which is all that its callers
// pass.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ASCII text of a BSTR without surrounding blanks; false for other characters.
bool NarrowTrimmed(BSTR text, std::string* out) {
  // The length of a null BSTR is 0, so null gives an empty text and success.
  const UINT length = SysStringLen(text);
  UINT begin = 0, end = length;
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  out->clear();
  for (UINT i = begin; i < end; ++i) {
    // out then holds the characters before this one and must not be used.
    if (text[i] > 0x7F) return false;
    out->push_back(static_cast<char>(text[i]));
  }
  return true;
}

bool EqualsIgnoringCase(const std::string& text, const char* word) {
  size_t i = 0;
  for (; text[i] != 0 && word[i] != 0; ++i) {
    const char a = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 32) : text[i];
    const char b = (word[i] >= 'a' && word[i] <= 'z') ? static_cast<char>(word[i] - 32) : word[i];
    if (a != b) return false;
  }
  // Both must end together: "Tru" stops at the 'e' of "True" and does not match. A text with an
  // embedded null fails as well, because i stays below its size.
  return i == text.size() && word[i] == 0;
}

// A number in English (United States) form: sign, digits with optional thousands commas,
// a decimal point, an exponent; or "&H" hexadecimal and "&O" octal integers.
HRESULT ParseNumber(BSTR text, long double* value) {
  std::string ascii;
  if (!NarrowTrimmed(text, &ascii) || ascii.empty()) return DISP_E_TYPEMISMATCH;
  // More than two characters are needed, so a bare "&H" falls through to the decimal scan and is
  // rejected there.
  if (ascii.size() > 2 && ascii[0] == '&' && (ascii[1] == 'H' || ascii[1] == 'h' || ascii[1] == 'O' || ascii[1] == 'o')) {
    const int base = (ascii[1] == 'H' || ascii[1] == 'h') ? 16 : 8;
    // strtoull sets errno on overflow but does not clear it on success.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(ascii.c_str() + 2, &end, base);
    // strtoull would accept a sign after the prefix, so it is refused here. "&HFF" gives 255 and
    // "&O17" gives 15.
    if (end == nullptr || *end != 0 || ascii[2] == '-' || ascii[2] == '+') return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    *value = static_cast<long double>(parsed);
    return S_OK;
  }
  // Collects the text without commas for strtold. The scan admits only the decimal form, since
  // strtold by itself would also take "inf", "nan" and hexadecimal.
  std::string plain;
  bool digitSeen = false, pointSeen = false, exponentSeen = false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    const char c = ascii[i];
    if (c >= '0' && c <= '9') {
      digitSeen = true;
    } else if (c == ',') {
      // Thousands separators only between digits of the integer part.
      if (!digitSeen || pointSeen || exponentSeen) return DISP_E_TYPEMISMATCH;
      // Left out of plain: "1,234.5" is parsed as "1234.5".
      continue;
    } else if (c == '.') {
      if (pointSeen || exponentSeen) return DISP_E_TYPEMISMATCH;
      pointSeen = true;
    } else if (c == 'e' || c == 'E') {
      if (!digitSeen || exponentSeen) return DISP_E_TYPEMISMATCH;
      exponentSeen = true;
    } else if (c == '+' || c == '-') {
      // plain is empty only at the first character, so a sign is accepted there or directly after
      // the exponent letter: "-1e-5" passes, "1-5" does not.
      const bool leading = plain.empty();
      const bool afterExponent = !plain.empty() && (plain.back() == 'e' || plain.back() == 'E');
      if (!leading && !afterExponent) return DISP_E_TYPEMISMATCH;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    plain.push_back(c);
  }
  // Catches texts such as "-" or "." that pass the scan without containing a number.
  if (!digitSeen) return DISP_E_TYPEMISMATCH;
  char* end = nullptr;
  errno = 0;
  const long double parsed = std::strtold(plain.c_str(), &end);
  // An exponent without digits ends here: for "1e", strtold stops at the 'e'.
  if (end == nullptr || *end != 0) return DISP_E_TYPEMISMATCH;
  // ERANGE is reported for underflow too. Overflow gives a huge result and underflow a tiny one,
  // so the size tells them apart and a tiny value is accepted.
  if (errno == ERANGE && std::fabs(parsed) > 1.0L) return DISP_E_OVERFLOW;
  *value = parsed;
  return S_OK;
}

long double DecimalToNumber(const DECIMAL& decimal) {
  // The 96-bit mantissa is kept in two parts, with Hi32 above Lo64. A mantissa of 12345 with scale
  // 4 gives 1.2345.
  const unsigned __int128 mantissa = (static_cast<unsigned __int128>(decimal.Hi32) << 64) | decimal.Lo64;
  long double value = static_cast<long double>(mantissa);
  for (BYTE i = 0; i < decimal.scale && i < kMaxDecimalScale; ++i) value /= 10.0L;
  return (decimal.sign & DECIMAL_NEG) != 0 ? -value : value;
}

// A DECIMAL holding value to kDoubleDigits significant digits.
HRESULT NumberToDecimal(long double value, DECIMAL* decimal) {
  // Infinity fails the size test; NaN compares false with everything and needs its own.
  if (std::isnan(value) || std::fabs(value) > static_cast<long double>(kMaxDecimalMantissa)) return DISP_E_OVERFLOW;
  *decimal = DECIMAL{};
  if (value < 0) decimal->sign = DECIMAL_NEG;
  value = std::fabs(value);
  if (value == 0) return S_OK;
  // "d.dddddddddddddde[+-]x": the digits and the power of ten of the first.
  char text[64];
  // Printing does the rounding to 15 digits: 1234.5 gives "1.23450000000000e+03".
  std::snprintf(text, sizeof(text), "%.*Le", kDoubleDigits - 1, value);
  unsigned __int128 mantissa = 0;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  // The digits are read as one integer, so the scale is 14 less the exponent. For 1234.5 that is
  // 123450000000000 with scale 11.
  int scale = (kDoubleDigits - 1) - std::atoi(p + 1);
  // A DECIMAL has no negative scale, so large values get their zeros back: 1e20 has scale -6 and
  // its mantissa is multiplied by ten six times.
  for (; scale < 0; ++scale) mantissa *= 10;
  // Too small for 28 places: drop digits, rounding half to even.
  while (scale > kMaxDecimalScale) {
    const unsigned remainder = static_cast<unsigned>(mantissa % 10);
    mantissa /= 10;
    if (remainder > 5 || (remainder == 5 && (mantissa & 1) != 0)) ++mantissa;
    --scale;
  }
  // Removes trailing zeros, taking 1234.5 from scale 11 to mantissa 12345 with scale 1. A mantissa
  // rounded away to zero ends with scale 0.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  if (mantissa > kMaxDecimalMantissa) return DISP_E_OVERFLOW;
  decimal->scale = static_cast<BYTE>(scale);
  decimal->Hi32 = static_cast<ULONG>(mantissa >> 64);
  decimal->Lo64 = static_cast<ULONGLONG>(mantissa);
  return S_OK;
}

std::string DecimalText(const DECIMAL& decimal) {
  unsigned __int128 mantissa = (static_cast<unsigned __int128>(decimal.Hi32) << 64) | decimal.Lo64;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
    mantissa /= 10;
  } while (mantissa != 0);
  const size_t scale = decimal.scale;
  if (scale > 0) {
    // Pads so that a digit stands before the point: mantissa 5 with scale 3 becomes "0005" and
    // then "0.005".
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, 1, '.');
    while (digits.back() == '0') digits.pop_back();
    // Mantissa 1500 with scale 2 goes from "15.00" over "15." to "15". Zeros of the integer part
    // are kept because the point stops the loop before them.
    if (digits.back() == '.') digits.pop_back();
  }
  // A negative zero is written without its sign.
  if ((decimal.sign & DECIMAL_NEG) != 0 && digits != "0") digits.insert(0, 1, '-');
  return digits;
}

std::string CurrencyText(LONGLONG value) {
  DECIMAL decimal{};
  // Negating the smallest LONGLONG directly would overflow, so one is added before the negation
  // and again after it in 128 bits.
  unsigned __int128 magnitude = value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                          : static_cast<unsigned __int128>(value);
  decimal.Lo64 = static_cast<ULONGLONG>(magnitude);
  // A currency value counts ten-thousandths, so -25000 is written as "-2.5".
  decimal.scale = 4;
  decimal.sign = value < 0 ? DECIMAL_NEG : 0;
  return DecimalText(decimal);
}

// The numeric value of a by-value variant; DISP_E_TYPEMISMATCH when it has none.
HRESULT ToNumber(const VARIANT& v, long double* x) {
  switch (v.vt) {
    case VT_EMPTY: *x = 0; return S_OK;
    // Any non-zero boolVal counts as true and gives -1, not the stored number.
    case VT_BOOL: *x = v.boolVal != VARIANT_FALSE ? -1 : 0; return S_OK;
    case VT_I1: *x = v.cVal; return S_OK;
    case VT_UI1: *x = v.bVal; return S_OK;
    case VT_I2: *x = v.iVal; return S_OK;
    case VT_UI2: *x = v.uiVal; return S_OK;
    case VT_I4: *x = v.lVal; return S_OK;
    case VT_UI4: *x = v.ulVal; return S_OK;
    case VT_INT: *x = v.intVal; return S_OK;
    case VT_UINT: *x = v.uintVal; return S_OK;
    case VT_I8: *x = static_cast<long double>(v.llVal); return S_OK;
    case VT_UI8: *x = static_cast<long double>(v.ullVal); return S_OK;
    case VT_R4: *x = v.fltVal; return S_OK;
    case VT_R8: *x = v.dblVal; return S_OK;
    case VT_DATE: *x = v.date; return S_OK;
    case VT_CY: *x = static_cast<long double>(v.cyVal.int64) / kCurrencyScale; return S_OK;
    case VT_DECIMAL: *x = DecimalToNumber(v.decVal); return S_OK;
    case VT_BSTR: return ParseNumber(v.bstrVal, x);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Rounds half to even (the current rounding mode) and checks the range.
HRESULT ToInteger(long double x, long double minimum, long double maximum, long double* rounded) {
  // Both range comparisons below are false for NaN, so it would otherwise pass as valid.
  if (std::isnan(x)) return DISP_E_OVERFLOW;
  // Rounding comes before the range check: for a maximum of 255, 255.4 fits as 255, but 255.5
  // becomes 256 and overflows. Ties go to the even neighbour, 2.5 to 2 and 3.5 to 4.
  const long double r = std::nearbyintl(x);
  if (r < minimum || r > maximum) return DISP_E_OVERFLOW;
  *rounded = r;
  return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::u16string* text) {
  char buffer[64];
  switch (v.vt) {
    case VT_EMPTY: text->clear(); return S_OK;
    case VT_BOOL:
      if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
        *text = v.boolVal != VARIANT_FALSE ? u"True" : u"False";
      } else {
        *text = v.boolVal != VARIANT_FALSE ? u"-1" : u"0";
      }
      return S_OK;
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8: {
      long double x = 0;
      // Cannot fail for the integer types listed in this case, so the result is not checked.
      ToNumber(v, &x);
      std::snprintf(buffer, sizeof(buffer), "%lld", static_cast<long long>(x));
      *text = Widen(buffer);
      return S_OK;
    }
    // Separate from the signed types because a VT_UI8 can exceed the range of long long.
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8: {
      long double x = 0;
      ToNumber(v, &x);
      std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(x));
      *text = Widen(buffer);
      return S_OK;
    }
    // Seven digits hide the error of widening to double: 0.1 stays "0.1" and does not become
    // 0.100000001490116.
    case VT_R4: std::snprintf(buffer, sizeof(buffer), "%.*G", kFloatDigits, static_cast<double>(v.fltVal)); break;
    // The G format drops trailing zeros and changes to an exponent from 1e15 upwards, written
    // "1E+15".
    case VT_R8: std::snprintf(buffer, sizeof(buffer), "%.*G", kDoubleDigits, v.dblVal); break;
    case VT_CY: *text = Widen(CurrencyText(v.cyVal.int64)); return S_OK;
    case VT_DECIMAL: *text = Widen(DecimalText(v.decVal)); return S_OK;
    case VT_DATE: return vnp::FormatOleDate(v.date, text) ? S_OK : DISP_E_OVERFLOW;
    default: return DISP_E_TYPEMISMATCH;
  }
  *text = Widen(buffer);
  return S_OK;
}

HRESULT ToBoolean(const VARIANT& v, VARIANT_BOOL* result) {
  // The words are tried first; other text is then read as a number, so "2" is true, "0" is false
  // and "yes" is a type mismatch.
  if (v.vt == VT_BSTR) {
    std::string ascii;
    if (NarrowTrimmed(v.bstrVal, &ascii)) {
      if (EqualsIgnoringCase(ascii, "True") || EqualsIgnoringCase(ascii, "#TRUE#")) {
        *result = VARIANT_TRUE;
        return S_OK;
      }
      if (EqualsIgnoringCase(ascii, "False") || EqualsIgnoringCase(ascii, "#FALSE#")) {
        *result = VARIANT_FALSE;
        return S_OK;
      }
    }
  }
  long double x = 0;
  HRESULT hr = ToNumber(v, &x);
  if (FAILED(hr)) return hr;
  *result = x != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToDate(const VARIANT& v, DATE* result) {
  if (v.vt == VT_BSTR) {
    std::string ascii;
    // Unlike in ToBoolean, text that fails here is not tried again as a number.
    if (NarrowTrimmed(v.bstrVal, &ascii) && vnp::ParseOleDate(Widen(ascii), result)) return S_OK;
    return DISP_E_TYPEMISMATCH;
  }
  long double x = 0;
  HRESULT hr = ToNumber(v, &x);
  if (FAILED(hr)) return hr;
  // Written as a negated range so that NaN is refused too. The upper limit reaches one second,
  // 1/86400 of a day, past kMaxOleDate.
  if (!(x >= vnp::kMinOleDate && x < vnp::kMaxOleDate + 1.0L / 86400)) return DISP_E_OVERFLOW;
  *result = static_cast<double>(x);
  return S_OK;
}

// An integer type with its inclusive limits. A minimum of 0 also marks it as unsigned for the
// conversion of booleans.
struct IntegerTarget {
  VARTYPE vt;
  long double minimum;
  long double maximum;
};

// Decides which types the integer branch of ConvertScalar accepts. A new entry also needs a case
// in StoreInteger, which otherwise stores nothing and reports no error.
constexpr IntegerTarget kIntegerTargets[] = {
    {VT_I1, -128.0L, 127.0L},
    {VT_UI1, 0.0L, 255.0L},
    {VT_I2, -32768.0L, 32767.0L},
    {VT_UI2, 0.0L, 65535.0L},
    {VT_I4, -2147483648.0L, 2147483647.0L},
    {VT_INT, -2147483648.0L, 2147483647.0L},
    {VT_UI4, 0.0L, 4294967295.0L},
    {VT_UINT, 0.0L, 4294967295.0L},
    {VT_I8, -9223372036854775808.0L, 9223372036854775807.0L},
    {VT_UI8, 0.0L, 18446744073709551615.0L},
};

// r must already be rounded and within the limits of vt; casting an out-of-range floating value to
// an integer is undefined.
void StoreInteger(VARTYPE vt, long double r, VARIANT* out) {
  switch (vt) {
    case VT_I1: out->cVal = static_cast<CHAR>(r); break;
    case VT_UI1: out->bVal = static_cast<BYTE>(r); break;
    case VT_I2: out->iVal = static_cast<SHORT>(r); break;
    case VT_UI2: out->uiVal = static_cast<USHORT>(r); break;
    case VT_I4: out->lVal = static_cast<LONG>(r); break;
    case VT_INT: out->intVal = static_cast<INT>(r); break;
    case VT_UI4: out->ulVal = static_cast<ULONG>(r); break;
    case VT_UINT: out->uintVal = static_cast<UINT>(r); break;
    case VT_I8: out->llVal = static_cast<LONGLONG>(r); break;
    case VT_UI8: out->ullVal = static_cast<ULONGLONG>(r); break;
    default: break;
  }
}

// Converts a by-value, non-object source into out (an empty variant) as type vt.
HRESULT ConvertScalar(const VARIANT& v, VARTYPE vt, USHORT flags, VARIANT* out) {
  // Null converts only to empty here; null to null has already been handled by Convert as a plain
  // copy.
  if (v.vt == VT_NULL) {
    if (vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_EMPTY;
    return S_OK;
  }
  if (v.vt == VT_ERROR || v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  // The cases below set out->vt only after success, so on failure out is still an empty variant
  // that owns nothing.
  switch (vt) {
    case VT_EMPTY:
      out->vt = VT_EMPTY;
      return S_OK;
    case VT_NULL:
      if (v.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out->vt = VT_NULL;
      return S_OK;
    case VT_BSTR: {
      std::u16string text;
      HRESULT hr = ToText(v, flags, &text);
      if (FAILED(hr)) return hr;
      out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (out->bstrVal == nullptr) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    case VT_BOOL: {
      HRESULT hr = ToBoolean(v, &out->boolVal);
      if (SUCCEEDED(hr)) out->vt = VT_BOOL;
      return hr;
    }
    case VT_DATE: {
      HRESULT hr = ToDate(v, &out->date);
      if (SUCCEEDED(hr)) out->vt = VT_DATE;
      return hr;
    }
    case VT_ERROR: case VT_UNKNOWN: case VT_DISPATCH:
      return DISP_E_TYPEMISMATCH;
    default:
      break;
  }
  long double x = 0;
  HRESULT hr = ToNumber(v, &x);
  if (FAILED(hr)) return hr;
  switch (vt) {
    case VT_R4:
      // Infinity is refused as well, while NaN passes through as NaN.
      if (std::fabs(x) > FLT_MAX) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<FLOAT>(x);
      break;
    case VT_R8:
      if (std::fabs(x) > DBL_MAX) return DISP_E_OVERFLOW;
      out->dblVal = static_cast<DOUBLE>(x);
      break;
    case VT_CY: {
      long double scaled = 0;
      // The limits apply to the scaled integer, so the largest amount is 922337203685477.5807.
      // Rounding happens after scaling, at the fourth decimal place.
      hr = ToInteger(x * kCurrencyScale, -9223372036854775808.0L, 9223372036854775807.0L, &scaled);
      if (FAILED(hr)) return hr;
      out->cyVal.int64 = static_cast<LONGLONG>(scaled);
      break;
    }
    case VT_DECIMAL: {
      DECIMAL decimal{};
      hr = NumberToDecimal(x, &decimal);
      if (FAILED(hr)) return hr;
      out->decVal = decimal;
      break;
    }
    default: {
      const IntegerTarget* target = nullptr;
      for (const IntegerTarget& candidate : kIntegerTargets) {
        if (candidate.vt == vt) target = &candidate;
      }
      if (target == nullptr) return DISP_E_BADVARTYPE;
      // VARIANT_TRUE becomes all ones in an unsigned type, as Windows gives it.
      if (v.vt == VT_BOOL && target->minimum == 0 && x < 0) x = target->maximum;
      long double rounded = 0;
      hr = ToInteger(x, target->minimum, target->maximum, &rounded);
      if (FAILED(hr)) return hr;
      StoreInteger(vt, rounded, out);
      break;
    }
  }
  // Has to follow the switch: assigning decVal overwrites the bytes of vt.
  out->vt = vt;
  return S_OK;
}

// An object's default value: property get of DISPID_VALUE.
HRESULT ValueProperty(IDispatch* object, VARIANT* value) {
  if (object == nullptr) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  // Whatever error the object gives, the caller sees a type mismatch.
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

HRESULT Convert(const VARIANT& value, VARTYPE vt, USHORT flags, VARIANT* out) {
  // The only way an array converts: to exactly its own type, as a full copy. Objects of the same
  // type gain a reference.
  if (value.vt == vt) return VariantCopy(out, &value);
  if (((value.vt | vt) & VT_ARRAY) != 0) return DISP_E_TYPEMISMATCH;
  if (vt == VT_UNKNOWN && value.vt == VT_DISPATCH) {
    out->vt = VT_UNKNOWN;
    // IDispatch derives from IUnknown, so the pointer is used as it is and needs only another
    // reference.
    out->punkVal = value.pdispVal;
    if (out->punkVal != nullptr) out->punkVal->AddRef();
    return S_OK;
  }
  if (vt == VT_DISPATCH && value.vt == VT_UNKNOWN) {
    IDispatch* dispatch = nullptr;
    // A null pointer skips the query and becomes a null VT_DISPATCH.
    if (value.punkVal != nullptr &&
        FAILED(value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) {
      return DISP_E_TYPEMISMATCH;
    }
    out->vt = VT_DISPATCH;
    // The reference obtained by QueryInterface passes to out, so no AddRef follows.
    out->pdispVal = dispatch;
    return S_OK;
  }
  if (value.vt == VT_DISPATCH && vt != VT_EMPTY) {
    if ((flags & VARIANT_NOVALUEPROP) != 0) return DISP_E_TYPEMISMATCH;
    VARIANT property;
    VariantInit(&property);
    HRESULT hr = ValueProperty(value.pdispVal, &property);
    // One level: a value property that is itself an object does not convert further.
    if (SUCCEEDED(hr)) hr = Convert(property, vt, flags | VARIANT_NOVALUEPROP, out);
    // Needed on both outcomes, since the property may hold a string or reference of its own.
    VariantClear(&property);
    return hr;
  }
  return ConvertScalar(value, vt, flags, out);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID /*locale*/, USHORT flags,
                            VARTYPE type) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!vnp::IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
  if ((type & VT_BYREF) != 0 || (type != VT_EMPTY && type != VT_NULL && !vnp::IsValidVariantType(type))) {
    return DISP_E_BADVARTYPE;
  }
  VARIANT value;
  VariantInit(&value);
  // Follows a reference and takes a copy of its own, so Convert works on a by-value variant and
  // the source is not needed again.
  HRESULT hr = VariantCopyInd(&value, source);
  if (FAILED(hr)) return hr;
  VARIANT result;
  VariantInit(&result);
  hr = Convert(value, type, flags, &result);
  VariantClear(&value);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The target changes only on success; it may be the source itself.
  hr = VariantClear(target);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Hands the contents over to the target, so result must not be cleared after this.
  std::memcpy(target, &result, sizeof(VARIANT));
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE type) {
  return VariantChangeTypeEx(target, source, 0, flags, type);
}

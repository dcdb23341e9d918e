/*
 * Turns MAPI property values into VARIANTs that own what they hold, and adds VARIANTs to a
 * MAPIPropValues. On the way out, PropValueToVariant switches on the property type and hands byte
 * and list types to the array converters, whose string arrays come from one shared builder. On the
 * way in, AddVariant first settles the tag's type, asking VariantTypeToPropType when the tag has
 * none, then picks an adder by the VARIANT's own type. Output VARIANTs are initialised, not
 * cleared, so a caller must pass one that owns nothing.
 */
#include "storekit/properties/prop_variants.h"

#include "storekit/properties/prop_values.h"
#include "platform/mapi/base/errors.h"
#include "platform/ole/bstr.h"
#include "platform/ole/com.h"
#include "platform/ole/dates.h"
#include "platform/ole/safearray.h"
#include "platform/win32/kernel/codepages.h"
#include "support/text_encodings.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// A GUID in text is 32 digits, four hyphens and two braces, 38 characters, and the terminator
// makes 39.
constexpr int kGuidTextCapacity = 39;
// A true VARIANT_BOOL has all its bits set, so it is -1; a plain 1 would fail a comparison with
// VARIANT_TRUE.
constexpr VARIANT_BOOL kVariantTrue = -1;

// Null, empty and unconvertible text all give an empty BSTR, so a null result means only that
// memory ran out, and the callers report it as that.
BSTR AnsiToBstr(const char* text) {
  if (!text || !*text) return SysAllocString(u"");
  const int length = static_cast<int>(std::strlen(text));
  // The length leaves out the terminator, so n counts text characters alone; SysAllocStringLen
  // adds the terminator itself.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (n <= 0) return SysAllocString(u"");
  BSTR out = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (out) MultiByteToWideChar(CP_ACP, 0, text, length, out, n);
  return out;
}

// "|*|n|" and the bytes in upper-case hex: the text the server's value parser reads back.
BSTR BinaryToText(const SBinary& binary) {
  // A null pointer counts as no bytes whatever cb says, and the text is then just "|*|0|".
  const ULONG cb = binary.lpb ? binary.cb : 0;
  // The longest prefix, "|*|4294967295|", takes 14 characters and a terminator. The bytes 0A FF
  // give "|*|2|0AFF".
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "|*|%u|", cb);
  std::u16string text(prefix, prefix + std::strlen(prefix));
  if (cb) {
    BSTR hex = nullptr;
    if (FAILED(BytesToHexBstr(binary.lpb, cb, &hex))) return nullptr;
    text.append(hex, SysStringLen(hex));
    SysFreeString(hex);
  }
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A VT_ARRAY|VT_BSTR VARIANT with one string per element made by `make`.
template <typename Make>
HRESULT StringArrayToVariant(ULONG count, VARIANT* variant, Make make) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, count);
  if (!array) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < count; ++i) {
    BSTR element = nullptr;
    // A false from `make` is reported as lack of memory whatever its cause. Destroying the array
    // also frees the strings already stored in it.
    if (!make(i, &element)) {
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    LONG index = static_cast<LONG>(i);
    HRESULT hr = SafeArrayPutElement(array, &index, element);
    // SafeArrayPutElement stores its own copy of a BSTR, so the local one is freed whether the
    // call worked or not.
    SysFreeString(element);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  // The VARIANT is written only once the array is complete, so a failure above leaves it as the
  // caller passed it.
  VariantInit(variant);
  variant->vt = VT_ARRAY | VT_BSTR;
  variant->parray = array;
  return S_OK;
}

}  // namespace

// A null pointer is accepted only with a zero count, which gives an array of no elements rather
// than a null parray.
HRESULT BinaryToVariant(const BYTE* bytes, ULONG count, VARIANT* variant) {
  if (!variant || (count && !bytes)) return E_INVALIDARG;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
  if (!array) return E_OUTOFMEMORY;
  void* data = nullptr;
  if (count) {
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return E_OUTOFMEMORY;
    }
    std::memcpy(data, bytes, count);
    SafeArrayUnaccessData(array);
  }
  VariantInit(variant);
  variant->vt = VT_ARRAY | VT_UI1;
  variant->parray = array;
  return S_OK;
}

HRESULT BinaryArrayToVariant(ULONG count, const SBinary* binaries, VARIANT* variant) {
  if (!variant || (count && !binaries)) return E_INVALIDARG;
  return StringArrayToVariant(count, variant, [&](ULONG i, BSTR* out) { return (*out = BinaryToText(binaries[i])) != nullptr; });
}

HRESULT AnsiArrayToVariant(ULONG count, const char* const* strings, VARIANT* variant) {
  if (!variant || (count && !strings)) return E_INVALIDARG;
  return StringArrayToVariant(count, variant, [&](ULONG i, BSTR* out) { return (*out = AnsiToBstr(strings[i])) != nullptr; });
}

HRESULT WideArrayToVariant(ULONG count, const WCHAR* const* strings, VARIANT* variant) {
  if (!variant || (count && !strings)) return E_INVALIDARG;
  return StringArrayToVariant(count, variant, [&](ULONG i, BSTR* out) {
    if (!strings[i]) return true;  // a null element stays a null BSTR
    return (*out = SysAllocString(strings[i])) != nullptr;
  });
}

// On failure a non-null VARIANT is left as VT_EMPTY. `kind` may be null and is written only on
// success; it stays kServerKindOther for null, object and binary values.
HRESULT PropValueToVariant(const SPropValue& value, VARIANT* variant, ULONG* kind) {
  if (!variant) return E_INVALIDARG;
  VariantInit(variant);
  ULONG k = kServerKindOther;
  HRESULT hr = S_OK;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_NULL: variant->vt = VT_I4; variant->lVal = value.Value.l; break;
    case PT_I2: variant->vt = VT_I2; variant->iVal = value.Value.i; k = kServerKindInteger; break;
    case PT_LONG: variant->vt = VT_I4; variant->lVal = value.Value.l; k = kServerKindInteger; break;
    case PT_ERROR: variant->vt = VT_ERROR; variant->scode = value.Value.err; k = kServerKindInteger; break;
    case PT_R4: variant->vt = VT_R4; variant->fltVal = value.Value.flt; k = kServerKindFloat; break;
    case PT_DOUBLE: variant->vt = VT_R8; variant->dblVal = value.Value.dbl; k = kServerKindFloat; break;
    case PT_BOOLEAN:
      variant->vt = VT_BOOL;
      variant->boolVal = value.Value.b ? kVariantTrue : 0;
      k = kServerKindBoolean;
      break;
    case PT_OBJECT: {
      IUnknown* object = static_cast<IUnknown*>(value.Value.lpv);
      // VariantClear releases a VT_UNKNOWN pointer, so the VARIANT needs a reference of its own
      // beside the property value's.
      if (object) object->AddRef();
      variant->vt = VT_UNKNOWN;
      variant->punkVal = object;
      break;
    }
    case PT_I8:
      // A 64-bit integer travels as its eight bytes in memory order, not as a VT_I8: the value 1
      // becomes 01 and seven zero bytes. The integer kind is what tells it from a PT_BINARY of the
      // same length.
      hr = BinaryToVariant(reinterpret_cast<const BYTE*>(&value.Value.li), sizeof(LARGE_INTEGER), variant);
      k = kServerKindInteger;
      break;
    case PT_STRING8:
      variant->vt = VT_BSTR;
      variant->bstrVal = value.Value.lpszA ? AnsiToBstr(value.Value.lpszA) : nullptr;
      // A null source stays a null BSTR and counts as success; only a non-null source that yields
      // null is a failure. PT_UNICODE below keeps the same rule.
      if (value.Value.lpszA && !variant->bstrVal) hr = E_OUTOFMEMORY;
      k = kServerKindString;
      break;
    case PT_UNICODE:
      variant->vt = VT_BSTR;
      variant->bstrVal = value.Value.lpszW ? SysAllocString(value.Value.lpszW) : nullptr;
      if (value.Value.lpszW && !variant->bstrVal) hr = E_OUTOFMEMORY;
      k = kServerKindString;
      break;
    case PT_SYSTIME: {
      SYSTEMTIME st = {};
      DATE date = 0;
      // Both conversions run before vt is set, so this direct return leaves an empty VARIANT with
      // nothing to clear.
      if (!FileTimeToSystemTime(&value.Value.ft, &st) || !SystemTimeToVariantTime(&st, &date)) return E_INVALIDARG;
      variant->vt = VT_DATE;
      variant->date = date;
      k = kServerKindDate;
      break;
    }
    case PT_CLSID: {
      static const GUID zero = {};
      WCHAR text[kGuidTextCapacity];
      StringFromGUID2(value.Value.lpguid ? *value.Value.lpguid : zero, text, kGuidTextCapacity);
      variant->vt = VT_BSTR;
      if (!(variant->bstrVal = SysAllocString(text))) hr = E_OUTOFMEMORY;
      k = kServerKindGuidText;
      break;
    }
    // The count is forced to zero for a null pointer, because BinaryToVariant refuses null with a
    // non-zero count.
    case PT_BINARY: hr = BinaryToVariant(value.Value.bin.lpb, value.Value.bin.lpb ? value.Value.bin.cb : 0, variant); break;
    case PT_MV_STRING8:
      hr = AnsiArrayToVariant(value.Value.MVszA.cValues, value.Value.MVszA.lppszA, variant);
      k = kServerKindStringList;
      break;
    case PT_MV_UNICODE:
      hr = WideArrayToVariant(value.Value.MVszW.cValues, value.Value.MVszW.lppszW, variant);
      k = kServerKindStringList;
      break;
    case PT_MV_BINARY:
      hr = BinaryArrayToVariant(value.Value.MVbin.cValues, value.Value.MVbin.lpbin, variant);
      k = kServerKindStringList;
      break;
    default: return MAPI_E_NO_SUPPORT;
  }
  if (FAILED(hr)) {
    VariantClear(variant);
    return hr;
  }
  if (kind) *kind = k;
  return S_OK;
}

// The whole vt is compared, so a VT_BYREF or another array type falls through to 0, which
// AddVariant takes as "no mapping". Strings map to the 8-bit types although a BSTR holds UTF-16.
ULONG VariantTypeToPropType(const VARIANT& variant) {
  switch (variant.vt) {
    case VT_I2: case VT_UI2: return PT_I2;
    case VT_I4: case VT_UI4: return PT_LONG;
    case VT_R4: return PT_R4;
    case VT_R8: return PT_DOUBLE;
    case VT_DATE: return PT_SYSTIME;
    case VT_BSTR: return PT_STRING8;
    case VT_BOOL: return PT_BOOLEAN;
    case VT_ARRAY | VT_BSTR: return PT_MV_STRING8;
    case VT_ARRAY | VT_UI1: return PT_BINARY;
    default: return 0;
  }
}

HRESULT MAPIPropValues::AddVariant(ULONG tag, const VARIANT& variant) {
  // A real number is taken only for a tag of a real type.
  const bool typed = PROP_TYPE(tag) != PT_UNSPECIFIED;
  if (!typed) {
    const ULONG type = VariantTypeToPropType(variant);
    if (!type) return MAPI_E_NO_SUPPORT;
    // Only the type half of the tag changes: 0x80010000 with a VT_BSTR becomes 0x8001001E.
    tag = CHANGE_PROP_TYPE(tag, type);
  }
  // Multi-valued tags must be handled before the switch, where a VT_BSTR would be added as a
  // single string. An untyped tag given a string array also lands here, since PT_MV_STRING8
  // carries MV_FLAG.
  if (PROP_TYPE(tag) & MV_FLAG) {
    if (variant.vt == (VT_ARRAY | VT_BSTR)) return AddMultiStringW(tag, variant.parray);
    if (variant.vt == VT_BSTR) return AddMultiStringFromText(tag, variant.bstrVal);
    return MAPI_E_NO_SUPPORT;
  }
  switch (variant.vt) {
    case VT_I2: return AddNumber(tag, variant.iVal);
    case VT_I4: return AddNumber(tag, variant.lVal);
    case VT_DATE: return AddVariantTime(tag, variant.date);
    case VT_BSTR: return AddStringW(tag, variant.bstrVal ? variant.bstrVal : u"");
    // The VARIANT's true is -1, so it is brought to 1 before it is stored.
    case VT_BOOL: return AddNumber(tag, variant.boolVal ? 1 : 0);
    case VT_R4:
    case VT_R8: {
      // Widening a float to double is exact, so narrowing it again for a PT_R4 tag gives back the
      // same number.
      const double real = variant.vt == VT_R8 ? variant.dblVal : variant.fltVal;
      if (!typed) return MAPI_E_NO_SUPPORT;
      if (PROP_TYPE(tag) == PT_DOUBLE) {
        ULONGLONG bits = 0;
        // AddValue gets the bit pattern, not a converted integer: 1.0 is passed as
        // 0x3FF0000000000000. A cast would pass 1.
        std::memcpy(&bits, &real, sizeof bits);
        return AddValue(tag, PT_DOUBLE, bits);
      }
      if (PROP_TYPE(tag) == PT_R4) {
        const float single = static_cast<float>(real);
        ULONG bits = 0;
        std::memcpy(&bits, &single, sizeof bits);
        return AddValue(tag, PT_R4, bits);
      }
      return MAPI_E_NO_SUPPORT;
    }
    case VT_ARRAY | VT_UI1: {
      SAFEARRAY* array = variant.parray;
      if (!array || array->cDims != 1) return E_INVALIDARG;
      const ULONG count = array->rgsabound[0].cElements;
      void* data = nullptr;
      if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
      // The data pointer is good only until the unaccess call, so the result is held and returned
      // after it.
      HRESULT hr = AddBinary(tag, static_cast<const BYTE*>(data), count);
      SafeArrayUnaccessData(array);
      return hr;
    }
    default: return MAPI_E_NO_SUPPORT;
  }
}

// The element type is not checked here: the caller must know the array holds BSTRs, as AddVariant
// does from vt, because the elements are read as string pointers.
HRESULT MAPIPropValues::AddMultiStringW(ULONG tag, SAFEARRAY* array) {
  if (PROP_TYPE(tag) != PT_MV_STRING8 && PROP_TYPE(tag) != PT_MV_UNICODE) return MAPI_E_NOT_FOUND;
  if (!array || array->cDims != 1) return E_INVALIDARG;
  const ULONG count = array->rgsabound[0].cElements;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return E_INVALIDARG;
  const auto* texts = static_cast<const WCHAR* const*>(data);
  HRESULT hr = S_OK;
  if (PROP_TYPE(tag) == PT_MV_STRING8) {
    hr = AddMultiStringFromWide(tag, count, texts);
  } else {
    std::vector<std::u16string> parts;
    // An exception must not skip the unaccess call below, or the array would stay locked.
    try {
      parts.reserve(count);
      // A null BSTR becomes an empty string, so the number and order of the elements are kept.
      for (ULONG i = 0; i < count; ++i) parts.emplace_back(texts[i] ? texts[i] : u"");
      hr = AddMultiWide(tag, parts);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
  }
  SafeArrayUnaccessData(array);
  return hr;
}

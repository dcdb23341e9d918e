/*
 * Reads and writes an item's properties by name through IItemObj, with a VARIANT as the carrier.
 * The typed functions share ReadProperty and WriteProperty, which make the BSTR name and check the
 * item. The readers then coerce the VARIANT to the type they want and touch the caller's value
 * only after that succeeded.
 */
#include "inbound/item_named_reads.h"

#include "platform/ole/variant.h"
#include "support/ole_holders.h"
#include "vnclient/item.h"

namespace {

// The property as a VARIANT of the kind: S_OK; S_FALSE when the item has none; the
// failure of a read that failed.
HRESULT ReadProperty(IItemObj* item, const WCHAR* name, LONG kind, VARIANT* value) {
  // Set up before the checks, so the VARIANT is valid and empty on the early returns too.
  VariantInit(value);
  OwnedBstr text(name);
  if (!item) return E_INVALIDARG;
  if (!text.Get()) return E_OUTOFMEMORY;
  const HRESULT read = item->GetProperty(text.Get(), kind, value);
  // The VARIANT is cleared here unless the read gave S_OK, so callers clear it on that path alone.
  if (read != S_OK) VariantClear(value);
  return FAILED(read) || read == S_OK ? read : S_FALSE;
}

HRESULT WriteProperty(IItemObj* item, const WCHAR* name, LONG kind, const VARIANT& value) {
  OwnedBstr text(name);
  if (!item) return E_INVALIDARG;
  if (!text.Get()) return E_OUTOFMEMORY;
  return item->SetProperty(text.Get(), kind, value);
}

}  // namespace

HRESULT ReadItemInteger(IItemObj* item, const WCHAR* name, LONG* value) {
  VARIANT read;
  if (ReadProperty(item, name, vnclient::kKindInt, &read) != S_OK) return E_FAIL;
  // Converted in place, so the one VariantClear below frees what it holds whether or not the
  // conversion worked.
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_I4);
  if (SUCCEEDED(result)) *value = read.lVal;
  VariantClear(&read);
  return result;
}

HRESULT ReadItemBool(IItemObj* item, const WCHAR* name, bool* value) {
  VARIANT read;
  if (ReadProperty(item, name, vnclient::kKindBool, &read) != S_OK) return E_FAIL;
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_BOOL);
  if (SUCCEEDED(result)) *value = read.boolVal != VARIANT_FALSE;
  VariantClear(&read);
  return result;
}

HRESULT ReadItemString(IItemObj* item, const WCHAR* name, std::u16string* value) {
  VARIANT read;
  // A text the item does not have is no failure: the caller keeps its value.
  if (const HRESULT got = ReadProperty(item, name, vnclient::kKindString, &read); got != S_OK) return got;
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_BSTR);
  // The counted length keeps embedded nulls; a null BSTR leaves the caller's text as it was.
  if (SUCCEEDED(result) && read.bstrVal) value->assign(read.bstrVal, SysStringLen(read.bstrVal));
  VariantClear(&read);
  return result;
}

HRESULT WriteItemInteger(IItemObj* item, const WCHAR* name, LONG value) {
  VARIANT number;
  VariantInit(&number);
  V_VT(&number) = VT_I4;
  V_I4(&number) = value;
  return WriteProperty(item, name, vnclient::kKindInt, number);
}

HRESULT WriteItemBool(IItemObj* item, const WCHAR* name, bool value) {
  VARIANT flag;
  VariantInit(&flag);
  V_VT(&flag) = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot be assigned directly.
  V_BOOL(&flag) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return WriteProperty(item, name, vnclient::kKindBool, flag);
}

HRESULT WriteItemString(IItemObj* item, const WCHAR* name, const WCHAR* value) {
  OwnedBstr text(value);
  // A null value is allowed; a null copy of a real text means the allocation failed.
  if (value && !text.Get()) return E_OUTOFMEMORY;
  return WriteProperty(item, name, vnclient::kKindString, text.AsVariant());
}

HRESULT WriteItemEmpty(IItemObj* item, const WCHAR* name) {
  VARIANT empty;
  VariantInit(&empty);
  return WriteProperty(item, name, vnclient::kKindInt, empty);
}

#include "messages/pages/summary_item_reads.h"

#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "platform/ole/variant.h"
#include "support/interface_refs.h"

namespace {

// The property as a VARIANT of the kind; false when absent or unreadable.
bool ReadProperty(IItemObj* item, const WCHAR* name, LONG kind, VARIANT* value) {
  VariantInit(value);
  BSTR text = SysAllocString(name);
  if (!text) return false;
  const HRESULT result = item->GetProperty(text, kind, value);
  SysFreeString(text);
  if (result != S_OK) {
    VariantClear(value);
    return false;
  }
  return true;
}

}  // namespace

HRESULT GetFirstContainer(IItemObj* item, IItemObj** container) {
  *container = nullptr;
  if (!item) return E_INVALIDARG;
  HeldRef<IItemCollection> containers;
  const HRESULT result = item->GetChildren(vnclient::kChildrenContainers, containers.out());
  if (FAILED(result)) return result;
  if (!containers) return E_FAIL;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  containers->Reset(&atEnd);
  if (FAILED(containers->Next(&atEnd, container)) || !*container) return E_FAIL;
  return S_OK;
}

HRESULT ReadItemInteger(IItemObj* item, const WCHAR* name, LONG* value) {
  VARIANT read;
  if (!ReadProperty(item, name, vnclient::kKindInt, &read)) return E_FAIL;
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_I4);
  if (SUCCEEDED(result)) *value = read.lVal;
  VariantClear(&read);
  return result;
}

HRESULT ReadItemBool(IItemObj* item, const WCHAR* name, bool* value) {
  VARIANT read;
  if (!ReadProperty(item, name, vnclient::kKindBool, &read)) return E_FAIL;
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_BOOL);
  if (SUCCEEDED(result)) *value = read.boolVal != VARIANT_FALSE;
  VariantClear(&read);
  return result;
}

HRESULT ReadItemString(IItemObj* item, const WCHAR* name, std::u16string* value) {
  VARIANT read;
  if (!ReadProperty(item, name, vnclient::kKindString, &read)) return E_FAIL;
  const HRESULT result = VariantChangeType(&read, &read, 0, VT_BSTR);
  if (SUCCEEDED(result) && read.bstrVal) value->assign(read.bstrVal, SysStringLen(read.bstrVal));
  VariantClear(&read);
  return result;
}

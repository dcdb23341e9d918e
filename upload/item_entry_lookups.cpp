// The entry enumerators of a client item, walked under the process-wide lock that every
// opening of them takes (the client's lists are not safe to open from two threads at once).
#include "upload/item_entry_lookups.h"

#include <string_view>

#include "state/lib_control_data.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "support/wide_strings.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// The property every item has, which says nothing of the user's input.
constexpr const WCHAR* kAuthorProperty = u"author";

// Calls `visit` with each entry (not referenced for it) until it answers true or the list
// ends: true when it answered true.
template <typename Visit>
bool AnyEntry(IItemCollection* entries, Visit visit) {
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  if (FAILED(entries->Reset(&atEnd))) return false;
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> entry;
    if (entries->Next(&atEnd, entry.out()) != S_OK || !entry) return false;
    if (visit(entry.get())) return true;
  }
  return false;
}

}  // namespace

HRESULT FindNamedEntryValue(IItemObj* item, const WCHAR* name, IItemObj** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!item || !name) return E_INVALIDARG;
  LibControlLock lock;
  HeldRef<IItemCollection> entries;
  if (FAILED(item->GetNamedEntries(vnclient::kKindNamedEntries, entries.out())) || !entries) return E_FAIL;
  const std::u16string_view wanted(name);
  AnyEntry(entries.get(), [&](IItemObj* entry) {
    OwnedBstr entryName;
    if (FAILED(entry->GetDisplayName(entryName.Out())) || entryName.Text() != wanted) return false;
    entry->AddRef();
    *value = entry;
    return true;
  });
  return *value ? S_OK : E_FAIL;
}

ULONG NamedEntryValueCount(IItemObj* item, const WCHAR* name) {
  HeldRef<IItemObj> entry;
  if (FindNamedEntryValue(item, name, entry.out()) != S_OK) return 0;
  OwnedBstr nameText(name);
  OwnedVariant value;
  if (entry->GetProperty(nameText.Get(), vnclient::kKindMultiValued | vnclient::kKindString, value.Out()) != S_OK)
    return 0;
  const VARIANT& held = value.Get();
  if (V_VT(&held) == (VT_ARRAY | VT_BSTR) && held.parray) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(held.parray, 1, &lower);
    SafeArrayGetUBound(held.parray, 1, &upper);
    return upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0;
  }
  return V_VT(&held) == VT_BSTR && held.bstrVal && held.bstrVal[0] ? 1 : 0;
}

HRESULT ItemHasMarkedProps(IItemObj* item) {
  if (!item) return E_INVALIDARG;
  LibControlLock lock;
  HeldRef<IItemCollection> properties;
  HRESULT hr = item->GetPropertyEnumerator(properties.out());
  if (FAILED(hr)) return hr;
  if (!properties) return E_UNEXPECTED;
  const bool marked = AnyEntry(properties.get(), [](IItemObj* entry) {
    ULONG tests = 0;
    if (FAILED(entry->GetFlagWord(&tests)) || (tests & vnclient::kPropertyEntryClientKept)) return false;
    OwnedBstr name;
    entry->GetDisplayName(name.Out());
    if (_wcsicmp(name.Text().c_str(), kAuthorProperty) == 0) return false;
    return (tests & vnclient::kPropertyEntryUserValue) != 0;
  });
  return marked ? S_OK : 1;
}

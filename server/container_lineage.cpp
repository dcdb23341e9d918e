/*
 * Turns a container's lineage, delivered from the root down, into a new collection that starts
 * with the container and continues with the levels between root and container. TakeItems drains
 * the link's set into a vector, AddByReference fills the new set from it, and the caller gets a
 * result only if every step succeeded.
 */
#include "server/container_lineage.h"

#include <vector>

#include "server/store_server_link.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"

namespace {

// The items of a result set in its order, each with a reference.
HRESULT TakeItems(IItemCollection* set, std::vector<IItemObj*>& items) {
  VARIANT_BOOL atEnd = VARIANT_TRUE;
  HRESULT hr = set->Reset(&atEnd);
  while (SUCCEEDED(hr) && !atEnd) {
    IItemObj* item = nullptr;
    hr = set->Next(&atEnd, &item);
    if (SUCCEEDED(hr) && item != nullptr) items.push_back(item);
  }
  return hr;
}

HRESULT AddByReference(IItemCollection* set, IItemObj* item) {
  VARIANT flags;
  VariantInit(&flags);
  flags.vt = VT_I4;
  flags.lVal = vnclient::kAddReference;
  VARIANT extra;
  VariantInit(&extra);
  return set->Add(item, flags, extra);
}

}  // namespace

HRESULT FetchDocumentToMessage(StoreServerLink& link, ULONG /*flags*/, IItemObj* container,
                               IItemCollection** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  IItemCollection* topDown = nullptr;
  HRESULT hr = link.FetchLineage(container, &topDown);
  if (FAILED(hr)) return hr;
  std::vector<IItemObj*> items;
  hr = TakeItems(topDown, items);
  topDown->Release();
  // An empty lineage must fail here, since items.back() below needs at least one element.
  if (SUCCEEDED(hr) && items.empty()) hr = E_FAIL;

  IItemCollection* ordered = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                          reinterpret_cast<void**>(&ordered));
    if (SUCCEEDED(hr) && ordered == nullptr) hr = E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) {
    // The container delivered last comes first; the root at the top is the store itself.
    hr = AddByReference(ordered, items.back());
    // Items R, A, B, C come out as C, A, B: the loop skips the first and stops before the last. A
    // single item is added once, by the line above.
    for (size_t i = 1; SUCCEEDED(hr) && i + 1 < items.size(); ++i) hr = AddByReference(ordered, items[i]);
  }
  // TakeItems may have collected items before failing, so its references are released on every
  // path.
  for (IItemObj* item : items) item->Release();
  if (FAILED(hr)) {
    if (ordered != nullptr) ordered->Release();
    return hr;
  }
  *result = ordered;
  return S_OK;
}

/*
 * Searches a container's children through the client's item object and stops at the first one
 * whose token equals the given one. The calls build on each other: the handle selects the
 * container, the fetch loads its children, and the collection then walks them.
 */
#include "upload/uploaded_item_lookup.h"

#include "platform/ole/com.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "upload/upload_journal.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/status.h"

namespace {

// The child's token, "" when it has none.
std::u16string TokenOf(IItemObj* child) {
  OwnedBstr name(kUploadTokenProperty);
  VARIANT value;
  VariantInit(&value);
  std::u16string token;
  if (child->GetProperty(name.Get(), vnclient::kKindString, &value) == S_OK && V_VT(&value) == VT_BSTR && V_BSTR(&value))
    token = V_BSTR(&value);
  // Releases the string the variant holds, which is possible here because token has its own copy.
  VariantClear(&value);
  return token;
}

}  // namespace

HRESULT FindUploadedItem(const std::u16string& container, const std::u16string& token) {
  // TokenOf gives "" for a child without a token, so an empty token would match the first such
  // child.
  if (container.empty() || token.empty()) return E_INVALIDARG;
  HeldRef<IItemObj> parent;
  HRESULT hr = CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                reinterpret_cast<void**>(parent.out()));
  if (FAILED(hr) || !parent.get()) return FAILED(hr) ? hr : E_POINTER;
  OwnedBstr handle(container.c_str());
  hr = parent->SetHandle(handle.Get());
  if (FAILED(hr)) return hr;
  LONG status = 0;
  hr = parent->FetchChildren(vnclient::kFetchChildrenProps, &status);
  if (FAILED(hr)) return hr;
  // The fetch reports through both its result and a status, and both must be good before the
  // children are read.
  if (status != vnclient::kStatusOk) return E_FAIL;
  HeldRef<IItemCollection> children;
  hr = parent->GetChildren(vnclient::kChildrenContents, children.out());
  if (FAILED(hr) || !children.get()) return FAILED(hr) ? hr : E_POINTER;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Reset also sets atEnd, so an empty collection never enters the loop.
  children->Reset(&atEnd);
  while (atEnd == VARIANT_FALSE) {
    HeldRef<IItemObj> child;
    if (FAILED(children->Next(&atEnd, child.out())) || !child.get()) break;
    // S_OK and S_FALSE both pass SUCCEEDED, so callers must compare the value itself.
    if (TokenOf(child.get()) == token) return S_OK;
  }
  return S_FALSE;
}

// The search folder's row message: the base message with the found item's container name.
#include "messages/search_result_message.h"

#include "folders/folder_object.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/cached_property_object.h"
#include "support/narrow_strings.h"
#include "vnclient/item.h"

namespace {

// Only the id is kept, so both the wide and the narrow tag match.
constexpr ULONG kParentDisplayId = PROP_ID(PR_PARENT_DISPLAY_W);

// Takes ownership of the BSTR: the text is copied and the BSTR freed, and null gives an empty
// string.
std::u16string TakeText(BSTR text) {
  std::u16string copy = text ? std::u16string(text) : std::u16string();
  SysFreeString(text);
  return copy;
}

}  // namespace

VNMAPISearchMessage::VNMAPISearchMessage(VNMAPIFolder* searchFolder, VNMAPIFolder* scope)
    : VNMAPIMessage(searchFolder), scope_(scope) {
  AddStateFlags(kMsgSearchRow);
  if (!scope_) return;
  // This reference keeps the scope folder alive for GetScopeFolder; the destructor gives it back.
  static_cast<IVNMapiFolder*>(scope_)->AddRef();
  scopeBaseType_ = scope_->Descriptor().GetBaseTypeCode();
  scopeType_ = scope_->Descriptor().GetTypeCode();
  scopeObjectId_ = scope_->Descriptor().GetObjectId();
  const char* handle = scope_->GetServerHandle();
  // A std::string cannot be assigned from a null pointer, so a missing handle becomes empty text.
  scopeHandle_ = handle ? handle : "";
}

VNMAPISearchMessage::~VNMAPISearchMessage() {
  if (scope_) static_cast<IVNMapiFolder*>(scope_)->Release();
}

void VNMAPISearchMessage::ReadContainer(IItemObj* item) {
  IItemObj* container = nullptr;
  // Without a container both texts stay as they were, and the load that called this still
  // succeeds.
  if (!item || FAILED(item->GetContainer(&container)) || !container) return;
  BSTR name = nullptr;
  container->GetDisplayName(&name);
  parentName_ = TakeText(name);
  BSTR second = nullptr;
  container->GetSummary(&second);
  parentSecondText_ = TakeText(second);
  container->Release();
}

HRESULT VNMAPISearchMessage::LoadFromServerItemEx(IItemObj* item, MAPIDirectory* directory) {
  const HRESULT hr = LoadFromServerItem(item, directory, nullptr);
  if (FAILED(hr)) return hr;
  ReadContainer(item);
  return hr;
}

HRESULT VNMAPISearchMessage::OpenFromCacheEntryEx(const BYTE* entryId, ULONG flags) {
  const HRESULT hr = OpenFromCacheEntry(entryId, flags);
  if (FAILED(hr)) return hr;
  IItemObj* item = nullptr;
  // The container name is an extra: when the server item cannot be had, the message still opens,
  // with an empty parent name if none was read before.
  if (SUCCEEDED(NewServerItem(&item)) && item) {
    ReadContainer(item);
    item->Release();
  }
  return hr;
}

HRESULT VNMAPISearchMessage::GetComputedProps(const SPropTagArray* tags, ULONG flags, ULONG* count,
                                              LPSPropValue* values) {
  // One such tag refuses the whole list, even when other tags stand beside it, and the base is not
  // asked. The value is then left to ComputeProp.
  for (ULONG i = 0; tags && i < tags->cValues; ++i)
    if (PROP_ID(tags->aulPropTag[i]) == kParentDisplayId) return MAPI_E_NO_SUPPORT;
  return VNMAPIMessage::GetComputedProps(tags, flags, count, values);
}

HRESULT VNMAPISearchMessage::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // A null object counts as the message itself. Any other object type, and a parent display tag
  // that is neither the wide nor the narrow one, goes to the base.
  if ((!object || object->ObjectType() == MAPI_MESSAGE) && PROP_ID(tag) == kParentDisplayId) {
    if (tag == PR_PARENT_DISPLAY_W) return values.AddStringW(tag, parentName_.c_str());
    if (tag == PR_PARENT_DISPLAY_A) {
      AString narrow;
      narrow.AssignWide(parentName_.c_str());
      return values.AddStringA(tag, narrow.GetTextOrEmpty());
    }
  }
  return VNMAPIMessage::ComputeProp(tag, values, object);
}

#include "folders/folder_item_data.h"

#include <algorithm>
#include <iterator>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "mapi/cached_property_object.h"
#include "mapi/prop_tag_arrays.h"
#include "mapi/prop_values.h"
#include "messages/folder_home_page.h"
#include "server/object_handles.h"
#include "vnclient/item.h"

namespace {

// Positions of the count columns among the folder's load columns.
constexpr ULONG kRowSubfolders = 8;
constexpr ULONG kRowStatus = 9;
constexpr ULONG kRowContentCount = 10;
constexpr ULONG kRowContentUnread = 11;
constexpr ULONG kRowAssocContentCount = 12;
constexpr ULONG kRowSubfolderCount = 13;

// A folder property Outlook reads that every folder answers TRUE.
constexpr ULONG kPropIdAlwaysTrue = 0x850E;
// Folder properties Outlook asks for that no folder of this store has.
constexpr ULONG kNeverFoundIds[] = {0x10F4, 0x36DA, 0x36E0, 0x36EB, 0x672D, 0x6730,
                                    0x6731, 0x6732, 0x6733, 0x6734, 0x67A7};

// The count and identity tags the folder answers without its cache (the fast GetProps path).
constexpr ULONG kFolderComputedTags[] = {PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_ASSOC_CONTENT_COUNT,
                                         PR_EXPIRY_TIME};
constexpr ULONG kFolderIdentityTags[] = {0x0FFE0003, 0x0FFF0102, 0x0FF90102, 0x36010003, 0x3613001E, 0x3001001F,
                                         0x0FF60102, 0x300B0102, 0x0FF70003, 0x0FF40003, 0x36160102, 0x0FF50003,
                                         0x30000003, 0x30050003, 0x0E05001F, 0x0E090102};

bool Contains(const ULONG* begin, const ULONG* end, ULONG tag) { return std::find(begin, end, tag) != end; }

void TakeLong(const SPropValue* values, ULONG count, ULONG position, ULONG tag, LONG* target) {
  if (position < count && values[position].ulPropTag == tag) *target = values[position].Value.l;
}

}  // namespace

int IsFolderComputedTagList(const SPropTagArray* tags) {
  if (!tags) return 0;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    if (!Contains(std::begin(kFolderComputedTags), std::end(kFolderComputedTags), tag) &&
        !Contains(std::begin(kFolderIdentityTags), std::end(kFolderIdentityTags), tag)) {
      return 0;
    }
  }
  return 1;
}

void FolderItemData::LoadCountsFromRow(const SPropValue* values, ULONG count) {
  if (kRowSubfolders < count && values[kRowSubfolders].ulPropTag == PR_SUBFOLDERS)
    hasSubfolders_ = values[kRowSubfolders].Value.b ? 1 : 0;
  LONG status = static_cast<LONG>(status_);
  TakeLong(values, count, kRowStatus, PR_STATUS, &status);
  status_ = static_cast<ULONG>(status);
  TakeLong(values, count, kRowContentCount, PR_CONTENT_COUNT, &contentCount_);
  TakeLong(values, count, kRowContentUnread, PR_CONTENT_UNREAD, &unreadCount_);
  TakeLong(values, count, kRowAssocContentCount, PR_ASSOC_CONTENT_COUNT, &assocContentCount_);
  TakeLong(values, count, kRowSubfolderCount, kPropSubfolderCount, &subfolderCount_);
}

HRESULT FolderItemData::AddComputedTags(MAPIPropTagArray2& tags) {
  MAPIPropTagList served;
  folder_->Descriptor().AddServedTags(served, folder_);
  for (ULONG i = 0; i < served.Count(); ++i) {
    if (HRESULT hr = tags.AddTagIfNew(served.TagAt(i)); FAILED(hr)) return hr;
  }
  for (ULONG tag : {PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD}) {
    if (ComputeProp(tag, nullptr) != kItemDataHandled) continue;
    if (HRESULT hr = tags.AddTagIfNew(tag); FAILED(hr)) return hr;
  }
  return S_OK;
}

int FolderItemData::ComputeProp(ULONG tag, MAPIPropValues* values) {
  const bool probe = values == nullptr;
  const ULONG id = PROP_ID(tag);
  const bool local = folder_->GetKind() <= kFolderKindSpecial;
  if (Contains(std::begin(kNeverFoundIds), std::end(kNeverFoundIds), id)) {
    if (!probe) values->AddErrorValue(tag);
    return kItemDataHandled;
  }
  switch (id) {
    case PROP_ID(PR_CONTENT_COUNT): {
      if (probe) return contentCount_ == -1 ? kItemDataHandled : kItemDataNotHandled;
      LONG count = contentCount_;
      LONG cached = 0;
      if (local && SUCCEEDED(folder_->CountCachedChildren(MAPI_MESSAGE, &cached))) count = cached;
      if (count == -1) return values->AddErrorValue(PR_CONTENT_COUNT), kItemDataHandled;
      values->AddNumber(PR_CONTENT_COUNT, count);
      return kItemDataHandled;
    }
    case PROP_ID(PR_CONTENT_UNREAD):
      if (probe) return unreadCount_ == -1 ? kItemDataHandled : kItemDataNotHandled;
      if (unreadCount_ == -1) {
        values->AddErrorValue(PR_CONTENT_UNREAD);
      } else {
        values->AddNumber(PR_CONTENT_UNREAD, unreadCount_);
      }
      return kItemDataHandled;
    case PROP_ID(PR_SUBFOLDERS): {
      if (probe) return kItemDataHandled;
      ULONG answer = hasSubfolders_;
      const int base = folder_->Descriptor().GetBaseTypeCode();
      if (base == kTypeCollection || base == kTypeWorkspace) {
        answer = 1;
        LONG cached = 0;
        const bool countKnown = local || subfolderCount_ != -1;
        if (countKnown && SUCCEEDED(folder_->CountCachedChildren(MAPI_FOLDER, &cached))) answer = cached != 0;
      }
      values->AddValue(PR_SUBFOLDERS, PT_BOOLEAN, answer);
      return kItemDataHandled;
    }
    case PROP_ID(PR_ASSOC_CONTENT_COUNT): {
      if (probe) return kItemDataNotHandled;
      LONG cached = 0;
      if (assocContentCount_ == -1 && SUCCEEDED(folder_->CountCachedChildren(kObjectTypeAssociatedMessage, &cached)))
        assocContentCount_ = cached;
      if (assocContentCount_ == -1) {
        values->AddErrorValue(PR_ASSOC_CONTENT_COUNT);
      } else {
        values->AddNumber(PR_ASSOC_CONTENT_COUNT, assocContentCount_);
      }
      return kItemDataHandled;
    }
    case PROP_ID(PR_FOLDER_WEBVIEWINFO): {
      // The home page the folder shows in Outlook: its value or MAPI_E_NOT_FOUND.
      if (probe) return kItemDataHandled;
      const HRESULT computed = ComputeFolderWebViewProp(folder_, *values);
      return FAILED(computed) ? static_cast<int>(computed) : kItemDataHandled;
    }
    case kPropIdAlwaysTrue:
      if (!probe) values->AddValue(PROP_TAG(PT_BOOLEAN, kPropIdAlwaysTrue), PT_BOOLEAN, 1);
      return probe ? kItemDataNotHandled : kItemDataHandled;
    default:
      return folder_->Descriptor().GetComputedProp(tag, values, nullptr, folder_);
  }
}

int FolderItemData::AbsorbProp(const SPropValue& value) {
  if (value.ulPropTag == PR_STATUS) {
    status_ = static_cast<ULONG>(value.Value.l);
    return kItemDataHandled;
  }
  // The descriptor takes every written value, so that what it answers stays what the cache
  // holds; only a tracking descriptor notes the change for the server.
  VNObjectDescriptorFolder& descriptor = folder_->Descriptor();
  const bool tracking = (descriptor.GetFlags() & kDescriptorTracking) != 0;
  const int answer = descriptor.AbsorbProp(value, folder_);
  descriptor.SetFlags(descriptor.GetFlags() & ~(kDescriptorClassChanged | kDescriptorNameChanged));
  return tracking ? answer : kItemDataNotHandled;
}

HRESULT FolderItemData::AdjustSubfolderCount(LONG delta) {
  LONG count = subfolderCount_;
  if (count == -1) {
    if (FAILED(folder_->CountCachedChildren(MAPI_FOLDER, &count))) count = 0;
  } else {
    count = std::max<LONG>(0, count + delta);
  }
  const ULONG hasSubfolders = count != 0 ? 1 : 0;
  SPropValue changed[2] = {};
  ULONG changes = 0;
  if (count != subfolderCount_) {
    changed[changes].ulPropTag = kPropSubfolderCount;
    changed[changes++].Value.l = count;
  }
  const bool flagChanged = hasSubfolders != hasSubfolders_;
  if (flagChanged) {
    changed[changes].ulPropTag = PR_SUBFOLDERS;
    changed[changes++].Value.b = static_cast<unsigned short>(hasSubfolders);
  }
  subfolderCount_ = count;
  hasSubfolders_ = hasSubfolders;
  if (changes == 0) return S_OK;
  const HRESULT written = folder_->SetPropsAndSave(changes, changed);
  if (SUCCEEDED(written) && flagChanged && folder_->GetFolderStore()) {
    SizedSPropTagArray(1, named) = {1, {PR_SUBFOLDERS}};
    folder_->GetFolderStore()->NotifyObjectEvent(folder_, reinterpret_cast<LPSPropTagArray>(&named),
                                                 fnevObjectModified);
  }
  return written;
}

int FolderItemData::ReadExpire(IItemObj* item) {
  // The server's expiry codes, in seconds; codes past the table are unknown (0).
  static constexpr LONGLONG kExpirySeconds[] = {3600,   86400,   172800,  259200,  345600, 432000,
                                                604800, 1209600, 2592000, 5184000, -1};
  expirySeconds_ = 0;
  if (!item) return 1;
  BSTR name = SysAllocString(u"expire");
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = item->GetProperty(name, vnclient::kKindString, &value);
  SysFreeString(name);
  if (hr != S_OK || V_VT(&value) != VT_BSTR || !value.bstrVal || !*value.bstrVal) {
    VariantClear(&value);
    return 1;
  }
  ULONG code = 0;
  bool digits = false;
  for (const WCHAR* c = value.bstrVal; *c >= u'0' && *c <= u'9' && code < 100; ++c, digits = true)
    code = code * 10 + static_cast<ULONG>(*c - u'0');
  VariantClear(&value);
  if (digits && code < sizeof kExpirySeconds / sizeof kExpirySeconds[0]) expirySeconds_ = kExpirySeconds[code];
  return 0;
}

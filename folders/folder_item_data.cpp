/*
 * Keeps a folder's counts, flags and expiry in memory beside its cached properties, answers
 * property reads from them, and carries written properties on to the folder's server item. A load
 * fills the members from a row, ComputeProp answers from them, and the Adjust methods move them,
 * write changed values to the cache and may notify the folder's store. A written value goes
 * through AbsorbProp to the folder's descriptor first; for server folders it then continues to the
 * item held by FolderItemLink. That link is made on the first such write and must have passed
 * SaveClassAndTitle before its item is used. In the counts, -1 means unknown and is handled apart
 * from 0 throughout.
 */
#include "folders/folder_item_data.h"

#include <algorithm>
#include <iterator>

#include "folders/folder_object.h"
#include "storekit/directories/object_directory.h"
#include "folders/folder_store.h"
#include "support/ole_holders.h"
#include "support/time_values.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/properties/server_text.h"
#include "folders/folder_home_page.h"
#include "state/global_options.h"
#include "server/folder_descriptor.h"
#include "server/object_handles.h"
#include "server/creation_types.h"
#include "vnclient/item.h"

namespace {

// A local folder's messages are the entries of its cached directory of messages; a folder
// that never held one has none. Any other failure leaves the stored count.
LONG CountLocalMessages(VNMAPIFolder& folder, LONG stored) {
  MAPIDirectory* directory = nullptr;
  const HRESULT opened = folder.OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory);
  if (SUCCEEDED(opened) && directory) {
    const LONG count = directory->Entries().GetCount();
    directory->Release();
    return count;
  }
  // Success without a directory also ends here and keeps the stored count, so an unknown -1 stays
  // -1 and is not turned into 0.
  return opened == STG_E_FILENOTFOUND ? 0 : stored;
}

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

// The server item's dates are read with these options set, and the options restored after.
constexpr ULONG kItemDatesOn = 0x80000010;
constexpr ULONG kItemDatesOff = 0x40000010;

constexpr const WCHAR* kItemFolderClassProperty = u"OutlookFolderClass";
constexpr const WCHAR* kItemDescriptionProperty = u"description";

// A string property of the server item.
void SetItemText(IItemObj* item, const WCHAR* property, const std::u16string& text) {
  // SysAllocString copies up to the first null character, so text behind an embedded null does not
  // reach the item.
  OwnedBstr name(property);
  OwnedVariant value;
  V_VT(value.Out()) = VT_BSTR;
  V_BSTR(&value.Get()) = SysAllocString(text.c_str());
  item->SetProperty(name.Get(), vnclient::kKindString, value.Get());
}

bool Contains(const ULONG* begin, const ULONG* end, ULONG tag) { return std::find(begin, end, tag) != end; }

// Leaves the target alone when the row is too short or the tag differs. MAPI marks a column
// without a value by changing its tag's type to PT_ERROR, so the full tag comparison keeps an
// error code from being taken as a count.
void TakeLong(const SPropValue* values, ULONG count, ULONG position, ULONG tag, LONG* target) {
  if (position < count && values[position].ulPropTag == tag) *target = values[position].Value.l;
}

}  // namespace

// The comparison includes the property type: 0x3001001F passes, while the ANSI form 0x3001001E of
// the same property makes the whole list fail. An empty list answers 1.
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

FolderItemData::~FolderItemData() = default;

void FolderItemData::LoadCountsFromRow(const SPropValue* values, ULONG count) {
  if (kRowSubfolders < count && values[kRowSubfolders].ulPropTag == PR_SUBFOLDERS)
    hasSubfolders_ = values[kRowSubfolders].Value.b ? 1 : 0;
  // TakeLong writes a LONG, so the unsigned status passes through a local one. It starts with the
  // present status, which therefore survives a row without PR_STATUS.
  LONG status = static_cast<LONG>(status_);
  TakeLong(values, count, kRowStatus, PR_STATUS, &status);
  status_ = static_cast<ULONG>(status);
  TakeLong(values, count, kRowContentCount, PR_CONTENT_COUNT, &contentCount_);
  TakeLong(values, count, kRowContentUnread, PR_CONTENT_UNREAD, &unreadCount_);
  TakeLong(values, count, kRowAssocContentCount, PR_ASSOC_CONTENT_COUNT, &assocContentCount_);
  TakeLong(values, count, kRowSubfolderCount, kPropSubfolderCount, &subfolderCount_);
  // The expiry is no load column; it has to be read from the server item, and only bulletin boards
  // pay for fetching one. When no item comes, the earlier expiry stays.
  if (folder_->Descriptor().GetBaseTypeCode() == kTypeBulletinBoard) {
    IItemObj* item = nullptr;
    if (SUCCEEDED(folder_->NewServerItem(&item)) && item) {
      ReadExpire(item);
      item->Release();
    }
  }
}

HRESULT FolderItemData::AddComputedTags(MAPIPropTagArray2& tags) {
  MAPIPropTagList served;
  folder_->Descriptor().AddServedTags(served, folder_);
  for (ULONG i = 0; i < served.Count(); ++i) {
    if (HRESULT hr = tags.AddTagIfNew(served.TagAt(i)); FAILED(hr)) return hr;
  }
  // ComputeProp is called as a probe here. A message count is added only while it is unknown,
  // because a known one is listed by the cache itself; PR_SUBFOLDERS is added each time, and
  // PR_EXPIRY_TIME only when the folder has an expiration date.
  for (ULONG tag : {PR_SUBFOLDERS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD, PR_EXPIRY_TIME}) {
    if (ComputeProp(tag, nullptr) != kItemDataHandled) continue;
    if (HRESULT hr = tags.AddTagIfNew(tag); FAILED(hr)) return hr;
  }
  return S_OK;
}

int FolderItemData::ComputeProp(ULONG tag, MAPIPropValues* values) {
  const bool probe = values == nullptr;
  const ULONG id = PROP_ID(tag);
  const bool local = folder_->GetKind() <= kFolderKindSpecial;
  // Matching is by property id, so the answer is the same whatever type the caller asked for.
  if (Contains(std::begin(kNeverFoundIds), std::end(kNeverFoundIds), id)) {
    if (!probe) values->AddErrorValue(tag);
    return kItemDataHandled;
  }
  switch (id) {
    case PROP_ID(PR_EXPIRY_TIME): {
      // The probe asks only whether a date exists and does not fetch the server item, which
      // listing the tags would otherwise require.
      if (probe) return folder_->HasExpirationDate() ? kItemDataHandled : kItemDataNotHandled;
      DATE expiry = 0;
      IItemObj* item = nullptr;
      if (SUCCEEDED(folder_->NewServerItem(&item)) && item) {
        item->SetOptions(kItemDatesOn);
        item->GetExpiryDate(&expiry);
        item->SetOptions(kItemDatesOff);
        item->Release();
      }
      FILETIME time{};
      // The date stays 0 when the server item could not be had, so a failed fetch, a missing date
      // and an unconvertible one all end as the same error value, and the tag still counts as
      // handled.
      if (expiry == 0 || !OleDateToFileTime(expiry, &time)) return values->AddErrorValue(PR_EXPIRY_TIME), kItemDataHandled;
      SPropValue value{};
      value.ulPropTag = PR_EXPIRY_TIME;
      value.Value.ft = time;
      values->AddValueCopy(value);
      return kItemDataHandled;
    }
    case PROP_ID(PR_CONTENT_COUNT): {
      if (probe) return contentCount_ == -1 ? kItemDataHandled : kItemDataNotHandled;
      // A local folder is counted afresh at each read, and the result is not stored in
      // contentCount_. With a stored -1 and no message directory yet, the answer is 0 and not an
      // error.
      const LONG count = local ? CountLocalMessages(*folder_, contentCount_) : contentCount_;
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
        // Collections and workspaces are taken to have subfolders until the cache can tell. For a
        // server folder whose subfolderCount_ is -1 the answer stays TRUE even if hasSubfolders_
        // is 0; with a known count, the number of cached child folders decides.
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
      // The count is taken from the cache once, at the first read that finds it unknown, and then
      // kept in the member. Later reads do not count again until someone sets it back to -1.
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
      // A failure is returned as its own HRESULT, a negative number, so callers can receive
      // something other than the two hook answers.
      const HRESULT computed = ComputeFolderWebViewProp(folder_, *values);
      return FAILED(computed) ? static_cast<int>(computed) : kItemDataHandled;
    }
    case kPropIdAlwaysTrue:
      if (!probe) values->AddValue(PROP_TAG(PT_BOOLEAN, kPropIdAlwaysTrue), PT_BOOLEAN, 1);
      // The probe says not handled although a read gets TRUE, so a probing caller does not learn
      // of this tag; only a direct request for it is answered.
      return probe ? kItemDataNotHandled : kItemDataHandled;
    default:
      return folder_->Descriptor().GetComputedProp(tag, values, nullptr, folder_);
  }
}

int FolderItemData::AbsorbProp(const SPropValue& value, const SPropValue* substitute) {
  if (value.ulPropTag == PR_STATUS) {
    status_ = static_cast<ULONG>(value.Value.l);
    return kItemDataHandled;
  }
  // The descriptor takes every written value, so that what it answers stays what the cache
  // holds; only a tracking descriptor notes the change for the server.
  VNObjectDescriptorFolder& descriptor = folder_->Descriptor();
  // The tracking bit is read before the descriptor takes the value and the change bits after,
  // since it is this very write that they have to describe.
  const bool tracking = (descriptor.GetFlags() & kDescriptorTracking) != 0;
  const SPropValue& stored = substitute ? *substitute : value;
  int answer = descriptor.AbsorbProp(stored, folder_);
  if (tracking) {
    const ULONG changes = descriptor.GetFlags();
    // A new container below a server collection takes its server class when its item is made.
    const bool newContainer = (folder_->GetFolderFlags() & kFolderFlagNewContainer) != 0;
    // Store folders have no server item to update, so their values are left to the caller as not
    // handled. A new container takes the other branch whatever its base type is.
    if (descriptor.GetBaseTypeCode() < kTypeCollection && !newContainer) {
      // A store folder below the IPM subtree may not become a task folder.
      VNMAPIFolder* parent = folder_->GetParentFolderObject();
      // All three conditions are needed: the class changed with this write, the parent is the IPM
      // subtree itself, and the new class begins with the task class. The refused write is
      // answered as handled, with the folder flag recording the refusal.
      const bool toTasks = (changes & kDescriptorClassChanged) && parent &&
                           parent->GetKind() == kFolderKindIpmSubtree &&
                           descriptor.ClassBeginsWith(kIpfTaskClass);
      if (toTasks) folder_->AddFolderFlags(kFolderFlagRefused);
      answer = toTasks ? kItemDataHandled : kItemDataNotHandled;
    } else {
      answer = AbsorbServerFolderProp(value, substitute, changes);
    }
  } else if ((value.ulPropTag == PR_COMMENT_A || value.ulPropTag == PR_COMMENT_W) &&
             descriptor.GetBaseTypeCode() >= kTypeCollection) {
    // A server folder loaded from its container keeps its comment only on the server: the
    // container's texts replace the cached one at the next load.
    answer = AbsorbServerFolderProp(value, substitute, descriptor.GetFlags());
  } else {
    answer = kItemDataNotHandled;
  }
  // The change bits belong to a single written value. If they stayed set, a later write of an
  // unchanged name or class would pass for a change and be sent to the server item again.
  descriptor.SetFlags(descriptor.GetFlags() & ~(kDescriptorClassChanged | kDescriptorNameChanged));
  return answer;
}

int FolderItemData::AbsorbServerFolderProp(const SPropValue& value, const SPropValue* substitute, ULONG changes) {
  // SaveClassAndTitle also puts the present class and name on the new item, so the item is
  // complete even if only a comment was written. On failure the link is dropped: the next written
  // value tries again, and below this block the item is not null.
  if (!link_) {
    link_ = std::make_unique<FolderItemLink>(folder_);
    if (FAILED(link_->SaveClassAndTitle())) {
      link_.reset();
      return kItemDataNotHandled;
    }
  }
  IItemObj* item = link_->Item();
  VNObjectDescriptorFolder& descriptor = folder_->Descriptor();
  switch (value.ulPropTag) {
    case PR_DISPLAY_NAME_A:
    case PR_DISPLAY_NAME_W: {
      // The descriptor decides whether the name really changed, and the text is taken from it, so
      // the ANSI and the Unicode tag share one path. Returning here also skips the container
      // update flag set at the end.
      if (!(changes & kDescriptorNameChanged)) return kItemDataNotHandled;
      OwnedBstr name(descriptor.GetDisplayName().c_str());
      item->SetDisplayName(name.Get());
      break;
    }
    case PR_COMMENT_A: {
      OwnedBstr summary(WideOfAnsi(value.Value.lpszA ? value.Value.lpszA : "").c_str());
      item->SetSummary(summary.Get());
      break;
    }
    case PR_COMMENT_W: {
      // A null string is written as empty text. The decoded form replaces the given one only when
      // DecodeEscapedText accepts it.
      std::u16string text = value.Value.lpszW ? value.Value.lpszW : u"";
      std::u16string decoded;
      if (DecodeEscapedText(text.c_str(), decoded)) text = std::move(decoded);
      SetItemText(item, kItemDescriptionProperty, text);
      break;
    }
    case PR_CONTAINER_CLASS_A:
    case PR_CONTAINER_CLASS_W: {
      if (!(changes & kDescriptorClassChanged)) return kItemDataNotHandled;
      int typeCode = 0;
      VNMAPIFolder* parent = folder_->GetParentFolderObject();
      // The length test keeps out a longer class that merely begins with kIpfAppointmentClass;
      // such a folder falls through to the substitute and parent rules.
      if (MatchTextNoCase(descriptor.GetClass().c_str(), kIpfAppointmentClass, 0) == 1 &&
          descriptor.GetClass().size() == std::char_traits<char>::length(kIpfAppointmentClass)) {
        typeCode = kTypeCalendar;
      } else if (substitute) {
        // Only the sticky-note rule gives a substitute: the folder is a bulletin board now.
        typeCode = kTypeBulletinBoard;
        descriptor.SetKind(kFolderKindBulletinBoard);
      } else if (parent) {
        // Any other class takes the type of the parent folder; without a parent the code stays 0,
        // and ResolveCreationType is asked with that.
        typeCode = parent->Descriptor().GetTypeCode();
      }
      link_->AssignCreationType(typeCode);
      link_->WriteOutlookClass(WideOfAnsi(descriptor.GetClass()));
      break;
    }
    default:
      return kItemDataNotHandled;
  }
  // Reached only after something was written on the item; the early returns above leave the flag
  // as it was.
  folder_->AddFolderFlags(kFolderFlagUpdateContainer);
  return kItemDataHandled;
}

HRESULT FolderItemData::SaveFolderClass() {
  // Replacing the link destroys an earlier one, whose destructor releases its item. If the request
  // fails, LinkedItem answers null.
  link_ = std::make_unique<FolderItemLink>(folder_);
  const HRESULT hr = link_->SaveClassAndTitle();
  if (FAILED(hr)) link_.reset();
  return hr;
}

HRESULT FolderItemData::ResetCounts() {
  contentCount_ = 0;
  unreadCount_ = 0;
  subfolderCount_ = 0;
  hasSubfolders_ = 0;
  // Zero initialisation already provides the count 0 and FALSE, so only the tags need filling in.
  SPropValue values[4] = {};
  values[0].ulPropTag = PR_CONTENT_COUNT;
  values[1].ulPropTag = PR_CONTENT_UNREAD;
  values[2].ulPropTag = kPropSubfolderCount;
  values[3].ulPropTag = PR_SUBFOLDERS;
  return folder_->SetPropsAndSave(4, values);
}

HRESULT FolderItemData::WriteCount(ULONG tag, LONG count, bool notify) {
  SPropValue value{};
  value.ulPropTag = tag;
  value.Value.l = count;
  const HRESULT written = folder_->SetPropsAndSave(1, &value);
  // The store is told only after the cache took the value, so that whoever reads the property on
  // the notification does not find the old count there.
  if (SUCCEEDED(written) && notify && folder_->GetFolderStore()) {
    SizedSPropTagArray(1, named) = {1, {tag}};
    folder_->GetFolderStore()->NotifyObjectEvent(folder_, reinterpret_cast<LPSPropTagArray>(&named),
                                                 fnevObjectModified);
  }
  return written;
}

HRESULT FolderItemData::AdjustContentCount(LONG delta, BOOL notify) {
  LONG count = contentCount_;
  // The delta is not added to a recount, which takes the cached messages as they are now. The
  // caller therefore has to add or remove the message in the cache before calling, or the change
  // is missed. A failed recount gives 0.
  if (count == -1) {
    if (FAILED(folder_->CountCachedChildren(MAPI_MESSAGE, &count))) count = 0;
  } else {
    // The count cannot fall below 0: 3 with a delta of -5 gives 0. This also keeps it from landing
    // on -1, which would mean unknown.
    count = std::max<LONG>(0, count + delta);
  }
  return TakeContentCount(count, notify);
}

HRESULT FolderItemData::TakeContentCount(LONG count, BOOL notify) {
  // An unchanged count causes neither a cache write nor a notification. After a change the member
  // keeps the new count and the answer is S_OK whatever the cache write returned.
  if (count == contentCount_) return S_OK;
  contentCount_ = count;
  WriteCount(PR_CONTENT_COUNT, count, notify != FALSE);
  return S_OK;
}

HRESULT FolderItemData::AdjustUnreadCount(LONG delta) {
  // Unread messages are not counted in the cache: an unknown count stays unknown until the
  // folder's next load counts it.
  if (unreadCount_ == -1) return S_OK;
  // Clamped like the content count: 2 unread with a delta of -3 gives 0. A delta that changes
  // nothing, such as -1 on 0, ends at the next line without a write.
  const LONG count = std::max<LONG>(0, unreadCount_ + delta);
  if (count == unreadCount_) return S_OK;
  unreadCount_ = count;
  WriteCount(PR_CONTENT_UNREAD, count, true);
  return S_OK;
}

// Only the members in memory are copied; the other folder's cached properties are not written
// here. The change bits and the link stay with their own folder, as the link holds that folder's
// server item.
void FolderItemData::CopyTo(FolderItemData& other, bool withIdentity) {
  if (&other == this) return;
  other.status_ = status_;
  other.subfolderCount_ = subfolderCount_;
  other.contentCount_ = contentCount_;
  other.assocContentCount_ = assocContentCount_;
  other.unreadCount_ = unreadCount_;
  other.hasSubfolders_ = hasSubfolders_;
  other.expirySeconds_ = expirySeconds_;
  folder_->Descriptor().CopyTo(other.folder_->Descriptor(), withIdentity);
}

HRESULT FolderItemData::AdjustSubfolderCount(LONG delta) {
  LONG count = subfolderCount_;
  // As with messages, an unknown count is replaced by a recount without the delta, so the cached
  // child has to be added or removed first.
  if (count == -1) {
    if (FAILED(folder_->CountCachedChildren(MAPI_FOLDER, &count))) count = 0;
  } else {
    count = std::max<LONG>(0, count + delta);
  }
  const ULONG hasSubfolders = count != 0 ? 1 : 0;
  // The array is packed: `changes` is both the next free place and the number of values to write.
  // Going from 1 to 0 writes the count and PR_SUBFOLDERS and notifies; going from 2 to 3 writes
  // the count alone and notifies nobody.
  SPropValue changed[2] = {};
  ULONG changes = 0;
  if (count != subfolderCount_) {
    changed[changes].ulPropTag = kPropSubfolderCount;
    changed[changes++].Value.l = count;
  }
  // Has to be worked out before hasSubfolders_ is overwritten below, because the notification
  // after the write still depends on it.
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
  // Cleared first, so that each early return leaves the expiry unknown and not at the value of an
  // earlier read.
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
  // Reading stops at the first character that is no digit or once the code reaches 100, which
  // rules out overflow: "1234" stops at 123. `digits` tells a real code 0 from text without a
  // number, which would otherwise count as 3600 seconds.
  for (const WCHAR* c = value.bstrVal; *c >= u'0' && *c <= u'9' && code < 100; ++c, digits = true)
    code = code * 10 + static_cast<ULONG>(*c - u'0');
  VariantClear(&value);
  // The code is an index into the table: 0 gives 3600, 6 gives 604800 (seven days), 10 gives -1
  // for never. A code of 11 or more leaves 0, yet the method still answers 0, because the item did
  // have a code.
  if (digits && code < sizeof kExpirySeconds / sizeof kExpirySeconds[0]) expirySeconds_ = kExpirySeconds[code];
  return 0;
}

// ---- FolderItemLink ---------------------------------------------------------------------------

HRESULT FolderItemLink::SaveClassAndTitle() {
  // An item from an earlier call is let go first; the request below overwrites item_, and its
  // reference would be lost.
  Release();
  const HRESULT hr = folder_->NewServerItem(&item_);
  // Success without an item is turned into E_NOINTERFACE, so after a successful result callers may
  // use Item() without a null check.
  if (FAILED(hr) || !item_) {
    item_ = nullptr;
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  const VNObjectDescriptorFolder& descriptor = folder_->Descriptor();
  // Empty texts are skipped, so a folder without a class or name does not blank what the item
  // already carries.
  if (!descriptor.GetClass().empty()) WriteOutlookClass(WideOfAnsi(descriptor.GetClass()));
  if (!descriptor.GetDisplayName().empty()) {
    OwnedBstr name(descriptor.GetDisplayName().c_str());
    item_->SetDisplayName(name.Get());
  }
  return hr;
}

void FolderItemLink::WriteOutlookClass(const std::u16string& className) {
  if (!item_ || (CurrentOptions()->OptionWord4 & kOptions4NoOutlookFolderClass)) return;
  SetItemText(item_, kItemFolderClassProperty, className);
}

int FolderItemLink::AssignCreationType(int typeCode) {
  const std::u16string folderClass = WideOfAnsi(folder_->Descriptor().GetClass());
  // The type code and the container class together give the server class. The code is returned
  // even when there is no item to set it on.
  const int code = ResolveCreationType(typeCode, folderClass.c_str());
  if (item_) item_->SetBaseClassCode(code);
  return code;
}

void FolderItemLink::Release() {
  if (item_) item_->Release();
  // Clearing the pointer makes a repeated call harmless, as when the destructor runs after an
  // explicit Release.
  item_ = nullptr;
}

// A folder's properties: what its IMAPIProp calls answer without the cached object (the rest
// is CachedPropForwarding's), the hooks through which the cached object asks the folder to
// compute and check values, SetProps and SaveChanges.
#include <cstring>

#include "folders/folder_changes.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "folders/folder_home_page.h"
#include "state/global_options.h"
#include "server/folder_descriptor.h"

namespace {

// Machine option: new folders keep the sticky-note class as it is written.
constexpr ULONG kOptions3KeepStickyNoteClass = 0x100000;
constexpr const WCHAR* kFolderClassNoteW = u"IPF.Note";

// A container class written as the sticky-note class, narrow or wide.
bool IsStickyNoteClass(const SPropValue& value) {
  if (PROP_ID(value.ulPropTag) != PROP_ID(PR_CONTAINER_CLASS_A)) return false;
  if (PROP_TYPE(value.ulPropTag) == PT_STRING8)
    return value.Value.lpszA && MatchTextNoCase(value.Value.lpszA, kIpfStickyNoteClass, 0) == 1;
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE)
    return value.Value.lpszW && MatchWideTextNoCase(value.Value.lpszW, kIpfStickyNoteClass, 0) == 1;
  return false;
}

}  // namespace

// ---- Hooks ------------------------------------------------------------------------------

HRESULT VNMAPIFolder::AddPropTags(ULONG, MAPIPropTagArray2& tags, MAPIObject*) { return itemData_.AddComputedTags(tags); }

HRESULT VNMAPIFolder::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // Only what the folder computes itself is answered here; the probe leaves the rest, the
  // values the cache keeps, to the cache.
  if (IsOwnCachedObject(object) && itemData_.ComputeProp(tag, nullptr) == kItemDataHandled) {
    const int answer = itemData_.ComputeProp(tag, &values);
    if (answer == kItemDataHandled || FAILED(answer)) return answer;
  }
  MAPIPropProcessor* storeHooks = store_ ? store_->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->ComputeProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIFolder::AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  MAPIPropProcessor* storeHooks = store_ ? store_->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->AfterReadProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIFolder::BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) {
  const SPropValue& value = values[index];
  const bool keepSticky = (CurrentOptions()->OptionWord3 & kOptions3KeepStickyNoteClass) != 0;
  if ((flags_ & kFolderFlagCreatedHere) && !keepSticky && IsStickyNoteClass(value)) {
    // The cache keeps one width of a text and answers both from it.
    SPropValue stored = {};
    stored.ulPropTag = value.ulPropTag;
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE) {
      stored.Value.lpszW = const_cast<WCHAR*>(kFolderClassNoteW);
    } else {
      stored.Value.lpszA = const_cast<char*>(kIpfNoteClass);
    }
    const HRESULT hr = object->WriteProp(stored);
    if (FAILED(hr)) return hr;
    itemData_.AbsorbProp(value, &stored);
    flags_ |= kFolderFlagPropsChanged;
    return kHandled;
  }
  return descriptor_.CheckPropWrite(values, index, &problems, object, this);
}

HRESULT VNMAPIFolder::AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems&,
                                   MAPIObject*) {
  // A value the cache could not write is not taken either.
  if (FAILED(writeResult)) return kNotHandled;
  itemData_.AbsorbProp(values[index]);
  flags_ |= kFolderFlagPropsChanged;
  // A web view value Outlook wrote carries the user's home page and switch for the store;
  // it is also stored as written.
  if (PROP_ID(values[index].ulPropTag) == PROP_ID(PR_FOLDER_WEBVIEWINFO)) StoreWrittenWebViewValue(this, values[index]);
  return kNotHandled;
}

// ---- Bodies -----------------------------------------------------------------------------

HRESULT VNMAPIFolder::SetPropsAndSave(ULONG count, SPropValue* values, ULONG saveFlags) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(FALSE, false, &cached);
  if (FAILED(hr)) return hr;
  hr = cached->SetProps(count, values, nullptr);
  if (SUCCEEDED(hr)) hr = cached->SaveChanges(saveFlags);
  cached->Release();
  return hr;
}

std::optional<HRESULT> VNMAPIFolder::AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG, ULONG* count,
                                                             LPSPropValue* values) {
  if (descriptorState_ & kFolderStateReread) {
    MAPIObject* cached = nullptr;
    if (SUCCEEDED(OpenCached(TRUE, false, &cached))) {
      ULONG listedCount = 0;
      LPSPropValue listed = nullptr;
      if (SUCCEEDED(ReadLoadColumns(cached, &listedCount, &listed))) {
        descriptor_.AbsorbProps(this, listed, listedCount);
        itemData_.LoadCountsFromRow(listed, listedCount);
        MAPIFreeBuffer(listed);
      }
      cached->Release();
    }
    descriptorState_ &= ~kFolderStateReread;
  }

  if (tags) {
    const HRESULT described = descriptor_.GetProps(tags, nullptr, this, count, values);
    if (SUCCEEDED(described)) return described;
    if (*values) MAPIFreeBuffer(*values);
    *count = 0;
    *values = nullptr;
    if (IsFolderComputedTagList(tags)) {
      MAPIPropValues computed(tags->cValues);
      for (ULONG i = 0; i < tags->cValues; ++i) {
        const int answer = itemData_.ComputeProp(tags->aulPropTag[i], &computed);
        if (FAILED(answer)) return RecordError(answer, IDS_INTERNAL_ERROR);
        if (answer == kItemDataNotHandled) computed.AddErrorValue(tags->aulPropTag[i]);
      }
      const bool errors = computed.ErrorCount() != 0;
      computed.Detach(count, values);
      return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    }
  }
  return std::nullopt;
}

HRESULT VNMAPIFolder::SetPropsBody(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(FALSE, true, &cached);
  if (SUCCEEDED(hr)) {
    hr = cached->SetProps(count, values, problems);
    if (SUCCEEDED(hr)) hr = cached->SaveChanges(0);
    cached->SetProcessor(nullptr);
    cached->Release();
  }
  if (SUCCEEDED(hr) && (flags_ & (kFolderFlagCreatedHere | kFolderFlagPropsChanged))) hr = SaveChangesBody(0);
  if (SUCCEEDED(hr)) return hr;
  if (flags_ & kFolderFlagRefused) {
    MAPIObjectPtr handle(this);
    handle.Delete();
    return hr;
  }
  return RecordError(hr, IDS_INTERNAL_ERROR);
}

HRESULT VNMAPIFolder::SaveChangesBody(ULONG flags) {
  if ((flags_ & kFolderFlagCreatedHere) && GetKind() == kFolderKindUnresolved) {
    descriptor_.ResolveKind(this);
    VNDescriptorStore* store = GetDescriptorStore();
    descriptor_.SetAccessFromKind(store ? store->GetModifyOptions() : 0);
  }
  if (flags & kSaveChangesDeferred) return S_OK;
  // Folders without a server container of their own never commit one.
  if (GetKind() <= kFolderKindMapped) flags_ &= ~(kFolderFlagUpdateContainer | kFolderFlagNewContainer);
  if (const HRESULT committed = CommitContainerOnSave(); FAILED(committed)) return committed;
  if (parent_ && (flags_ & (kFolderFlagCreatedHere | kFolderFlagPropsChanged))) {
    if (flags_ & kFolderFlagRefused) return RecordError(E_ACCESSDENIED, IDS_PROPS_NOT_MODIFIABLE);
    const bool created = (flags_ & kFolderFlagCreatedHere) != 0;
    flags_ &= ~(kFolderFlagCreatedHere | kFolderFlagPropsChanged);
    if (created) {
      // The parent's open tables and objects learn of the new folder only by this broadcast;
      // its note names the folder, whose row the tables announce from the parent's directory.
      parent_->itemData_.AdjustSubfolderCount(1);
      parent_->BroadcastChange(
          folder_change::kSubfolderAdded | folder_change::kSubfolderCounts | folder_change::kReloadHierarchy,
          static_cast<IVNMapiFolder*>(this), nullptr, nullptr);
    }
  }
  return S_OK;
}

std::optional<HRESULT> VNMAPIFolder::AnswerIdsWithoutCache(ULONG cPropNames, LPMAPINAMEID* lppPropNames,
                                                           LPSPropTagArray* lppPropTags) {
  // Names of the fixed tables map without the cache.
  if (!cPropNames || !lppPropNames || !lppPropTags) return std::nullopt;
  return MapFixedNamesOnly(MAPI_FOLDER, cPropNames, lppPropNames, lppPropTags);
}

// A folder's properties: the IMAPIProp bodies over its cached object, the hooks through which
// the cached object asks the folder to compute and check values, and SaveChanges.
#include <cstring>
#include <functional>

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

HRESULT VNMAPIFolder::SetPropsAndSave(ULONG count, SPropValue* values) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(FALSE, false, &cached);
  if (FAILED(hr)) return hr;
  hr = cached->SetProps(count, values, nullptr);
  if (SUCCEEDED(hr)) hr = cached->SaveChanges(0);
  cached->Release();
  return hr;
}

HRESULT VNMAPIFolder::GetPropsBody(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
  if (!count || !values) return E_POINTER;
  *count = 0;
  *values = nullptr;
  if (tags && tags->cValues == 0) return E_INVALIDARG;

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
  return CallCached(TRUE, true, [&](MAPIObject* cached) { return cached->GetProps(tags, flags, count, values); });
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
    if (flags_ & kFolderFlagCreatedHere) parent_->itemData_.AdjustSubfolderCount(1);
    flags_ &= ~(kFolderFlagCreatedHere | kFolderFlagPropsChanged);
  }
  return S_OK;
}

HRESULT VNMAPIFolder::CallCached(int readOnly, bool withHooks, const std::function<HRESULT(MAPIObject*)>& call) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(readOnly, withHooks, &cached);
  if (SUCCEEDED(hr)) {
    hr = call(cached);
    if (withHooks) cached->SetProcessor(nullptr);
    cached->Release();
  }
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : hr;
}

HRESULT VNMAPIFolder::GetPropList(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) {
  FolderLockScope lock(this);
  return CallCached(TRUE, true, [&](MAPIObject* cached) { return cached->GetPropList(ulFlags, lppPropTagArray); });
}

HRESULT VNMAPIFolder::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                   LPUNKNOWN* lppUnk) {
  FolderLockScope lock(this);
  return CallCached((ulFlags & MAPI_MODIFY) ? FALSE : TRUE, true, [&](MAPIObject* cached) {
    return cached->OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
  });
}

HRESULT VNMAPIFolder::DeleteProps(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) {
  FolderLockScope lock(this);
  return CallCached(FALSE, false, [&](MAPIObject* cached) {
    const HRESULT hr = cached->DeleteProps(lpPropTagArray, lppProblems);
    return SUCCEEDED(hr) ? cached->SaveChanges(0) : hr;
  });
}

HRESULT VNMAPIFolder::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                             ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                             ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  FolderLockScope lock(this);
  return CallCached(TRUE, true, [&](MAPIObject* cached) {
    return cached->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj,
                          ulFlags, lppProblems);
  });
}

HRESULT VNMAPIFolder::CopyProps(LPSPropTagArray lpIncludeProps, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress,
                                LPCIID lpInterface, LPVOID lpDestObj, ULONG ulFlags,
                                LPSPropProblemArray* lppProblems) {
  FolderLockScope lock(this);
  return CallCached(TRUE, true, [&](MAPIObject* cached) {
    return cached->CopyProps(lpIncludeProps, ulUIParam, lpProgress, lpInterface, lpDestObj, ulFlags, lppProblems);
  });
}

HRESULT VNMAPIFolder::GetNamesFromIDs(LPSPropTagArray* lppPropTags, LPGUID lpPropSetGuid, ULONG ulFlags,
                                      ULONG* lpcPropNames, LPMAPINAMEID** lpppPropNames) {
  FolderLockScope lock(this);
  if (lppPropTags && *lppPropTags && (*lppPropTags)->cValues == 0) return E_INVALIDARG;
  return CallCached(TRUE, false, [&](MAPIObject* cached) {
    return cached->GetNamesFromIDs(lppPropTags, lpPropSetGuid, ulFlags, lpcPropNames, lpppPropNames);
  });
}

HRESULT VNMAPIFolder::GetIDsFromNames(ULONG cPropNames, LPMAPINAMEID* lppPropNames, ULONG ulFlags,
                                      LPSPropTagArray* lppPropTags) {
  FolderLockScope lock(this);
  // Names of the fixed tables map without the cache.
  if (cPropNames && lppPropNames && lppPropTags) {
    MAPICacheStore* cache = GetStore();
    const NameMapOwner owner{nullptr, GetObjectNumber(), MAPI_FOLDER, this,
                             cache ? cache->GetNameMapCache() : nullptr};
    MAPINameIdMapsReadOnly fixedOnly(&owner, nullptr, nullptr, cPropNames, lppPropNames);
    MAPIPropTagList mapped(cPropNames);
    ULONG unmapped = 0;
    if (fixedOnly.MapNamesToIds(MAPI_FOLDER, &mapped, &unmapped, nullptr) == S_OK && unmapped == 0) {
      mapped.Detach(lppPropTags);
      return S_OK;
    }
  }
  return CallCached((ulFlags & MAPI_CREATE) ? FALSE : TRUE, false, [&](MAPIObject* cached) {
    return cached->GetIDsFromNames(cPropNames, lppPropNames, ulFlags, lppPropTags);
  });
}

// A message's properties: the IMAPIProp bodies over its cached object, the internal slots,
// and the hooks through which the cached object asks the message to compute, merge, check
// and name values.
#include <cstring>
#include <memory>
#include <new>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/cache/property_views.h"
#include "messages/message_copy_lists.h"
#include "messages/message_object.h"
#include "messages/message_row_mode.h"
#include "server/folder_descriptor.h"
#include "messages/message_table_notices.h"
#include "messages/message_upload.h"
#include "state/global_options.h"
#include "server/object_handles.h"
#include "support/system_strings.h"

namespace {

// GetPropsInternal flag: the message's hooks take part.
constexpr ULONG kInternalWithHooks = 0x20000;


// The latest time a value may carry: 3000-01-01 00:00:00 UTC.
constexpr ULONG kLatestTimeHigh = 0x0620751E;
// Low half of the limit, used only when BeforeSetProp replaces a later time.
constexpr ULONG kLatestTimeLow = 0x302C8000;

// The fixed message tags every message lists.
constexpr ULONG kFixedMessageTags[] = {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_SUBJECT_W,
                                       PR_CONVERSATION_TOPIC_W, PR_SENDER_NAME_W, PR_SENDER_EMAIL_ADDRESS_W,
                                       PR_SENT_REPRESENTING_NAME_W, PR_DISPLAY_TO_W, PR_DISPLAY_CC_W,
                                       PR_HASATTACH, PR_IMPORTANCE, PR_SENSITIVITY};

// Matched by id alone, so a property counts in whatever type it is asked for: 0x1000 covers the
// body in both string widths.
constexpr ULONG kOnDemandHeaderIds[] = {0x0017, 0x001A, 0x0037, 0x0039, 0x003D, 0x0042, 0x0064, 0x0065,
                                        0x0C1A, 0x0C1E, 0x0C1F, 0x0E03, 0x0E04, 0x0E06, 0x0E1D, 0x1000};
// Matched as whole tags, so another type of the same id does not count.
constexpr ULONG kOnDemandHeaderTags[] = {PR_MESSAGE_SIZE, 0x10130102};


// In a property array a failed value keeps its id, takes the type PT_ERROR and carries the code in
// Value.err; both the type and the code must match.
bool IsErrorValue(const SPropValue& value, SCODE code) {
  return PROP_TYPE(value.ulPropTag) == PT_ERROR && value.Value.err == code;
}

// The narrow form of a class value (wide values converted).
std::string ClassTextOf(const SPropValue& value) {
  // A null string, or a value of another type, gives empty text, which then fails a class prefix
  // check.
  if (PROP_TYPE(value.ulPropTag) == PT_STRING8) return value.Value.lpszA ? value.Value.lpszA : "";
  if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW)
    return AnsiOfWide(std::u16string(value.Value.lpszW));
  return std::string();
}

// A plain prefix test without a check for a following dot: "ipm.post.custom" and "IPM.Postal" both
// begin with "IPM.Post". The characters go through unsigned char because std::tolower is undefined
// for negative values.
bool BeginsWithNoCase(const std::string& text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace

bool IsOnDemandHeaderTag(ULONG tag) {
  for (ULONG id : kOnDemandHeaderIds)
    if (PROP_ID(tag) == id) return true;
  for (ULONG fixed : kOnDemandHeaderTags)
    if (fixed == tag) return true;
  return false;
}

// ---- Bodies -----------------------------------------------------------------------------

std::optional<HRESULT> VNMAPIMessage::AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG flags, ULONG* count,
                                                              LPSPropValue* values) {
  // The identity is read again before anything is answered, so computed values rest on the fresh
  // one. The read passes FALSE for compute, taking stored values without filling gaps from the
  // item's rules.
  if (descriptorState_ & kMsgIdentityReread) {
    ULONG identityCount = 0;
    LPSPropValue identity = nullptr;
    if (SUCCEEDED(GetPropsInternal(MessageIdentityTagArray(), MAPI_UNICODE, &identityCount, &identity, FALSE))) {
      // The identity does not count as current while its values are being replaced; the bit
      // returns once they are absorbed.
      descriptorState_ &= ~kMsgIdentityCurrent;
      AbsorbIdentityValues(identity, identityCount);
      descriptorState_ |= kMsgIdentityCurrent;
      MAPIFreeBuffer(identity);
    }
    // Cleared even when the read failed, so one request leads to one attempt and not to a retry on
    // every later call.
    descriptorState_ &= ~kMsgIdentityReread;
  }

  // Other results, out of memory included, become nullopt, which sends the caller on to the cache.
  // GetComputedProps hands over its array only at its very end, so count and values are still
  // untouched then.
  const HRESULT hr = GetComputedProps(tags, flags, count, values);
  if (hr == S_OK || hr == MAPI_W_ERRORS_RETURNED) return hr;
  return std::nullopt;
}

// AfterGetProps only marks the failure while the cached object is in the middle of a read; the
// tables are told here, once for each mark.
void VNMAPIMessage::AfterPropsRead() {
  if (auxFlags_ & kMsgAuxHttpFailure) {
    // The server failed a content request: the row goes from the folder's tables.
    NotifyMessageTables(folder_, this, kTableNoticeRowDeleted);
    auxFlags_ &= ~kMsgAuxHttpFailure;
  }
}

HRESULT VNMAPIMessage::GetComputedProps(const SPropTagArray* tags, ULONG, ULONG* count, LPSPropValue* values) {
  // All or nothing: either every asked tag is answered by the item's rules or the whole request
  // goes to the cache. A null list, which in MAPI asks for all properties, is not answered here.
  if (!tags || !itemData_.IsComputedTagList(tags)) return MAPI_E_NO_SUPPORT;
  MAPIPropValues computed(tags->cValues);
  if (tags->cValues && !computed.Values()) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    // A document whose size is not counted yet needs the cache.
    if (GetFamily() == kFamilyDocument && tag == PR_MESSAGE_SIZE && itemData_.GetContentLength() == -1)
      return MAPI_E_NO_SUPPORT;
    // Callers match values to tags by position, so each tag must give a value. The count before
    // the call shows whether the rule added one itself; if it answered "not found" without adding
    // any, an error value fills the place.
    const ULONG before = computed.Count();
    const HRESULT answer = itemData_.ComputeProp(tag, &computed, nullptr);
    if (answer == MAPI_E_NOT_FOUND) {
      if (computed.Count() == before) computed.AddErrorValue(tag);
      continue;
    }
    if (FAILED(answer)) return answer;
    // An answer that is neither a failure nor a delivered value cannot keep the positions, so the
    // partial result is dropped.
    if (answer != kRuleAnswered || computed.Count() == before) return MAPI_E_NO_SUPPORT;
    // A value the loader has queued comes with the cache's answer, which runs the load.
    if (PROP_TYPE(computed[computed.Count() - 1].ulPropTag) == PT_ERROR && itemData_.Loader().HasPending())
      return MAPI_E_NO_SUPPORT;
  }
  // Errors in single values do not fail the call; they turn S_OK into MAPI_W_ERRORS_RETURNED, as
  // GetProps does.
  bool errors = false;
  for (ULONG i = 0; i < computed.Count(); ++i)
    if (PROP_TYPE(computed[i].ulPropTag) == PT_ERROR) errors = true;
  computed.Detach(count, values);
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

bool VNMAPIMessage::WritesRefused() { return !(descriptor_.GetAccess() & MAPI_ACCESS_MODIFY); }

HRESULT VNMAPIMessage::CopyToBody(ULONG excludedIidCount, LPCIID excludedIids, LPSPropTagArray excludedTags,
                                  ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid, LPVOID destination,
                                  ULONG flags, LPSPropProblemArray* problems) {
  // A move also takes the properties from the source, so it is refused on a read-only message; a
  // plain copy is let through.
  if ((flags & MAPI_MOVE) && (stateFlags_ & kMsgReadOnly)) return E_ACCESSDENIED;
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(TRUE, false, &cached);
  if (SUCCEEDED(hr)) {
    // A processor installed earlier stays; else the message's serves this call.
    const bool installed = cached->Processor() == nullptr;
    // With this message as processor, the copy can also take values that the hooks compute and the
    // cached object does not store.
    if (installed) cached->SetProcessor(this);
    hr = cached->CopyTo(excludedIidCount, excludedIids, excludedTags, uiParam, progress, iid, destination, flags,
                        problems);
    // Only a processor put in by this call is taken out. Clearing an earlier one would switch off
    // the hooks for whoever installed it.
    if (installed) cached->SetProcessor(nullptr);
    cached->Release();
  }
  // Only failures are recorded; warnings from a partly successful copy reach the caller unchanged.
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : hr;
}

HRESULT VNMAPIMessage::CopyPropsBody(LPSPropTagArray tags, ULONG_PTR uiParam, LPMAPIPROGRESS progress, LPCIID iid,
                                     LPVOID destination, ULONG flags, LPSPropProblemArray* problems) {
  if ((flags & MAPI_MOVE) && (stateFlags_ & kMsgReadOnly)) return E_ACCESSDENIED;
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(TRUE, false, &cached);
  if (SUCCEEDED(hr)) {
    // Same borrowing of the processor as in CopyToBody: install only if none is there, and remove
    // only what was installed.
    const bool installed = cached->Processor() == nullptr;
    if (installed) cached->SetProcessor(this);
    hr = cached->CopyProps(tags, uiParam, progress, iid, destination, flags, problems);
    if (installed) cached->SetProcessor(nullptr);
    cached->Release();
  }
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : hr;
}

// Looks in three places in turn: the fixed names, the folder's cached object, then the message's
// own. Only the last may create names.
HRESULT VNMAPIMessage::GetIDsFromNamesBody(ULONG count, LPMAPINAMEID* names, ULONG flags, LPSPropTagArray* tags) {
  if (!tags) return E_POINTER;
  *tags = nullptr;
  if (count && names) {
    if (const std::optional<HRESULT> mapped = MapFixedNamesOnly(MAPI_MESSAGE, count, names, tags)) return *mapped;
  }
  // This starting value means "still unmapped", so a message without a folder goes straight on to
  // its own object.
  HRESULT hr = MAPI_W_ERRORS_RETURNED;
  if (folder_) {
    MAPIObject* folderCached = nullptr;
    hr = folder_->OpenCachedObject(TRUE, &folderCached);
    if (SUCCEEDED(hr)) {
      // Flags 0 leaves out MAPI_CREATE, so the folder only looks names up. A name it does not know
      // is left for the message's object below.
      hr = folderCached->GetIDsFromNames(count, names, 0, tags);
      folderCached->SetProcessor(nullptr);
      folderCached->Release();
    }
    if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  }
  // Full success in the folder ends the search. If some names stayed unmapped, the folder's array
  // is freed first, since the next lookup returns an array for all the names again.
  if (hr != MAPI_W_ERRORS_RETURNED) return hr;
  if (*tags) {
    MAPIFreeBuffer(*tags);
    *tags = nullptr;
  }
  MAPIObject* cached = nullptr;
  // Creating names needs the object opened for writing; a lookup opens it for reading.
  hr = OpenCached((flags & MAPI_CREATE) ? FALSE : TRUE, !inMemory_, &cached);
  if (SUCCEEDED(hr)) {
    // Comparing the counter before and after tells new names from known ones: MAPI_CREATE with
    // names that all exist already leaves kMsgNamesCreated unset.
    const LONG createdBefore = cached->NamesCreated();
    hr = cached->GetIDsFromNames(count, names, flags, tags);
    // New names are written to the server with the next commit.
    if (SUCCEEDED(hr) && (flags & MAPI_CREATE) && cached->NamesCreated() > createdBefore)
      stateFlags_ |= kMsgNamesCreated;
    cached->SetProcessor(nullptr);
    cached->Release();
  }
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : hr;
}

// ---- Internal slots -------------------------------------------------------------------------

HRESULT VNMAPIMessage::GetPropsInternal(const SPropTagArray* tags, ULONG flags, ULONG* count, LPSPropValue* values,
                                        BOOL compute) {
  // The outputs are cleared before any work, so an early failure leaves the caller with no array
  // to free.
  if (!count || !values) return E_POINTER;
  *count = 0;
  *values = nullptr;
  // A private bit of this provider, stripped from the flags before the cached object sees them.
  const bool withHooks = (flags & kInternalWithHooks) != 0;
  HRESULT hr = S_OK;
  // The short way needs an explicit, non-empty tag list, and is not taken when the hooks are
  // wanted, since they run through the cached object.
  const bool nothingStored = (auxFlags_ & kMsgAuxNothingStored) && !withHooks && tags && tags->cValues;
  if (nothingStored && compute) {
    hr = ComputeNothingStored(*tags, count, values);
    if (FAILED(hr)) return hr;
  } else if (nothingStored) {
    // The entry stores nothing: every value is missing, as the empty cached object answers.
    MAPIPropValues missing(tags->cValues);
    // One error value for each tag keeps the result aligned with the request.
    for (ULONG i = 0; i < tags->cValues && SUCCEEDED(hr); ++i) hr = missing.AddErrorValue(tags->aulPropTag[i]);
    if (FAILED(hr)) return hr;
    missing.Detach(count, values);
    hr = MAPI_W_ERRORS_RETURNED;
  } else {
    MAPIObject* cached = nullptr;
    hr = OpenCached(TRUE, withHooks, &cached);
    if (FAILED(hr)) return hr;
    hr = cached->GetProps(const_cast<LPSPropTagArray>(tags), flags & ~kInternalWithHooks, count, values);
    // The hooks were wanted for this read only, so they are detached before the reference is given
    // up.
    if (withHooks) cached->SetProcessor(nullptr);
    cached->Release();
    if (FAILED(hr)) return hr;
  }

  // Fills the gaps left by the cache. If subject and size are asked and only the size is missing,
  // a computed size joins the copied subject and the result changes from the warning to S_OK. The
  // nothing-stored path is left out, as its answer is already complete.
  if (hr == MAPI_W_ERRORS_RETURNED && compute && tags && !nothingStored) {
    MAPIPropValues merged(*count);
    bool errors = false;
    for (ULONG i = 0; i < *count && SUCCEEDED(hr); ++i) {
      const SPropValue& value = (*values)[i];
      if (IsErrorValue(value, MAPI_E_NOT_FOUND) && i < tags->cValues) {
        MAPIPropValues one(1);
        // The rule must deliver exactly one value to replace the error; otherwise the original
        // error is copied, so no position shifts.
        if (itemData_.ComputeProp(tags->aulPropTag[i], &one, nullptr) == kRuleAnswered && one.Count() == 1) {
          hr = merged.AddValueCopy(one[0]);
          errors = errors || PROP_TYPE(one[0].ulPropTag) == PT_ERROR;
          continue;
        }
      }
      errors = errors || PROP_TYPE(value.ulPropTag) == PT_ERROR;
      hr = merged.AddValueCopy(value);
    }
    // A failed copy discards the cache's answer as well, so the caller never holds an array
    // together with a failure code.
    if (FAILED(hr)) {
      MAPIFreeBuffer(*values);
      *values = nullptr;
      *count = 0;
      return hr;
    }
    MAPIFreeBuffer(*values);
    merged.Detach(count, values);
    // Worked out anew from the merged values, because the cache's warning may no longer apply.
    hr = errors ? MAPI_W_ERRORS_RETURNED : S_OK;
  }

  // For a server document the values just read also fill gaps in the descriptor. Only an empty
  // name and an all-zero delivery time are replaced; details already known stay.
  if (stateFlags_ & kMsgServerDocument) {
    for (ULONG i = 0; i < *count; ++i) {
      SPropValue& value = (*values)[i];
      if (value.ulPropTag == PR_SUBJECT_W && descriptor_.GetDisplayName().empty() && value.Value.lpszW)
        descriptor_.SetDisplayName(value.Value.lpszW);
      const FILETIME delivery = descriptor_.GetDeliveryTime();
      if (value.ulPropTag == PR_MESSAGE_DELIVERY_TIME && delivery.dwLowDateTime == 0 && delivery.dwHighDateTime == 0)
        descriptor_.SetDeliveryTime(value.Value.ft);
    }
  }
  return hr;
}

HRESULT VNMAPIMessage::ComputeNothingStored(const SPropTagArray& tags, ULONG* count, LPSPropValue* values) {
  // The row mode is the thread's mark, the same for every column: asked once.
  return itemData_.ComputeColumns(tags, IsMessageRowMode(), count, values);
}

HRESULT VNMAPIMessage::GetPropListInternal(ULONG flags, LPSPropTagArray* tags) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(TRUE, false, &cached);
  if (FAILED(hr)) return hr;
  // Opened without the hooks, so AddPropTags is not brought in by this call for the computed and
  // fixed tags.
  hr = cached->GetPropList(flags, tags);
  cached->Release();
  return hr;
}

HRESULT VNMAPIMessage::GiveImageIdentity(MAPIObject* cached) {
  // A loaded message of the memory cache keeps only its server record in its entry; the
  // first image saved there would otherwise hold the written values alone, and the next open
  // by entry identifier, which reads the identity from the image, would find none.
  // Only the memory kind lives in a directory entry.
  MAPIEntry* entry = cached && !cached->IsReadOnly() ? cached->Entry() : nullptr;
  // Acts only on a writable object whose entry has no image yet, and only while the identity in
  // hand is current; writing an outdated identity would fix it in the image. Having nothing to do
  // is success.
  if (!entry || entry->GetPropertyImage() || !(descriptorState_ & kMsgIdentityCurrent)) return S_OK;
  // An entry identifier already present is left as it is, and missing storage is not reported as
  // an error.
  if (cached->HasPropId(PR_ENTRYID) || !cached->EnsureStorage()) return S_OK;
  // The header is the entry's own, not a change of the user's: it is written past the hooks.
  MAPIPropProcessor* hooks = cached->Processor();
  // BeforeSetProp turns down PR_ENTRYID and PR_OBJECT_TYPE, which are for callers to read and not
  // to set. The processor is put back whether or not the header could be written.
  cached->SetProcessor(nullptr);
  const HRESULT hr = WriteHeaderProps(cached);
  cached->SetProcessor(hooks);
  return hr;
}

HRESULT VNMAPIMessage::SetPropsInternal(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(FALSE, false, &cached);
  if (FAILED(hr)) return hr;
  // The object is opened without the hooks, so the checks of BeforeSetProp are not requested for
  // these writes. Values that could not be set are reported through problems; the others are still
  // committed as long as the call itself succeeds.
  hr = cached->SetProps(count, values, problems);
  if (SUCCEEDED(hr)) hr = CommitCached(cached);
  cached->Release();
  return hr;
}

HRESULT VNMAPIMessage::DeletePropsInternal(LPSPropTagArray tags, LPSPropProblemArray* problems) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(FALSE, false, &cached);
  if (FAILED(hr)) return hr;
  hr = cached->DeleteProps(tags, problems);
  // The deletion is committed in the same call; after a failure nothing is committed and the
  // reference is still released.
  if (SUCCEEDED(hr)) hr = CommitCached(cached);
  cached->Release();
  return hr;
}

// ---- Hooks ------------------------------------------------------------------------------------

HRESULT VNMAPIMessage::AddPropTags(ULONG, MAPIPropTagArray2& tags, MAPIObject*) {
  // Computed tags go in first, and AddTagIfNew then keeps a fixed tag such as PR_SUBJECT_W from
  // being listed twice.
  HRESULT hr = itemData_.AddComputedTags(tags);
  for (ULONG tag : kFixedMessageTags)
    if (SUCCEEDED(hr)) hr = tags.AddTagIfNew(tag);
  return hr;
}

HRESULT VNMAPIMessage::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // Messages are answered by the item's rules, and a missing object counts as the message itself.
  // Objects of other types go to the store's hooks.
  if (!object || object->ObjectType() == MAPI_MESSAGE) {
    const HRESULT answer = itemData_.ComputeProp(tag, &values, object);
    // A rule's E_NOTIMPL means "not mine" and is translated, so that the cached object goes on
    // with its own lookup instead of failing.
    if (answer != kRuleNotHandled) return answer == E_NOTIMPL ? kRuleNotHandled : answer;
    return object ? kRuleNotHandled : E_NOTIMPL;
  }
  VNFolderStore* store = GetFolderStore();
  MAPIPropProcessor* storeHooks = store ? store->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->ComputeProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIMessage::AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // While the message reads its own properties, a missing value must not queue a server load.
  if (auxFlags_ & kMsgAuxReadingOwnProps) return kNotHandled;
  // Only queues the tag; nothing is loaded here. AfterGetProps later fetches all queued tags
  // together, so one GetProps with several gaps does not load them one at a time. For Internet
  // mail only the on-demand header tags are queued.
  if (object && object->ObjectType() == MAPI_MESSAGE && values.Count() &&
      IsErrorValue(values[values.Count() - 1], MAPI_E_NOT_FOUND) &&
      (!(stateFlags_ & kMsgInternetMail) || IsOnDemandHeaderTag(tag)))
    itemData_.RequestMissingProp(tag);
  VNFolderStore* store = GetFolderStore();
  MAPIPropProcessor* storeHooks = store ? store->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->AfterReadProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIMessage::AfterGetProps(const SPropTagArray* tags, MAPIPropValues& values, MAPIObject* object) {
  MessageContentLoader& loader = itemData_.Loader();
  // The mark keeps the load from starting again inside itself, as loading and writing back work on
  // the same cached object. Without queued tags there is nothing to do.
  if ((auxFlags_ & kMsgAuxLoadingContent) || !loader.HasPending()) return kNotHandled;
  auxFlags_ |= kMsgAuxLoadingContent;
  MAPIObject* previous = nullptr;
  // The object held before is remembered with a reference and put back at the end, so this load
  // can hold the object being read in its place.
  GetHeldCacheObject(&previous);
  if (object) HoldCacheObject(object, FALSE);

  // A server document whose file is a mail message (its class says so, or its content type
  // is Internet mail) gives its values from that file.
  const bool mailFile = (stateFlags_ & kMsgServerDocument) && (stateFlags_ & (kMsgStoredMailFile | kMsgInternetMail));
  // The second argument tells Internet mail apart from other stored mail files.
  loader.SetStoredMailFile(mailFile, (stateFlags_ & kMsgInternetMail) != 0);
  // A server mail's first load asks for what its reading shows next: one request serves it.
  if (!mailFile) loader.RequestReadingSet();
  bool httpFailure = false;
  HRESULT result = loader.LoadProps(&httpFailure);
  // Kept as a mark for AfterPropsRead, which removes the row once the read is over.
  if (httpFailure) auxFlags_ |= kMsgAuxHttpFailure;
  // Images that cannot be linked leave the body as loaded: it still answers.
  if (SUCCEEDED(result)) RelinkInlineImages(values);
  const MAPIPropValues* loaded = loader.Loaded();
  if (SUCCEEDED(result) && loaded && loaded->Count() && object) {
    // The loaded values are written into the cached object and committed, so later reads find them
    // there. E_NOTIMPL from either step is tolerated, since the values can still be given to this
    // caller.
    HRESULT written = object->WriteProps(loaded->Count(), loaded->Values());
    if (SUCCEEDED(written)) written = CommitCached(object);
    if (FAILED(written) && written != E_NOTIMPL) result = written;
  }
  if (SUCCEEDED(result) && loaded) {
    // Error values of asked tags take the loaded value of that very tag, then one of the same
    // property id in the asked string width.
    for (ULONG i = 0; i < values.Count(); ++i) {
      if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) continue;
      // Position i of the values belongs to position i of the request. The id check on the next
      // line leaves a value alone if the two do not correspond.
      const ULONG asked = tags && i < tags->cValues ? tags->aulPropTag[i] : 0;
      if (!asked || PROP_ID(asked) != PROP_ID(values[i].ulPropTag)) continue;
      if (const SPropValue* exact = loader.FindLoaded(asked)) {
        values.SetValueAt(i, *exact);
      } else if (const SPropValue* sameId = loader.FindLoadedId(asked)) {
        // The copy gets the asked tag in place of the loaded one. Apart from the two string
        // widths, types that differ are not converted and the error stays.
        SPropValue converted = *sameId;
        converted.ulPropTag = asked;
        if (PROP_TYPE(sameId->ulPropTag) == PROP_TYPE(asked)) {
          values.SetValueAt(i, converted);
        } else if (PROP_TYPE(asked) == PT_UNICODE && PROP_TYPE(sameId->ulPropTag) == PT_STRING8) {
          // Each byte becomes one character of the same number, with no code page involved: 0xE9
          // turns into U+00E9. The string must live until SetValueAt has run, as the value only
          // points to it.
          std::u16string wide;
          for (const char* c = sameId->Value.lpszA ? sameId->Value.lpszA : ""; *c; ++c)
            wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
          converted.Value.lpszW = wide.data();
          values.SetValueAt(i, converted);
        } else if (PROP_TYPE(asked) == PT_STRING8 && PROP_TYPE(sameId->ulPropTag) == PT_UNICODE) {
          // The other direction goes through AnsiOfWide; a null string becomes an empty one.
          std::string narrow = sameId->Value.lpszW ? AnsiOfWide(sameId->Value.lpszW) : std::string();
          converted.Value.lpszA = narrow.data();
          values.SetValueAt(i, converted);
        }
      }
    }
  }
  if (SUCCEEDED(result)) {
    const int body = FindPropIdInValues(PR_BODY_W, values);
    // A body whose loading was put off is reported as MAPI_E_NOT_ENOUGH_MEMORY. In MAPI this tells
    // the client that the property exists but is to be read as a stream through OpenProperty,
    // where "not found" would make it show no body.
    if (loader.DeferredBody()) {
      if (body >= 0 && PROP_TYPE(values[static_cast<ULONG>(body)].ulPropTag) == PT_ERROR) {
        SPropValue memory{};
        memory.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W));
        memory.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
        values.SetValueAt(static_cast<ULONG>(body), memory);
      }
    }
    // PR_ORIGINAL_SENSITIVITY follows PR_SENSITIVITY.
    const int original = FindPropIdInValues(PR_ORIGINAL_SENSITIVITY, values);
    const int sensitivity = values.FindTag(PR_SENSITIVITY);
    // Copied only over "not found"; an original sensitivity that has a value, or another error,
    // stays.
    if (original >= 0 && sensitivity >= 0 && IsErrorValue(values[static_cast<ULONG>(original)], MAPI_E_NOT_FOUND)) {
      SPropValue copy = values[static_cast<ULONG>(sensitivity)];
      copy.ulPropTag = PR_ORIGINAL_SENSITIVITY;
      values.SetValueAt(static_cast<ULONG>(original), copy);
    }
    const int size = FindPropIdInValues(PR_MESSAGE_SIZE, values);
    // Entered when the size is an error or zero; a real size from the server is kept.
    if (size >= 0 && !(values[static_cast<ULONG>(size)].ulPropTag == PR_MESSAGE_SIZE &&
                       values[static_cast<ULONG>(size)].Value.l != 0)) {
      const SPropValue* loadedBody = loader.FindLoadedId(PR_BODY_W);
      LONG characters = 0;
      if (loadedBody && PROP_TYPE(loadedBody->ulPropTag) == PT_UNICODE && loadedBody->Value.lpszW)
        characters = static_cast<LONG>(std::char_traits<char16_t>::length(loadedBody->Value.lpszW));
      if (loadedBody && PROP_TYPE(loadedBody->ulPropTag) == PT_STRING8 && loadedBody->Value.lpszA)
        characters = static_cast<LONG>(std::strlen(loadedBody->Value.lpszA));
      // A loaded body of 100 characters gives a size of 200 if wide and 100 if narrow. With no
      // loaded text the size stays as it was.
      if (characters >= 1) {
        // The size is in bytes: a wide body takes two bytes a character.
        SPropValue counted{};
        counted.ulPropTag = PR_MESSAGE_SIZE;
        counted.Value.l = PROP_TYPE(loadedBody->ulPropTag) == PT_UNICODE ? characters * 2 : characters;
        values.SetValueAt(static_cast<ULONG>(size), counted);
      }
    }
    // The plain body is missing but compressed RTF was delivered, so the message does have a text.
    // The same code as for a deferred body sends the client to open it.
    if (body >= 0 && IsErrorValue(values[static_cast<ULONG>(body)], MAPI_E_NOT_FOUND) &&
        values.FindTag(PR_RTF_COMPRESSED) >= 0) {
      SPropValue memory{};
      memory.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_BODY_W));
      memory.Value.err = MAPI_E_NOT_ENOUGH_MEMORY;
      values.SetValueAt(static_cast<ULONG>(body), memory);
    }
  }

  // Reached on failure too: there is no return between setting the loading mark and here. An early
  // exit added above would leave the mark set and block later loads.
  ReleaseHeldCacheObject(FALSE);
  if (previous) {
    HoldCacheObject(previous, FALSE);
    previous->Release();
  }
  auxFlags_ &= ~kMsgAuxLoadingContent;
  // Success is reported as not handled, since the values were changed in place and the cached
  // object finishes its read with them.
  return FAILED(result) ? result : kNotHandled;
}

// Checks one value before it is written. kHandled ends the matter for this value without a further
// write, and kNotHandled lets the normal write go ahead.
HRESULT VNMAPIMessage::BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems, MAPIObject* object) {
  SPropValue& value = values[index];
  if (value.ulPropTag == PR_MESSAGE_CLASS_A || value.ulPropTag == PR_MESSAGE_CLASS_W) {
    const int kind = GetFolderKind();
    // Only these two folder kinds limit the class; elsewhere the prefix is null and any class
    // passes.
    const char* prefix = kind == kFolderKindBulletinBoard ? "IPM.Post" : kind == kFolderKindCalendar ? "IPM.Appointment" : nullptr;
    // In a calendar folder "IPM.Note" is refused, while "ipm.appointment.weekly" passes. A refusal
    // is noted three ways: as a problem for this value, as the last error and as a status notice.
    if (prefix && !BeginsWithNoCase(ClassTextOf(value), prefix)) {
      const UINT text = kind == kFolderKindBulletinBoard ? IDS_NOT_DISCUSSION_ITEM : IDS_NOT_CALENDAR_ITEM;
      problems.AddProblem(values, index, E_INVALIDARG);
      lastError_.SetFromResource(E_INVALIDARG, text);
      ShowStatusNotice(text, nullptr);
      return kHandled;
    }
    return kNotHandled;
  }
  // These describe the object itself and cannot be set by a caller; the refusal is a problem for
  // this value, not a failure of the whole call.
  if (value.ulPropTag == PR_ENTRYID || value.ulPropTag == PR_OBJECT_TYPE) {
    problems.AddProblem(values, index, E_ACCESSDENIED);
    return kHandled;
  }
  if (PROP_TYPE(value.ulPropTag) == PT_SYSTIME) {
    // An all-zero time is skipped quietly: it is neither written nor reported as a problem.
    if (value.Value.ft.dwLowDateTime == 0 && value.Value.ft.dwHighDateTime == 0) return kHandled;
    // Only the high halves are compared, and one unit there is about 430 seconds.
    if (value.Value.ft.dwHighDateTime > kLatestTimeHigh) {
      SPropValue clamped = value;
      clamped.Value.ft.dwHighDateTime = kLatestTimeHigh;
      clamped.Value.ft.dwLowDateTime = kLatestTimeLow;
      // The clamped copy is written here and that result returned. Answering kNotHandled would let
      // the normal write store the caller's unclamped value, which is left unchanged in the array.
      return object ? object->WriteProp(clamped) : E_UNEXPECTED;
    }
    return kNotHandled;
  }
  return kNotHandled;
}

HRESULT VNMAPIMessage::AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems&,
                                    MAPIObject*) {
  // The item takes over only what the cached object accepted, so the two do not drift apart after
  // a failed write.
  if (FAILED(writeResult)) return kNotHandled;
  itemData_.AbsorbWrittenProp(values[index]);
  return kNotHandled;
}

HRESULT VNMAPIMessage::BeforeOpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown**,
                                          MAPIObject* object) {
  // A caller that creates the property supplies a new value, so the existing body need not be made
  // ready.
  if (flags & MAPI_CREATE) return kNotHandled;
  const HRESULT answer = itemData_.OpenBodyStream(tag, iid, object);
  // Success is not the final answer: the cached object still does the opening, and only a failure
  // stops it.
  return FAILED(answer) ? answer : kNotHandled;
}

HRESULT VNMAPIMessage::OpenPropertyAs(HRESULT status, ULONG tag, const IID* iid, ULONG, ULONG flags,
                                      IUnknown** result, MAPIObject* object, IStream** propertyStream) {
  // A missing interface id counts as a request for a stream.
  const bool stream = !iid || IsEqualIID(*iid, IID_IStream);
  const bool writing = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  // Only a stream successfully opened for writing is wrapped, because its commit has to reach
  // OnStreamCommitted; reads and other interfaces keep what the cached object opened.
  if (status != S_OK || !stream || !writing || !object || !propertyStream || !*propertyStream || !result)
    return kNotHandled;
  MAPICacheStore* store = object->Store();
  if (!store) return MAPI_E_NO_ACCESS;
  auto* view = new (std::nothrow)
      MAPIPropValueStream2(tag, object->ObjectKey(), store, static_cast<MAPIPropValueStreamNotify*>(this),
                                      object->IsInMemory());
  if (!view) return E_OUTOFMEMORY;
  if (object->Entry()) view->KeepEntryObject(object);
  // The current value is loaded before the caller sees the view, so a partial change starts from
  // the existing content.
  HRESULT hr = view->LoadValue(*propertyStream, flags);
  if (SUCCEEDED(hr)) hr = view->QueryInterface(IID_IStream, reinterpret_cast<void**>(result));
  // Gives up the reference from creation. After a successful QueryInterface the caller's reference
  // keeps the view alive; after a failure this release is the last one held here.
  view->Release();
  return hr;
}

void VNMAPIMessage::OnStreamCommitted(MAPIPropValueStream2* view, ULONG, ULONG, HRESULT result) {
  // A failed commit changes none of the marks below, and the value loaded before goes on
  // answering.
  if (FAILED(result)) {
    RecordError(result, IDS_INTERNAL_ERROR);
    return;
  }
  // Without a view the tag is 0 and every step below is skipped.
  const ULONG tag = view ? view->PropTag() : 0;
  // The written value answers from now on, not the one loaded from the server before.
  if (tag) itemData_.Loader().ForgetLoadedId(tag);
  if (tag == PR_RTF_COMPRESSED) stateFlags_ |= kMsgWrittenRtf;
  // The body in either string width: a Unicode body written by stream is as much a change.
  if (tag == PR_BODY_A || tag == PR_BODY_W) stateFlags_ |= kMsgWrittenBody;
  // A change the message tracks needs its uploader, as a SetProps of the value makes one.
  if (tag && (descriptor_.GetFlags() & kDescriptorTracking)) itemData_.EnsureUploader();
  // Asked for after EnsureUploader, which may just have made it. An uploader that already exists
  // learns of the tag even when the descriptor is not tracking.
  if (MessageUpload* uploader = itemData_.Uploader(); uploader && tag) uploader->AddTagOfNewId(tag);
}

void VNMAPIMessage::ShowStatusNotice(UINT id, const char* text) {
  // The store shows the notices of its objects.
  VNFolderStore* store = GetFolderStore();
  if (!store) return;
  // Widens one char to one char16_t without a code page, which suits plain ASCII text. A null text
  // is passed on as null and not as an empty string.
  const std::u16string wide = text ? std::u16string(text, text + std::strlen(text)) : std::u16string();
  store->SendStatusNotice(id, text ? wide.c_str() : nullptr);
}

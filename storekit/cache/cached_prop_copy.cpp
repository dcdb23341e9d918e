#include "storekit/cache/cached_prop_copy.h"

#include <cstring>
#include <string>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/name_id_maps.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "platform/win32/kernel/codepages.h"
#include "platform/win32/user/dialogs.h"
#include "server/entry_ids.h"
#include "support/core_link.h"
#include "support/interface_refs.h"
#include "support/registry_keys.h"
#include "support/wide_strings.h"

namespace {

constexpr ULONG PR_MESSAGE_RECIPIENTS_TAG = 0x0E12000D;
constexpr ULONG PR_MESSAGE_ATTACHMENTS_TAG = 0x0E13000D;
constexpr ULONG PR_STORE_ENTRYID_TAG = 0x0FFB0102;

// Never copied property by property: sub-object tables, the depth, and the ids the store,
// the provider and the server compute.
constexpr ULONG kNeverCopiedTags[] = {PR_MESSAGE_ATTACHMENTS_TAG, PR_MESSAGE_RECIPIENTS_TAG, 0x3610000D,
                                      0x360F000D,                 0x360E000D,                0x30050003};
struct IdRange {
  ULONG first, last;
};
constexpr IdRange kNeverCopiedRanges[] = {
    {0x0E00, 0x0FFF}, {0x6000, 0x65FF}, {0x6600, 0x67FF}, {0x3400, 0x35E7}, {0x3600, 0x3617}};
// The provider's own ids, whose refusal by a destination is accepted.
constexpr IdRange kProviderIds = {0x6600, 0x67FF};

// Code pages whose messages keep Unicode strings as they are.
constexpr UINT kUnicodeKeepingCodePages[] = {1200, 1252, 20127, 28591};

// The length and kind byte of a provider store entry identifier.
constexpr ULONG kProviderEntryIdSize = 152;
constexpr ULONG kShortProviderEntryIdSize = 64;
constexpr BYTE kStoreEntryIdKind = 1;

constexpr UINT kCopyQuestionStyle = MB_YESNO | MB_DEFBUTTON2 | MB_TOPMOST;

bool IsAcceptedInterface(LPCIID iid) {
  if (!iid) return false;
  for (const IID* accepted : {&IID_IUnknown, &IID_IMAPIProp, &IID_IMAPIFolder, &IID_IMessage, &IID_IAttachment})
    if (IsEqualIID(*iid, *accepted)) return true;
  return false;
}

bool InRange(ULONG tag, const IdRange& range) { return PROP_ID(tag) >= range.first && PROP_ID(tag) <= range.last; }

bool IsExcluded(ULONG tag, const SPropTagArray* excluded) {
  if (!excluded) return false;
  for (ULONG i = 0; i < excluded->cValues; ++i)
    if (PROP_ID(excluded->aulPropTag[i]) == PROP_ID(tag)) return true;
  return false;
}

// The code page Unicode strings are narrowed to when a destination refuses them; the ANSI
// code page for a message whose code page keeps Unicode or has none.
UINT NarrowingCodePage(MAPIObject* source) {
  const UINT codePage = source->GetInternetCodePage();
  for (UINT keeping : kUnicodeKeepingCodePages)
    if (codePage == keeping) return CP_ACP;
  return codePage ? codePage : CP_ACP;
}

// The value at `index` set again under the other string width; S_FALSE for a value that is
// no string.
HRESULT SwitchStringWidth(MAPIPropValues& values, ULONG index, UINT codePage) {
  const SPropValue& value = values[index];
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if (type != PT_STRING8 && type != PT_UNICODE) return S_FALSE;
  MAPIPropValues switched(1);
  switched.SetCodePage(codePage);
  const ULONG tag = OtherStringWidth(value.ulPropTag);
  const HRESULT hr = type == PT_STRING8 ? switched.AddStringA(tag, value.Value.lpszA)
                                        : switched.AddWideAsString(tag, value.Value.lpszW);
  if (FAILED(hr)) return hr;
  return values.SetValueAt(index, switched[0]);
}

HRESULT NarrowUnicodeValues(MAPIPropValues& values, UINT codePage) {
  for (ULONG i = 0; i < values.Count(); ++i) {
    if (PROP_TYPE(values[i].ulPropTag) != PT_UNICODE) continue;
    const HRESULT hr = SwitchStringWidth(values, i, codePage);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Writes a value the destination could not take in one piece through a stream of it.
HRESULT WriteThroughStream(IMAPIProp* destination, const SPropValue& value) {
  IUnknown* opened = nullptr;
  HRESULT hr =
      destination->OpenProperty(value.ulPropTag, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &opened);
  if (FAILED(hr)) return hr;
  IStream* stream = nullptr;
  hr = opened->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
  opened->Release();
  if (FAILED(hr)) return hr;
  const void* bytes = nullptr;
  size_t size = 0;
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_BINARY:
      bytes = value.Value.bin.lpb;
      size = value.Value.bin.cb;
      break;
    case PT_STRING8:
      bytes = value.Value.lpszA;
      size = value.Value.lpszA ? std::strlen(value.Value.lpszA) : 0;
      break;
    default:
      bytes = value.Value.lpszW;
      size = value.Value.lpszW ? std::char_traits<WCHAR>::length(value.Value.lpszW) * sizeof(WCHAR) : 0;
      break;
  }
  ULONG written = 0;
  hr = size ? stream->Write(bytes, static_cast<ULONG>(size), &written) : S_OK;
  if (SUCCEEDED(hr)) hr = stream->Commit(0);
  stream->Release();
  return hr;
}

// Asks the user whether a copy goes on without the named properties whose names cannot be
// found, or lets "CopyTo.AlertFlags" decide. The store's lock is left while the box is up,
// so other threads of the store are not held by the user.
bool GoOnWithoutNames(MAPICacheStore* store) {
  VNClientRegistryKey settings(kCopyAlertSection);
  const DWORD alert = settings.QueryDword(kCopyAlertValue, 0);
  if (alert & kCopyAlertFail) return false;
  if (alert & kCopyAlertContinue) return true;
  WString caption, text;
  caption.LoadString(VnsupGetResourceModule(), kCopyQuestionCaptionId);
  text.LoadString(VnsupGetResourceModule(), kCopyQuestionTextId);
  const ULONG depth = store ? store->SuspendStoreLock() : 0;
  const int answer = MessageBoxW(nullptr, text.GetTextOrEmpty(), caption.GetTextOrEmpty(), kCopyQuestionStyle);
  if (store) store->ResumeStoreLock(depth);
  return answer == IDYES;
}

// The tags a whole-object copy carries: the source's list (or its owner's) without the
// never-copied tags and the caller's exclusions.
HRESULT BuildCopyTagList(MAPIObject* source, LPCIID iid, IUnknown* destination, const SPropTagArray* excluded,
                         SPropTagArray** tags) {
  *tags = nullptr;
  MAPIPropProcessor* processor = source->Processor();
  HRESULT hr = processor ? processor->GetCopyPropList(MAPI_UNICODE, tags, destination, source)
                         : MAPIPropProcessor::kNotHandled;
  if (hr == MAPIPropProcessor::kNotHandled) {
    if (*tags) MAPIFreeBuffer(*tags);
    *tags = nullptr;
    hr = source->GetPropList(MAPI_UNICODE, tags);
  }
  if (FAILED(hr)) return hr;
  if (!*tags) return E_UNEXPECTED;
  for (ULONG tag : kNeverCopiedTags) RemoveTagById(tag, *tags);
  for (const IdRange& range : kNeverCopiedRanges) RemoveTagsInIdRange(range.first, range.last, *tags);
  if (IsEqualIID(*iid, IID_IMessage) && FAILED(hr = AddAlwaysCopiedTags(tags))) return hr;
  if (IsEqualIID(*iid, IID_IAttachment)) RemoveTagById(PR_ATTACH_DATA_OBJ, *tags);
  if (excluded) {
    for (ULONG i = 0; i < excluded->cValues; ++i) RemoveTagById(excluded->aulPropTag[i], *tags);
  }
  return S_OK;
}

// MAPI_MOVE: the copied tags leave the source, then its recipients and attachments unless
// the caller excluded them.
HRESULT DeleteMovedProps(MAPIObject* source, SPropTagArray* copied, const SPropTagArray* excluded) {
  HRESULT hr = source->DeleteProps(copied, nullptr);
  for (ULONG tag : {PR_MESSAGE_RECIPIENTS_TAG, PR_MESSAGE_ATTACHMENTS_TAG}) {
    if (IsExcluded(tag, excluded)) continue;
    SizedSPropTagArray(1, one) = {1, {tag}};
    source->DeleteProps(reinterpret_cast<SPropTagArray*>(&one), nullptr);
  }
  return hr;
}

// A property-by-property copy of one call.
class PropertyCopy {
 public:
  PropertyCopy(MAPIObject* source, IMAPIProp* destination, LPSPropProblemArray* problemsOut)
      : source_(source), destination_(destination), problems_(problemsOut != nullptr) {}

  // The value list read from the source (taken over).
  void TakeValues(ULONG count, SPropValue* values) { values_.Attach(&count, &values); }
  MAPIPropValues& Values() { return values_; }
  MAPIPropProblems& Problems() { return problems_; }

  // Named properties take the destination's ids for their names.
  HRESULT RemapNamedProps();
  // Sets every value on the destination and repairs or accepts what it refuses.
  HRESULT SetAll();
  // MAPI_NOREPLACE: sets only the values the destination lacks.
  HRESULT SetMissing();

 private:
  HRESULT FindNames(const SPropTagArray* named, ULONG* count, MAPINAMEID*** names);
  // 0 when every problem was repaired or accepted.
  HRESULT HandleProblems(const SPropProblemArray& found);

  MAPIObject* source_;
  IMAPIProp* destination_;
  MAPIPropValues values_;
  MAPIPropProblems problems_;
};

HRESULT PropertyCopy::FindNames(const SPropTagArray* named, ULONG* count, MAPINAMEID*** names) {
  MAPIPropProcessor* processor = source_->Processor();
  HRESULT found = MAPIPropProcessor::kNotHandled;
  if (processor) found = processor->MapCopyNames(0, named, count, names, destination_, source_);
  if (found != MAPIPropProcessor::kNotHandled) return found;
  const NameMapOwner owner{source_, source_->ObjectNumber(), source_->ObjectType(), processor,
                           source_->NameMapCache()};
  MAPINameIdMaps maps(&owner, const_cast<SPropTagArray*>(named), nullptr, 0, nullptr);
  found = maps.GetNamesOfIds(count, names);
  // Ids that only got the default name have lost their names.
  if (found == S_OK) return S_OK;
  if (SUCCEEDED(found)) {
    MAPIFreeBuffer(*names);
    *names = nullptr;
    *count = 0;
    return E_UNEXPECTED;
  }
  return found;
}

HRESULT PropertyCopy::RemapNamedProps() {
  if (!values_.HasNamedProps()) return S_OK;
  MAPIPropTagList named;
  HRESULT hr = values_.CollectNamedTags(named);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  MAPINAMEID** names = nullptr;
  hr = FindNames(named.Tags(), &count, &names);
  if (hr == S_OK) {
    SPropTagArray* ids = nullptr;
    hr = destination_->GetIDsFromNames(count, names, MAPI_CREATE, &ids);
    if (SUCCEEDED(hr)) hr = values_.RemapNamedProps(named.Tags(), ids);
    MAPIFreeBuffer(ids);
    MAPIFreeBuffer(names);
    return FAILED(hr) ? hr : S_OK;
  }
  MAPIFreeBuffer(names);
  if (hr != E_UNEXPECTED) return hr;
  if (!GoOnWithoutNames(source_->Store())) return E_UNEXPECTED;
  values_.NullOutNamedProps(named.Tags());
  return S_OK;
}

HRESULT PropertyCopy::HandleProblems(const SPropProblemArray& found) {
  bool allHandled = true;
  for (ULONG i = 0; i < found.cProblem; ++i) {
    const SPropProblem& problem = found.aProblem[i];
    const int at = FindPropValue(problem.ulPropTag, values_.Count(), values_.Values());
    const ULONG type = PROP_TYPE(problem.ulPropTag);
    // Recorded before a repair changes the value's tag.
    const SCODE reported = problem.scode == MAPI_E_UNEXPECTED_TYPE ? MAPI_E_NOT_FOUND : problem.scode;
    if (problem.ulIndex < values_.Count()) problems_.AddProblem(values_.Values(), problem.ulIndex, reported);
    bool handled = false;
    switch (problem.scode) {
      case E_OUTOFMEMORY:
        if (type != PT_BINARY && type != PT_STRING8 && type != PT_UNICODE) break;
        if (at < 0) return E_UNEXPECTED;
        handled = SUCCEEDED(WriteThroughStream(destination_, values_[static_cast<ULONG>(at)]));
        break;
      case MAPI_E_COMPUTED: handled = true; break;
      case MAPI_E_UNEXPECTED_TYPE: handled = true; break;
      case MAPI_E_BAD_CHARWIDTH:
        // The value goes once more under the other width, alone; whatever that gives is accepted.
        if (at >= 0 && SUCCEEDED(SwitchStringWidth(values_, static_cast<ULONG>(at), NarrowingCodePage(source_)))) {
          SPropValue one = values_[static_cast<ULONG>(at)];
          LPSPropProblemArray ignored = nullptr;
          destination_->SetProps(1, &one, &ignored);
          MAPIFreeBuffer(ignored);
        }
        handled = true;
        break;
      case E_ACCESSDENIED: handled = InRange(problem.ulPropTag, kProviderIds); break;
      default: break;
    }
    if (!handled) allHandled = false;
  }
  return allHandled ? S_OK : E_FAIL;
}

HRESULT PropertyCopy::SetAll() {
  LPSPropProblemArray found = nullptr;
  HRESULT hr = destination_->SetProps(values_.Count(), values_.Values(), &found);
  if (hr == MAPI_E_BAD_CHARWIDTH && !found) {
    // A destination that takes no Unicode at all gets the strings narrowed.
    hr = NarrowUnicodeValues(values_, NarrowingCodePage(source_));
    if (SUCCEEDED(hr)) hr = destination_->SetProps(values_.Count(), values_.Values(), &found);
  }
  if (!found) return hr;
  hr = HandleProblems(*found);
  MAPIFreeBuffer(found);
  return hr;
}

HRESULT PropertyCopy::SetMissing() {
  HRESULT outcome = S_OK;
  for (ULONG i = 0; i < values_.Count(); ++i) {
    SPropValue value = values_[i];
    const ULONG type = PROP_TYPE(value.ulPropTag);
    if (type == PT_UNSPECIFIED || type == PT_ERROR) continue;
    SizedSPropTagArray(1, one) = {1, {value.ulPropTag}};
    ULONG count = 0;
    SPropValue* present = nullptr;
    const HRESULT asked = destination_->GetProps(reinterpret_cast<SPropTagArray*>(&one), 0, &count, &present);
    const bool missing = asked == MAPI_W_ERRORS_RETURNED && count == 1 && present &&
                         PROP_TYPE(present[0].ulPropTag) == PT_ERROR && present[0].Value.err == MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(present);
    if (asked == E_OUTOFMEMORY) return E_OUTOFMEMORY;
    if (FAILED(asked)) {
      problems_.AddProblem(values_.Values(), i, asked);
      outcome = S_OK;
    } else if (!missing) {
      problems_.AddProblem(values_.Values(), i, MAPI_E_COMPUTED);
      outcome = S_OK;
    } else {
      outcome = destination_->SetProps(1, &value, nullptr);
      if (FAILED(outcome)) problems_.AddProblem(values_.Values(), i, outcome);
    }
  }
  return outcome;
}

// The property path of CopyTo, after the interface checks.
HRESULT CopyPropertyByProperty(MAPIObject* source, ULONG excludedIidCount, LPCIID excludedIids,
                               LPSPropTagArray excludedTags, LPCIID iid, IMAPIProp* destination, ULONG flags,
                               LPSPropProblemArray* problemsOut) {
  SPropTagArray* tags = nullptr;
  HRESULT hr = BuildCopyTagList(source, iid, destination, excludedTags, &tags);
  if (FAILED(hr)) {
    MAPIFreeBuffer(tags);
    return hr;
  }
  PropertyCopy copy(source, destination, problemsOut);
  ULONG count = 0;
  SPropValue* read = nullptr;
  // Unicode strings are read and sent as they are; a destination that refuses them gets
  // them narrowed (PropertyCopy::SetAll).
  hr = tags->cValues ? source->GetProps(tags, MAPI_UNICODE, &count, &read) : S_OK;
  if (SUCCEEDED(hr)) {
    copy.TakeValues(count, read);
    copy.Values().RemoveType(PT_ERROR);
    MAPIPropProcessor* processor = source->Processor();
    if (processor) hr = processor->FilterCopyProps(tags, copy.Values(), destination, source);
    if (SUCCEEDED(hr)) hr = copy.RemapNamedProps();
  }
  if (SUCCEEDED(hr)) {
    // Named properties left without an id in the destination are not sent.
    copy.Values().RemoveType(PT_NULL);
    copy.Values().RemoveType(PT_UNSPECIFIED);
    hr = (flags & MAPI_NOREPLACE) ? copy.SetMissing() : copy.SetAll();
  }
  if (SUCCEEDED(hr) && source->Processor()) {
    hr = source->Processor()->CopySubObjects(excludedIidCount, excludedIids, excludedTags, destination, source);
    if (hr == MAPIPropProcessor::kNotHandled) hr = S_OK;
  }
  if (SUCCEEDED(hr)) hr = destination->SaveChanges(KEEP_OPEN_READWRITE);
  if (SUCCEEDED(hr) && (flags & MAPI_MOVE)) hr = DeleteMovedProps(source, tags, excludedTags);
  if (problemsOut && copy.Problems().Count()) copy.Problems().Detach(problemsOut);
  MAPIFreeBuffer(tags);
  return hr;
}

// After a storage copy, a string the source holds under one width only must not keep a
// stale value of the other width in the destination.
void DropStaleStringWidths(MAPIObject* source, MAPIObject* destination) {
  SPropTagArray* tags = nullptr;
  if (FAILED(source->ListPropTags(&tags))) return;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG tag = tags->aulPropTag[i];
    const ULONG type = PROP_TYPE(tag);
    if (type != PT_STRING8 && type != PT_UNICODE) continue;
    if (FindTagInArray(OtherStringWidth(tag), tags) >= 0) continue;
    WCHAR name[kPropStreamNameChars];
    MakePropStreamName(OtherStringWidth(tag), name);
    destination->Storage()->DestroyElement(name);
  }
  MAPIFreeBuffer(tags);
}

// The provider's own store identifier in a PR_STORE_ENTRYID value, in full: the value itself
// (152 or 64 bytes), or the last 152 bytes of a longer one, which is how MAPI hands out the
// identifier it wrapped; false when neither carries the store kind.
bool ProviderStoreIdOf(const SBinary& id, BYTE (&full)[kProviderEntryIdSize]) {
  if (!id.lpb) return false;
  const BYTE* own = id.lpb;
  ULONG size = id.cb;
  if (size > kProviderEntryIdSize) {
    own += size - kProviderEntryIdSize;
    size = kProviderEntryIdSize;
  } else if (size != kProviderEntryIdSize && size != kShortProviderEntryIdSize) {
    return false;
  }
  if (own[kEntryIdKindOffset] != kStoreEntryIdKind) return false;
  std::memset(full, 0, kProviderEntryIdSize);
  std::memcpy(full, own, size);
  return true;
}

enum class CopyTargetKind { kMessage, kAttachment, kRecipient };

bool AnswersInterface(IUnknown* object, REFIID iid) {
  void* answer = nullptr;
  if (FAILED(object->QueryInterface(iid, &answer)) || !answer) return false;
  static_cast<IUnknown*>(answer)->Release();
  return true;
}

}  // namespace

int CompareObjectStore(IUnknown* object, MAPICacheStore* store) {
  if (!object || !store) return -1;
  IMAPIProp* prop = nullptr;
  if (FAILED(object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)))) return -1;
  SizedSPropTagArray(1, asked) = {1, {PR_STORE_ENTRYID_TAG}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  const HRESULT hr = prop->GetProps(reinterpret_cast<SPropTagArray*>(&asked), 0, &count, &values);
  prop->Release();
  int result = -1;
  if (hr == S_OK && count == 1 && values && values[0].ulPropTag == PR_STORE_ENTRYID_TAG) {
    BYTE full[kProviderEntryIdSize] = {};
    if (ProviderStoreIdOf(values[0].Value.bin, full)) result = store->CompareStoreEntryId(full);
  }
  MAPIFreeBuffer(values);
  return result;
}

HRESULT CopyToProviderObject(MAPIObject* source, IUnknown* destination) {
  if (!source->Storage()) return 1;
  CopyTargetKind kind;
  if (AnswersInterface(destination, IID_IVNMapiMessage)) kind = CopyTargetKind::kMessage;
  else if (AnswersInterface(destination, IID_ProviderAttachmentObject)) kind = CopyTargetKind::kAttachment;
  else if (AnswersInterface(destination, IID_ProviderRecipientObject)) kind = CopyTargetKind::kRecipient;
  else return 1;
  HeldRef<VNMAPICommon> common(GetProviderObject(destination));
  MAPICacheCopyTarget* target = common ? common->GetCacheCopyTarget() : nullptr;
  if (!target) return 1;
  const bool message = kind == CopyTargetKind::kMessage;
  HeldRef<MAPIObject> object;
  HRESULT hr = target->OpenCacheObjectForWriting(object.out());
  if (FAILED(hr)) return hr;
  if (!object->Storage()) return 1;
  MAPIPropProcessor* processor = source->Processor();
  SPropTagArray* before = nullptr;
  SPropTagArray* after = nullptr;
  if (message && processor) hr = processor->BeforeCopyInto(target->GetPropProcessor(), object.get(), source);
  if (hr == MAPIPropProcessor::kNotHandled) hr = S_OK;
  if (SUCCEEDED(hr) && message) object->ListPropTags(&before);
  const bool copyBegun = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) hr = source->Storage()->CopyTo(0, nullptr, nullptr, object->Storage());
  if (SUCCEEDED(hr)) {
    DropStaleStringWidths(source, object.get());
    if (message) object->ListPropTags(&after);
    hr = target->SaveOrLoadIdentity(object.get(), message && processor ? kIdentityWrite : kIdentityWriteAndLoad);
    if (SUCCEEDED(hr) && message) target->MarkPropsWritten(before, after);
    if (SUCCEEDED(hr)) hr = object->SaveChanges(0);
    if (SUCCEEDED(hr) && processor) {
      hr = processor->AfterCopyInto(target->GetPropProcessor(),
                                    kind == CopyTargetKind::kAttachment ? nullptr : object.get(), source);
      if (hr == MAPIPropProcessor::kNotHandled) hr = S_OK;
    }
  }
  if (FAILED(hr) && copyBegun) {
    // The storage copy may have written the source's identity over the destination's: a copy
    // cut short stores the destination's own again, so that its entry still opens as itself.
    if (SUCCEEDED(target->SaveOrLoadIdentity(object.get(), kIdentityWrite))) object->SaveChanges(0);
  }
  MAPIFreeBuffer(before);
  MAPIFreeBuffer(after);
  return hr;
}

HRESULT CopyCachedObjectTo(MAPIObject* source, ULONG excludedIidCount, LPCIID excludedIids,
                           LPSPropTagArray excludedTags, LPCIID iid, LPVOID destination, ULONG flags,
                           LPSPropProblemArray* problems) {
  if (problems) *problems = nullptr;
  if (!IsAcceptedInterface(iid)) return E_NOINTERFACE;
  if (!destination) return E_POINTER;
  IMAPIProp* target = nullptr;
  HRESULT hr = static_cast<IUnknown*>(destination)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&target));
  if (FAILED(hr)) return hr;
  // The storage copy carries every stored property: it serves only a plain whole copy.
  const bool plainCopy = !(flags & MAPI_NOREPLACE) && !(excludedTags && excludedTags->cValues);
  hr = 1;
  if (plainCopy && CompareObjectStore(target, source->Store()) == 0) hr = CopyToProviderObject(source, target);
  if (hr == 1) {
    hr = CopyPropertyByProperty(source, excludedIidCount, excludedIids, excludedTags, iid, target, flags, problems);
  } else if (SUCCEEDED(hr) && (flags & MAPI_MOVE)) {
    SPropTagArray* moved = nullptr;
    hr = BuildCopyTagList(source, iid, target, excludedTags, &moved);
    if (SUCCEEDED(hr)) hr = DeleteMovedProps(source, moved, excludedTags);
    MAPIFreeBuffer(moved);
  }
  target->Release();
  return hr;
}

HRESULT CopyCachedProps(MAPIObject* source, LPSPropTagArray tags, LPCIID iid, LPVOID destination, ULONG flags,
                        LPSPropProblemArray* problems) {
  if (!tags || !iid || !destination) return E_POINTER;
  if (!IsAcceptedInterface(iid)) return E_NOINTERFACE;
  HeldRef<IMAPIProp> target;
  HRESULT hr =
      static_cast<IUnknown*>(destination)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(target.out()));
  if (FAILED(hr)) return hr;
  if (problems) *problems = nullptr;
  ULONG count = 0;
  SPropValue* read = nullptr;
  hr = source->GetProps(tags, MAPI_UNICODE, &count, &read);
  if (FAILED(hr)) return hr;
  MAPIPropValues values;
  values.Attach(&count, &read);
  MAPIPropProcessor* processor = source->Processor();
  hr = S_OK;
  for (ULONG i = 0; i < values.Count() && SUCCEEDED(hr); ++i) {
    if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR) continue;
    if (processor && i < tags->cValues) {
      const HRESULT copied = processor->CopyObjectProp(tags->aulPropTag[i], target.get(), flags, source);
      if (FAILED(copied)) hr = copied;
    }
    values.Values()[i].ulPropTag = PR_NULL;
  }
  if (SUCCEEDED(hr) && !(flags & MAPI_NOREPLACE)) {
    hr = target->SetProps(values.Count(), values.Values(), problems);
  } else if (SUCCEEDED(hr)) {
    for (ULONG i = 0; i < values.Count(); ++i) {
      SPropValue value = values[i];
      if (value.ulPropTag == PR_NULL) continue;
      SizedSPropTagArray(1, one) = {1, {value.ulPropTag}};
      ULONG got = 0;
      SPropValue* present = nullptr;
      hr = target->GetProps(reinterpret_cast<SPropTagArray*>(&one), 0, &got, &present);
      const bool missing = hr == MAPI_W_ERRORS_RETURNED && got == 1 && present &&
                           PROP_TYPE(present[0].ulPropTag) == PT_ERROR && present[0].Value.err == MAPI_E_NOT_FOUND;
      MAPIFreeBuffer(present);
      if (missing) hr = target->SetProps(1, &value, nullptr);
    }
  }
  if (hr == S_OK && (flags & MAPI_MOVE)) hr = source->DeleteProps(tags, nullptr);
  return hr;
}

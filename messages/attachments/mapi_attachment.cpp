// VNMAPIAttachment: construction, binding to its cached object, identity, COM identity and
// the IAttach methods.
#include "messages/attachments/mapi_attachment.h"

#include <cstring>

#include "folders/folder_store.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_object.h"
#include "server/entry_ids.h"

namespace {

// The identity and file values read back when an attachment is bound to its entry; the
// second must be PR_ENTRYID.
const SizedSPropTagArray(16, kEntryTags) = {
    16,
    {PR_OBJECT_TYPE, PR_ENTRYID, PR_INSTANCE_KEY, PR_ROWID, PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_RENDERING_POSITION,
     kAttachServerHandleTag, PR_DISPLAY_NAME_W, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_SIZE, kPropServerFileNameW,
     PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME, PR_ATTACH_MIME_TAG_W, PR_ATTACH_CONTENT_ID_W}};
constexpr ULONG kEntryIdIndex = 1;
// Room for the descriptor's row values and InitNew's own four.
constexpr ULONG kRowRoom = 10;
// The four are size, long file name, MIME tag and creation time. InitNew fills a fixed array of
// these 14 entries, so a value added there has to be counted here.
constexpr ULONG kNewValueRoom = kRowRoom + 4;

bool IsError(const SPropValue& value) { return PROP_TYPE(value.ulPropTag) == PT_ERROR; }

// The path field of an identifier a caller passed ends inside the identifier.
bool AttachmentPathIsTerminated(const BYTE* entryId) {
  // GetObjectPath hands this part of the identifier out as a C string, so a zero byte has to occur
  // before the identifier ends.
  return std::memchr(entryId + kEntryIdPathOffset, 0, kEntryIdBytes - kEntryIdPathOffset) != nullptr;
}

// Whether an attachment answers data of its own.
bool HasAttachData(IUnknown* destination) {
  IAttach* target = nullptr;
  // Doubt counts as having data: a destination that is no attachment, or an open that fails with
  // anything but MAPI_E_NOT_FOUND, answers true. CopyTo then does not copy the data a second time.
  if (FAILED(destination->QueryInterface(IID_IAttachment, reinterpret_cast<void**>(&target))) || !target) return true;
  IUnknown* data = nullptr;
  const HRESULT opened = target->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0, &data);
  if (data) data->Release();
  target->Release();
  return opened != MAPI_E_NOT_FOUND;
}

}  // namespace

// Message and store may both be null. Each one present gets a reference of its own here, which the
// destructor gives back.
VNMAPIAttachment::VNMAPIAttachment(VNMAPIMessage* message)
    : VNMAPICommon(message ? message->GetSupport() : nullptr, message ? message->GetOwner() : nullptr),
      message_(message),
      store_(message ? message->GetStore() : nullptr) {
  if (message_) message_->AddRef();
  if (store_) store_->AddRef();
  if (message_) inMemory_ = message_->IsInMemory();
}

VNMAPIAttachment::~VNMAPIAttachment() {
  // Whatever cached object is still held goes first, while the references to store and message are
  // in place.
  ReleaseHeldCacheObject(TRUE);
  // A new attachment never given an attach method leaves nothing behind.
  if ((flags_ & kAttachCreatedHere) && descriptor_.GetAttachMethod() == kAttachMethodNone && store_) {
    // The handle is built from this attachment, so the store's reference has to last until the
    // deletion is done.
    MAPIObjectPtr handle(this);
    handle.Delete();
  }
  if (store_) store_->Release();
  if (message_) message_->Release();
}

// The result is returned unchanged, so that a failing path can record and return it in one
// statement.
HRESULT VNMAPIAttachment::RecordError(HRESULT result, UINT stringId) {
  lastError_.SetFromResource(result, stringId);
  return result;
}

// ---- Identity -------------------------------------------------------------------------------

VNMAPICommon* VNMAPIAttachment::GetParent() { return message_; }

// The path is the tail of the entry identifier, not a separate string: the pointer leads into the
// descriptor. OpenFromEntryId checks the ending zero before it accepts an identifier.
const char* VNMAPIAttachment::GetObjectPath() {
  return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
}

MAPICacheStore* VNMAPIAttachment::GetStore() { return store_; }

// The pointer leads into nameA_ and is good only until the next call replaces the text.
const char* VNMAPIAttachment::GetNameA() {
  nameA_ = descriptor_.GetDisplayNameA();
  return nameA_.c_str();
}

const char* VNMAPIAttachment::GetServerHandle() {
  const std::string& handle = descriptor_.GetServerReference();
  // No reference is given as null rather than as an empty string, which is what BuildTempFilePath
  // tests for on the message's handle.
  return handle.empty() ? nullptr : handle.c_str();
}

VNDescriptorOwner* VNMAPIAttachment::GetParentOwner() { return message_; }

VNDescriptorStore* VNMAPIAttachment::GetDescriptorStore() {
  return message_ ? message_->GetDescriptorStore() : nullptr;
}

int VNMAPIAttachment::IsInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderAttachmentObject)) {
    *object = static_cast<IAttach*>(this);
    return 1;
  }
  return MyIUnknownImpl3::IsInterface(riid, object);
}

HRESULT VNMAPIAttachment::QueryOtherInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) return providerObject_.Hand(object);
  return E_NOINTERFACE;
}

// The reference that GetProviderObject hands over passes on to the caller with the result. If the
// object is of another kind, it is released here and null is returned.
VNMAPIAttachment* GetProviderAttachment(IUnknown* object) {
  VNMAPICommon* common = GetProviderObject(object);
  if (!common) return nullptr;
  auto* attachment = dynamic_cast<VNMAPIAttachment*>(common);
  if (!attachment) common->Release();
  return attachment;
}

// ---- The cached object ----------------------------------------------------------------------

HRESULT VNMAPIAttachment::OpenCached(bool readOnly, bool withHooks, MAPIObject** object) {
  *object = nullptr;
  MAPIObjectPtr handle(this);
  const HRESULT hr = handle.Open(readOnly ? TRUE : FALSE, withHooks ? this : nullptr, nullptr);
  // The storage error for a missing file becomes the MAPI code, the one that OpenProperty and
  // CopySubObjects test for.
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  *object = handle.Get();
  (*object)->AddRef();
  // The caller's reference was added above, so the handle can let go of the object without taking
  // it away.
  handle.Release();
  (*object)->SetOwner(MAPI_ATTACH, GetObjectKind());
  // Callers that open with hooks take them off again before releasing the object, as
  // OpenPropertyHeld and GetPropsExcept do.
  if (withHooks) (*object)->SetProcessor(this);
  return S_OK;
}

void VNMAPIAttachment::AppendRowProps(SPropValue* values, ULONG* count) {
  descriptor_.AppendAttachmentRowProps(count, values);
}

HRESULT VNMAPIAttachment::CreateCachedObject(const SPropValue* values, ULONG count, ULONG rootFlag) {
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Create(nullptr, nullptr, nullptr);
  // Each step runs only if the one before it succeeded, so an object whose SetProps call failed is
  // not saved.
  if (SUCCEEDED(hr)) hr = handle.Get()->SetProps(count, const_cast<LPSPropValue>(values), nullptr);
  if (SUCCEEDED(hr)) hr = handle.Get()->SaveChanges(rootFlag);
  return hr;
}

// ---- Binding --------------------------------------------------------------------------------

HRESULT VNMAPIAttachment::InitNew(LONG attachNumber, IItemObj* item) {
  // The descriptor has to come first: AppendRowProps takes its values from it, and the path of the
  // cached object lies in its entry identifier.
  HRESULT hr = descriptor_.InitNew(this, attachNumber, item);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  if (item) fileInfo_.LoadFromItem(item);

  SPropValue values[kNewValueRoom] = {};
  ULONG count = 0;
  AppendRowProps(values, &count);
  // -1 stands for an unknown size. A size of 0 is a real one and is written.
  if (fileInfo_.Size() != -1) {
    values[count].ulPropTag = PR_ATTACH_SIZE;
    values[count++].Value.l = fileInfo_.Size();
  }
  if (!fileInfo_.LongName().empty()) {
    values[count].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
    // The values only borrow the record's texts, so fileInfo_ must not change before
    // CreateCachedObject is done.
    values[count++].Value.lpszW = const_cast<WCHAR*>(fileInfo_.LongName().c_str());
  }
  if (!fileInfo_.MimeTag().empty()) {
    values[count].ulPropTag = PR_ATTACH_MIME_TAG_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(fileInfo_.MimeTag().c_str());
  }
  values[count].ulPropTag = PR_CREATION_TIME;
  GetSystemTimeAsFileTime(&values[count++].Value.ft);
  // A new attachment of the caller's is part of its message's changes; one of a server item
  // holds what the server gave.
  hr = CreateCachedObject(values, count, item ? kSaveFetchedValues : kSaveLeaveRootUncommitted);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  state_ = kAttachInitialised;
  // Set only once the cached object exists. The destructor looks at this flag, so after a failed
  // InitNew it has nothing to delete.
  flags_ |= kAttachCreatedHere;
  return S_OK;
}

HRESULT VNMAPIAttachment::InitFromServerProps(const SPropValue* values, ULONG count, bool rowIdIsAttachNumber) {
  const SPropValue* number = nullptr;
  // The number is needed before anything else, as the descriptor is set up with it. If the list
  // names it more than once, the last one counts.
  for (ULONG i = 0; i < count && values; ++i)
    if (values[i].ulPropTag == PR_ATTACH_NUM) number = &values[i];
  if (!number) {
    // Not the caller's failure: the member is passed over.
    lastError_.SetFromResource(S_OK, IDS_INTERNAL_ERROR);
    // The call succeeds, but state_ is not set to kAttachInitialised: success alone does not mean
    // that the attachment is bound.
    return S_OK;
  }
  descriptor_.SetRowIdIsAttachNumber(rowIdIsAttachNumber);
  HRESULT hr = descriptor_.InitNew(this, number->Value.l, nullptr);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  hr = fileInfo_.AbsorbProps(values, count);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);

  // Room for both groups that follow: up to kRowRoom values of the descriptor and the count values
  // from the server, of which the errors are left out.
  MAPIPropValues all(kRowRoom + count);
  SPropValue row[kRowRoom] = {};
  ULONG rowCount = 0;
  AppendRowProps(row, &rowCount);
  // The test of hr in both loops stops at the first failed copy, so a later success cannot hide
  // it.
  for (ULONG i = 0; i < rowCount && SUCCEEDED(hr); ++i) hr = all.AddValueCopy(row[i]);
  for (ULONG i = 0; i < count && SUCCEEDED(hr); ++i)
    if (!IsError(values[i])) hr = all.AddValueCopy(values[i]);
  if (SUCCEEDED(hr)) hr = CreateCachedObject(all.Values(), all.Count(), kSaveFetchedValues);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  state_ = kAttachInitialised;
  flags_ |= kAttachCreatedHere;
  return S_OK;
}

// Binds to an attachment that is already in the cache. The object is opened read-only and without
// hooks, its stored identifier is compared with the one asked for, and only then do the descriptor
// and the file record take over its values.
HRESULT VNMAPIAttachment::OpenFromEntryId(const BYTE* entryId, bool readOnly) {
  if (!entryId || !AttachmentPathIsTerminated(entryId)) return RecordError(MAPI_E_INVALID_ENTRYID, IDS_INTERNAL_ERROR);
  descriptor_.InitWithEntryId(this, entryId, readOnly);
  HeldRef<MAPIObject> cached;
  HRESULT hr = OpenCached(true, false, cached.out());
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                            reinterpret_cast<const SPropTagArray*>(&kEntryTags))),
                        MAPI_UNICODE, &count, &values);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  const SPropValue& stored = values[kEntryIdIndex];
  // GetProps answers in the order of the tags asked for, so index 1 has to be the identifier. The
  // count is tested before the value is read. A different identifier means that the path leads to
  // another object, which is answered as not found.
  if (count <= kEntryIdIndex || stored.ulPropTag != PR_ENTRYID || stored.Value.bin.cb != kEntryIdBytes ||
      std::memcmp(stored.Value.bin.lpb, descriptor_.EntryId(), kEntryIdBytes) != 0) {
    MAPIFreeBuffer(values);
    return RecordError(MAPI_E_NOT_FOUND, IDS_INTERNAL_ERROR);
  }
  // Error values are left out: the descriptor and the record take real values only.
  MAPIPropValues found(count);
  for (ULONG i = 0; i < count; ++i)
    if (!IsError(values[i])) found.AddValueCopy(values[i]);
  descriptor_.AbsorbProps(this, values, count);
  fileInfo_.AbsorbProps(found.Values(), found.Count());
  MAPIFreeBuffer(values);
  // A cached object may know only a short name, which then serves as the long name too. Extension
  // and server file name are derived from it only where they are still empty.
  if (fileInfo_.LongName().empty()) {
    const std::u16string shortName = ReadCachedText(cached.get(), PR_ATTACH_FILENAME_W);
    if (!shortName.empty()) {
      fileInfo_.SetShortName(shortName);
      fileInfo_.SetLongName(shortName);
      if (fileInfo_.Extension().empty()) fileInfo_.SetExtensionFromPath(shortName);
      if (fileInfo_.ServerFileName().empty()) fileInfo_.SetServerFileName(shortName, fileInfo_.Extension().size());
    }
  }
  state_ = kAttachInitialised;
  return S_OK;
}

// Reads one text with the processor taken off, which allows a call from inside AfterReadProp
// without entering the hooks again. The tag has to be a PT_UNICODE one, as the answer is read as
// wide text. A missing property comes back with an error tag, fails the comparison and gives an
// empty text.
std::u16string VNMAPIAttachment::ReadCachedText(MAPIObject* object, ULONG tag) {
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  std::u16string text;
  const MAPIPropProcessor* processor = object->Processor();
  object->SetProcessor(nullptr);
  if (SUCCEEDED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values)) &&
      count == 1 && values[0].ulPropTag == tag && values[0].Value.lpszW)
    text = values[0].Value.lpszW;
  // The object belongs to the caller, so its processor is put back after a failed read as well.
  object->SetProcessor(const_cast<MAPIPropProcessor*>(processor));
  if (values) MAPIFreeBuffer(values);
  return text;
}

// ---- IAttach ---------------------------------------------------------------------------------

HRESULT VNMAPIAttachment::GetFileProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) {
  MAPIPropValues answer(tags->cValues);
  if (!answer.Values()) return E_OUTOFMEMORY;
  for (ULONG i = 0; i < tags->cValues; ++i) {
    const ULONG before = answer.Count();
    const HRESULT computed = fileInfo_.ComputeProp(tags->aulPropTag[i], &answer);
    if (FAILED(computed)) return computed;
    // GetProps has to answer one value for each tag in the order asked. A tag the record does not
    // answer gets an error value, so that those after it keep their positions.
    if (answer.Count() == before) {
      const HRESULT added = answer.AddErrorValue(tags->aulPropTag[i]);
      if (FAILED(added)) return added;
    }
  }
  // Counted before Detach, which gives the values away to the caller.
  const bool errors = answer.ErrorCount() > 0;
  answer.Detach(count, values);
  return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Serves a read from the file record when the tags are the record's own, which saves opening the
// cached object. nullopt sends the read the usual way, as does a null list, by which MAPI asks for
// all properties.
std::optional<HRESULT> VNMAPIAttachment::AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG, ULONG* count,
                                                                 LPSPropValue* values) {
  if (tags && tags->cValues && VNAttachFileInfo::HasOnlyFileTags(tags)) return GetFileProps(tags, count, values);
  return std::nullopt;
}

// Opens a property with the hooks attached, so that BeforeOpenProperty can serve the data from the
// server. held is an object the caller has open already, or null; it is held for the length of
// this call, and the release at the end pairs with it on failure too.
HRESULT VNMAPIAttachment::OpenPropertyHeld(ULONG tag, LPCIID iid, ULONG options, ULONG flags, LPUNKNOWN* result,
                                           MAPIObject* held) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (held) HoldCacheObject(held, TRUE);
  MAPIObject* cached = nullptr;
  const bool writing = (flags & (MAPI_MODIFY | MAPI_CREATE)) != 0;
  HRESULT hr = OpenCached(!writing, true, &cached);
  if (SUCCEEDED(hr)) {
    hr = cached->OpenProperty(tag, iid, options, flags, result);
    // The hooks come off before the release, because what was opened may keep the object alive
    // after this call.
    cached->SetProcessor(nullptr);
    cached->Release();
  }
  if (held) ReleaseHeldCacheObject(FALSE);
  return hr;
}

HRESULT VNMAPIAttachment::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                       LPUNKNOWN* lppUnk) {
  // A write to a read-only attachment is refused before the cached object is opened.
  if ((ulFlags & (MAPI_MODIFY | MAPI_CREATE)) && IsReadOnly()) return E_ACCESSDENIED;
  const HRESULT hr = OpenPropertyHeld(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk, nullptr);
  // A missing property or interface is an ordinary answer to a caller who is probing, so it is
  // returned without replacing the last error.
  if (FAILED(hr) && hr != E_NOINTERFACE && hr != MAPI_E_NOT_FOUND) return RecordError(hr, IDS_INTERNAL_ERROR);
  return hr;
}

HRESULT VNMAPIAttachment::SetPropsChecked(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
  if (IsReadOnly()) {
    // A server document's attachment takes a rendering position without storing it.
    const bool renderingOnly = count == 1 && values && values[0].ulPropTag == PR_RENDERING_POSITION;
    if (renderingOnly && message_ && message_->GetFamily() == kFamilyDocument && message_->HasServerId()) return S_OK;
  }
  return AttachmentProps::SetProps(count, values, problems);
}

HRESULT VNMAPIAttachment::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) {
  if (lppProblems) *lppProblems = nullptr;
  if (!lpPropArray && cValues) return E_INVALIDARG;
  return SetPropsChecked(cValues, lpPropArray, lppProblems);
}

HRESULT VNMAPIAttachment::SetPropAndSave(const SPropValue& value, ULONG rootFlag) {
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(false, false, &cached);
  if (FAILED(hr)) return hr;
  // SetProps takes an array it could write to, so it gets a copy. A text in it is still the
  // caller's and must last until the save is done.
  SPropValue copy = value;
  hr = cached->SetProps(1, &copy, nullptr);
  if (SUCCEEDED(hr)) hr = cached->SaveChanges(KEEP_OPEN_READWRITE | rootFlag);
  cached->Release();
  return hr;
}

HRESULT VNMAPIAttachment::StoreSizeAndTimes() {
  SPropValue values[3] = {};
  ULONG count = 0;
  if (fileInfo_.Size() != -1) {
    // stays false if the cached object cannot be opened, in which case the size is written rather
    // than left out.
    bool stored = false;
    MAPIObject* cached = nullptr;
    if (SUCCEEDED(OpenCached(true, false, &cached))) {
      stored = cached->HasPropId(PR_ATTACH_SIZE) != 0;
      cached->Release();
    }
    if ((flags_ & kAttachDataChanged) || !stored) {
      values[count].ulPropTag = PR_ATTACH_SIZE;
      values[count++].Value.l = fileInfo_.Size();
    }
  }
  const FILETIME& created = fileInfo_.CreationTime();
  // Both halves at zero mean that no creation time is known. The two times then get the same
  // instant.
  if (created.dwLowDateTime == 0 && created.dwHighDateTime == 0) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    values[count].ulPropTag = PR_CREATION_TIME;
    values[count++].Value.ft = now;
    values[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
    values[count++].Value.ft = now;
  }
  if (count == 0) return S_OK;
  const HRESULT hr = SetPropsChecked(count, values, nullptr);
  // The size is stored now; the next change counts it again.
  if (SUCCEEDED(hr) && values[0].ulPropTag == PR_ATTACH_SIZE) fileInfo_.SetSize(-1);
  return hr;
}

void VNMAPIAttachment::TellMessageSaved() {
  // The message also learns whether this attachment was created here or opened from an existing
  // entry.
  if (message_) message_->OnAttachmentSaved((flags_ & kAttachCreatedHere) != 0);
}

HRESULT VNMAPIAttachment::SaveChanges(ULONG) {
  const HRESULT stored = StoreSizeAndTimes();
  // The flag and the notice to the message do not depend on how the storing went; its result is
  // judged only afterwards.
  flags_ |= kAttachSaved;
  TellMessageSaved();
  // A refused write (a read-only attachment) is no failure of the save; the cache's are.
  if (FAILED(stored) && stored != E_ACCESSDENIED) return stored;
  return S_OK;
}

HRESULT VNMAPIAttachment::CopyTo(ULONG ciidExclude, LPCIID rgiidExclude, LPSPropTagArray lpExcludeProps,
                                 ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, LPCIID lpInterface, LPVOID lpDestObj,
                                 ULONG ulFlags, LPSPropProblemArray* lppProblems) {
  bool dataOnServer = false;
  HRESULT hr = WithCached(TRUE, true, [&](MAPIObject* cached) {
    const HRESULT copied = cached->CopyTo(ciidExclude, rgiidExclude, lpExcludeProps, ulUIParam, lpProgress,
                                          lpInterface, lpDestObj, ulFlags, lppProblems);
    // Read inside the callback, while the cached object is open. By-value data that the cache does
    // not hold is the case handled after the copy.
    dataOnServer = descriptor_.GetAttachMethod() == ATTACH_BY_VALUE && !cached->HasPropId(PR_ATTACH_DATA_BIN);
    return copied;
  });
  // A storage copy inside the store carries the cached values only: data the server keeps
  // and nothing has fetched yet follows when the copy has none.
  if (SUCCEEDED(hr) && dataOnServer && lpDestObj && !HasAttachData(static_cast<IUnknown*>(lpDestObj))) {
    hr = CopySubObjects(ciidExclude, rgiidExclude, lpExcludeProps, static_cast<IUnknown*>(lpDestObj), nullptr);
    if (FAILED(hr)) RecordFailure(hr);
  }
  return hr;
}

// Reads properties with some of them hidden. A blanked tag is asked for as PR_NULL, which keeps
// its place in the answer: with the second of three tags blanked, the caller still gets three
// values, the third one in its usual position. Without tags, the object's own property list is
// used.
HRESULT VNMAPIAttachment::GetPropsExcept(const SPropTagArray* tags, const SPropTagArray* blanked, ULONG* count,
                                         LPSPropValue* values) {
  if (!count || !values) return E_POINTER;
  *count = 0;
  *values = nullptr;
  MAPIObject* cached = nullptr;
  HRESULT hr = OpenCached(true, true, &cached);
  if (FAILED(hr)) return hr;
  SPropTagArray* list = nullptr;
  if (!tags) {
    hr = cached->GetPropList(MAPI_UNICODE, &list);
    tags = list;
  }
  SPropTagArray* asked = nullptr;
  if (SUCCEEDED(hr) && tags) {
    hr = MAPIAllocateBuffer(CbNewSPropTagArray(tags->cValues), reinterpret_cast<void**>(&asked));
    if (SUCCEEDED(hr)) {
      asked->cValues = tags->cValues;
      for (ULONG i = 0; i < tags->cValues; ++i) {
        ULONG tag = tags->aulPropTag[i];
        for (ULONG j = 0; blanked && j < blanked->cValues; ++j)
          if (PROP_ID(blanked->aulPropTag[j]) == PROP_ID(tag)) tag = PR_NULL;
        asked->aulPropTag[i] = tag;
      }
      hr = cached->GetProps(asked, MAPI_UNICODE, count, values);
    }
  }
  cached->SetProcessor(nullptr);
  cached->Release();
  if (asked) MAPIFreeBuffer(asked);
  // Without tags from the caller, tags points at this list, so it is freed only after the read.
  if (list) MAPIFreeBuffer(list);
  return hr;
}

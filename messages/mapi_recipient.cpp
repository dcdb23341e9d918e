/*
 * Binds a recipient object to its cached properties and keeps its descriptor in step with them.
 * CreateNew and CreateFromRow set up the descriptor first and then write a new cached object
 * through CreateCached; OpenFromEntry goes the other way and fills the descriptor from what the
 * cache holds. Once bound, the hooks pass property reads and writes to the descriptor, which
 * absorbs a value only after its write succeeded. The message, held for the object's life,
 * supplies the parent, the store and the server object.
 */
#include "messages/mapi_recipient.h"

#include <atomic>
#include <cstring>

#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/last_error.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_object.h"

namespace {

// Recipient objects are made on every thread that fills a message (Outlook's, the search
// workers'), so the sequence is atomic.
std::atomic<ULONG> recipientSequence{0};

// Room for the descriptor's row values (object type, raw identifier, record key, search key,
// row id, recipient type, display name).
constexpr ULONG kRecipientRowValueRoom = 7;

// The identity an opened entry is read back with; PR_ROWID stays at the place the
// descriptor's AbsorbProps looks for it.
constexpr ULONG kRecipientIdentityTagCount = 11;
const SizedSPropTagArray(kRecipientIdentityTagCount, kRecipientIdentityTags) = {
    kRecipientIdentityTagCount,
    {PR_OBJECT_TYPE, kPropRawEntryId, PR_ENTRYID, PR_RECORD_KEY, PR_SEARCH_KEY, PR_ROWID, PR_RECIPIENT_TYPE,
     PR_DISPLAY_NAME_W, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_SMTP_ADDRESS_W}};
// GetProps answers in the order of the tags asked for, so the raw identifier is taken by position.
// This index must move with the list above.
constexpr ULONG kIdentityRawEntryIdColumn = 1;
// This checks the descriptor's constant, not the list: whoever reorders the tags must keep
// PR_ROWID at index 5, counted from 0.
static_assert(kRecipientColumnRowId == 5, "the descriptor reads PR_ROWID from the sixth identity column");

// The whole tag is compared, type included, so a PR_ROWID that came back as an error value counts
// as absent. The first match wins.
const SPropValue* FindTag(const SPropValue* values, ULONG count, ULONG tag) {
  for (ULONG i = 0; i < count; ++i)
    if (values[i].ulPropTag == tag) return &values[i];
  return nullptr;
}

}  // namespace

ULONG CurrentRecipientSequence() { return recipientSequence.load(); }

// A null message is accepted here; the create and open methods then refuse to work, and the
// getters that need the message answer null or E_UNEXPECTED.
VNMAPIRecipient::VNMAPIRecipient(VNMAPIMessage* message)
    : VNMAPICommon(message ? message->GetSupport() : nullptr, message ? message->GetOwner() : nullptr),
      message_(message) {
  // The cast picks the base whose reference count is used, and the destructor releases through the
  // same one.
  if (message_) static_cast<IVNMapiMessage*>(message_)->AddRef();
  // The first object takes 1, so a current sequence of 0 means that none has been made yet.
  sequence_ = ++recipientSequence;
  store_ = message_ ? message_->GetFolderStore() : nullptr;
  if (store_) store_->AddRef();
}

VNMAPIRecipient::~VNMAPIRecipient() {
  // The cached object goes first and with its processor cleared, because that processor can be
  // this object, which is about to disappear.
  ReleaseHeldCacheObject(TRUE);
  if (message_) static_cast<IVNMapiMessage*>(message_)->Release();
  if (store_) store_->Release();
}

// ---- Binding --------------------------------------------------------------------------------

HRESULT VNMAPIRecipient::CreateCached(const SPropValue* row, ULONG rowCount, const SPropValue* extra,
                                      ULONG extraCount, ULONG rootFlag) {
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Create(nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // This pointer is borrowed from the handle and carries no reference of its own, so it must not
  // outlive the handle.
  MAPIObject* cached = handle.Get();
  SPropValue own[kRecipientRowValueRoom] = {};
  ULONG ownCount = 0;
  // The descriptor appends at the count and moves it on, starting from 0. If it is made to append
  // more values, kRecipientRowValueRoom must grow with it.
  descriptor_.AppendRecipientRowProps(&ownCount, own);
  hr = cached->SetProps(ownCount, own, nullptr);
  // A later write replaces an earlier value with the same tag, so the order of the three writes
  // decides which source wins. The first failure skips the rest and the save.
  if (SUCCEEDED(hr) && rowCount) hr = cached->SetProps(rowCount, const_cast<SPropValue*>(row), nullptr);
  if (SUCCEEDED(hr) && extraCount) hr = cached->SetProps(extraCount, const_cast<SPropValue*>(extra), nullptr);
  if (SUCCEEDED(hr)) hr = cached->SaveChanges(rootFlag);
  return hr;
}

HRESULT VNMAPIRecipient::CreateNew(LONG rowNumber) {
  if (!message_) return E_UNEXPECTED;
  HRESULT hr = descriptor_.InitNew(this, rowNumber);
  if (FAILED(hr)) return RecordFailure(hr);
  SPropValue created = {};
  created.ulPropTag = PR_CREATION_TIME;
  GetSystemTimeAsFileTime(&created.Value.ft);
  hr = CreateCached(nullptr, 0, &created, 1, kSaveLeaveRootUncommitted);
  if (FAILED(hr)) return RecordFailure(hr);
  // The object counts as bound only after the save, so a failed creation leaves it in its earlier
  // state.
  state_ = kRecipientBound;
  createdFlags_ |= kRecipientCreatedHere;
  return hr;
}

HRESULT VNMAPIRecipient::CreateFromRow(const SPropValue* values, ULONG count) {
  if (!message_) return E_UNEXPECTED;
  const SPropValue* rowId = values ? FindTag(values, count, PR_ROWID) : nullptr;
  if (!rowId) {
    // A row without its id cannot be numbered; the caller goes on with the other rows.
    lastError_.SetFromResource(S_OK, IDS_INTERNAL_ERROR);
    return S_OK;
  }
  // Row ids count from 0 and row numbers from 1: PR_ROWID 0 becomes row number 1.
  HRESULT hr = descriptor_.InitNew(this, rowId->Value.l + 1);
  if (FAILED(hr)) return RecordFailure(hr);
  // GetState shows this value only while the row is being absorbed. A negative answer just ends
  // the loop and is no failure, since CreateCached still writes the full row to the cache.
  state_ = kRecipientTakingRow;
  for (ULONG i = 0; i < count; ++i)
    if (descriptor_.AbsorbProp(values[i], this) < 0) break;
  state_ = kRecipientIdle;
  hr = CreateCached(values, count, nullptr, 0, kSaveFetchedValues);
  if (FAILED(hr)) return RecordFailure(hr);
  state_ = kRecipientBound;
  createdFlags_ |= kRecipientCreatedHere;
  return hr;
}

HRESULT VNMAPIRecipient::OpenFromEntry(const BYTE* entryId, bool readOnly) {
  if (!message_ || !entryId) return E_INVALIDARG;
  // The identifier must be in the descriptor before the open, because the GetEntryId that this
  // object offers as cache owner answers from there.
  descriptor_.InitWithEntryId(this, entryId, readOnly);
  MAPIObject* cached = nullptr;
  // The object is opened without hooks, so the comparison below sees the identifier the cache
  // holds and not one that ComputeProp would supply.
  HRESULT hr = OpenCached(TRUE, false, &cached);
  if (FAILED(hr)) return RecordFailure(hr);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                            reinterpret_cast<const SPropTagArray*>(&kRecipientIdentityTags))),
                        MAPI_UNICODE, &count, &values);
  cached->Release();
  // A property that is missing does not fail the call: MAPI returns a success code and puts a
  // PT_ERROR value in that place. That is why the tag is compared as well as the bytes.
  if (FAILED(hr)) return RecordFailure(hr);
  const SPropValue& raw = values[kIdentityRawEntryIdColumn];
  // The entry must be the one this identifier names: a directory entry reused for another
  // object keeps another raw identifier.
  if (count != kRecipientIdentityTagCount || raw.ulPropTag != kPropRawEntryId || raw.Value.bin.cb != kEntryIdBytes ||
      std::memcmp(raw.Value.bin.lpb, descriptor_.EntryId(), kEntryIdBytes) != 0) {
    MAPIFreeBuffer(values);
    return MAPI_E_NOT_FOUND;
  }
  // AbsorbProps gets the whole array because it finds values by their place; the loop after it
  // hands them over singly and leaves out the error values.
  descriptor_.AbsorbProps(this, values, count);
  state_ = kRecipientTakingRow;
  for (ULONG i = 0; i < count; ++i) {
    if (PROP_TYPE(values[i].ulPropTag) == PT_ERROR) continue;
    if (descriptor_.AbsorbProp(values[i], this) < 0) break;
  }
  MAPIFreeBuffer(values);
  state_ = kRecipientBound;
  return S_OK;
}

// ---- The cached object ----------------------------------------------------------------------

HRESULT VNMAPIRecipient::OpenCached(int readOnly, bool withHooks, MAPIObject** object) {
  *object = nullptr;
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Open(readOnly, withHooks ? this : nullptr, nullptr);
  // Callers know MAPI codes, so the storage's own not-found code is translated; other failures
  // pass through unchanged.
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  *object = handle.Get();
  (*object)->AddRef();
  // The caller's reference is taken before the handle lets go, so the object cannot vanish in
  // between. The caller must release it.
  handle.Release();
  (*object)->SetOwner(MAPI_MAILUSER, GetObjectKind());
  if (withHooks) (*object)->SetProcessor(this);
  return S_OK;
}

HRESULT VNMAPIRecipient::OpenCacheObjectForWriting(MAPIObject** object) { return OpenCached(FALSE, false, object); }

HRESULT VNMAPIRecipient::SaveOrLoadIdentity(MAPIObject* object, ULONG flags) {
  return descriptor_.SaveOrLoadIdentity(object, flags);
}

HRESULT GetCachedProp(VNMAPICommon* object, ULONG tag, LPSPropValue* value) {
  if (!object || !value) return E_INVALIDARG;
  *value = nullptr;
  MAPIObject* cached = nullptr;
  HRESULT hr = object->OpenCacheObject(TRUE, &cached);
  if (FAILED(hr)) return hr;
  MAPIPropProcessor* processor = cached->Processor();
  // The processor is taken off for the read so that the stored value comes back, not a computed
  // one. It must be put back before the release, as others may share this object, so no early
  // return belongs in between. A missing property still succeeds, with a PT_ERROR value in the
  // buffer.
  cached->SetProcessor(nullptr);
  SizedSPropTagArray(1, one) = {1, {tag}};
  ULONG count = 0;
  hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, value);
  cached->SetProcessor(processor);
  cached->Release();
  return hr;
}

// ---- Identity -------------------------------------------------------------------------------

VNMAPICommon* VNMAPIRecipient::GetParent() { return message_; }

const char* VNMAPIRecipient::GetObjectPath() {
  // The path lies inside the identifier's bytes and is not copied, so the pointer is good only
  // while the descriptor keeps them.
  return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
}

MAPICacheStore* VNMAPIRecipient::GetStore() { return message_ ? message_->GetStore() : nullptr; }

const char* VNMAPIRecipient::GetNameA() {
  // The text is kept in a member so that the returned pointer lasts after the call; the next call
  // replaces it.
  nameA_ = descriptor_.GetDisplayNameA();
  return nameA_.c_str();
}

HRESULT VNMAPIRecipient::GetServerObject(IServerObject** server) {
  if (!server) return E_POINTER;
  *server = nullptr;
  return message_ ? message_->GetServerObject(server) : E_UNEXPECTED;
}

VNDescriptorOwner* VNMAPIRecipient::GetParentOwner() { return message_; }

VNDescriptorStore* VNMAPIRecipient::GetDescriptorStore() {
  return message_ ? message_->GetDescriptorStore() : nullptr;
}

// ---- COM ------------------------------------------------------------------------------------

int VNMAPIRecipient::IsInterface(REFIID riid, void** object) {
  // The object has several bases at different addresses, so the cast must name the one the caller
  // will use.
  if (IsEqualIID(riid, IID_ProviderRecipientObject)) {
    *object = static_cast<IMAPIProp*>(this);
    return 1;
  }
  return MyIUnknownImpl2::IsInterface(riid, object);
}

HRESULT VNMAPIRecipient::QueryOtherInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) return providerObject_.Hand(object);
  return E_NOINTERFACE;
}

// ---- Hooks ----------------------------------------------------------------------------------

HRESULT VNMAPIRecipient::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject*) {
  // Any other answer from the descriptor, an error included, becomes kNotHandled.
  return descriptor_.GetComputedProp(tag, &values, nullptr, this) == kHandled ? kHandled : kNotHandled;
}

HRESULT VNMAPIRecipient::BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems,
                                       MAPIObject* object) {
  return descriptor_.CheckPropWrite(values, index, &problems, object, this) == kHandled ? kHandled : kNotHandled;
}

HRESULT VNMAPIRecipient::AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult, MAPIPropProblems&,
                                      MAPIObject*) {
  // A refused value is not absorbed, so the descriptor never runs ahead of the cache here. The
  // write's own result goes back unchanged.
  if (SUCCEEDED(writeResult)) descriptor_.AbsorbProp(values[index], this);
  return writeResult;
}

HRESULT VNMAPIRecipient::AfterCopyInto(MAPIPropProcessor* destination, MAPIObject*, MAPIObject*) {
  if (auto* recipient = dynamic_cast<VNMAPIRecipient*>(destination))
    descriptor_.CopyRecipientTo(recipient->descriptor_);
  // A destination that is no recipient gives a null cast and receives nothing, yet the answer is
  // the same.
  return kHandled;
}

// ---- IMAPIProp ------------------------------------------------------------------------------

HRESULT VNMAPIRecipient::SaveChanges(ULONG) {
  // The row is in the cached object already; the message commits its recipients later.
  if (message_) message_->OnRecipientSaved(CreatedHere());
  return S_OK;
}

/*
 * Keeps a folder's hidden messages in the local cache and answers MAPI calls on them. An object
 * starts with only its folder; CreateCacheEntry or OpenFromCacheEntry then fills the descriptor,
 * which supplies the entry identifier and path. Property reads are answered from the descriptor
 * when it serves the whole request, otherwise through the cached object, with the hooks here
 * acting around reads and writes. The hooks turn away table-row tags, keep the descriptor's class
 * and name in step with written values, and mark the object changed. The flag word carries the
 * new, changed and read-only states into SaveChanges.
 */
#include "messages/associated_message.h"

#include <atomic>
#include <cstring>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/last_error.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "messages/message_object.h"
#include "platform/win32/kernel/datetime.h"
#include "vnclient/ids.h"

namespace {

// Associated messages are made on every thread that opens a folder's associated contents
// (Outlook's, the tables' idle passes), so the sequence is atomic.
std::atomic<ULONG> associatedSequence{0};

// Room for the descriptor's row values (object type, entry identifier, record key, search key,
// class, display name) and the three a new entry adds.
constexpr ULONG kRowValueRoom = 6;
// 6 + 3 = 9 slots. AppendContentsRowProps is given no array size, so a value added to the
// descriptor's row must be matched by more room here.
constexpr ULONG kNewEntryValueRoom = kRowValueRoom + 3;

// The identity an opened entry is read back with, in this order.
constexpr ULONG kAssociatedIdentityTagCount = 11;
const SizedSPropTagArray(kAssociatedIdentityTagCount, kAssociatedIdentityTags) = {
    kAssociatedIdentityTagCount,
    {PR_OBJECT_TYPE, PR_RECORD_KEY, PR_ENTRYID, PR_INSTANCE_KEY, PR_SEARCH_KEY, PR_DISPLAY_NAME_W, PR_MESSAGE_CLASS_W,
     PR_MESSAGE_FLAGS, PR_MSG_STATUS, PR_LAST_MODIFICATION_TIME, PR_SUBJECT_W}};
// Both column numbers index the tag list above and must move with it: PR_OBJECT_TYPE is at 0 and
// PR_ENTRYID at 2.
constexpr ULONG kIdentityObjectTypeColumn = 0;
constexpr ULONG kIdentityEntryIdColumn = 2;

// Table-row properties no caller may write on an associated message.
constexpr ULONG kRowOnlyTags[] = {PR_ROW_TYPE, PR_ROWID, PR_DEPTH, PR_DISPLAY_TYPE};

// The whole tag is compared, property type included, so a tag with the same identifier but another
// type does not match.
bool IsRowOnlyTag(ULONG tag) {
  for (ULONG rowTag : kRowOnlyTags)
    if (rowTag == tag) return true;
  return false;
}

bool IsClassTag(ULONG tag) { return tag == PR_MESSAGE_CLASS_A || tag == PR_MESSAGE_CLASS_W; }

bool IsNameTag(ULONG tag) {
  return tag == PR_SUBJECT_A || tag == PR_SUBJECT_W || tag == PR_DISPLAY_NAME_A || tag == PR_DISPLAY_NAME_W;
}

}  // namespace

// Gives 0 until the first object is made, because the constructor increments before it takes its
// number; the first object gets 1.
ULONG CurrentAssociatedMessageSequence() { return associatedSequence.load(); }

VNMAPIAssociatedMessage::VNMAPIAssociatedMessage(VNMAPIFolder* folder)
    : VNMAPICommon(folder ? folder->GetSupport() : nullptr, folder ? folder->GetOwner() : nullptr), folder_(folder) {
  sequence_ = ++associatedSequence;
  // The reference is taken through IVNMapiFolder, and the destructor gives it back through the
  // same interface.
  if (folder_) static_cast<IVNMapiFolder*>(folder_)->AddRef();
}

VNMAPIAssociatedMessage::~VNMAPIAssociatedMessage() {
  // The cached object may still have this object as its processor, so it is let go with its
  // processor cleared while the descriptor and folder are still there to serve a hook.
  ReleaseHeldCacheObject(TRUE);
  if (folder_) static_cast<IVNMapiFolder*>(folder_)->Release();
}

// ---- Binding --------------------------------------------------------------------------------

HRESULT VNMAPIAssociatedMessage::CreateCacheEntry() {
  if (!folder_) return RecordFailure(E_UNEXPECTED);
  HRESULT hr = descriptor_.InitNew(this);
  if (FAILED(hr)) return RecordFailure(hr);
  // The new entry goes into the folder's directory of associated messages, made with the
  // first one.
  MAPIDirectory* directory = nullptr;
  hr = folder_->OpenChildDirectory(kObjectTypeAssociatedMessage, TRUE, &directory);
  // directory is valid only if the open succeeded; the Release below covers both outcomes because
  // the pointer starts as null.
  if (SUCCEEDED(hr)) hr = CreateCachedObject(directory);
  if (directory) directory->Release();
  if (FAILED(hr)) return RecordFailure(hr);
  // Set only once the entry has been written, so that the first SaveChanges stamps the creation
  // time as well.
  flags_ |= kAssocNew;
  return S_OK;
}

HRESULT VNMAPIAssociatedMessage::CreateCachedObject(MAPIDirectory* directory) {
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Create(directory, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  SPropValue values[kNewEntryValueRoom] = {};
  ULONG count = 0;
  // Appends the row values and advances count, so the three values below follow directly after
  // however many were written.
  descriptor_.AppendContentsRowProps(&count, values);
  values[count].ulPropTag = PR_PARENT_ENTRYID;
  // Points into the folder's descriptor without copying; the folder reference held by this object
  // keeps those bytes in place during SetProps.
  values[count++].Value.bin = {static_cast<ULONG>(kEntryIdBytes), folder_->Descriptor().EntryId()};
  values[count].ulPropTag = PR_MESSAGE_FLAGS;
  values[count++].Value.l = kAssocNewMessageFlags;
  values[count].ulPropTag = PR_CREATION_TIME;
  GetSystemTimeAsFileTime(&values[count++].Value.ft);
  hr = handle.Get()->SetProps(count, values, nullptr);
  if (SUCCEEDED(hr)) hr = handle.Get()->SaveChanges(0);
  // The directory is saved last, and only if the entry's own values were stored, so a failed write
  // is not followed by a directory save.
  if (SUCCEEDED(hr) && directory) hr = directory->Save(0);
  return hr;
}

HRESULT VNMAPIAssociatedMessage::OpenFromCacheEntry(const BYTE* entryId, bool readOnly) {
  if (!folder_ || !entryId) return RecordFailure(E_INVALIDARG);
  if (readOnly) flags_ |= kAssocReadOnly;
  // Must come before the open: GetEntryId and GetObjectPath, through which this object names its
  // cache entry, both read the descriptor.
  descriptor_.InitWithEntryId(this, entryId);
  MAPIObject* cached = nullptr;
  // Opened without hooks so that the identity comes from the stored entry; ComputeProp could
  // otherwise answer from the very descriptor it is about to be checked against. The cached object
  // is opened read-only even for a writable message, as this step only reads.
  HRESULT hr = OpenCached(TRUE, false, &cached);
  if (FAILED(hr)) return RecordFailure(hr);
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hr = cached->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                            reinterpret_cast<const SPropTagArray*>(&kAssociatedIdentityTags))),
                        MAPI_UNICODE, &count, &values);
  cached->Release();
  if (FAILED(hr)) return RecordFailure(hr);
  // The entry must be the one this identifier names: an entry reused for another object, or a
  // path that names another entry, keeps another identifier.
  const SPropValue& stored = values[kIdentityEntryIdColumn];
  // GetProps can succeed with single values missing, and a missing one comes back with an error
  // type in its tag. The count, tag and length are therefore checked before the identifier's bytes
  // are compared.
  if (count != kAssociatedIdentityTagCount || stored.ulPropTag != PR_ENTRYID || stored.Value.bin.cb != kEntryIdBytes ||
      std::memcmp(stored.Value.bin.lpb, descriptor_.EntryId(), kEntryIdBytes) != 0) {
    MAPIFreeBuffer(values);
    return RecordFailure(MAPI_E_NOT_FOUND);
  }
  descriptor_.AbsorbProps(this, values, count);
  const SPropValue& type = values[kIdentityObjectTypeColumn];
  // Worked out before the buffer is freed, because type refers into it.
  const bool associated = type.ulPropTag == PR_OBJECT_TYPE && static_cast<ULONG>(type.Value.l) == GetObjectType();
  MAPIFreeBuffer(values);
  return associated ? S_OK : RecordFailure(E_UNEXPECTED);
}

// ---- The cached object ----------------------------------------------------------------------

HRESULT VNMAPIAssociatedMessage::OpenCached(int readOnly, bool withHooks, MAPIObject** object) {
  *object = nullptr;
  MAPIObjectPtr handle(this);
  HRESULT hr = handle.Open(readOnly, withHooks ? this : nullptr, nullptr);
  // A missing file is turned into the MAPI code, so a caller sees the same result for an absent
  // entry as for one holding another identifier.
  if (FAILED(hr)) return hr == STG_E_FILENOTFOUND ? MAPI_E_NOT_FOUND : hr;
  *object = handle.Get();
  (*object)->AddRef();
  // The caller's reference was added just above, so the object survives the handle giving up its
  // own.
  handle.Release();
  (*object)->SetOwner(GetObjectType(), GetObjectKind());
  if (withHooks) (*object)->SetProcessor(this);
  return S_OK;
}

// ---- Identity -------------------------------------------------------------------------------

VNMAPICommon* VNMAPIAssociatedMessage::GetParent() { return folder_; }

const char* VNMAPIAssociatedMessage::GetObjectPath() {
  // The path lies inside the entry identifier at a fixed offset. The result points into the
  // descriptor and is not a copy.
  return reinterpret_cast<const char*>(descriptor_.EntryId() + kEntryIdPathOffset);
}

MAPICacheStore* VNMAPIAssociatedMessage::GetStore() { return folder_ ? folder_->GetStore() : nullptr; }

const char* VNMAPIAssociatedMessage::GetNameA() {
  // Kept in a member so that the returned pointer outlives the call; the next GetNameA may
  // invalidate it.
  nameA_ = descriptor_.GetDisplayNameA();
  return nameA_.c_str();
}

VNDescriptorOwner* VNMAPIAssociatedMessage::GetParentOwner() { return folder_; }

VNDescriptorStore* VNMAPIAssociatedMessage::GetDescriptorStore() {
  return folder_ ? folder_->GetDescriptorStore() : nullptr;
}

// ---- COM ------------------------------------------------------------------------------------

int VNMAPIAssociatedMessage::IsInterface(REFIID riid, void** object) {
  return MyIUnknownImpl3::IsInterface(riid, object);
}

HRESULT VNMAPIAssociatedMessage::QueryOtherInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_ProviderObject)) return providerObject_.Hand(object);
  // An associated message has no server item; the store's server object is the folder's.
  if (IsEqualIID(riid, IID_IItemObj)) return NewServerItemWithProps(reinterpret_cast<IItemObj**>(object));
  if (IsEqualIID(riid, IID_VNServerObject)) return GetServerObject(reinterpret_cast<IServerObject**>(object));
  return E_NOINTERFACE;
}

// ---- Hooks ----------------------------------------------------------------------------------

HRESULT VNMAPIAssociatedMessage::ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  // The descriptor answers first, but only for this message's own type or when no object is given.
  // What it leaves unhandled goes on to the store's hooks, except without an object, where the
  // answer is E_NOTIMPL.
  if (!object || object->ObjectType() == GetObjectType()) {
    const int computed = descriptor_.GetComputedProp(tag, &values, nullptr, this);
    if (computed != kNotHandled) return computed;
    if (!object) return E_NOTIMPL;
  }
  VNFolderStore* store = folder_ ? folder_->GetFolderStore() : nullptr;
  MAPIPropProcessor* storeHooks = store ? store->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->ComputeProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIAssociatedMessage::AfterReadProp(ULONG tag, MAPIPropValues& values, MAPIObject* object) {
  VNFolderStore* store = folder_ ? folder_->GetFolderStore() : nullptr;
  MAPIPropProcessor* storeHooks = store ? store->GetStorePropProcessor() : nullptr;
  return storeHooks ? storeHooks->AfterReadProp(tag, values, object) : kNotHandled;
}

HRESULT VNMAPIAssociatedMessage::BeforeSetProp(SPropValue* values, ULONG index, MAPIPropProblems& problems,
                                               MAPIObject*) {
  if (!IsRowOnlyTag(values[index].ulPropTag)) return kNotHandled;
  // The value is the table's, not the message's: refused, and the other values go on.
  const HRESULT added = problems.AddProblem(values, index, E_ACCESSDENIED);
  // If the refusal cannot be recorded, that failure is returned instead, since the caller would
  // otherwise not learn that the value was refused.
  return FAILED(added) ? added : kHandled;
}

HRESULT VNMAPIAssociatedMessage::AfterSetProp(SPropValue* values, ULONG index, HRESULT writeResult,
                                              MAPIPropProblems&, MAPIObject*) {
  // A failed write leaves the descriptor and flags alone, so they do not describe a value that was
  // not stored.
  if (FAILED(writeResult)) return kNotHandled;
  const ULONG tag = values[index].ulPropTag;
  // GetNameA reads the display name from the descriptor, so a class or name written to the cache
  // is taken over here too.
  if (IsClassTag(tag) || IsNameTag(tag)) descriptor_.AbsorbProp(values[index], this);
  flags_ |= kAssocPropsChanged;
  return kNotHandled;
}

HRESULT VNMAPIAssociatedMessage::GetComputedProps(const SPropTagArray* tags, ULONG* count, LPSPropValue* values) {
  *count = 0;
  *values = nullptr;
  // Anything but 1 means the descriptor cannot serve the full list. A null list, which asks for
  // all properties, is turned down as well.
  if (!tags || AreAssociatedColumnsServed(tags) != 1) return MAPI_E_NO_SUPPORT;
  return descriptor_.GetProps(tags, nullptr, this, count, values);
}

// ---- IMAPIProp ------------------------------------------------------------------------------

HRESULT VNMAPIAssociatedMessage::SaveChanges(ULONG ulFlags) {
  if (flags_ & kAssocReadOnly) return E_ACCESSDENIED;
  SPropValue stamps[2] = {};
  ULONG count = 0;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  stamps[count].ulPropTag = PR_LAST_MODIFICATION_TIME;
  stamps[count++].Value.ft = now;
  // A new message gets two stamps with the same time, replacing the creation time set with the
  // entry; later saves write only the modification time.
  if (flags_ & kAssocNew) {
    stamps[count].ulPropTag = PR_CREATION_TIME;
    stamps[count++].Value.ft = now;
  }
  // No separate save follows, since the cached object saves every write. The flags are cleared
  // after this call because AfterSetProp sets the changed bits for the stamps themselves.
  const HRESULT hr = SetProps(count, stamps, nullptr);
  if (SUCCEEDED(hr)) flags_ &= ~(kAssocPropsChanged | kAssocNew);
  // Comes after the stamps, because WritesRefused goes by this flag and would have them refused.
  if (ulFlags & KEEP_OPEN_READONLY) flags_ |= kAssocReadOnly;
  // Success codes that carry a warning are reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

std::optional<HRESULT> VNMAPIAssociatedMessage::AnswerPropsWithoutCache(LPSPropTagArray tags, ULONG,
                                                                        ULONG* count, LPSPropValue* values) {
  const HRESULT computed = GetComputedProps(tags, count, values);
  // One unserved tag sends the whole request to the cached object: with two served tags and one
  // unserved, all three are read there.
  if (!FAILED(computed)) return computed;
  return std::nullopt;
}

// ---- IMessage -------------------------------------------------------------------------------

HRESULT VNMAPIAssociatedMessage::GetAttachmentTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }

// Like the other calls of this section, it leaves the output pointers untouched, so a caller must
// go by the result code.
HRESULT VNMAPIAssociatedMessage::OpenAttach(ULONG, LPCIID, ULONG, LPATTACH*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::GetRecipientTable(ULONG, LPMAPITABLE*) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::ModifyRecipients(ULONG, LPADRLIST) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::SubmitMessage(ULONG) { return MAPI_E_NO_SUPPORT; }

HRESULT VNMAPIAssociatedMessage::SetReadFlag(ULONG) { return MAPI_E_NO_SUPPORT; }

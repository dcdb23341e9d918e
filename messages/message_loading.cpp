// Binding a message to its cache entry and loading it from the server: new and existing
// entries, loads from a server item or a reply object, header properties, the server item
// record kept in the message's directory entry, and the refresh from the server.
#include <cstring>
#include <iterator>

#include "folders/folder_object.h"
#include "folders/server_item_row_record.h"
#include "inbound/message_item_record.h"
#include "support/interface_refs.h"
#include "support/ole_holders.h"
#include "server/server_prop_names.h"
#include "support/time_values.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/cache/cache_store.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_values.h"
#include "storekit/tables/table_row_cache.h"
#include "messages/message_object.h"
#include "messages/message_table_notices.h"
#include "messages/message_prop_names.h"
#include "messages/message_row_view.h"
#include "messages/record_merge.h"
#include "state/global_options.h"
#include "server/entry_ids.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"
#include "server/reply_objects.h"
#include "vnclient/item.h"
#include "vnclient/property_names.h"

namespace {

// RefreshFromServerItem: fetch flags a refresh drops unless asked to keep them.
constexpr ULONG kRefreshDroppedFetchFlags = vnclient::kFetchProperties | vnclient::kFetchChildrenProps;
// The contents-row values the descriptor appends.
constexpr ULONG kRowPropRoom = 7;
// The header's values beyond the row's.
constexpr ULONG kHeaderExtraRoom = 8;
// Zero-based position of PR_ENTRYID in kIdentityTags: object type is 0, record key 1, entry id 2.
// It must change if a tag is put in before it.
constexpr ULONG kIdentityEntryIdIndex = 2;

// Once a message's identity is loaded, what is written on it is a change for its server item.
void TrackChanges(VNObjectDescriptorMessage& descriptor) {
  // The other descriptor flags are kept, so the call may be repeated on a message that already
  // tracks.
  descriptor.SetFlags(descriptor.GetFlags() | kDescriptorTracking);
}

// The identity tags read back from the cached object.
constexpr ULONG kMessageIdentityTagCount = 13;
// Values come back in the order of this list, and ReloadIdentityFromCache finds the entry id by
// position. A tag added here needs the count above raised with it, because that method also
// compares the count returned with it.
const SizedSPropTagArray(kMessageIdentityTagCount, kIdentityTags) = {
    kMessageIdentityTagCount,
    {PR_OBJECT_TYPE, PR_RECORD_KEY, PR_ENTRYID, PR_SEARCH_KEY, kPropServerReference, PR_CREATION_TIME,
     PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME_W, PR_MESSAGE_CLASS_A, PR_MESSAGE_FLAGS, PR_MSG_STATUS,
     PR_SUBJECT_W, PR_SENDER_NAME_W}};

bool LoadCacheInMemory() { return (CurrentOptions()->OptionWord3 & kOptions3MemoryCache) != 0; }

bool MessagePathIsTerminated(const BYTE* entryId) {
  // The path inside the entry id is later read as a C string (GetObjectPath), so a terminator must
  // lie within its fixed field. The search is bounded by the field and doesn't run on into other
  // memory.
  return std::memchr(entryId + kEntryIdPathOffset, 0, kObjectPathBytes) != nullptr;
}

// A copy of the record an item lends (the item frees its block on its next call), owned by
// the caller (GlobalFree); null when the item has none.
BYTE* CopyRecordOf(IItemObj* item) {
  VARIANT record;
  VariantInit(&record);
  // One form of answer is accepted, a pointer to bytes. Another variant type or a null pointer
  // counts as having no record.
  if (FAILED(item->GetPropRecord(&record)) || V_VT(&record) != (VT_UI1 | VT_BYREF) || !record.pbVal) return nullptr;
  const size_t length = ItemRecordLength(record.pbVal);
  BYTE* copy = nullptr;
  // The length is the one the record states for itself. One shorter than the fixed header can't be
  // a whole record, so it is refused before any copying.
  if (length < item_record::kHeaderSize || FAILED(ItemPropRecord::Copy(record.pbVal, &copy, length))) return nullptr;
  return copy;
}

// A record block freed at the end of the scope unless taken.
class OwnedRecord {
 public:
  // Takes over the block, which may be null. Copying is deleted below because two owners would
  // free the same block twice.
  explicit OwnedRecord(BYTE* block) : block_(block) {}
  ~OwnedRecord() {
    if (block_) GlobalFree(block_);
  }
  OwnedRecord(const OwnedRecord&) = delete;
  OwnedRecord& operator=(const OwnedRecord&) = delete;
  const BYTE* Get() const { return block_; }
  // Hands the block to the caller, who must free it or pass it on; the destructor then finds null
  // and frees nothing.
  BYTE* Take() {
    BYTE* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  BYTE* block_;
};

// A date that can't be converted adds nothing and leaves the count as it was. WriteHeaderProps
// compares the count before and after to learn whether a creation date was written.
void AddDateValue(SPropValue* values, ULONG* count, ULONG tag, double date) {
  FILETIME time{};
  if (!OleDateToFileTime(date, &time)) return;
  values[*count].ulPropTag = tag;
  values[(*count)++].Value.ft = time;
}

}  // namespace

const SPropTagArray* MessageIdentityTagArray() { return reinterpret_cast<const SPropTagArray*>(&kIdentityTags); }

// ---- New and existing entries -------------------------------------------------------------

void VNMAPIMessage::AppendBaseHeaderProps(SPropValue* values, ULONG* count) {
  // Adds up to seven row values, then at most three more below. Callers must pass an array with
  // room for these and for what they add themselves.
  descriptor_.AppendContentsRowProps(count, values);
  // The entry id is lent by the folder, not copied, so the array must be used while the folder is
  // alive. Without a folder the parent id is left out.
  if (folder_) {
    values[*count].ulPropTag = PR_PARENT_ENTRYID;
    values[*count].Value.bin.cb = kEntryIdBytes;
    values[(*count)++].Value.bin.lpb = folder_->Descriptor().EntryId();
  }
  values[*count].ulPropTag = PR_MESSAGE_FLAGS;
  values[(*count)++].Value.l = static_cast<LONG>(itemData_.GetFlagsWord());
  values[*count].ulPropTag = PR_MSG_STATUS;
  values[(*count)++].Value.l = static_cast<LONG>(itemData_.GetStatus());
}

HRESULT VNMAPIMessage::CreateCacheEntry() {
  // The identity comes first: the cache object made below is bound to this message and needs its
  // entry id.
  HRESULT hr = descriptor_.InitNewIdentity(this);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // The new entry goes into the folder's directory of messages.
  MAPIDirectory* directory = OpenMessageDirectory(true);
  MAPIObjectPtr handle(this);
  // There is no server record for a new message yet, and the directory entry isn't needed back, so
  // both arguments are null.
  hr = handle.Create(directory, nullptr, nullptr);
  if (SUCCEEDED(hr)) {
    SPropValue values[kRowPropRoom + kHeaderExtraRoom] = {};
    ULONG count = 0;
    AppendBaseHeaderProps(values, &count);
    values[count].ulPropTag = PR_CREATION_TIME;
    GetSystemTimeAsFileTime(&values[count++].Value.ft);
    hr = handle.Get()->SetProps(count, values, nullptr);
    // The object is saved before its directory, since in memory mode its image lives in the
    // directory entry; saving the directory first would store an entry without that image.
    if (SUCCEEDED(hr)) hr = handle.Get()->SaveChanges(0);
    if (SUCCEEDED(hr) && directory) hr = directory->Save(0);
  }
  handle.Release();
  if (directory) directory->Release();
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  const HRESULT initialised = itemData_.InitForNewMessage();
  if (FAILED(initialised)) return RecordError(initialised, IDS_INTERNAL_ERROR);
  // The state changes and the listing wait until the entry is stored and the item data is set up,
  // so a failed creation isn't marked as a new, current message.
  descriptorState_ = kMsgIdentityCurrent;
  stateFlags_ |= kMsgNew;
  TrackChanges(descriptor_);
  AddToOpenList();
  return hr;
}

HRESULT VNMAPIMessage::OpenFromCacheEntry(const BYTE* entryId, ULONG flags) {
  // Read-only takes precedence: such a message is not put on the open list here, whether or not
  // the unlisted flag is given.
  if (flags & kOpenMessageReadOnly) {
    stateFlags_ |= kMsgReadOnly;
  } else if (!(flags & kOpenMessageUnlisted)) {
    AddToOpenList();
  }
  if (!entryId || !MessagePathIsTerminated(entryId)) return RecordError(MAPI_E_INVALID_ENTRYID, IDS_INTERNAL_ERROR);
  descriptor_.InitWithEntryId(this, entryId);
  // Binds the entry id without reading the cache. kMsgIdentityCurrent stays unset on this path,
  // and RemoveOrphanEntry relies on that bit before it drops an entry.
  if (flags & kOpenMessageIdentityOnly) return S_OK;
  const HRESULT hr = ReloadIdentityFromCache();
  if (SUCCEEDED(hr)) TrackChanges(descriptor_);
  return hr;
}

HRESULT VNMAPIMessage::ReloadIdentityFromCache() {
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // Marks the read as the message's own while GetPropsInternal runs. It is cleared right after the
  // call, ahead of the failure check, so an error can't leave it set.
  auxFlags_ |= kMsgAuxReadingOwnProps;
  HRESULT hr = GetPropsInternal(MessageIdentityTagArray(), MAPI_UNICODE, &count, &values, FALSE);
  auxFlags_ &= ~kMsgAuxReadingOwnProps;
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // The entry must carry this very identifier: anything else is another object's storage.
  const SPropValue& stored = values[kIdentityEntryIdIndex];
  // The count is tested first, so the value at index 2 is examined just when the array is full
  // length. A property that can't be read comes back under an error tag, which the tag test
  // catches; the size test then guards the byte comparison.
  if (count != kMessageIdentityTagCount || stored.ulPropTag != PR_ENTRYID || stored.Value.bin.cb != kEntryIdBytes ||
      std::memcmp(stored.Value.bin.lpb, descriptor_.EntryId(), kEntryIdBytes) != 0) {
    MAPIFreeBuffer(values);
    return RecordError(MAPI_E_NOT_FOUND, IDS_INTERNAL_ERROR);
  }
  // The values must be absorbed before the buffer is freed, because their strings and binaries
  // live in that same allocation.
  hr = AbsorbIdentityValues(values, count);
  MAPIFreeBuffer(values);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  descriptorState_ = kMsgIdentityCurrent;
  return S_OK;
}

HRESULT VNMAPIMessage::AbsorbIdentityValues(const SPropValue* values, ULONG count) {
  // The descriptor absorbs first because it yields the object type. An entry of another type is
  // refused before the item data takes anything, and either failure is reported as E_UNEXPECTED.
  const HRESULT hr = descriptor_.AbsorbProps(this, values, count);
  if (FAILED(hr) || descriptor_.GetObjectType() != MAPI_MESSAGE) return E_UNEXPECTED;
  itemData_.TakeCachedValues(values, count);
  return S_OK;
}

HRESULT VNMAPIMessage::UpdateFromEntryRecord(MAPIEntry* entry, bool forRowRead) {
  // The entry's bytes as they are (a view into its directory's block): the message keeps a
  // copy of its own, and a copy made in the entry as well would stay there for every row read.
  const BYTE* record = entry ? entry->ItemRecordBytes() : nullptr;
  // Covers both a missing entry and an entry that holds no record.
  if (!record) return RecordError(E_INVALIDARG, IDS_INTERNAL_ERROR);
  const ULONG length = entry->GetRecord().itemRecordLength;
  HRESULT hr = itemData_.Record().SetRecordBytes(record, length);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // Ordinary mail is loaded straight from the record. Other classes, and messages flagged as
  // summary or notification, go through the row shortcut or an item object.
  const int classCode = item_record::ReadU16(record + item_record::kClassCodeOffset);
  if (classCode != kTypeMailMessage || (stateFlags_ & kMsgSummaryOrNotification)) {
    // A row's page read takes a plain document from its record: the client's item built from
    // the record would tell the same at many times the cost.
    const bool rowRead = forRowRead && folder_ && !(stateFlags_ & kMsgSummaryOrNotification);
    // S_OK alone means the row was loaded. Any other result, S_FALSE included, falls through to
    // the item object below.
    const bool fromRecord = rowRead && itemData_.LoadDocumentRow(*folder_, record, length) == S_OK;
    if (!fromRecord) {
      IItemObj* item = nullptr;
      // The item is built from the copy the message has just taken. The reference handed out is
      // released below once the descriptor and item data have been read from it.
      hr = itemData_.Record().GetItemObj(&item);
      if (SUCCEEDED(hr)) {
        hr = descriptor_.InitFromItemObject(this, item, false);
        if (SUCCEEDED(hr)) hr = itemData_.LoadFromServerItem(item);
        item->Release();
      }
      // What the item answered for the owner and the handle serves the next document of the
      // same people and class.
      if (SUCCEEDED(hr) && rowRead && descriptor_.GetFamily() == kFamilyDocument)
        folder_->LearnDocumentRowTexts(record, length, itemData_.GetSenderText(), descriptor_.GetServerReference());
    }
  } else {
    // Class and base class are both plain mail, and the object id already held is passed back in
    // so that it survives the call. LoadFromServerItem passes 0 instead, as it starts a fresh
    // identity.
    descriptor_.SetServerIdentity(kTypeMailMessage, kTypeMailMessage, descriptor_.GetObjectId());
    hr = descriptor_.InitFromPropRecord(this, itemData_.Record().GetRecord(), false);
    if (SUCCEEDED(hr)) hr = itemData_.LoadFromPropRecord(itemData_.Record().GetRecord());
  }
  if (SUCCEEDED(hr) && descriptor_.GetObjectType() != MAPI_MESSAGE) hr = E_UNEXPECTED;
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // The identity taken from the record is complete now, as that read from the cache is after
  // AbsorbProps: what the user may change (events, objects without a server id) is writable.
  descriptor_.GrantModifyWhenEditable();
  descriptorState_ = kMsgIdentityCurrent;
  TrackChanges(descriptor_);
  // The mark spares row reads a look for values stored beside the entry. OpenCached clears it when
  // opening for writing, and OpenCacheObject clears it on each call, since values may exist from
  // then on.
  if (forRowRead && EntryStoresNothing(*entry)) auxFlags_ |= kMsgAuxNothingStored;
  return S_OK;
}

bool VNMAPIMessage::EntryStoresNothing(const MAPIEntry& entry) {
  // False is the cautious answer: it costs a look in the cache, while a wrong true would hide
  // stored values. Hence a message living in memory, or one with a cached object already held, is
  // not reported as empty.
  if (inMemory_) return false;
  MAPIObject* held = nullptr;
  if (SUCCEEDED(GetHeldCacheObject(&held)) && held) {
    // The lookup gave out a reference of its own, which must be dropped although the object itself
    // isn't used.
    held->Release();
    return false;
  }
  return EntryKeepsNoValues(GetStore(), descriptor_.EntryId(), entry);
}

// ---- Loads from the server ----------------------------------------------------------------

HRESULT VNMAPIMessage::LoadFromServerItem(IItemObj* item, MAPIDirectory* directory, MAPITableRowCache* rowCache) {
  if (!item) return RecordError(E_INVALIDARG, IDS_INTERNAL_ERROR);
  // The copy must be made before the item is called again, and GetBaseClassCode two lines down is
  // such a call.
  OwnedRecord record(CopyRecordOf(item));
  LONG base = 0;
  item->GetBaseClassCode(&base);
  HRESULT hr = S_OK;
  if (base != kTypeMailMessage || (stateFlags_ & kMsgSummaryOrNotification)) {
    hr = descriptor_.InitFromItemObject(this, item, true);
    if (SUCCEEDED(hr)) hr = itemData_.LoadFromServerItem(item);
  } else if (!record.Get()) {
    // Mail is read from its record and can't go on without one. The item route above can, and then
    // a null record reaches BindLoadedRecord.
    hr = E_UNEXPECTED;
  } else {
    descriptor_.SetServerIdentity(kTypeMailMessage, kTypeMailMessage, 0);
    hr = descriptor_.InitFromPropRecord(this, record.Get(), true);
    if (SUCCEEDED(hr)) hr = itemData_.LoadFromPropRecord(record.Get());
  }
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // Ownership moves on here; on the error return above, the scope frees the copy instead.
  return BindLoadedRecord(record.Take(), false, directory, rowCache);
}

HRESULT VNMAPIMessage::LoadFromXmlObject(const VnXmlObject& reply, MAPIDirectory* directory,
                                         MAPITableRowCache* rowCache) {
  // Class, base class and object id are set before the descriptor reads the rest of the reply.
  descriptor_.SetServerIdentity(reply.ClassCode(), reply.BaseCode(), static_cast<ULONG>(reply.ObjectId()));
  HRESULT hr = descriptor_.InitFromPropfindItem(this, reply);
  if (SUCCEEDED(hr)) hr = itemData_.LoadFromXmlObject(reply);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  const int32_t parentId = folder_ ? static_cast<int32_t>(folder_->Descriptor().GetObjectId()) : 0;
  // The reply object builds a new record block, with parent id 0 when there is no folder.
  // BindLoadedRecord takes it over, so it isn't freed here.
  BYTE* record = reply.ToPropRecord(parentId);
  if (!record) return RecordError(E_OUTOFMEMORY, IDS_INTERNAL_ERROR);
  return BindLoadedRecord(record, true, directory, rowCache);
}

HRESULT VNMAPIMessage::BindLoadedRecord(BYTE* record, bool, MAPIDirectory* directory, MAPITableRowCache* rowCache) {
  // The message keeps the record; the cache entry and the directory take copies.
  itemData_.Record().TakeRecord(record);
  MAPIObjectPtr handle(this);
  MAPIEntry* entry = nullptr;
  // The new directory entry is asked for just when a directory was given. A failed call may still
  // have returned an entry, so the error path releases it.
  HRESULT hr = handle.Create(directory, record, directory ? &entry : nullptr);
  if (FAILED(hr)) {
    if (entry) entry->Release();
    return RecordError(hr, IDS_INTERNAL_ERROR);
  }
  if (entry) {
    entry->SetLinks(static_cast<IVNMapiMessage*>(this), nullptr);
    entry->Release();
  }
  // With the memory cache option on, the header isn't written here and the record alone is stored.
  if (!LoadCacheInMemory()) {
    // The header is the entry's identity: it is saved whether or not a directory takes the
    // entry, which keeps only a copy of the record.
    hr = WriteHeaderProps(handle.Get());
    if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
    hr = handle.Get()->SaveChanges(0);
    // Without a given directory, the record goes into the message's entry in the folder's own
    // directory. The result is ignored: if no such entry is found, the load still succeeds.
    if (SUCCEEDED(hr) && record && !directory) StoreRecordBlock(record, nullptr);
  } else if (!directory && record) {
    StoreRecordBlock(record, nullptr);
  }
  handle.Release();
  descriptorState_ = kMsgIdentityCurrent;
  // A failed save still runs through the steps from here on, but tracking is left off and the
  // error is reported by the last line.
  if (SUCCEEDED(hr)) TrackChanges(descriptor_);
  if (rowCache) rowCache->AppendRowFor(this);
  ReleaseHeldCacheObject(TRUE);
  AddToOpenList();
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : S_OK;
}

HRESULT VNMAPIMessage::WriteHeaderProps(MAPIObject* cached) {
  if (!cached) return E_INVALIDARG;
  // Fifteen places. The fullest case is seven row values, three from AppendBaseHeaderProps, the
  // sender and three dates, which makes fourteen; a new value added here must fit in the one left.
  SPropValue values[kRowPropRoom + kHeaderExtraRoom] = {};
  ULONG count = 0;
  AppendBaseHeaderProps(values, &count);
  if (descriptor_.IsServerItemView() && !itemData_.GetSenderText().empty()) {
    // The text is lent by the item data, not copied, so that string must not change before
    // SetProps at the end.
    values[count].ulPropTag = PR_SENDER_NAME_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(itemData_.GetSenderText().c_str());
  }
  const ULONG beforeCreation = count;
  AddDateValue(values, &count, PR_CREATION_TIME, itemData_.GetCreationDate());
  // An unchanged count means the creation date couldn't be converted. The current time stands in,
  // so the entry has a creation time for ReloadIdentityFromCache to read; the other two dates are
  // simply left out.
  if (count == beforeCreation) {
    values[count].ulPropTag = PR_CREATION_TIME;
    GetSystemTimeAsFileTime(&values[count++].Value.ft);
  }
  AddDateValue(values, &count, PR_LAST_MODIFICATION_TIME, itemData_.GetModificationDate());
  AddDateValue(values, &count, PR_EXPIRY_TIME, itemData_.GetExpirationDate());
  return cached->SetProps(count, values, nullptr);
}

// ---- The record of the directory entry --------------------------------------------------

namespace {

// The message's entry in the given directory, or in its folder's directory of messages
// (held for the caller in *opened).
HRESULT FindMessageEntry(VNMAPIFolder* folder, const BYTE* entryId, MAPIDirectory* directory,
                         MAPIDirectory** opened, MAPIEntry** entry) {
  *opened = nullptr;
  *entry = nullptr;
  // A directory opened here goes out through *opened even when the search below fails, so the
  // caller must release it on every path.
  if (!directory) {
    if (!folder || FAILED(folder->OpenChildDirectory(MAPI_MESSAGE, FALSE, opened)) || !*opened)
      return E_INVALIDARG;
    directory = *opened;
  }
  if (directory->Entries().GetCount() == 0) return E_INVALIDARG;
  // A failed search and an entry not found give the same E_INVALIDARG, so callers can't tell them
  // apart.
  return SUCCEEDED(directory->FindEntry(entryId, entry)) && *entry ? S_OK : E_INVALIDARG;
}

}  // namespace

HRESULT VNMAPIMessage::StoreRecordBlock(const BYTE* record, MAPIDirectory* directory) {
  // The length is read from the block itself, and zero is refused before any directory is opened.
  const ULONG length = static_cast<ULONG>(ItemRecordLength(record));
  if (!length) return E_INVALIDARG;
  MAPIDirectory* opened = nullptr;
  MAPIEntry* entry = nullptr;
  HRESULT hr = FindMessageEntry(folder_, descriptor_.EntryId(), directory, &opened, &entry);
  if (SUCCEEDED(hr)) hr = entry->SetItemRecord(record, length);
  // Saves whichever directory the entry was found in: the one opened for this call or the
  // caller's.
  if (SUCCEEDED(hr)) hr = (opened ? opened : directory)->Save(0);
  if (entry) entry->Release();
  if (opened) opened->Release();
  return hr;
}

HRESULT VNMAPIMessage::StoreItemRecord(IItemObj* item, MAPIDirectory* directory, BOOL raw) {
  OwnedRecord own(item ? CopyRecordOf(item) : nullptr);
  // The item must lend a record even when a merge follows, which works from the item and the
  // stored record rather than from this copy.
  if (!own.Get()) return E_INVALIDARG;
  MAPIDirectory* opened = nullptr;
  MAPIEntry* entry = nullptr;
  HRESULT hr = FindMessageEntry(folder_, descriptor_.EntryId(), directory, &opened, &entry);
  if (SUCCEEDED(hr)) {
    // A raw store replaces the entry's record whole. Otherwise the item's properties are merged
    // into the stored record, which keeps it as the base; an entry with no record yet gets the
    // item's record as it is.
    if (!raw && entry->GetItemRecord()) {
      BYTE* merged = nullptr;
      hr = MergeItemPropsIntoRecord(item, entry->GetItemRecord(), &merged);
      if (SUCCEEDED(hr)) {
        hr = entry->SetItemRecord(merged, static_cast<ULONG>(ItemRecordLength(merged)));
        // The message takes the merged block even if the entry refused it, so the block has an
        // owner either way. This must follow SetItemRecord, which still reads the block.
        itemData_.Record().TakeRecord(merged);
      }
    } else {
      hr = entry->SetItemRecord(own.Get(), static_cast<ULONG>(ItemRecordLength(own.Get())));
    }
  }
  if (SUCCEEDED(hr)) hr = (opened ? opened : directory)->Save(0);
  if (entry) entry->Release();
  if (opened) opened->Release();
  return hr;
}

HRESULT VNMAPIMessage::MergeItemPropsIntoRecord(IItemObj* item, const BYTE* record, BYTE** merged) {
  return MergeServerItemIntoRecord(item, record, merged);
}

// ---- Refreshes ------------------------------------------------------------------------------

HRESULT VNMAPIMessage::RefreshHeaderFromItem(IItemObj* item, MAPIDirectory* directory) {
  if (!item) return RecordError(E_INVALIDARG, IDS_INTERNAL_ERROR);
  // Clears the whole state, so a failed load below leaves the message without a current identity.
  descriptorState_ = 0;
  HRESULT hr = descriptor_.InitFromItemObject(this, item, false);
  if (SUCCEEDED(hr)) hr = itemData_.LoadFromServerItem(item);
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // Exactly enough for the display name, the sender and three dates. Another value needs a larger
  // array.
  SPropValue values[5] = {};
  ULONG count = 0;
  values[count].ulPropTag = PR_DISPLAY_NAME_W;
  values[count++].Value.lpszW = const_cast<WCHAR*>(descriptor_.GetDisplayName().c_str());
  if (descriptor_.IsServerItemView() && !itemData_.GetSenderText().empty()) {
    values[count].ulPropTag = PR_SENDER_NAME_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(itemData_.GetSenderText().c_str());
  }
  // There is no fallback to the current time as in WriteHeaderProps: a date that can't be
  // converted isn't written by this call.
  AddDateValue(values, &count, PR_CREATION_TIME, itemData_.GetCreationDate());
  AddDateValue(values, &count, PR_LAST_MODIFICATION_TIME, itemData_.GetModificationDate());
  AddDateValue(values, &count, PR_EXPIRY_TIME, itemData_.GetExpirationDate());
  hr = SetPropsInternal(count, values, nullptr);
  // Merged rather than raw: the record already stored for the entry stays the base.
  if (SUCCEEDED(hr)) hr = StoreItemRecord(item, directory, FALSE);
  if (SUCCEEDED(hr)) {
    // The item object and loader state belong to the content before the refresh, so they are
    // dropped once the new record is stored.
    itemData_.Record().DropItemObj();
    itemData_.Loader().Reset();
  }
  // Set even when storing failed, because the descriptor and item data have already been loaded
  // from the item.
  descriptorState_ = kMsgIdentityCurrent;
  return FAILED(hr) ? RecordError(hr, IDS_INTERNAL_ERROR) : hr;
}

HRESULT VNMAPIMessage::RefreshFromServerItemBody(ULONG flags, IUnknown* source) {
  HeldRef<IItemObj> item;
  HeldRef<IPropertyNameList> tagList;
  // The source may be a fetched item, used as it is, a list of property names to fetch, or null
  // for a plain fetch. An object offering neither interface ends the refresh with its
  // QueryInterface error.
  if (source) {
    HRESULT hr = source->QueryInterface(IID_IItemObj, reinterpret_cast<void**>(item.out()));
    if (FAILED(hr) || !item) {
      (void)item.release();
      hr = source->QueryInterface(IID_IPropertyNameList, reinterpret_cast<void**>(tagList.out()));
      if (FAILED(hr)) return hr;
    }
  }
  HRESULT hr = S_OK;
  if (!item) {
    hr = NewServerItem(item.out());
    if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
    if (!(flags & kRefreshKeepFetchFlags)) {
      ULONG fetchFlags = 0;
      item->GetFetchFlags(&fetchFlags);
      // Clears just the two dropped bits; the other fetch flags set by NewServerItem stay.
      item->SetFetchFlags(fetchFlags & ~kRefreshDroppedFetchFlags);
    }
    AttachItemErrorObject(item.get());
    std::vector<ULONG> tags;
    LONG listed = 0;
    if (tagList && SUCCEEDED(tagList->GetCount(&listed))) {
      for (LONG i = 0; i < listed; ++i) {
        OwnedBstr text;
        if (FAILED(tagList->GetName(i, text.Out())) || text.Empty()) continue;
        const std::vector<ULONG> parsed = ParseServerTagList(text.Text());
        // A name is requested when it parses to exactly one tag. Names giving none or several are
        // skipped, as are unreadable and empty ones above.
        if (parsed.size() == 1) tags.push_back(parsed.front());
      }
    }
    tagList.reset();
    RequestItemPropTags(item.get(), tags);
    LONG status = 0;
    hr = item->Fetch(&status);
    if (hr != S_OK) {
      // S_FALSE would pass a SUCCEEDED test, so it is turned into E_FAIL; otherwise callers would
      // take a fetch without a result for a refresh.
      const HRESULT result = hr == S_FALSE ? E_FAIL : hr;
      TakeItemError(lastError_, item.get(), result, status);
      return result;
    }
  }
  // Unlike RefreshHeaderFromItem, this clears the one bit and keeps the rest. It is set again near
  // the end, so a failure in between leaves the identity marked as not current.
  descriptorState_ &= ~kMsgIdentityCurrent;
  hr = descriptor_.InitFromItemObject(this, item.get(), false);
  if (SUCCEEDED(hr)) hr = itemData_.LoadFromServerItem(item.get());
  if (SUCCEEDED(hr)) {
    // If the item lends no record, the message keeps the one it had.
    if (BYTE* record = CopyRecordOf(item.get())) itemData_.Record().TakeRecord(record);
  }
  MAPIObject* cached = nullptr;
  // Opened for writing, which also clears kMsgAuxNothingStored and makes the message hold the
  // directory that CommitCached saves.
  if (SUCCEEDED(hr)) hr = OpenCached(FALSE, false, &cached);
  if (SUCCEEDED(hr)) {
    hr = WriteHeaderProps(cached);
    if (SUCCEEDED(hr)) hr = CommitCached(cached);
    cached->Release();
  }
  if (FAILED(hr)) return RecordError(hr, IDS_INTERNAL_ERROR);
  // Raw, so the entry's record is replaced rather than merged. The result is ignored: the header
  // is already committed, and a message with no entry in the folder's directory still counts as
  // refreshed.
  StoreItemRecord(item.get(), nullptr, TRUE);
  itemData_.Record().DropItemObj();
  itemData_.Loader().Reset();
  item.reset();
  descriptorState_ |= kMsgIdentityCurrent;
  // The notice comes last, when the identity is current again and the old item object is gone, so
  // a table reading the message in response finds the new values.
  if (!(flags & kRefreshNoTableNotice))
    NotifyMessageTables(folder_, this, (flags & kRefreshRowModified) ? kTableNoticeRowChanged : kTableNoticeRefresh);
  return S_OK;
}

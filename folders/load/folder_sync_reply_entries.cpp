#include "folders/load/folder_sync_reply_entries.h"

#include <algorithm>
#include <cstring>

#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/entry_record_block.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "messages/message_object.h"
#include "store/open_object_list.h"
#include "server/entry_ids.h"
#include "server/item_prop_record_format.h"
#include "server/object_handles.h"
#include "server/object_numbers.h"
#include "server/reply_objects.h"

ReplyEntryWriter::ReplyEntryWriter(VNMAPIFolder& folder, MAPIDirectory& directory, size_t expected)
    : folder_(folder),
      directory_(directory),
      expected_(expected),
      messageNames_(MAPIObjectStorePath(folder.Descriptor().EntryId()).GetPath(),
                    ObjectTypeExtension(kObjectTypeMessage)) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  SystemTimeToFileTime(&now, &started_);
}

ReplyEntryWriter::~ReplyEntryWriter() {
  if (block_) block_->Release();
  if (slab_) slab_->Release();
}

bool ReplyEntryWriter::IndexEntries() {
  MAPIEntryList& entries = directory_.Entries();
  if (!byServerObject_.Reserve(static_cast<size_t>(entries.GetCount()) + expected_)) return false;
  entries.ReserveIndex(expected_);
  for (int i = 0; i < entries.GetCount(); ++i) {
    MAPIEntry* entry = entries.GetAt(i);
    // The first entry of a server object is the one kept, as the item way finds it.
    if (entry && !byServerObject_.TryAdd(EntryServerObjectKey(*entry), entry)) return false;
  }
  indexed_ = true;
  return true;
}

HRESULT ReplyEntryWriter::Write(const VnXmlObject& object) {
  ++objectsWritten_;
  // A new entry's number is added to the directory's number index, a miss somewhere in a large
  // array: its slot is asked for now, while the record is laid out.
  if (numbersLeft_ > 0 && indexed_) directory_.Entries().PrefetchIndexOf(nextNumber_);
  const int32_t parentId = static_cast<int32_t>(folder_.Descriptor().GetObjectId());
  const size_t size = records_.Lay(object, parentId);
  if (size == 0) return E_OUTOFMEMORY;
  if (size < item_record::kHeaderSize || size > UINT32_MAX) return E_UNEXPECTED;
  // Written where the entry will view it; an unchanged record leaves the room to the next.
  BYTE* record = RoomFor(size);
  if (!record) return E_OUTOFMEMORY;
  if (records_.WriteLaid(record, size) == 0) return E_OUTOFMEMORY;
  const ULONG length = item_record::ReadU32(record + item_record::kTotalSizeOffset);
  if (length != size) return E_UNEXPECTED;
  if (!indexed_) {
    folder_.ForgetSyncedDeliveryTimes();
    folder_.ReserveSyncedDeliveryTimes(expected_);
    folder_.ReserveLaidRowKeys(expected_);
    if (!IndexEntries()) return E_OUTOFMEMORY;
  }
  FILETIME delivery{};
  records_.DeliveryTime(object.BaseCode() == kTypeMailMessage, &delivery);
  const uint64_t key = ItemRecordServerObjectKey(record);
  if (MAPIEntry* found = byServerObject_.Find(key)) return UpdateEntry(*found, record, length, delivery);
  return AddEntry(record, length, key, delivery);
}

HRESULT ReplyEntryWriter::NextNumber(ULONG* number) {
  if (numbersLeft_ == 0) {
    // The objects still to come, this one included, at most a block: a reply of updates
    // reserves nothing, and a sync leaves fewer than a block unused.
    const size_t toCome = expected_ > objectsWritten_ ? expected_ - objectsWritten_ : 1;
    ULONG reserved = 0;
    const HRESULT hr = ReserveObjectNumbers(folder_.GetDescriptorStore(),
                                            static_cast<ULONG>(std::min(toCome, kNumbersPerReservation)), &nextNumber_,
                                            &reserved);
    // A block whose counter was not kept is not used: the next object tries the counter again.
    if (FAILED(hr)) return hr;
    numbersLeft_ = reserved;
  }
  *number = nextNumber_++;
  --numbersLeft_;
  return S_OK;
}

HRESULT ReplyEntryWriter::AddEntry(const BYTE* record, ULONG length, uint64_t key, const FILETIME& delivery) {
  // Numbered as a new message of the folder is: a new number of the store below the folder's
  // path; a failure of the store's counter fails the conversion as it fails the message's.
  // The entry needs only the name its identifier gives, written without the identifier.
  char name[kObjectPathBytes];
  ULONG number = 0;
  HRESULT hr = NextNumber(&number);
  if (SUCCEEDED(hr)) hr = messageNames_.Name(number, name);
  if (FAILED(hr)) return hr;
  if (!entryTypeRead_) {
    // Every name is the number's digits and the same tail: the type the first reads as.
    entryType_ = MAPIObjectStorePath(name).GetObjectType();
    entryTypeRead_ = true;
  }
  void* room = EntryRoom();
  if (!room) return E_OUTOFMEMORY;
  MAPIEntry* entry = nullptr;
  hr = directory_.AddPlacedEntry(LeadingObjectNumber(name), entryType_, started_, slab_, room, &entry);
  if (FAILED(hr)) return hr;
  PutRecord(*entry, record, length);
  entry->SetLoadMark(kEntrySeen);
  ++added_;
  // Without room the key stays unindexed: a later object of it gets an entry of its own.
  byServerObject_.TryAdd(key, entry);
  folder_.NoteSyncedDeliveryTime(entry->GetNumber(), delivery);
  folder_.LayRowKeys(entry, &records_);
  entry->Release();
  return S_OK;
}

HRESULT ReplyEntryWriter::UpdateEntry(MAPIEntry& entry, const BYTE* record, ULONG length, const FILETIME& delivery) {
  entry.SetLoadMark(kEntrySeen);
  folder_.NoteSyncedDeliveryTime(entry.GetNumber(), delivery);
  const BYTE* held = entry.ItemRecordBytes();
  if (entry.GetRecord().itemRecordLength == length && held && std::memcmp(held, record, length) == 0) return S_OK;
  PutRecord(entry, record, length);
  folder_.LayRowKeys(&entry, &records_);
  ++updated_;
  UpdateOpenMessage(entry);
  return S_OK;
}

void* ReplyEntryWriter::EntryRoom() {
  if (!slab_ || slabUsed_ == slabEntries_) {
    // Slabs grow from a few entries, so that a reply of updates with a new object or two
    // sets little aside.
    const size_t entries = std::min(kMostEntriesPerSlab, slab_ ? slabEntries_ * 2 : kFirstEntriesPerSlab);
    MAPIEntryRecordBlock* fresh = MAPIEntryRecordBlock::Create(entries * sizeof(MAPIEntry));
    if (!fresh) return nullptr;
    if (slab_) slab_->Release();
    slab_ = fresh;
    slabEntries_ = entries;
    slabUsed_ = 0;
  }
  return slab_->Bytes() + slabUsed_++ * sizeof(MAPIEntry);
}

BYTE* ReplyEntryWriter::RoomFor(size_t length) {
  if (!block_ || block_->Size() - blockUsed_ < length) {
    MAPIEntryRecordBlock* fresh = MAPIEntryRecordBlock::Create(std::max<size_t>(length, kEntryRecordBlockBytes));
    if (!fresh) return nullptr;
    if (block_) block_->Release();
    block_ = fresh;
    blockUsed_ = 0;
  }
  return block_->Bytes() + blockUsed_;
}

void ReplyEntryWriter::PutRecord(MAPIEntry& entry, const BYTE* record, ULONG length) {
  blockUsed_ += length;
  entry.ViewItemRecord(block_, record, length);
  directory_.CountChange();
}

void ReplyEntryWriter::UpdateOpenMessage(MAPIEntry& entry) {
  VNFolderStore* store = folder_.GetFolderStore();
  OpenObjectList* open = store ? store->GetOpenMessages() : nullptr;
  if (!open) return;
  BYTE* entryId = nullptr;
  if (FAILED(folder_.NewChildEntryId(entry.GetName(), &entryId)) || !entryId) return;
  VNMAPICommon* found = nullptr;
  ULONG_PTR resume = 0;
  const HRESULT listed = open->FindByEntryId(entryId, kEntryIdBytes, &found, &resume);
  MAPIFreeBuffer(entryId);
  if (FAILED(listed) || !found) return;
  // The message shows the server object as the record now gives it, as one opened afresh would.
  if (auto* message = dynamic_cast<VNMAPIMessage*>(found)) message->UpdateFromEntryRecord(&entry);
  found->Release();
}

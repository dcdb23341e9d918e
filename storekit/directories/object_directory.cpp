#include "storekit/directories/object_directory.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/mirror_file_writes.h"
#include "platform/win32/kernel/files.h"
#include "state/lib_control_data.h"
#include "server/item_prop_record.h"
#include "support/interface_refs.h"
#include "support/stream_text.h"
#include "storekit/directories/buffered_stream_writer.h"
#include "storekit/directories/entry_block_frees.h"
#include "storekit/directories/shared_directories.h"

using namespace directory_stream;

namespace {

// The file a mirror is written to before it replaces the old one.
constexpr const WCHAR* kMirrorAsideSuffix = u".vnsave";

// An entry's time stamp as a mirror file held it.
struct KeptTime {
  ULONG number;
  FILETIME time;
};

// The entries' time stamps of each mirror file as this process first read it, by path. A
// leaf lock: nothing is called while it is held.
std::mutex& KeptMirrorTimesLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::u16string, std::vector<KeptTime>>& KeptMirrorTimes() {
  static std::map<std::u16string, std::vector<KeptTime>> times;
  return times;
}

// The entries read from a stream are made in blocks of this many.
constexpr size_t kEntriesPerSlab = 512;
static_assert(alignof(MAPIEntry) <= alignof(std::max_align_t), "an entry fits a block's malloc alignment");
// How many entries ahead a read fetches the number index's slot of an entry it adds: the
// slots of numbers in sequence lie spread over the index, each a cache miss.
constexpr size_t kIndexSlotsAhead = 8;

// A directory is written to its stream in pieces of this size.
constexpr size_t kWriteBufferBytes = 64 * 1024;

void PutU32(BYTE* at, ULONG value) {
  at[0] = static_cast<BYTE>(value);
  at[1] = static_cast<BYTE>(value >> 8);
  at[2] = static_cast<BYTE>(value >> 16);
  at[3] = static_cast<BYTE>(value >> 24);
}

ULONG GetU32(const BYTE* at) {
  return static_cast<ULONG>(at[0]) | static_cast<ULONG>(at[1]) << 8 | static_cast<ULONG>(at[2]) << 16 |
         static_cast<ULONG>(at[3]) << 24;
}

MAPIEntryRecord ParseRecord(const BYTE* at) {
  MAPIEntryRecord record{};
  record.number = GetU32(at + kNumberOffset);
  record.type = GetU32(at + kTypeOffset);
  record.timeStamp.dwLowDateTime = GetU32(at + kTimeLowOffset);
  record.timeStamp.dwHighDateTime = GetU32(at + kTimeHighOffset);
  record.itemRecordLength = GetU32(at + kItemRecordLengthOffset);
  record.loadMark = GetU32(at + kLoadMarkOffset);
  record.propertyImageLength = GetU32(at + kPropertyImageLengthOffset);
  return record;
}

void WriteRecord(const MAPIEntryRecord& record, BYTE* at) {
  PutU32(at + kNumberOffset, record.number);
  PutU32(at + kTypeOffset, record.type);
  PutU32(at + kTimeLowOffset, record.timeStamp.dwLowDateTime);
  PutU32(at + kTimeHighOffset, record.timeStamp.dwHighDateTime);
  PutU32(at + kItemRecordLengthOffset, record.itemRecordLength);
  PutU32(at + kLoadMarkOffset, record.loadMark);
  PutU32(at + kPropertyImageLengthOffset, record.propertyImageLength);
}

bool IsLive(const MAPIEntry* entry) { return entry && entry->GetType() != kRemovedMark; }

HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* position = nullptr) {
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  ULARGE_INTEGER now{};
  const HRESULT result = stream->Seek(move, origin, &now);
  if (position) *position = now.QuadPart;
  return result;
}

// Bytes between the stream's position and its end.
HRESULT RemainingBytes(IStream* stream, ULONGLONG* remaining) {
  STATSTG stat{};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(result)) return result;
  ULONGLONG position = 0;
  result = SeekTo(stream, 0, STREAM_SEEK_CUR, &position);
  if (FAILED(result)) return result;
  *remaining = stat.cbSize.QuadPart > position ? stat.cbSize.QuadPart - position : 0;
  return S_OK;
}

HRESULT ReadExactly(IStream* stream, void* buffer, ULONG count) {
  ULONG read = 0;
  const HRESULT result = stream->Read(buffer, count, &read);
  if (FAILED(result)) return result;
  return read == count ? S_OK : E_UNEXPECTED;
}

// The display name of an entry's item record, for sorting.
bool DisplayName(const MAPIEntry* entry, std::u16string* name) {
  const WCHAR* text = nullptr;
  if (!entry->GetItemRecord() ||
      ItemPropRecord::GetStringById(entry->GetItemRecord(), kItemPropDisplayName, &text) != S_OK || !text) {
    return false;
  }
  *name = text;
  return true;
}

}  // namespace

HRESULT MAPIEntryList::Add(MAPIEntry* entry) {
  const HRESULT result = CObjCollection<MAPIEntry>::Add(entry);
  if (result == S_OK) IndexAdded(entry);
  return result;
}

HRESULT MAPIEntryList::RemoveAt(int index) {
  if (MAPIEntry* entry = GetAt(index)) IndexRemoved(entry);
  return CObjCollection<MAPIEntry>::RemoveAt(index);
}

HRESULT MAPIEntryList::ReleaseAll() {
  byNumber_.Clear();
  indexLost_ = false;
  const GatheredEntryBlockFrees together;
  return CObjCollection<MAPIEntry>::ReleaseAll();
}

void MAPIEntryList::ReserveIndex(size_t more) {
  if (!indexLost_) byNumber_.Reserve(static_cast<size_t>(GetCount()) + more);
}

void MAPIEntryList::IndexAdded(MAPIEntry* entry) {
  if (indexLost_ || byNumber_.Add(entry->GetNumber(), entry)) return;
  // Without the index the number is found by walking the list (FindNumber).
  byNumber_.Clear();
  indexLost_ = true;
}

void MAPIEntryList::IndexRemoved(MAPIEntry* entry) {
  if (!indexLost_) byNumber_.Remove(entry->GetNumber());
}

MAPIEntry* MAPIEntryList::FindNumber(ULONG number) const {
  if (indexLost_) return FirstOfNumber(number);
  EntryNumberIndex::Slot* numbered = byNumber_.Find(number);
  if (!numbered) return nullptr;
  if (numbered->entry) return numbered->entry;
  // Several entries of one number: the first in slot order. The last one left of a number
  // is remembered again.
  MAPIEntry* first = FirstOfNumber(number);
  if (numbered->count == 1) numbered->entry = first;
  return first;
}

MAPIEntry* MAPIEntryList::FirstOfNumber(ULONG number) const {
  for (int i = 0; i < capacity_; ++i) {
    auto* listed = static_cast<MAPIEntry*>(items_[i]);
    if (listed && listed->GetNumber() == number) return listed;
  }
  return nullptr;
}

int MAPIEntryList::IndexOf(const MAPIEntry* entry) const {
  for (int i = 0; i < capacity_; ++i) {
    if (items_[i] == entry) return i;
  }
  return -1;
}

void MAPIEntryList::Arrange(MAPIEntry* const* order, int count) {
  for (int i = 0; i < count && i < capacity_; ++i) items_[i] = order[i];
  ForgetFreeSlotHint();
}

MAPIDirectory::MAPIDirectory(ULONG parentNumber, ULONG entryType) : parentNumber_(parentNumber), entryType_(entryType) {}

MAPIDirectory::MAPIDirectory(const char* objectPath, ULONG entryType)
    : parentNumber_(LeadingObjectNumber(objectPath)), entryType_(entryType) {}

MAPIDirectory::~MAPIDirectory() {
  Close();
  entries_.ReleaseAll();
}

void MAPIDirectory::Keep(IStream* stream, IStorage* storage) {
  if (stream) stream->AddRef();
  ReleaseAndClear(stream_);
  stream_ = stream;
  if (storage) storage->AddRef();
  ReleaseAndClear(storage_);
  storage_ = storage;
}

// The store is recorded before the directory is registered, so that the registry tells the
// directories of different stores apart.
void MAPIDirectory::RecordStoreAndRegister(MAPICacheStore* store) {
  store_ = store;
  RegisterSharedDirectory(this);
}

HRESULT MAPIDirectory::InitNewStream(IStream* stream, IStorage* storage, MAPICacheStore* store) {
  if (!stream) return E_POINTER;
  BYTE count[kCountBytes] = {};
  ULONG written = 0;
  HRESULT result = stream->Write(count, kCountBytes, &written);
  if (FAILED(result)) return result;
  if (written != kCountBytes) return E_UNEXPECTED;
  result = stream->Commit(STGC_DEFAULT);
  Keep(stream, storage);
  if (storage && store) RecordStoreAndRegister(store);
  return result;
}

HRESULT MAPIDirectory::Load(ULONG flags, IStream* stream, IStorage* storage, MAPICacheStore* store) {
  readOnly_ = (flags & kDirectoryLoadReadOnly) ? 1 : 0;
  const HRESULT result = ReadEntries(stream);
  if (SUCCEEDED(result) && !readOnly_ && storage) {
    Keep(stream, storage);
    if (store) RecordStoreAndRegister(store);
  }
  return result;
}

HRESULT MAPIDirectory::ReadEntries(IStream* stream) {
  IStream* source = stream ? stream : stream_;
  if (!source) return E_POINTER;
  ULONGLONG remaining = 0;
  HRESULT result = RemainingBytes(source, &remaining);
  if (FAILED(result)) return result;
  BYTE countBytes[kCountBytes];
  result = ReadExactly(source, countBytes, kCountBytes);
  if (FAILED(result)) return result;
  remaining = remaining > kCountBytes ? remaining - kCountBytes : 0;
  const ULONG count = GetU32(countBytes);
  if (!count) return S_OK;
  if (count > remaining / kRecordBytes) return E_UNEXPECTED;
  return ReadRecords(source, count, remaining - static_cast<ULONGLONG>(count) * kRecordBytes);
}

HRESULT MAPIDirectory::ReadRecords(IStream* source, ULONG count, ULONGLONG blobBytes) {
  std::vector<BYTE> records;
  try {
    records.resize(static_cast<size_t>(count) * kRecordBytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  HRESULT result = ReadExactly(source, records.data(), static_cast<ULONG>(records.size()));
  if (FAILED(result)) return result;
  ULONGLONG needed = 0;
  ULONGLONG recordBytesLeft = 0;  // of the live records not read yet
  size_t liveLeft = 0;             // live records whose entries are not made yet
  for (ULONG i = 0; i < count; ++i) {
    const MAPIEntryRecord record = ParseRecord(&records[static_cast<size_t>(i) * kRecordBytes]);
    needed += static_cast<ULONGLONG>(record.itemRecordLength) + record.propertyImageLength;
    if (record.type == kRemovedMark) continue;
    recordBytesLeft += record.itemRecordLength;
    ++liveLeft;
  }
  if (needed > blobBytes) return E_UNEXPECTED;

  // The entries join the list only once every one of them was read whole.
  std::vector<MAPIEntry*> loaded;
  try {
    loaded.reserve(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  MAPIEntryRecordBlock* block = nullptr;  // the block being filled
  size_t blockUsed = 0;
  MAPIEntryRecordBlock* slab = nullptr;  // the entries' block being filled
  size_t slabUsed = 0;
  size_t slabCapacity = 0;
  // Records that follow each other in the stream and in the block are read in one go: the run
  // not read yet. It is read before any other bytes of the stream are read or skipped.
  BYTE* runStart = nullptr;
  size_t runLength = 0;
  // The entries (among loaded) whose records the run holds: their fingerprints are taken
  // while the bytes just read are still in the cache, not by the first sort over them.
  size_t runFirstEntry = 0;
  const auto readRun = [&]() {
    const HRESULT read = runLength ? ReadExactly(source, runStart, static_cast<ULONG>(runLength)) : S_OK;
    if (SUCCEEDED(read) && runLength) {
      for (size_t i = runFirstEntry; i < loaded.size(); ++i) loaded[i]->ItemRecordFingerprint();
    }
    runStart = nullptr;
    runLength = 0;
    return read;
  };
  for (ULONG i = 0; i < count && SUCCEEDED(result); ++i) {
    MAPIEntryRecord record = ParseRecord(&records[static_cast<size_t>(i) * kRecordBytes]);
    if (record.type == kRemovedMark) {
      result = readRun();
      if (SUCCEEDED(result)) {
        result = SeekTo(source, static_cast<LONGLONG>(record.itemRecordLength) + record.propertyImageLength,
                        STREAM_SEEK_CUR);
      }
      continue;
    }
    const ULONG itemLength = record.itemRecordLength;
    const ULONG imageLength = record.propertyImageLength;
    record.itemRecordLength = 0;
    record.propertyImageLength = 0;
    if (!slab || slabUsed == slabCapacity) {
      if (slab) slab->Release();
      slabUsed = 0;
      slabCapacity = std::min(kEntriesPerSlab, liveLeft);
      slab = MAPIEntryRecordBlock::Create(slabCapacity * sizeof(MAPIEntry));
      if (!slab) {
        result = E_OUTOFMEMORY;
        break;
      }
    }
    MAPIEntry* entry = MAPIEntry::PlaceIn(slab, slab->Bytes() + slabUsed * sizeof(MAPIEntry), record, this);
    ++slabUsed;
    --liveLeft;
    loaded.push_back(entry);  // reserved
    if (itemLength) {
      if (!block || block->Size() - blockUsed < itemLength) {
        // The run lies in the block let go here: it is read while the block is surely held.
        result = readRun();
        if (FAILED(result)) break;
        if (block) block->Release();
        blockUsed = 0;
        block = MAPIEntryRecordBlock::Create(
            std::max<size_t>(itemLength, static_cast<size_t>(std::min<ULONGLONG>(kEntryRecordBlockBytes, recordBytesLeft))));
        if (!block) {
          result = E_OUTOFMEMORY;
          break;
        }
      }
      BYTE* at = block->Bytes() + blockUsed;
      if (runStart + runLength != at) {
        result = readRun();
        if (FAILED(result)) break;
        runStart = at;
        runFirstEntry = loaded.size() - 1;
      }
      runLength += itemLength;
      // The entry is read by nobody before the load ends, and a load that fails drops it.
      entry->ViewItemRecord(block, at, itemLength);
      blockUsed += itemLength;
      recordBytesLeft -= itemLength;
    }
    if (imageLength) {
      result = readRun();
      if (SUCCEEDED(result)) result = entry->ReadPropertyImage(source, imageLength);
    }
  }
  if (SUCCEEDED(result)) result = readRun();
  if (block) block->Release();
  if (slab) slab->Release();
  if (SUCCEEDED(result)) entries_.ReserveIndex(loaded.size());
  for (size_t i = 0; i < loaded.size() && SUCCEEDED(result); ++i) {
    if (i + kIndexSlotsAhead < loaded.size()) entries_.PrefetchIndexOf(loaded[i + kIndexSlotsAhead]->GetNumber());
    result = entries_.Add(loaded[i]);
  }
  if (FAILED(result)) {
    for (MAPIEntry* entry : loaded) {
      const int index = entries_.IndexOf(entry);
      if (index >= 0) entries_.RemoveAt(index);
    }
    entries_.Compact();
  }
  for (MAPIEntry* entry : loaded) {
    if (FAILED(result)) entry->SetDirectory(nullptr);
    entry->Release();
  }
  return FAILED(result) ? result : S_OK;
}

// The whole directory from offset 0, written through a buffer straight from the entries (no
// image of the whole directory is built) into a stream given its length first, so no bytes of
// a longer earlier content follow it. The stream lives in a transacted compound file: until the
// storage commits, the file keeps the previous directory whole.
HRESULT MAPIDirectory::WriteEntries() {
  ULONG live = 0;
  ULONGLONG total = kCountBytes;
  const int slots = entries_.GetCount();
  for (int i = 0; i < slots; ++i) {
    const MAPIEntry* entry = entries_.GetAt(i);
    if (!IsLive(entry)) continue;
    ++live;
    total += kRecordBytes + static_cast<ULONGLONG>(entry->GetRecord().itemRecordLength) +
             entry->GetRecord().propertyImageLength;
  }
  if (total > kMaxStreamBytes) return STG_E_MEDIUMFULL;
  ULARGE_INTEGER length{};
  length.QuadPart = total;
  // Sized once: a memory stream written past its end grows step by step as it is written.
  HRESULT result = stream_->SetSize(length);
  if (FAILED(result)) return result;
  result = SeekTo(stream_, 0, STREAM_SEEK_SET);
  if (FAILED(result)) return result;
  // A small directory's buffer is no larger than its stream.
  BufferedStreamWriter writer(stream_, static_cast<size_t>(std::min<ULONGLONG>(total, kWriteBufferBytes)));
  writer.PutU32(live);
  BYTE record[kRecordBytes];
  for (int i = 0; i < slots; ++i) {
    const MAPIEntry* entry = entries_.GetAt(i);
    if (!IsLive(entry)) continue;
    WriteRecord(entry->GetRecord(), record);
    writer.Put(record, kRecordBytes);
  }
  for (int i = 0; i < slots; ++i) {
    const MAPIEntry* entry = entries_.GetAt(i);
    if (!IsLive(entry)) continue;
    const MAPIEntryRecord& fields = entry->GetRecord();
    writer.Put(entry->ItemRecordBytes(), fields.itemRecordLength);
    writer.Put(entry->GetPropertyImage(), fields.propertyImageLength);
  }
  result = writer.Flush();
  if (FAILED(result)) return result;
  if (writer.Written() != total) return E_UNEXPECTED;
  return S_OK;
}

HRESULT MAPIDirectory::WriteStream() {
  HRESULT result = WriteEntries();
  if (FAILED(result)) return result;
  const bool added = store_ && RegisterSharedDirectory(this) == 0;
  result = stream_->Commit(STGC_DEFAULT);
  // A directory that writes behind lives in a memory file that only this process reads, and
  // only through this storage: the stream's commit is all a reader needs, so the file's
  // image is not written again for every directory saved.
  if (SUCCEEDED(result) && storage_ && !deferWrites_) result = storage_->Commit(STGC_DEFAULT);
  if (SUCCEEDED(result)) SaveToFile();
  if (added) UnregisterSharedDirectory(this);
  if (SUCCEEDED(result)) {
    changeCount_ = 0;
    writeDue_ = false;
  }
  return result;
}

bool MAPIDirectory::MayDeferWrite() {
  if (!deferWrites_ || !store_ || MirrorsToFile()) return false;
  MAPIDirectory* registered = nullptr;
  if (FAILED(FindSharedDirectory(store_, parentNumber_, entryType_, &registered)) || !registered) return false;
  const bool self = registered == this;
  registered->Release();
  return self;
}

HRESULT MAPIDirectory::Save(int switchToMemoryCopy) {
  HRESULT result = 1;
  {
    LibControlLock lock;
    if (stream_ && changeCount_) {
      if (MayDeferWrite()) {
        changeCount_ = 0;
        writeDue_ = true;
        result = S_OK;
      } else {
        result = WriteStream();
      }
    }
  }
  if (switchToMemoryCopy) SwitchToMemoryCopy();
  return result;
}

HRESULT MAPIDirectory::FlushDeferredWrite() {
  LibControlLock lock;
  if (!writeDue_ || !stream_) return 1;
  // The changes since the deferred save are written too: the list is written whole.
  return WriteStream();
}

HRESULT MAPIDirectory::SwitchToMemoryCopy() {
  if (readOnly_ || !stream_) return 1;
  HRESULT result = FlushDeferredWrite();
  if (FAILED(result)) return result;
  result = 0;
  IStream* copy = nullptr;
  if (storage_) {
    result = CopyStreamToMemory(kCopyFromSourceStart | kRewindCopy, stream_, &copy);
    if (SUCCEEDED(result)) {
      readOnly_ = 1;
      // A read-only directory holds no stream of the store: nobody may edit it through the registry.
      if (store_) UnregisterSharedDirectory(this);
      store_ = nullptr;
    }
  }
  ReleaseAndClear(stream_);
  stream_ = copy;
  return result;
}

HRESULT MAPIDirectory::Close() {
  const int slots = entries_.GetCapacity();
  for (int i = 0; i < slots; ++i) {
    MAPIEntry* entry = entries_.GetAt(i);
    if (entry && entry->GetDirectory() == this) entry->SetDirectory(nullptr);
  }
  if (!stream_) return 1;
  FlushDeferredWrite();
  if (store_) UnregisterSharedDirectory(this);
  store_ = nullptr;
  ReleaseAndClear(stream_);
  ReleaseAndClear(storage_);
  return 0;
}

int MAPIDirectory::Compare(const MAPIDirectory* other) const {
  if (!other) return 1;
  if (entryType_ != other->entryType_) return entryType_ < other->entryType_ ? -1 : 1;
  if (parentNumber_ != other->parentNumber_) return parentNumber_ < other->parentNumber_ ? -1 : 1;
  if (store_ && other->store_) {
    const ULONG mine = store_->GetServerId();
    const ULONG theirs = other->store_->GetServerId();
    if (mine != theirs) return mine < theirs ? -1 : 1;
  }
  return 0;
}

int MAPIDirectory::ContainsId(const char* objectName) const {
  return entries_.FindNumber(LeadingObjectNumber(objectName)) ? 1 : 0;
}

HRESULT MAPIDirectory::FindEntry(const BYTE* entryId, MAPIEntry** entry) {
  if (!entry) return E_POINTER;
  *entry = nullptr;
  MAPIObjectStorePath path(entryId);
  if (!entryId || path.IsRefused()) return MAPI_E_NOT_FOUND;
  MAPIEntry* listed = entries_.FindNumber(LeadingObjectNumber(path.GetPath()));
  if (!listed) return MAPI_E_NOT_FOUND;
  listed->AddRef();
  *entry = listed;
  return S_OK;
}

HRESULT MAPIDirectory::AddEntry(const char* objectName, MAPIEntry** entry) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return AddEntry(objectName, now, entry);
}

HRESULT MAPIDirectory::AddEntry(const char* objectName, const SYSTEMTIME& now, MAPIEntry** entry) {
  if (entry) *entry = nullptr;
  SYSTEMTIME kept{};
  const bool wasKept = KeptEntryTime(LeadingObjectNumber(objectName), &kept);
  auto* added = new (std::nothrow) MAPIEntry(objectName, wasKept ? kept : now, this);
  if (!added) return E_OUTOFMEMORY;
  return ListAdded(added, entry);
}

HRESULT MAPIDirectory::AddPlacedEntry(ULONG number, ULONG type, const FILETIME& stamp, MAPIEntryRecordBlock* slab,
                                      void* at, MAPIEntry** entry) {
  if (entry) *entry = nullptr;
  if (!slab || !at) return E_POINTER;
  MAPIEntryRecord record{};
  record.number = number;
  record.type = type;
  record.timeStamp = stamp;
  SYSTEMTIME kept{};
  if (KeptEntryTime(number, &kept)) {
    // Through the same conversion as the named way, so that the stamp is the same.
    FILETIME keptStamp{};
    SystemTimeToFileTime(&kept, &keptStamp);
    record.timeStamp = keptStamp;
  }
  return ListAdded(MAPIEntry::PlaceIn(slab, at, record, this), entry);
}

HRESULT MAPIDirectory::ListAdded(MAPIEntry* added, MAPIEntry** entry) {
  const HRESULT result = entries_.Add(added);
  if (SUCCEEDED(result)) {
    if (entry) {
      added->AddRef();
      *entry = added;
    }
    CountChange();
  }
  added->Release();
  return result;
}

HRESULT MAPIDirectory::RemoveEntry(const char* objectName) {
  for (int i = 0; i < entries_.GetCount(); ++i) {
    const MAPIEntry* entry = entries_.GetAt(i);
    if (entry && entry->CompareToPath(objectName) == 0) {
      entries_.RemoveAt(i);
      entries_.Compact();
      CountChange();
      return S_OK;
    }
  }
  return 1;
}

HRESULT MAPIDirectory::RemoveEntryAt(int index) {
  const HRESULT result = entries_.RemoveAt(index);
  if (result != S_OK) return result;
  entries_.Compact();
  CountChange();
  return S_OK;
}

HRESULT MAPIDirectory::RemoveEntryObject(MAPIEntry* entry, int compact) {
  if (!entries_.GetCapacity()) return E_POINTER;
  const int index = entry ? entries_.IndexOf(entry) : -1;
  if (index < 0) return E_INVALIDARG;
  entries_.RemoveAt(index);
  if (compact) entries_.Compact();
  CountChange();
  return S_OK;
}

HRESULT MAPIDirectory::SortEntries() {
  if (!entries_.GetCount()) return 1;
  entries_.Compact();
  struct Keyed {
    bool hasName;
    std::u16string name;
    MAPIEntry* entry;
  };
  std::vector<Keyed> keyed;
  try {
    keyed.reserve(static_cast<size_t>(entries_.GetCount()));
    for (int i = 0; i < entries_.GetCount(); ++i) {
      Keyed item{false, {}, entries_.GetAt(i)};
      item.hasName = DisplayName(item.entry, &item.name);
      keyed.push_back(std::move(item));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Unit by unit as unsigned 16-bit values, as MAPIEntry::CompareRecordText compares.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.hasName != b.hasName) return !a.hasName;
    return a.name < b.name;
  });
  std::vector<MAPIEntry*> order;
  try {
    for (const Keyed& item : keyed) order.push_back(item.entry);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  entries_.Arrange(order.data(), static_cast<int>(order.size()));
  return S_OK;
}

HRESULT MAPIDirectory::Clone(MAPIDirectory** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  HeldRef<MAPIDirectory> clone(new (std::nothrow) MAPIDirectory(parentNumber_, entryType_));
  if (!clone) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  if (stream_) {
    // The copy is read from the stream, which must hold what was saved.
    result = FlushDeferredWrite();
    if (FAILED(result)) return result;
    result = S_OK;
    ULONGLONG position = 0;
    result = SeekTo(stream_, 0, STREAM_SEEK_CUR, &position);
    if (SUCCEEDED(result)) result = SeekTo(stream_, 0, STREAM_SEEK_SET);
    if (SUCCEEDED(result)) {
      result = clone->Load(readOnly_ ? kDirectoryLoadReadOnly : 0, stream_, storage_, nullptr);
      SeekTo(stream_, static_cast<LONGLONG>(position), STREAM_SEEK_SET);
    }
  } else {
    for (int i = 0; i < entries_.GetCount() && SUCCEEDED(result); ++i) {
      const MAPIEntry* entry = entries_.GetAt(i);
      if (!entry) continue;
      MAPIEntryRecord record = entry->GetRecord();
      record.itemRecordLength = 0;
      record.propertyImageLength = 0;
      auto* twin = new (std::nothrow) MAPIEntry(record, clone.get());
      if (!twin) {
        result = E_OUTOFMEMORY;
        break;
      }
      result = twin->SetItemRecord(entry->ItemRecordBytes(), entry->GetRecord().itemRecordLength);
      if (SUCCEEDED(result)) {
        result = twin->SetPropertyImage(entry->GetPropertyImage(), entry->GetRecord().propertyImageLength);
      }
      if (SUCCEEDED(result)) result = clone->entries_.Add(twin);
      twin->Release();
    }
    if (storage_) {
      storage_->AddRef();
      clone->storage_ = storage_;
    }
  }
  if (FAILED(result)) return result;
  *copy = clone.release();
  return S_OK;
}

MAPIDirectory2::MAPIDirectory2(ULONG parentNumber, ULONG entryType, const WCHAR* mirrorPath)
    : MAPIDirectory(parentNumber, entryType) {
  mirrorPath_.Assign(mirrorPath);
}

HRESULT MAPIDirectory2::SaveToFile() {
  IStream* stream = GetStream();
  if (!stream) return E_POINTER;
  if (!mirrorPath_.GetText()) return E_OUTOFMEMORY;
  HRESULT result = SeekTo(stream, 0, STREAM_SEEK_SET);
  ULONGLONG size = 0;
  if (SUCCEEDED(result)) result = RemainingBytes(stream, &size);
  if (FAILED(result)) return result;
  size = std::min<ULONGLONG>(size, kMaxStreamBytes);
  std::vector<BYTE> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (size) result = ReadExactly(stream, bytes.data(), static_cast<ULONG>(size));
  if (FAILED(result)) return result;
  return WriteMirrorFile(GetStore(), mirrorPath_.GetText(), kMirrorAsideSuffix, std::move(bytes));
}

void MAPIDirectory2::KeepEntryTimesOfMirror() {
  if (!mirrorPath_.GetText()) return;
  const std::u16string path = mirrorPath_.GetText();
  {
    std::lock_guard<std::mutex> guard(KeptMirrorTimesLock());
    if (KeptMirrorTimes().count(path)) return;
  }
  std::vector<KeptTime> kept;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    BYTE countBytes[kCountBytes] = {};
    DWORD read = 0;
    if (size != INVALID_FILE_SIZE && high == 0 && size >= kCountBytes &&
        ReadFile(file, countBytes, kCountBytes, &read, nullptr) && read == kCountBytes) {
      ULONG count = 0;
      std::memcpy(&count, countBytes, sizeof count);
      // Only records that lie whole within the file are read.
      count = std::min<ULONG>(count, (size - kCountBytes) / kRecordBytes);
      try {
        std::vector<BYTE> records(static_cast<size_t>(count) * kRecordBytes);
        if (count && ReadFile(file, records.data(), static_cast<DWORD>(records.size()), &read, nullptr) &&
            read == records.size()) {
          for (ULONG i = 0; i < count; ++i) {
            const BYTE* at = records.data() + static_cast<size_t>(i) * kRecordBytes;
            KeptTime each{};
            std::memcpy(&each.number, at + kNumberOffset, sizeof each.number);
            std::memcpy(&each.time.dwLowDateTime, at + kTimeLowOffset, sizeof each.time.dwLowDateTime);
            std::memcpy(&each.time.dwHighDateTime, at + kTimeHighOffset, sizeof each.time.dwHighDateTime);
            if (each.number != kRemovedMark) kept.push_back(each);
          }
        }
      } catch (const std::bad_alloc&) {
        kept.clear();  // the times are a nicety: entries then take the current time
      }
    }
    CloseHandle(file);
  }
  std::lock_guard<std::mutex> guard(KeptMirrorTimesLock());
  KeptMirrorTimes().try_emplace(path, std::move(kept));
}

bool MAPIDirectory2::KeptEntryTime(ULONG number, SYSTEMTIME* time) {
  if (!mirrorPath_.GetText()) return false;
  KeepEntryTimesOfMirror();
  FILETIME found{};
  {
    std::lock_guard<std::mutex> guard(KeptMirrorTimesLock());
    const auto times = KeptMirrorTimes().find(mirrorPath_.GetText());
    if (times == KeptMirrorTimes().end()) return false;
    const auto kept = std::find_if(times->second.begin(), times->second.end(),
                                   [number](const KeptTime& each) { return each.number == number; });
    if (kept == times->second.end()) return false;
    found = kept->time;
  }
  return FileTimeToSystemTime(&found, time) != FALSE;
}

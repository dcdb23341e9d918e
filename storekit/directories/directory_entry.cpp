/*
 * Keeps one child's directory record with its item record, property image and live links. The item
 * record is an owned global block or a view into a shared one: ViewItemRecord sets the view,
 * GetItemRecord makes an owned copy on demand, and a new record drops the view and the
 * fingerprint. ReadCopy and ReplaceCopy do the block work for record and image alike, and only
 * ReplaceCopy counts a change in the directory. Links are replaced and handed out under the
 * process lock.
 */
#include "storekit/directories/directory_entry.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "storekit/cache/storage_on_memory.h"
#include "storekit/directories/entry_block_frees.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "state/lib_control_data.h"
#include "server/item_prop_record.h"
#include "support/interface_refs.h"

namespace {

// A fixed global block: the item record readers bound their reads by its size.
BYTE* NewBlock(ULONG length) { return static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, length)); }

void FreeBlock(BYTE*& block) {
  if (block) GlobalFree(block);
  block = nullptr;
}

// Length 0 succeeds without touching the out pointer, so callers pass one that is already null. A
// short read is a failure, so the caller gets a full block or nothing.
HRESULT ReadBlock(IStream* stream, ULONG length, BYTE** block) {
  if (!length) return S_OK;
  if (!stream) return E_POINTER;
  BYTE* bytes = NewBlock(length);
  if (!bytes) return E_OUTOFMEMORY;
  ULONG read = 0;
  HRESULT result = stream->Read(bytes, length, &read);
  if (SUCCEEDED(result) && read != length) result = E_UNEXPECTED;
  if (FAILED(result)) {
    GlobalFree(bytes);
    return result;
  }
  *block = bytes;
  return S_OK;
}

HRESULT CopyBlock(const BYTE* source, ULONG length, BYTE** block) {
  if (!length) return S_OK;
  if (!source) return E_INVALIDARG;
  BYTE* bytes = NewBlock(length);
  if (!bytes) return E_OUTOFMEMORY;
  std::memcpy(bytes, source, length);
  *block = bytes;
  return S_OK;
}

// The record's own length: its first u32, bounded by the block's size.
ULONG RecordLength(const BYTE* record) {
  // GlobalSize may exceed the length once asked for, so the record's own length is preferred and
  // the block only caps it: in a 48-byte block a stored 40 gives 40, a stored 100 gives 48. A
  // block too small for the length field answers its size.
  const size_t blockSize = GlobalSize(const_cast<BYTE*>(record));
  if (blockSize < sizeof(ULONG)) return static_cast<ULONG>(blockSize);
  ULONG length = 0;
  std::memcpy(&length, record, sizeof(length));
  return length < blockSize ? length : static_cast<ULONG>(blockSize);
}

}  // namespace

MAPIEntry::MAPIEntry(const MAPIEntryRecord& record, MAPIDirectory* directory)
    : record_(record), directory_(directory) {}

MAPIEntry::MAPIEntry(const char* objectName, const SYSTEMTIME& utcTime, MAPIDirectory* directory)
    : directory_(directory) {
  record_.number = LeadingObjectNumber(objectName);
  record_.type = objectName && *objectName ? MAPIObjectStorePath(objectName).GetObjectType() : kObjectTypeStore;
  SystemTimeToFileTime(&utcTime, &record_.timeStamp);
}

MAPIEntry::~MAPIEntry() {
  GatheredEntryBlockFrees::Free(itemRecord_.exchange(nullptr));
  DropViewedRecord();
  GatheredEntryBlockFrees::Free(propertyImage_);
  propertyImage_ = nullptr;
  if (linkedObject_) linkedObject_->AttachEntry(nullptr);
  // Nobody can link a dying entry: one without links (every entry of a large folder a table
  // listed) has nothing to let go under the process lock.
  if (!linkedObject_ && !linkedServerObject_.load(std::memory_order_acquire)) return;
  LibControlLock lock;
  ReleaseAndClear(linkedObject_);
  if (IUnknown* server = linkedServerObject_.exchange(nullptr)) server->Release();
}

HRESULT MAPIEntry::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (!IsEqualIID(riid, IID_IUnknown)) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  *object = static_cast<IUnknown*>(this);
  return S_OK;
}

ULONG MAPIEntry::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG MAPIEntry::Release() {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left) return left;
  // The slab pointer is read before the destructor ends the members. The slab's reference goes
  // last because it may free the very memory the entry lay in.
  if (MAPIEntryRecordBlock* slab = slab_) {
    this->~MAPIEntry();
    slab->Release();
  } else {
    delete this;
  }
  return 0;
}

MAPIEntry* MAPIEntry::PlaceIn(MAPIEntryRecordBlock* slab, void* at, const MAPIEntryRecord& record,
                              MAPIDirectory* directory) {
  auto* entry = new (at) MAPIEntry(record, directory);
  // Release gives this reference back after destroying the entry. The entry itself starts with one
  // reference, the caller's.
  slab->AddRef();
  entry->slab_ = slab;
  return entry;
}

const char* MAPIEntry::GetName() {
  if (!name_[0]) {
    const ULONG type = record_.type;
    const char* extension = ObjectTypeExtension(type);
    // Messages take their extension from the associated bit alone, so other type bits do not
    // change the name.
    if ((type & kObjectKindMask) == kObjectTypeMessage) {
      extension = ObjectTypeExtension(type & kAssociatedTypeBit ? kObjectTypeAssociatedMessage : kObjectTypeMessage);
    }
    // The number and its extension, as "%u%s" writes them: a page read names every entry of a
    // large folder once, where the formatter's parse of its pattern cost more than the digits.
    char* const end = name_ + sizeof(name_);
    const std::to_chars_result digits = std::to_chars(name_, end, static_cast<unsigned>(record_.number));
    const size_t extensionLength = std::strlen(extension);
    // to_chars writes no terminator, so the extension must leave room for one: ten digits leave 6
    // of the 16 characters, enough for ".msg" but not for an extension of 6. On failure the first
    // character is reset, or leftover digits would pass for a finished name.
    if (digits.ec != std::errc() || extensionLength >= static_cast<size_t>(end - digits.ptr)) {
      name_[0] = 0;
      return "";
    }
    std::memcpy(digits.ptr, extension, extensionLength + 1);
  }
  return name_;
}

void MAPIEntry::CountChange() {
  if (directory_) directory_->CountChange();
}

// The old copy goes before the read, so a failure leaves no copy and a length of 0.
HRESULT MAPIEntry::ReadCopy(IStream* stream, ULONG length, BYTE** copy, ULONG* copyLength) {
  FreeBlock(*copy);
  *copyLength = length;
  const HRESULT result = ReadBlock(stream, length, copy);
  if (FAILED(result)) *copyLength = 0;
  return result;
}

// The new block is made before the old one goes: a failure keeps the old copy and its length, and
// the given bytes may lie inside the old copy. Length 0 clears the copy and still counts as a
// change.
HRESULT MAPIEntry::ReplaceCopy(const BYTE* bytes, ULONG length, BYTE** copy, ULONG* copyLength) {
  BYTE* fresh = nullptr;
  const HRESULT result = CopyBlock(bytes, length, &fresh);
  if (FAILED(result)) return result;
  FreeBlock(*copy);
  *copy = fresh;
  *copyLength = fresh ? length : 0;
  CountChange();
  return S_OK;
}

HRESULT MAPIEntry::ReadItemRecord(IStream* stream, ULONG length) {
  DropViewedRecord();
  // ReadCopy needs a plain pointer, so the block is taken out of the atomic and the outcome put
  // back, null after a failure.
  BYTE* copy = itemRecord_.exchange(nullptr);
  const HRESULT result = ReadCopy(stream, length, &copy, &record_.itemRecordLength);
  itemRecord_.store(copy);
  itemRecordFingerprint_.store(kNoRecordFingerprint, std::memory_order_relaxed);
  return result;
}

HRESULT MAPIEntry::ReadPropertyImage(IStream* stream, ULONG length) {
  return ReadCopy(stream, length, &propertyImage_, &record_.propertyImageLength);
}

HRESULT MAPIEntry::SetItemRecord(const BYTE* bytes, ULONG length) {
  BYTE* copy = itemRecord_.load();
  ULONG copyLength = record_.itemRecordLength;
  const HRESULT result = ReplaceCopy(bytes, length, &copy, &copyLength);
  if (FAILED(result)) return result;
  // The viewed bytes may be those given: they are let go only once copied.
  DropViewedRecord();
  itemRecord_.store(copy);
  record_.itemRecordLength = copyLength;
  itemRecordFingerprint_.store(kNoRecordFingerprint, std::memory_order_relaxed);
  return result;
}

void MAPIEntry::ViewItemRecord(MAPIEntryRecordBlock* block, const BYTE* bytes, ULONG length) {
  // The new block is held before the old one is let go: both may be the same block, whose last
  // reference could otherwise go here.
  if (block) block->AddRef();
  DropViewedRecord();
  if (BYTE* copy = itemRecord_.exchange(nullptr)) GlobalFree(copy);
  recordBlock_ = block;
  viewedRecord_ = block && length ? bytes : nullptr;
  record_.itemRecordLength = viewedRecord_ ? length : 0;
  itemRecordFingerprint_.store(kNoRecordFingerprint, std::memory_order_relaxed);
}

void MAPIEntry::DropViewedRecord() {
  viewedRecord_ = nullptr;
  if (recordBlock_) recordBlock_->Release();
  recordBlock_ = nullptr;
}

// Makes the owned copy on first demand. The view is left in place, as another reader may still be
// using its bytes. Null means no record or no memory.
const BYTE* MAPIEntry::GetItemRecord() const {
  BYTE* copy = itemRecord_.load(std::memory_order_acquire);
  if (copy || !viewedRecord_) return copy;
  BYTE* fresh = nullptr;
  if (FAILED(CopyBlock(viewedRecord_, record_.itemRecordLength, &fresh)) || !fresh) return nullptr;
  // Two readers may copy at once: the first copy stays, the other goes.
  if (!itemRecord_.compare_exchange_strong(copy, fresh, std::memory_order_acq_rel)) {
    GlobalFree(fresh);
    // The failed exchange has loaded the winner's pointer into copy.
    return copy;
  }
  return fresh;
}

const BYTE* MAPIEntry::ItemRecordBytes() const {
  if (const BYTE* copy = itemRecord_.load(std::memory_order_acquire)) return copy;
  return viewedRecord_;
}

// Relaxed order is enough: the number publishes no other memory, and a reader that misses it takes
// it again from the same bytes.
uint64_t MAPIEntry::ItemRecordFingerprint() const {
  uint64_t taken = itemRecordFingerprint_.load(std::memory_order_relaxed);
  if (taken != kNoRecordFingerprint) return taken;
  taken = ::ItemRecordFingerprint(ItemRecordBytes(), record_.itemRecordLength);
  itemRecordFingerprint_.store(taken, std::memory_order_relaxed);
  return taken;
}

HRESULT MAPIEntry::SetPropertyImage(const BYTE* bytes, ULONG length) {
  return ReplaceCopy(bytes, length, &propertyImage_, &record_.propertyImageLength);
}

HRESULT MAPIEntry::SetPropertyImageFromLockBytes(IStorage* storage) {
  return UseStorageImage(storage, directory_stream::kMaxStreamBytes,
                         [this](const BYTE* bytes, ULONG size) { return SetPropertyImage(bytes, size); });
}

int MAPIEntry::CompareItemRecord(const BYTE* record) const {
  const BYTE* mine = ItemRecordBytes();
  if (!mine) return 0;
  if (!record) return -1;
  // With 40 bytes held, a record of 36 gives -1 and one of 44 gives 1 before any bytes are
  // compared.
  const ULONG length = RecordLength(record);
  if (length != record_.itemRecordLength) return length < record_.itemRecordLength ? -1 : 1;
  return std::memcmp(mine, record, length);
}

int MAPIEntry::CompareRecordText(const MAPIEntry* other, int32_t id) const {
  if (!other) return -1;
  // The string reader gets only a pointer and relies on the global block's size, which a view into
  // a shared block lacks; hence GetItemRecord and not ItemRecordBytes.
  const BYTE* myRecord = GetItemRecord();
  const BYTE* theirRecord = other->GetItemRecord();
  if (!myRecord || !theirRecord) return -1;
  const WCHAR* mine = nullptr;
  const WCHAR* theirs = nullptr;
  if (ItemPropRecord::GetStringById(myRecord, id, &mine) != S_OK || !mine) return -1;
  if (ItemPropRecord::GetStringById(theirRecord, id, &theirs) != S_OK || !theirs) return -1;
  for (;; ++mine, ++theirs) {
    // Units compare as unsigned 16-bit values and the terminator is the lowest: "ab" against "abc"
    // meets 0 against c and gives -1.
    const auto a = static_cast<uint16_t>(*mine);
    const auto b = static_cast<uint16_t>(*theirs);
    if (a != b) return a < b ? -1 : 1;
    if (!a) return 0;
  }
}

int MAPIEntry::CompareToPath(const char* objectName) const {
  const ULONG number = LeadingObjectNumber(objectName);
  // For an entry numbered 12, a name numbered 9 gives -1 and one numbered 15 gives 1; the type
  // decides only between equal numbers.
  if (number != record_.number) return number < record_.number ? -1 : 1;
  const ULONG type = objectName && *objectName ? MAPIObjectStorePath(objectName).GetObjectType() : kObjectTypeStore;
  if (type != record_.type) return type < record_.type ? -1 : 1;
  return 0;
}

HRESULT MAPIEntry::GetLinkedObject(MAPIEntryUser** object) {
  if (!object) return E_POINTER;
  LibControlLock lock;
  *object = linkedObject_;
  if (!linkedObject_) return E_NOINTERFACE;
  // The reference is taken under the lock, so SetLinks cannot release the object between the read
  // and the AddRef.
  linkedObject_->AddRef();
  return S_OK;
}

HRESULT MAPIEntry::GetLinkedServerObject(IUnknown** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Most entries of a listed folder have no server object: they are answered without the
  // process lock, as if asked just before a link was set.
  if (!linkedServerObject_.load(std::memory_order_acquire)) return E_NOINTERFACE;
  LibControlLock lock;
  // Read again, since the link may have been cleared between the first look and the lock. The lock
  // gives the ordering, so relaxed is enough.
  IUnknown* linked = linkedServerObject_.load(std::memory_order_relaxed);
  if (!linked) return E_NOINTERFACE;
  linked->AddRef();
  *object = linked;
  return S_OK;
}

void MAPIEntry::SetLinks(IUnknown* serverObject, MAPIEntryUser* cachedObject) {
  LibControlLock lock;
  // The new links are held before the old ones are released, so setting the same object again
  // cannot drop its last reference.
  if (serverObject) serverObject->AddRef();
  if (cachedObject) cachedObject->AddRef();
  IUnknown* oldServer = linkedServerObject_.exchange(serverObject, std::memory_order_acq_rel);
  if (oldServer) oldServer->Release();
  ReleaseAndClear(linkedObject_);
  linkedObject_ = cachedObject;
}

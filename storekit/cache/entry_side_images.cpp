/*
 * Images of compound files are held in one mutex-guarded map, each with a hash of the directory
 * record it was learnt from. Keep copies a storage's bytes in, and Open copies them out into a new
 * memory block. Both Open and Has look up through Current, which compares hashes and erases an
 * image whose record has since changed, so staleness is found at lookup rather than when the
 * record changes.
 */
#include "storekit/cache/entry_side_images.h"

#include <cstring>

#include "storekit/cache/storage_on_memory.h"
#include "storekit/directories/directory_entry.h"

namespace {

constexpr uint64_t kSideStampBasis = 14695981039346656037ull;
constexpr uint64_t kSideStampPrime = 1099511628211ull;
// A side image is bounded by its memory block alone.
constexpr ULONGLONG kAnySideImageSize = ~0ull;
constexpr DWORD kWritableSideImageMode = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadOnlySideImageMode = 0;  // transacted, shared, read-only (OpenStorageOnMemory)

// The running stamp is passed in and returned, so successive calls chain into one hash that
// depends on byte order; the multiplication wraps modulo 2^64.
uint64_t MixIntoStamp(uint64_t stamp, const BYTE* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) stamp = (stamp ^ bytes[i]) * kSideStampPrime;
  return stamp;
}

}  // namespace

// Fields are mixed one by one, so padding and other record members cannot alter the stamp. Without
// record bytes, it rests on length and time alone.
uint64_t EntrySideImages::RecordStamp(const MAPIEntry& entry) {
  const MAPIEntryRecord record = entry.GetRecord();
  uint64_t stamp = MixIntoStamp(kSideStampBasis, reinterpret_cast<const BYTE*>(&record.itemRecordLength),
                       sizeof record.itemRecordLength);
  stamp = MixIntoStamp(stamp, reinterpret_cast<const BYTE*>(&record.timeStamp), sizeof record.timeStamp);
  const BYTE* bytes = entry.ItemRecordBytes();
  return bytes ? MixIntoStamp(stamp, bytes, record.itemRecordLength) : stamp;
}

// Call with lock_ held, and use the returned pointer only until it is released, since another
// thread may then erase or replace the image.
EntrySideImages::Image* EntrySideImages::Current(ULONGLONG objectKey, const MAPIEntry& entry) {
  const auto found = images_.find(objectKey);
  if (found == images_.end()) return nullptr;
  if (found->second.recordStamp == RecordStamp(entry)) return &found->second;
  images_.erase(found);
  return nullptr;
}

HRESULT EntrySideImages::Open(ULONGLONG objectKey, const MAPIEntry& entry, bool readOnly, IStorage** storage) {
  if (!storage) return E_POINTER;
  *storage = nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  const Image* image = Current(objectKey, entry);
  // S_FALSE passes SUCCEEDED, so callers must tell it from S_OK before using the storage, which is
  // null here.
  if (!image) return S_FALSE;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, image->bytes.size());
  if (!memory) return E_OUTOFMEMORY;
  void* bytes = GlobalLock(memory);
  if (!bytes) {
    GlobalFree(memory);
    return E_OUTOFMEMORY;
  }
  std::memcpy(bytes, image->bytes.data(), image->bytes.size());
  GlobalUnlock(memory);
  return OpenStorageOnMemory(nullptr, memory, readOnly ? kReadOnlySideImageMode : kWritableSideImageMode, storage);
}

bool EntrySideImages::Has(ULONGLONG objectKey, const MAPIEntry& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  return Current(objectKey, entry) != nullptr;
}

HRESULT EntrySideImages::Keep(ULONGLONG objectKey, const MAPIEntry& entry, IStorage* storage) {
  Image image;
  const HRESULT hr = UseStorageImage(storage, kAnySideImageSize, [&](const BYTE* bytes, ULONG size) -> HRESULT {
    image.recordStamp = RecordStamp(entry);
    // An allocation failure becomes an HRESULT here, so no exception unwinds through
    // UseStorageImage.
    try {
      image.bytes.assign(bytes, bytes + size);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(lock_);
  try {
    // Replaces any earlier image of the object; the failure returns above leave that one in place.
    images_[objectKey] = std::move(image);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void EntrySideImages::Drop(ULONGLONG objectKey) {
  std::lock_guard<std::mutex> guard(lock_);
  images_.erase(objectKey);
}

// Counts outdated images too, until a lookup or Drop removes them.
size_t EntrySideImages::Count() {
  std::lock_guard<std::mutex> guard(lock_);
  return images_.size();
}

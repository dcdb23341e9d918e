/*
 * Collects copies of entry ids and packs them into one contiguous MAPI buffer in a separate step.
 * AddEntry only stores, so List and Size reflect an added entry once Build has run, and a failed
 * Build keeps the previous list.
 */
#include "storekit/properties/flat_entry_list.h"

#include "platform/mapi/base/buffers.h"

#include <cstring>

namespace {

constexpr ULONG kCountAt = 0;
constexpr ULONG kAreaSizeAt = 4;
constexpr ULONG kEntriesAt = 8;
constexpr ULONG kEntryCountSize = 4;
// Rounds down after EntrySpan has added 3: for 5 bytes, 5 + 4 + 3 = 12, so the entry takes 4 count
// bytes, 5 data bytes and 3 fill bytes.
constexpr ULONG kAlignMask = ~3u;
constexpr ULONGLONG kMaxListSize = 0x7FFFFFFF;

// Bytes an entry occupies: its count, its bytes and the zero fill to the next boundary.
ULONGLONG EntrySpan(size_t cb) { return (ULONGLONG(cb) + kEntryCountSize + 3) & kAlignMask; }

}  // namespace

MAPIFlatEntryList::~MAPIFlatEntryList() { MAPIFreeBuffer(list_); }

HRESULT MAPIFlatEntryList::AddEntry(const SBinary& entryId) {
  if (entryId.cb && !entryId.lpb) return E_INVALIDARG;
  try {
    entries_.emplace_back(entryId.lpb, entryId.lpb + entryId.cb);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MAPIFlatEntryList::Build() {
  ULONGLONG area = 0;
  for (const auto& entry : entries_) area += EntrySpan(entry.size());
  // The sum is 64-bit, so it is compared before the narrowing casts below could cut it.
  if (area + kEntriesAt > kMaxListSize) return E_OUTOFMEMORY;
  const ULONG size = static_cast<ULONG>(area + kEntriesAt);
  void* block = nullptr;
  if (FAILED(MAPIAllocateBuffer(size, &block))) return E_OUTOFMEMORY;
  BYTE* list = static_cast<BYTE*>(block);
  // The fill bytes between entries are not written again.
  std::memset(list, 0, size);
  const ULONG count = static_cast<ULONG>(entries_.size()), areaSize = static_cast<ULONG>(area);
  std::memcpy(list + kCountAt, &count, sizeof count);
  std::memcpy(list + kAreaSizeAt, &areaSize, sizeof areaSize);
  ULONG at = kEntriesAt;
  for (const auto& entry : entries_) {
    const ULONG cb = static_cast<ULONG>(entry.size());
    std::memcpy(list + at, &cb, sizeof cb);
    if (cb) std::memcpy(list + at + kEntryCountSize, entry.data(), cb);
    at += static_cast<ULONG>(EntrySpan(cb));
  }
  MAPIFreeBuffer(list_);
  list_ = list;
  size_ = size;
  return S_OK;
}

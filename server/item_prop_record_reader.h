// Read-only lookup of one entry of an item property record block, straight over its bytes.
// A getter that wants one value need not build the editor's maps (an allocation per entry
// and value): the scan checks every offset, count and length exactly as the editor's Open
// does, so a block the editor refuses is refused here too, and then finds the entry the
// editor would keep (the first slot of a key or of an ASCII-folded name).
#pragma once

#include "platform/mapi/base/errors.h"
#include "platform/win32/kernel/types.h"
#include "server/item_prop_record_format.h"

#include <cstddef>
#include <cstdint>

namespace item_record {

// Checks the entry `entryOffset` bytes past the entry table `table` against `end` (the size
// field's end) and calls visit(type, count, first) for each sub-entry once all its values
// lie within: S_OK, or MAPI_E_CORRUPT_DATA when any byte lies outside. `first` is the first
// value's length field; values follow one another.
template <class Visit>
HRESULT CheckEntry(const BYTE* table, size_t entryOffset, const BYTE* end, Visit visit) {
  const size_t available = static_cast<size_t>(end - table);
  if (entryOffset > available || available - entryOffset < kCountSize) return MAPI_E_CORRUPT_DATA;
  const BYTE* entryStart = table + entryOffset;
  const size_t subCount = ReadU16(entryStart);
  const BYTE* subTable = entryStart + kCountSize;
  const size_t subAvailable = static_cast<size_t>(end - subTable);
  if (subCount * kTableSlotSize > subAvailable) return MAPI_E_CORRUPT_DATA;
  for (size_t slot = 0; slot < subCount; ++slot) {
    const BYTE* at = subTable + slot * kTableSlotSize;
    const int32_t type = ReadI32(at);
    const int32_t offset = ReadI32(at + sizeof(int32_t));
    if (offset < 0 || static_cast<size_t>(offset) > subAvailable ||
        subAvailable - static_cast<size_t>(offset) < kCountSize) {
      return MAPI_E_CORRUPT_DATA;
    }
    const BYTE* valuesStart = subTable + offset;
    const size_t valueCount = ReadU16(valuesStart);
    const BYTE* first = valuesStart + kCountSize;
    const BYTE* value = first;
    for (size_t i = 0; i < valueCount; ++i) {
      if (static_cast<size_t>(end - value) < kLengthSize) return MAPI_E_CORRUPT_DATA;
      const int32_t length = ReadI32(value);
      if (length < 0 || static_cast<size_t>(length) > static_cast<size_t>(end - value) - kLengthSize) {
        return MAPI_E_CORRUPT_DATA;
      }
      value += kLengthSize + static_cast<size_t>(length);
    }
    visit(type, valueCount, first);
  }
  return S_OK;
}

// One sub-entry's value list in the checked block: `first` is the first value's length
// field (null with no values); the values follow one another.
struct ValueListView {
  bool present = false;
  size_t count = 0;
  const BYTE* first = nullptr;
};

// The kind and values sub-entries of the entry found, as the editor's FindSubEntry gives them.
struct EntryView {
  bool found = false;
  ValueListView kind;
  ValueListView values;
};

// What one lookup asks for: a named entry (by `name`; null matches none) or an entry by `id`.
struct EntryQuery {
  bool byName;
  const WCHAR* name;
  int32_t id;
};

// Finds each query's entry in one pass over the block, as FindNamedEntry and FindEntryById
// find them one at a time: S_OK with entries[i] filled for queries[i], or
// MAPI_E_CORRUPT_DATA when the block does not fit.
HRESULT FindEntries(const BYTE* block, size_t bytes, const EntryQuery* queries, size_t queryCount,
                    EntryView* entries);
// Finds the named entry `name` (null: none) in `bytes` bytes at `block` (null: an empty
// record): S_OK with *entry filled (found or not), or MAPI_E_CORRUPT_DATA when the block
// does not fit, exactly when the editor's Open refuses it.
HRESULT FindNamedEntry(const BYTE* block, size_t bytes, const WCHAR* name, EntryView* entry);
// The same for the entry by id.
HRESULT FindEntryById(const BYTE* block, size_t bytes, int32_t id, EntryView* entry);

}  // namespace item_record

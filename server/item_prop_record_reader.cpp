#include "server/item_prop_record_reader.h"

namespace item_record {

namespace {

// What is looked for: a named entry (by `name`) or an entry by `id`.
struct Wanted {
  bool byName;
  const WCHAR* name;  // null: no named entry matches
  int32_t id;
};

// The first value lists of the sub-entry types a lookup needs.
struct ScannedEntry {
  ValueListView kind;
  ValueListView name;
  ValueListView values;
};

void Remember(ValueListView* view, size_t count, const BYTE* first) {
  if (view->present) return;  // a type already present keeps its first list
  view->present = true;
  view->count = count;
  view->first = count ? first : nullptr;
}

// Checks one entry and notes its kind, name and values lists.
HRESULT ScanEntry(const BYTE* table, size_t entryOffset, const BYTE* end, ScannedEntry* entry) {
  return CheckEntry(table, entryOffset, end, [entry](int32_t type, size_t count, const BYTE* first) {
    if (type == kSubEntryKind) Remember(&entry->kind, count, first);
    else if (type == kSubEntryName) Remember(&entry->name, count, first);
    else if (type == kSubEntryValues) Remember(&entry->values, count, first);
  });
}

// Whether the terminated text of `units` units at `text` equals `name`, ASCII letters folded.
bool NameMatches(const BYTE* text, size_t units, const WCHAR* name) {
  for (size_t i = 0; i < units; ++i) {
    if (name[i] == 0 || FoldAscii(ReadU16(text + i * sizeof(WCHAR))) != FoldAscii(name[i])) return false;
  }
  return name[units] == 0;
}

HRESULT FindEntry(const BYTE* block, size_t bytes, const Wanted& wanted, EntryView* view) {
  *view = EntryView();
  if (!block) return S_OK;
  if (bytes < kHeaderSize) return MAPI_E_CORRUPT_DATA;
  const size_t limit = ReadU32(block + kTotalSizeOffset);
  if (limit > bytes) return MAPI_E_CORRUPT_DATA;
  if (limit <= kHeaderSize) return S_OK;
  if (limit < kEntryTableOffset) return MAPI_E_CORRUPT_DATA;
  const size_t count = ReadU16(block + kEntryCountOffset);
  const BYTE* table = block + kEntryTableOffset;
  const BYTE* end = block + limit;
  if (count * kTableSlotSize > limit - kEntryTableOffset) return MAPI_E_CORRUPT_DATA;
  // Every entry is checked, also past the one found: a block is read whole or not at all.
  for (size_t slot = 0; slot < count; ++slot) {
    const BYTE* at = table + slot * kTableSlotSize;
    const int32_t key = ReadI32(at);
    const int32_t offset = ReadI32(at + sizeof(int32_t));
    if (offset < 0) return MAPI_E_CORRUPT_DATA;
    ScannedEntry entry;
    const HRESULT hr = ScanEntry(table, static_cast<size_t>(offset), end, &entry);
    if (FAILED(hr)) return hr;
    bool matches = false;
    if (key & kNamedKeyBit) {
      // A named entry without a name is dropped; one with an unterminated name spoils the block.
      if (entry.name.count == 0) continue;
      const BYTE* nameBytes = entry.name.first + kLengthSize;
      const ptrdiff_t units = TerminatedTextUnits(nameBytes, static_cast<size_t>(ReadI32(entry.name.first)));
      if (units < 0) return MAPI_E_CORRUPT_DATA;
      matches = wanted.byName && wanted.name && NameMatches(nameBytes, static_cast<size_t>(units), wanted.name);
    } else {
      matches = !wanted.byName && key == wanted.id;
    }
    if (matches && !view->found) {
      view->found = true;
      view->kind = entry.kind;
      view->values = entry.values;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT FindNamedEntry(const BYTE* block, size_t bytes, const WCHAR* name, EntryView* entry) {
  return FindEntry(block, bytes, Wanted{true, name, 0}, entry);
}

HRESULT FindEntryById(const BYTE* block, size_t bytes, int32_t id, EntryView* entry) {
  return FindEntry(block, bytes, Wanted{false, nullptr, id}, entry);
}

}  // namespace item_record

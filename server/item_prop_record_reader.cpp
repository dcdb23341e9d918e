#include "server/item_prop_record_reader.h"

namespace item_record {

namespace {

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

}  // namespace

HRESULT FindEntries(const BYTE* block, size_t bytes, const EntryQuery* queries, size_t queryCount,
                    EntryView* views) {
  for (size_t q = 0; q < queryCount; ++q) views[q] = EntryView();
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
    const bool named = (key & kNamedKeyBit) != 0;
    const BYTE* nameBytes = nullptr;
    size_t nameUnits = 0;
    if (named) {
      // A named entry without a name is dropped; one with an unterminated name spoils the block.
      if (entry.name.count == 0) continue;
      nameBytes = entry.name.first + kLengthSize;
      const ptrdiff_t units = TerminatedTextUnits(nameBytes, static_cast<size_t>(ReadI32(entry.name.first)));
      if (units < 0) return MAPI_E_CORRUPT_DATA;
      nameUnits = static_cast<size_t>(units);
    }
    for (size_t q = 0; q < queryCount; ++q) {
      const EntryQuery& wanted = queries[q];
      EntryView* view = &views[q];
      if (view->found || wanted.byName != named) continue;
      const bool matches =
          named ? wanted.name && NameMatches(nameBytes, nameUnits, wanted.name) : key == wanted.id;
      if (!matches) continue;
      view->found = true;
      view->kind = entry.kind;
      view->values = entry.values;
    }
  }
  return S_OK;
}

HRESULT FindNamedEntry(const BYTE* block, size_t bytes, const WCHAR* name, EntryView* entry) {
  const EntryQuery query{true, name, 0};
  return FindEntries(block, bytes, &query, 1, entry);
}

HRESULT FindEntryById(const BYTE* block, size_t bytes, int32_t id, EntryView* entry) {
  const EntryQuery query{false, nullptr, id};
  return FindEntries(block, bytes, &query, 1, entry);
}

}  // namespace item_record

/*
 * Collects the entries and values of one record in memory, then lays them out in a caller's block
 * in a single pass. Values go into one byte buffer in the order they arrive, each behind its
 * length, and every entry chains its own by number. WriteTo measures the record, sorts the
 * entries, writes tables and values and notes where each list landed; FindWritten answers lookups
 * from those notes without parsing the block. It therefore needs a successful WriteTo first, with
 * no entry or value added since. Reset starts the next record and keeps the buffers and the last
 * sort order for reuse.
 */
#include "server/item_prop_record_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "server/item_prop_record_format.h"

using namespace item_record;

namespace {

// Offsets in the tables are signed 32-bit, and the reader refuses negative ones.
constexpr size_t kMaxRecordSize = static_cast<size_t>(std::numeric_limits<int32_t>::max());
// Sub-entries of each kind of entry, in the order they are laid out (ascending type).
constexpr int32_t kIdEntrySubEntries[] = {kSubEntryValues};
constexpr int32_t kNamedEntrySubEntries[] = {kSubEntryKind, kSubEntryName, kSubEntryValues};

// Readers end a text at its first zero unit, so anything behind one is cut before lengths are
// computed.
std::u16string_view UpToZero(std::u16string_view text) {
  const size_t zero = text.find(u'\0');
  return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

// Counts the closing zero unit: "ab" takes 6 bytes.
size_t TextBytes(std::u16string_view text) { return (text.size() + 1) * sizeof(char16_t); }

// A reference's payload: its class code, object id and text (without zero units).
void PutObjectRef(BYTE* at, int code, int32_t id, std::u16string_view text) {
  // The innermost call runs first, so the bytes come out as code, id, text and zero unit.
  PutText(PutI32(PutU16(at, static_cast<uint16_t>(code)), id), text.data(), text.size());
}

}  // namespace

// Raising the stamp makes all id slots stale at once, without touching them. ordered_,
// orderedNames_ and order_ stay, so that a next record with the same entries can skip the sort.
void ItemRecordWriter::Reset() {
  if (++stamp_ == 0) {  // every stamp used: the slots are emptied once
    std::fill(idSlots_.begin(), idSlots_.end(), IdSlot{});
    stamp_ = 1;
  }
  idEntries_ = 0;
  entries_.clear();
  values_.clear();
  // The value buffer keeps its size; only the fill mark goes back.
  used_ = 0;
  names_.clear();
}

// The id's slot, or the empty one where it would go; null once half the slots are taken.
ItemRecordWriter::IdSlot* ItemRecordWriter::FindIdSlot(int32_t id) {
  // The limit also guarantees that the probe below meets an empty slot and ends.
  if (idEntries_ * 2 >= kIdSlots) return nullptr;
  constexpr uint32_t kGoldenRatio = 0x9E3779B1u;
  // The high bits of the product are used because they depend on all bits of the id, while the low
  // ones depend on its low bits alone.
  size_t at = (static_cast<uint32_t>(id) * kGoldenRatio) >> (32 - kIdSlotBits);
  for (;; at = (at + 1) % kIdSlots) {
    IdSlot& slot = idSlots_[at];
    // A slot with an older stamp counts as empty. Nothing is removed within a record, so an id
    // that has a slot is met before the first empty one.
    if (slot.stamp != stamp_ || slot.id == id) return &slot;
  }
}

ItemRecordWriter::EntryIndex ItemRecordWriter::EntryById(int32_t id) {
  IdSlot* slot = FindIdSlot(id);
  if (slot && slot->stamp == stamp_) return slot->index;
  // Past the slot limit, an id may sit in a slot or only in entries_, so the entries themselves
  // are searched.
  if (!slot) {
    for (EntryIndex i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].named && entries_[i].id == id) return i;
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.id = id;
  const auto index = static_cast<EntryIndex>(entries_.size() - 1);
  if (slot) *slot = {id, index, stamp_};
  // Entries that got no slot are counted too. The count therefore stays at or above the limit
  // until Reset, and FindIdEntry can tell from it whether the slots are complete.
  ++idEntries_;
  return index;
}

// Returns the entry whose name is equal with ASCII letters folded, or adds one. The first spelling
// is the one written: after "Color", a call with "COLOR" gives the same entry and leaves the name
// as it was.
ItemRecordWriter::EntryIndex ItemRecordWriter::EntryByName(std::u16string_view name) {
  name = UpToZero(name);
  auto sameName = [&](const Entry& entry) {
    if (!entry.named || entry.nameUnits != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (FoldAscii(names_[entry.nameAt + i]) != FoldAscii(name[i])) return false;
    }
    return true;
  };
  for (EntryIndex i = 0; i < entries_.size(); ++i) {
    if (sameName(entries_[i])) return i;
  }
  Entry& entry = entries_.emplace_back();
  entry.named = true;
  // Names share one string and are held by position, so they stay reachable when names_ grows and
  // moves.
  entry.nameAt = static_cast<uint32_t>(names_.size());
  entry.nameUnits = static_cast<uint32_t>(name.size());
  names_.append(name);
  return static_cast<EntryIndex>(entries_.size() - 1);
}

// The last kind set wins. WriteEntry writes it for named entries alone.
void ItemRecordWriter::SetKind(EntryIndex entry, int32_t kind) { entries_[entry].kind = kind; }

// Reserves a value of `length` payload bytes at the end of the buffer, links it behind the entry's
// last one and returns where the payload goes. The caller must fill it before the next AddValue,
// which may move the buffer. Two 4-byte values take 8 bytes each, so they start at 0 and 8.
BYTE* ItemRecordWriter::AddValue(EntryIndex index, size_t length) {
  const size_t at = used_;
  used_ = at + kLengthSize + length;
  // At least doubling keeps the number of moves low when many small values are added.
  if (used_ > bytes_.size()) bytes_.resize(std::max(used_, bytes_.size() * 2));
  WriteI32(bytes_.data() + at, static_cast<int32_t>(length));
  const auto value = static_cast<uint32_t>(values_.size());
  values_.push_back({static_cast<uint32_t>(at), kNoValue});
  Entry& entry = entries_[index];
  if (entry.lastValue == kNoValue) entry.firstValue = value;
  else values_[entry.lastValue].next = value;
  entry.lastValue = value;
  ++entry.valueCount;
  return bytes_.data() + at + kLengthSize;
}

void ItemRecordWriter::AppendText(EntryIndex entry, std::u16string_view text) {
  text = UpToZero(text);
  PutText(AddValue(entry, TextBytes(text)), text.data(), text.size());
}

void ItemRecordWriter::AppendAsciiText(EntryIndex entry, std::string_view text) {
  // Without a zero, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  PutAsciiText(AddValue(entry, (text.size() + 1) * sizeof(char16_t)), text);
}

void ItemRecordWriter::AppendInt(EntryIndex entry, int32_t value) { PutI32(AddValue(entry, sizeof(int32_t)), value); }

void ItemRecordWriter::AppendIntPair(EntryIndex entry, int32_t high, int32_t low) {
  // The high part goes first, as RefreshHeaderFromEntry reads it back for the created and modified
  // times.
  PutI32(PutI32(AddValue(entry, kDateValueSize), high), low);
}

void ItemRecordWriter::AppendObjectRef(EntryIndex entry, int code, int32_t id, std::u16string_view text) {
  text = UpToZero(text);
  PutObjectRef(AddValue(entry, kRefTextOffset + TextBytes(text)), code, id, text);
}

// Lays the payload without its length field, so one laid reference can be given to several
// entries; AppendLaidValue adds the length each time.
void ItemRecordWriter::LayObjectRef(int code, int32_t id, std::u16string_view text, std::vector<BYTE>& value) {
  text = UpToZero(text);
  value.resize(kRefTextOffset + TextBytes(text));
  PutObjectRef(value.data(), code, id, text);
}

void ItemRecordWriter::AppendLaidValue(EntryIndex entry, const std::vector<BYTE>& value) {
  BYTE* at = AddValue(entry, value.size());
  if (!value.empty()) std::memcpy(at, value.data(), value.size());
}

// Must agree byte for byte with what WriteEntry lays out, since WriteTo checks the capacity and
// sets the size field from it. One entry by id with one 4-byte value: 40 + 4 + 8 for header,
// marker with count, and value, then 10 for the entry and 10 for its sub-entry, 72 in all.
size_t ItemRecordWriter::Size() const {
  if (entries_.empty()) return kHeaderSize;
  // used_ already includes the length field of each appended value.
  size_t total = kHeaderSize + kFirstMapGrowth + used_;
  for (const Entry& entry : entries_) {
    total += kNewEntryGrowth;
    if (entry.named) {
      // The kind and the name are values of their own sub-entries.
      total += std::size(kNamedEntrySubEntries) * kNewSubEntryGrowth;
      total += kLengthSize + sizeof(int32_t) + kLengthSize + (entry.nameUnits + 1) * sizeof(char16_t);
    } else {
      total += std::size(kIdEntrySubEntries) * kNewSubEntryGrowth;
    }
  }
  return total;
}

bool ItemRecordWriter::NamedBefore(const Entry& a, const Entry& b) const {
  const size_t common = std::min(a.nameUnits, b.nameUnits);
  for (size_t i = 0; i < common; ++i) {
    const WCHAR left = FoldAscii(names_[a.nameAt + i]);
    const WCHAR right = FoldAscii(names_[b.nameAt + i]);
    if (left != right) return left < right;
  }
  // With the common part equal the shorter name goes first: "Ab" before "abc".
  return a.nameUnits < b.nameUnits;
}

BYTE* ItemRecordWriter::WriteValues(const Entry& entry, BYTE* at, BYTE* block, HeaderFields header) const {
  // The index comes from the entry's address, so `entry` must be an element of entries_, not a
  // copy.
  written_[static_cast<size_t>(&entry - entries_.data())].valuesAt = static_cast<uint32_t>(at - block);
  at = PutU16(at, static_cast<uint16_t>(entry.valueCount));
  BYTE* first = at;
  // Numbers in a chain only rise, so this holds exactly when no other entry's value came in
  // between: 2, 3, 4 gives 4 - 2 + 1 = 3 for three values, while 0 and 2 gives 3 for two.
  if (entry.valueCount > 0 && entry.lastValue - entry.firstValue + 1 == entry.valueCount) {
    // Values are numbered as they come and laid end to end in bytes_: an entry whose values
    // bear consecutive numbers (most hold one) has them in one run there, copied at once.
    const BYTE* run = bytes_.data() + values_[entry.firstValue].at;
    const BYTE* last = bytes_.data() + values_[entry.lastValue].at;
    // The distance to the last value, plus that value's own length field and payload: two 4-byte
    // values give 8 + 4 + 4 = 16.
    const size_t length = static_cast<size_t>(last - run) + kLengthSize + static_cast<size_t>(ReadI32(last));
    std::memcpy(at, run, length);
    at += length;
  } else {
    for (uint32_t value = entry.firstValue; value != kNoValue; value = values_[value].next) {
      const BYTE* whole = bytes_.data() + values_[value].at;
      const size_t length = kLengthSize + static_cast<size_t>(ReadI32(whole));
      std::memcpy(at, whole, length);
      at += length;
    }
  }
  if (header == HeaderFields::kFromEntries && !entry.named && entry.valueCount > 0)
    RefreshHeaderFromEntry(block, entry.id, first + kLengthSize, static_cast<size_t>(ReadI32(first)),
                           entry.valueCount);
  return at;
}

BYTE* ItemRecordWriter::WriteEntry(const Entry& entry, BYTE* at, BYTE* block, HeaderFields header) const {
  if (!entry.named) {
    // An entry by id has its values alone, right behind its one slot.
    static_assert(std::size(kIdEntrySubEntries) == 1 && kIdEntrySubEntries[0] == kSubEntryValues);
    at = PutU16(at, 1);
    // Offsets of sub-entries count from the sub-entry table, behind the count, so a list right
    // after the single slot is at 8.
    at = PutI32(PutI32(at, kSubEntryValues), static_cast<int32_t>(kTableSlotSize));
    return WriteValues(entry, at, block, header);
  }
  const int32_t* types = kNamedEntrySubEntries;
  const size_t count = std::size(kNamedEntrySubEntries);
  at = PutU16(at, static_cast<uint16_t>(count));
  BYTE* subTable = at;
  BYTE* subSlot = subTable;
  // Leaves room for the slots, which are filled in as each list's position becomes known.
  at += count * kTableSlotSize;
  for (size_t i = 0; i < count; ++i) {
    // With three slots the kind list is at 24. It takes 10 bytes, so the name list is at 34, and
    // for the name "ab", whose list takes 12, the values are at 46.
    subSlot = PutI32(PutI32(subSlot, types[i]), static_cast<int32_t>(at - subTable));
    if (types[i] == kSubEntryKind) {
      written_[static_cast<size_t>(&entry - entries_.data())].kindAt = static_cast<uint32_t>(at - block);
      at = PutU16(at, 1);
      at = PutI32(PutI32(at, sizeof(int32_t)), entry.kind);
    } else if (types[i] == kSubEntryName) {
      at = PutU16(at, 1);
      // The length covers the zero unit, without which the reader refuses the block.
      at = PutI32(at, static_cast<int32_t>((entry.nameUnits + 1) * sizeof(char16_t)));
      at = PutText(at, names_.data() + entry.nameAt, entry.nameUnits);
    } else {
      at = WriteValues(entry, at, block, header);
    }
  }
  return at;
}

// Returns the bytes written, or 0 when the record does not fit the block or the format's limits.
// All checks come before the first write, so a refused block is left untouched. A record without
// entries is the 40-byte header alone, with no marker or count.
size_t ItemRecordWriter::WriteTo(BYTE* block, size_t capacity, HeaderFields header) const {
  const size_t total = Size();
  if (!block || total > capacity || total > kMaxRecordSize || entries_.size() > kMaxCount) return 0;
  for (const Entry& entry : entries_) {
    if (entry.valueCount > kMaxCount) return 0;
  }
  // Header fields that no entry refreshes stay zero, and a zero parent id is what lets the first
  // parent be filled in.
  std::fill(block, block + kHeaderSize, BYTE{0});
  if (!entries_.empty()) {
    // Indexed by position in entries_, not by sorted position, as FindWritten looks them up.
    written_.assign(entries_.size(), WrittenLists{});
    if (!SameEntriesAsOrdered()) {
      order_.resize(entries_.size());
      for (EntryIndex i = 0; i < order_.size(); ++i) order_[i] = i;
      std::sort(order_.begin(), order_.end(), [this](EntryIndex left, EntryIndex right) {
        const Entry& a = entries_[left];
        const Entry& b = entries_[right];
        // Entries by id go before named ones.
        if (a.named != b.named) return !a.named;
        // Ids compare as signed, so those with the top bit set come first. No two entries are
        // equal here, so the unstable sort still gives one definite order.
        return a.named ? NamedBefore(a, b) : a.id < b.id;
      });
      NoteOrdered();
    }
    WriteU16(block + kMarkerOffset, kMarker);
    WriteU16(block + kEntryCountOffset, static_cast<uint16_t>(entries_.size()));
    BYTE* table = block + kEntryTableOffset;
    BYTE* slot = table;
    // Entry offsets count from the table's start: with two entries the first one is at 16.
    BYTE* at = table + entries_.size() * kTableSlotSize;
    for (EntryIndex index : order_) {
      const Entry& entry = entries_[index];
      slot = PutI32(PutI32(slot, entry.named ? kNamedEntryKey : entry.id), static_cast<int32_t>(at - table));
      at = WriteEntry(entry, at, block, header);
    }
  }
  WriteU32(block + kTotalSizeOffset, static_cast<uint32_t>(total));
  return total;
}

const ItemRecordWriter::Entry* ItemRecordWriter::FindIdEntry(int32_t id) const {
  // While fewer than half the slots are taken, every id entry has one (EntryById).
  if (idEntries_ * 2 < kIdSlots) {
    constexpr uint32_t kGoldenRatio = 0x9E3779B1u;
    for (size_t at = (static_cast<uint32_t>(id) * kGoldenRatio) >> (32 - kIdSlotBits);; at = (at + 1) % kIdSlots) {
      const IdSlot& slot = idSlots_[at];
      // EntryById would have used this slot for the id, so the record does not have it.
      if (slot.stamp != stamp_) return nullptr;
      if (slot.id == id) return &entries_[slot.index];
    }
  }
  for (const Entry& entry : entries_) {
    if (!entry.named && entry.id == id) return &entry;
  }
  return nullptr;
}

const ItemRecordWriter::Entry* ItemRecordWriter::FindNamedEntry(const WCHAR* name) const {
  if (!name) return nullptr;
  for (const Entry& entry : entries_) {
    if (!entry.named) continue;
    size_t i = 0;
    while (i < entry.nameUnits && name[i] != 0 && FoldAscii(names_[entry.nameAt + i]) == FoldAscii(name[i])) ++i;
    // Both must end together, or a name that merely begins like the other would match.
    if (i == entry.nameUnits && name[i] == 0) return &entry;
  }
  return nullptr;
}

// `block` must hold the bytes of the last successful WriteTo; neither it nor the noted positions
// are checked.
void ItemRecordWriter::FindWritten(const BYTE* block, const EntryQuery* queries, size_t count, EntryView* views) const {
  // The writer keeps one entry per id and per folded name, so the entry found is the one
  // slot the record has for it.
  const auto listAt = [block](uint32_t at, size_t values) {
    // An empty list is present with a null `first`, just as the reader's Remember reports it.
    return ValueListView{true, values, values ? block + at + kCountSize : nullptr};
  };
  for (size_t q = 0; q < count; ++q) {
    views[q] = EntryView();
    // A key with the named bit reads as a named entry's, which an id never finds.
    const Entry* entry = queries[q].byName                      ? FindNamedEntry(queries[q].name)
                         : (queries[q].id & kNamedKeyBit) == 0 ? FindIdEntry(queries[q].id)
                                                                : nullptr;
    if (!entry) continue;
    const WrittenLists& lists = written_[static_cast<size_t>(entry - entries_.data())];
    views[q].found = true;
    // An entry by id has no kind list, so its view stays not present.
    if (entry->named) views[q].kind = listAt(lists.kindAt, 1);
    views[q].values = listAt(lists.valuesAt, entry->valueCount);
  }
}

// Entries alike in sequence (ids equal, names equal as NamedBefore compares them) sort alike.
bool ItemRecordWriter::SameEntriesAsOrdered() const {
  if (ordered_.size() != entries_.size() || order_.size() != entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& now = entries_[i];
    const Entry& then = ordered_[i];
    if (now.named != then.named) return false;
    if (!now.named) {
      if (now.id != then.id) return false;
      continue;
    }
    if (now.nameUnits != then.nameUnits) return false;
    for (size_t unit = 0; unit < now.nameUnits; ++unit) {
      if (FoldAscii(names_[now.nameAt + unit]) != FoldAscii(orderedNames_[then.nameAt + unit])) return false;
    }
  }
  return true;
}

void ItemRecordWriter::NoteOrdered() const {
  // Copies are kept because Reset clears the originals; the nameAt positions in ordered_ refer to
  // orderedNames_.
  ordered_ = entries_;
  orderedNames_ = names_;
}

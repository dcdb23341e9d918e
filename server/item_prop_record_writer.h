// ItemRecordWriter: a new item property record written in one pass. Entries are gathered in
// the order they come, their values packed into one byte buffer; WriteTo lays them out as
// the editor would serialise the same entries (entries by id ascending, then named entries
// in NameLess order; an id entry holds its values, a named entry its kind, name and values)
// and refreshes the header from the entries by id as the editor does. Its buffers are kept
// across Reset, so a writer used for many records allocates only while it grows.
//
// It is the fast path for records made from scratch (a reply's objects); records read from
// a block and changed keep going through ItemPropRecordEditor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/kernel/types.h"
#include "server/item_prop_record_reader.h"

class ItemRecordWriter {
 public:
  using EntryIndex = uint32_t;

  // Forgets every entry; the buffers keep their room.
  void Reset();

  // The entry of the id, made when missing.
  EntryIndex EntryById(int32_t id);
  // The entry whose name equals `name` with ASCII letters folded (the first spelling is
  // kept), made when missing. The name ends at its first zero unit, as a C string would.
  EntryIndex EntryByName(std::u16string_view name);
  // The named entry's kind, replacing the one it had.
  void SetKind(EntryIndex entry, int32_t kind);

  // Each appends one value to the entry's list. Texts end at their first zero unit.
  void AppendText(EntryIndex entry, std::u16string_view text);
  // The same for a text of ASCII bytes, each a unit, written straight into the record.
  void AppendAsciiText(EntryIndex entry, std::string_view text);
  void AppendInt(EntryIndex entry, int32_t value);
  void AppendIntPair(EntryIndex entry, int32_t high, int32_t low);
  void AppendObjectRef(EntryIndex entry, int code, int32_t id, std::u16string_view text);
  // A reference's value as AppendObjectRef writes it (its payload, without the length field),
  // for a caller that appends the same reference to many records.
  static void LayObjectRef(int code, int32_t id, std::u16string_view text, std::vector<BYTE>& value);
  // Appends a value laid out before (LayObjectRef): one copy of its bytes.
  void AppendLaidValue(EntryIndex entry, const std::vector<BYTE>& value);

  // The serialised size.
  size_t Size() const;
  // Whether WriteTo fills the header's fields from the entries by id, as the editor does, or
  // leaves them zero for a caller that knows them already and writes them itself.
  enum class HeaderFields { kFromEntries, kLeftZero };
  // Writes the record into `block` of `capacity` bytes, zero-filling the header: the bytes
  // written, or 0 when the block is too small, the record outgrows its 32-bit size or a
  // count exceeds 16 bits.
  size_t WriteTo(BYTE* block, size_t capacity, HeaderFields header = HeaderFields::kFromEntries) const;
  // The entries the queries ask for in `block`, where WriteTo last wrote the record (and
  // nothing has changed the writer since), exactly as item_record::FindEntries finds them
  // there: from the writer's own tables, without a walk over the record.
  void FindWritten(const BYTE* block, const item_record::EntryQuery* queries, size_t count,
                   item_record::EntryView* views) const;

 private:
  struct Entry {
    int32_t id = 0;
    bool named = false;
    uint32_t nameAt = 0;      // in names_
    uint32_t nameUnits = 0;
    int32_t kind = 0;
    uint32_t firstValue = kNoValue;
    uint32_t lastValue = kNoValue;
    uint32_t valueCount = 0;
  };
  struct Value {
    uint32_t at = 0;          // of its length field in bytes_
    uint32_t next = kNoValue;
  };
  static constexpr uint32_t kNoValue = UINT32_MAX;

  // Room for a value of `length` payload bytes, its length field written: the payload.
  BYTE* AddValue(EntryIndex entry, size_t length);
  bool NamedBefore(const Entry& a, const Entry& b) const;
  // Writes the entry's sub-entries at `at`: the position after them.
  BYTE* WriteEntry(const Entry& entry, BYTE* at, BYTE* block, HeaderFields header) const;
  // Writes the entry's list of values at `at`: the position after it.
  BYTE* WriteValues(const Entry& entry, BYTE* at, BYTE* block, HeaderFields header) const;

  // The entries by id, found by hash rather than by a walk over every entry (a record's
  // properties each ask for theirs). A slot is empty unless it carries the current stamp,
  // which Reset moves on; past half the slots the walk finds the rest.
  struct IdSlot {
    int32_t id = 0;
    EntryIndex index = 0;
    uint32_t stamp = 0;
  };
  static constexpr size_t kIdSlots = 64;
  static constexpr uint32_t kIdSlotBits = 6;
  static_assert(size_t{1} << kIdSlotBits == kIdSlots);
  IdSlot* FindIdSlot(int32_t id);
  // The entry of the id; null when there is none.
  const Entry* FindIdEntry(int32_t id) const;
  // The named entry `name` (a C string) matches, ASCII letters folded; null when none does.
  const Entry* FindNamedEntry(const WCHAR* name) const;
  // Where WriteTo laid an entry's sub-entries: each offset is of the list's count field from
  // the block's start (0 for a list the entry does not have).
  struct WrittenLists {
    uint32_t kindAt = 0;
    uint32_t valuesAt = 0;
  };

  std::vector<Entry> entries_;
  std::vector<IdSlot> idSlots_ = std::vector<IdSlot>(kIdSlots);
  uint32_t stamp_ = 1;
  size_t idEntries_ = 0;
  std::vector<Value> values_;
  // The values' bytes, in bytes_[0, used_): the buffer keeps its size across records, so a
  // value appended is not zero-filled first.
  std::vector<BYTE> bytes_;
  size_t used_ = 0;
  std::u16string names_;
  mutable std::vector<EntryIndex> order_;
  // What order_ was sorted for: each entry's id or, for a named one, its folded name. The
  // records of a reply's objects mostly hold the same properties in the same order, whose
  // entries need no sort again.
  bool SameEntriesAsOrdered() const;
  void NoteOrdered() const;
  mutable std::vector<Entry> ordered_;
  mutable std::u16string orderedNames_;
  mutable std::vector<WrittenLists> written_;  // by entry index, as WriteTo laid them last
};

/*
 * Pins the byte layout of an item property record and checks that four ways of handling it agree:
 * the editor, the from-scratch writer, the typed accessors and the in-place lookups. Blocks built
 * by hand with BlockBuilder fix the layout for the editor, which then serves as the reference for
 * the writer and the lookups. An editor's values point into the block it was opened on and, after
 * WriteTo, into the output buffer, so those buffers must outlive any use of the editor.
 * GlobalBlock owns the global memory that setters and CommitTo exchange through Ref.
 */
#include "server/item_prop_record.h"

#include "platform/mapi/base/errors.h"
#include "platform/ole.h"
#include "platform/ole/dates.h"
#include "platform/ole/safearray.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/global_memory.h"
#include "platform/win32/kernel/text.h"
#include "server/item_prop_record_format.h"
#include "server/item_prop_record_reader.h"
#include "server/item_prop_record_writer.h"
#include "server/reply_objects.h"
#include "support/wide_strings.h"
#include "tests/server/sample_server_fixture.h"
#include "tests/server/written_entries_check.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace item_record;

namespace {

using Bytes = std::vector<BYTE>;

// A fixed global block holding `bytes`, freed at the end of the scope unless taken.
class GlobalBlock {
 public:
  // Empty input leaves the pointer null, which the accessors take as "no record yet"; it does not
  // make a block of zero bytes.
  explicit GlobalBlock(const Bytes& bytes = {}) {
    if (bytes.empty()) return;
    // GMEM_FIXED makes the handle and the address the same value, so the pointer can go straight
    // to GlobalSize and GlobalFree without locking.
    block_ = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes.size()));
    memcpy(block_, bytes.data(), bytes.size());
  }
  ~GlobalBlock() {
    if (block_) GlobalFree(block_);
  }
  // A copy would hold the same pointer and free the block a second time.
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;

  // Gives the address of the pointer, so a setter or CommitTo can put a new block in its place.
  // The destructor frees whichever block is there at the end of the scope.
  BYTE** Ref() { return &block_; }
  BYTE* Get() const { return block_; }
  // The serialised bytes (the size field's count).
  Bytes Serialised() const { return Bytes(block_, block_ + ReadU32(block_)); }

 private:
  BYTE* block_ = nullptr;
};

// Little-endian byte builder for hand-made blocks.
class BlockBuilder {
 public:
  // The low byte goes first: 0x00FE becomes FE 00.
  BlockBuilder& U16(uint16_t v) {
    bytes_.push_back(static_cast<BYTE>(v));
    bytes_.push_back(static_cast<BYTE>(v >> 8));
    return *this;
  }
  BlockBuilder& I32(int32_t v) {
    // The cast to unsigned comes before the shift so that a negative value yields its two's
    // complement bytes: -2 gives FE FF FF FF.
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<BYTE>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  BlockBuilder& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  BlockBuilder& Raw(std::initializer_list<BYTE> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  // Writes UTF-16 units and a zero unit, but no length. The caller puts the byte length in front,
  // terminator included: "Ab" takes 6 bytes, hence I32(6).Text(u"Ab").
  BlockBuilder& Text(const std::u16string& text) {
    for (char16_t c : text) U16(c);
    return U16(0);
  }
  // The bytes as they stand (for values and pieces, no size field).
  Bytes Piece() const { return bytes_; }
  // Overwrites the first four bytes with the total length, so the content must begin with room for
  // it; the blocks here start with Zeros(40) for the whole header.
  Bytes Done() {
    WriteU32(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    return bytes_;
  }

 private:
  Bytes bytes_;
};

// Display name "Ab" by id 2 and the named entry "x" of kind 5 holding 7, as laid out by
// hand: header, marker, two table slots, then each entry with its sub-entry table.
Bytes GoldenTwoEntries() {
  // Entry offsets count from the table at 44, sub-entry offsets from just after the entry's own
  // count. The first entry starts at 44 + 16 = 60 and takes 2 + 8 + 2 + 4 + 6 = 22 bytes, which
  // puts the second at 82, or table + 38. Its three lists of 10 bytes each start at 108, 118 and
  // 128, so the block ends at 138.
  return BlockBuilder()
      .Zeros(40)
      .U16(0x00FE).U16(2)
      .I32(2).I32(16)   // entry by id 2 at table + 16 (block 60)
      .I32(1).I32(38)   // named entry at table + 38 (block 82)
      // block 60: one sub-entry, type 16 at sub-table + 8
      .U16(1).I32(16).I32(8)
      .U16(1).I32(6).Text(u"Ab")
      // block 82: three sub-entries in type order, offsets from the sub-table at 84
      .U16(3).I32(1).I32(24).I32(2).I32(34).I32(16).I32(44)
      .U16(1).I32(4).I32(5)
      .U16(1).I32(4).Text(u"x")
      .U16(1).I32(4).I32(7)
      .Done();
}

// Building a string from a null pointer is undefined, so null gets a text of its own and a failed
// comparison shows it.
std::u16string Str(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(u"<null>"); }

// The fields not set here, milliseconds among them, stay zero, so equal arguments give equal
// FILETIMEs.
FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME st = {};
  st.wYear = year;
  st.wMonth = month;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  FILETIME ft = {};
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// Builds the two-entry record through the editor in a deliberately different order and compares it
// with the hand-made bytes, so ordering, offsets and the size field are all checked at once.
TEST(ItemPropRecordEditor, WritesTheDocumentedLayoutByteForByte) {
  ItemPropRecordEditor editor;
  ASSERT_EQ(S_OK, editor.Open(nullptr, 0));
  // The running size counts the 40 header bytes before any entry exists. The marker and the count
  // are added with the first entry.
  EXPECT_EQ(40, editor.GetSize());
  // Added in the opposite of the serialisation order: named first, then by id.
  RecordEntry* named = editor.AddEntryByName(u"x");
  ASSERT_TRUE(named);
  // The value list is made before the kind list, yet the golden block has types 1, 2 and 16 in
  // ascending order: sub-entries are sorted by type, not by the order of the calls.
  ASSERT_EQ(S_OK, editor.AppendInt(editor.AddSubEntry(named, kSubEntryValues), 7));
  ASSERT_EQ(S_OK, editor.AppendInt(editor.AddSubEntry(named, kSubEntryKind), 5));
  ASSERT_EQ(S_OK, editor.AppendString(editor.AddSubEntry(editor.AddEntryById(2), kSubEntryValues), u"Ab"));
  EXPECT_TRUE(editor.IsDirty());
  const Bytes golden = GoldenTwoEntries();
  // The size must be right before anything is written, since callers allocate the output from it;
  // here it is 138.
  ASSERT_EQ(static_cast<int32_t>(golden.size()), editor.GetSize());

  GlobalBlock block;
  ASSERT_EQ(S_OK, editor.CommitTo(block.Ref()));
  // CommitTo starts from a null pointer here and has to allocate exactly the record's size, with
  // no spare bytes.
  EXPECT_EQ(golden.size(), GlobalSize(block.Get()));
  EXPECT_EQ(golden, block.Serialised());

  // Reopened, the record writes the same bytes again.
  ItemPropRecordEditor reopened;
  ASSERT_EQ(S_OK, reopened.Open(block.Get(), GlobalSize(block.Get())));
  // Opening does not count as a change; the first editor became dirty only by adding entries.
  EXPECT_FALSE(reopened.IsDirty());
  EXPECT_EQ(static_cast<int32_t>(golden.size()), reopened.GetSize());
  Bytes again(golden.size());
  // The return value is the number of bytes written, and 0 stands for a refusal, so comparing it
  // with the buffer size checks both.
  ASSERT_EQ(golden.size(), reopened.WriteTo(again.data(), again.size()));
  EXPECT_EQ(golden, again);
}

// A bare header and a header with marker and zero count both hold no entries but are different
// records, and each has to come back in its own form.
TEST(ItemPropRecordEditor, EmptyAndEntrylessRecords) {
  // Exactly 40 bytes: no entries, written back without marker.
  Bytes header = BlockBuilder().Zeros(40).Done();
  ItemPropRecordEditor editor;
  ASSERT_EQ(S_OK, editor.Open(header.data(), header.size()));
  EXPECT_EQ(40, editor.GetSize());
  Bytes out(40);
  ASSERT_EQ(40u, editor.WriteTo(out.data(), out.size()));
  EXPECT_EQ(header, out);

  // The marker with N = 0: two empty maps, the same 44 bytes.
  Bytes marked = BlockBuilder().Zeros(40).U16(0x00FE).U16(0).Done();
  // The same editor is opened a second time, so Open has to replace what the 40-byte header left
  // behind.
  ASSERT_EQ(S_OK, editor.Open(marked.data(), marked.size()));
  // The marker and the count survive even with nothing to list: 40 + 2 + 2 bytes.
  EXPECT_EQ(44, editor.GetSize());
  Bytes out44(44);
  ASSERT_EQ(44u, editor.WriteTo(out44.data(), out44.size()));
  EXPECT_EQ(marked, out44);
  // A block that is too small for the record is refused, not overrun.
  Bytes tooSmall(43);
  // The record needs 44 bytes and the buffer is one short; WriteTo reports this by returning 0.
  EXPECT_EQ(0u, editor.WriteTo(tooSmall.data(), tooSmall.size()));
}

// Adds ids and names out of order and checks the order in which they are serialised.
TEST(ItemPropRecordEditor, SerialisesIdsInSignedOrderThenNamesCaseFolded) {
  ItemPropRecordEditor editor;
  // Ids with the top bit set are negative as int32_t, so 0x80000002 sorts before 2. An unsigned
  // comparison would put these three last.
  for (int32_t id : {2, static_cast<int32_t>(0x80000040), 1024, static_cast<int32_t>(0x80000002),
                     static_cast<int32_t>(0x80000004)}) {
    editor.AddEntryById(id);
  }
  for (const WCHAR* name : {u"to", u"From", u"cc", u"_x", u"subject", u"sub"}) editor.AddEntryByName(name);
  // Adding a name that differs only in case returns the existing entry. The entry count below
  // therefore stays at 5 ids + 6 names = 11.
  EXPECT_EQ(editor.AddEntryByName(u"FROM"), editor.FindEntryByName(u"from"));
  Bytes out(static_cast<size_t>(editor.GetSize()));
  ASSERT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
  ASSERT_EQ(11, ReadU16(out.data() + kEntryCountOffset));
  // Named entries carry key 1 in the table, so the table shows only that they follow the ids.
  // Their order among themselves is checked through NamedEntries below.
  const int32_t expectedKeys[] = {static_cast<int32_t>(0x80000002), static_cast<int32_t>(0x80000004),
                                  static_cast<int32_t>(0x80000040), 2, 1024, 1, 1, 1, 1, 1, 1};
  // A table slot is 8 bytes, key first and offset second, so key i lies at the table's start + 8 *
  // i.
  for (size_t i = 0; i < 11; ++i) EXPECT_EQ(expectedKeys[i], ReadI32(out.data() + kEntryTableOffset + 8 * i)) << i;
  // Upper-case folding puts '_' (0x5F) after the letters; a proper prefix sorts first.
  std::vector<std::u16string> names;
  for (const auto& [name, entry] : editor.NamedEntries()) names.push_back(name);
  // "From" keeps the spelling it was first added with, although "FROM" was added later. Folding to
  // lower case instead would move "_x" to the front, as 0x5F is below 'c' (0x63).
  EXPECT_EQ((std::vector<std::u16string>{u"cc", u"From", u"sub", u"subject", u"to", u"_x"}), names);
}

// The writer of records made from scratch finds an id's entry again among any number of
// entries (more than its table of ids holds, ids alike in their low or high bits, negative
// ones), over many records written one after the other: each record is byte for byte the
// editor's for the same values appended in the same order.
TEST(ItemRecordWriter, FindsEachIdsEntryAsTheEditorDoes) {
  std::vector<std::vector<int32_t>> records = {
      {2, 4, 2, 8, 4, 2},
      {static_cast<int32_t>(0x80000002), 2, static_cast<int32_t>(0x80000002), -1, 0, -1},
  };
  for (const int32_t count : {31, 32, 33, 40, 100}) {
    std::vector<int32_t> ids;
    // Gives distinct ids of three shapes: i = 3 gives 192, i = 4 gives 0x40000 and i = 5 gives 5.
    // Multiples of 64 agree in their low 6 bits and multiples of 0x10000 in their low 16, so a
    // lookup that used only some of the bits would mix them up.
    for (int32_t i = 0; i < count; ++i) ids.push_back((i % 3 == 0 ? 64 : i % 3 == 1 ? 0x10000 : 1) * i);
    // Every second id comes again in reverse, so entries made long before must be found and
    // extended, not added twice. For 31 ids this appends 16 repeats.
    for (int32_t i = count - 1; i >= 0; i -= 2) ids.push_back(ids[static_cast<size_t>(i)]);  // again, backwards
    records.push_back(ids);
  }
  // Shared by all rounds on purpose: an id remembered from an earlier record after Reset would
  // change the bytes of a later one.
  ItemRecordWriter writer;
  // There are seven id lists, so each is written at least 42 times, with the other lists in
  // between.
  for (int round = 0; round < 300; ++round) {
    const std::vector<int32_t>& ids = records[static_cast<size_t>(round) % records.size()];
    writer.Reset();
    // An editor can be filled without calling Open; it then starts as an empty record.
    ItemPropRecordEditor editor;
    // Starting from the round number gives the same id list different values each time, so a value
    // left over from an earlier round cannot pass unnoticed.
    int32_t value = round;
    for (const int32_t id : ids) {
      writer.AppendInt(writer.EntryById(id), value);
      // The editor counterpart of the writer's call: AddEntryById and AddSubEntry return what
      // exists already, so a repeated id gets a further value in the same list.
      editor.AppendInt(editor.AddSubEntry(editor.AddEntryById(id), kSubEntryValues), value);
      ++value;
    }
    Bytes expected(static_cast<size_t>(editor.GetSize()));
    ASSERT_EQ(expected.size(), editor.WriteTo(expected.data(), expected.size()));
    Bytes written(writer.Size());
    ASSERT_EQ(written.size(), writer.WriteTo(written.data(), written.size())) << round;
    ASSERT_EQ(expected, written) << "round " << round;
    // Every id's entry where a walk over the record finds it: ids past the table's half, ids
    // with the named key's bit (which the record reads as nameless named entries), absent ids.
    std::vector<EntryQuery> queries;
    for (const int32_t id : ids) queries.push_back({false, nullptr, id});
    // None of the lists holds these: 3 and 6 are multiples of 3 and would appear as 192 and 384,
    // and 7000 lies between the largest multiple of 64 used (6336) and 0x10000.
    for (const int32_t absent : {3, 6, 7000, INT32_MIN}) queries.push_back({false, nullptr, absent});
    // A query by name must not be answered by the entry whose id is 2.
    queries.push_back({true, u"2", 0});
    // The caller provides one result per query, and result i belongs to query i.
    std::vector<EntryView> found(queries.size());
    writer.FindWritten(written.data(), queries.data(), queries.size(), found.data());
    vntest::ExpectFoundAsWalked(written.data(), written.size(), queries.data(), queries.size(), found.data());
  }
}

// Values of every length (texts of odd lengths, pairs, ints) put to entries in runs (one
// entry's values one after the other) and interleaved with other entries' values, by id and by
// name: each record is byte for byte the editor's for the same values in the same order.
TEST(ItemRecordWriter, RunsAndInterleavedValuesAreLaidAsTheEditorLaysThem) {
  struct Put {
    const char16_t* name;  // null: the entry of the id
    int32_t id;
    const char16_t* text;  // null: an int pair of the id
  };
  // The first record gives one entry a run of values and then starts another. The second
  // alternates between two ids, so each list grows after the other has begun. The third reaches
  // one entry through "to", "To" and "TO", and the fourth returns to id 7 after a named entry and
  // another id came in between.
  const std::vector<std::vector<Put>> records = {
      {{nullptr, 2, u"a"}, {nullptr, 2, u"bcd"}, {nullptr, 2, u""}, {nullptr, 4, u"x"}},
      {{nullptr, 2, u"one"}, {nullptr, 4, nullptr}, {nullptr, 2, u"two"}, {nullptr, 4, nullptr}, {nullptr, 2, u"3"}},
      {{u"to", 0, u"a"}, {u"To", 0, u"bb"}, {u"cc", 0, u"c"}, {u"TO", 0, u"ddd"}, {nullptr, 9, u"z"}},
      {{nullptr, 7, nullptr}, {nullptr, 7, nullptr}, {nullptr, 7, u"tail of odd length"}, {u"x-n", 0, u"1"},
       {u"x-n", 0, u"22"}, {nullptr, 3, u""}, {nullptr, 7, nullptr}},
  };
  ItemRecordWriter writer;
  // Later rounds write each record with a writer that has already held the others, which shows
  // whether Reset leaves anything behind.
  for (int round = 0; round < 3; ++round) {
    for (size_t r = 0; r < records.size(); ++r) {
      SCOPED_TRACE(r);
      writer.Reset();
      ItemPropRecordEditor editor;
      // A record holds at most three pairs, so steps of ten keep the numbers of different rounds
      // apart.
      int32_t pair = round * 10;
      for (const Put& put : records[r]) {
        RecordValueList* list = nullptr;
        ItemRecordWriter::EntryIndex entry = 0;
        if (put.name) {
          entry = writer.EntryByName(put.name);
          // SetKind is called for every value put to a name, and the record must still end up with
          // one kind value. The editor reaches the same state below by clearing the kind list
          // before appending; without that, three puts to "to" would leave three kinds.
          writer.SetKind(entry, kItemKindText);
          RecordEntry* named = editor.AddEntryByName(put.name);
          ASSERT_NE(named, nullptr);
          RecordValueList* kind = editor.AddSubEntry(named, kSubEntryKind);
          editor.ClearValues(kind);
          ASSERT_EQ(editor.AppendInt(kind, kItemKindText), S_OK);
          list = editor.AddSubEntry(named, kSubEntryValues);
        } else {
          entry = writer.EntryById(put.id);
          list = editor.AddSubEntry(editor.AddEntryById(put.id), kSubEntryValues);
        }
        ASSERT_NE(list, nullptr);
        if (put.text) {
          writer.AppendText(entry, put.text);
          ASSERT_EQ(editor.AppendString(list, put.text), S_OK);
        } else {
          writer.AppendIntPair(entry, pair, -pair);
          ASSERT_EQ(editor.AppendIntPair(list, pair, -pair), S_OK);
          ++pair;
        }
      }
      Bytes expected(static_cast<size_t>(editor.GetSize()));
      ASSERT_EQ(expected.size(), editor.WriteTo(expected.data(), expected.size()));
      Bytes written(writer.Size());
      ASSERT_EQ(written.size(), writer.WriteTo(written.data(), written.size()));
      EXPECT_EQ(expected, written) << "round " << round;
    }
  }
}

// Checks which header fields are derived from the entries when writing, and which ones are carried
// over from the source.
TEST(ItemPropRecordEditor, RefreshesTheHeaderAndKeepsReservedFields) {
  Bytes source = BlockBuilder().Zeros(40).Done();
  // Distinct bytes show the order too: AB CD at this offset reads back as 0xCDAB.
  source[kReserved1Offset] = 0xAB;
  source[kReserved1Offset + 1] = 0xCD;
  WriteU32(source.data() + kReserved2Offset, 0x12345678);
  ItemPropRecordEditor editor;
  ASSERT_EQ(S_OK, editor.Open(source.data(), source.size()));
  // Finds or creates the value list of an id, so the three calls for 1024 append to one list.
  auto values = [&](int32_t id) { return editor.AddSubEntry(editor.AddEntryById(id), kSubEntryValues); };
  // The arguments are class code, object id and name. The reference under 32 supplies the header's
  // class code 3 and object id 7.
  editor.AppendObjectRef(values(32), 3, 7, u"Plan");
  // Only the id, 9, goes to the header from this one; the class code there stays that of the
  // reference under 32.
  editor.AppendObjectRef(values(64), 14, 9, u"Ana");
  // Several parents: the header takes their number, 3, and the id of the first, 18.
  editor.AppendObjectRef(values(1024), 2, 18, u"Reports");
  editor.AppendObjectRef(values(1024), 2, 19, u"Archive");
  editor.AppendObjectRef(values(1024), 2, 20, u"Old");
  editor.AppendInt(values(static_cast<int32_t>(0x80000040)), 1234);
  const FILETIME created = FileTimeOf(2020, 3, 4, 5, 6, 8);
  const FILETIME modified = FileTimeOf(2021, 12, 31, 23, 59, 58);
  // The high half of a FILETIME is stored before the low half, the reverse of its layout in
  // memory.
  editor.AppendIntPair(values(128), static_cast<int32_t>(created.dwHighDateTime),
                       static_cast<int32_t>(created.dwLowDateTime));
  editor.AppendIntPair(values(256), static_cast<int32_t>(modified.dwHighDateTime),
                       static_cast<int32_t>(modified.dwLowDateTime));
  editor.AddSubEntry(editor.AddEntryById(0x40000010), kSubEntryValues);  // no value: changes nothing

  Bytes out(static_cast<size_t>(editor.GetSize()));
  ASSERT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
  EXPECT_EQ(out.size(), ReadU32(out.data() + kTotalSizeOffset));
  EXPECT_EQ(0xCDABu, ReadU16(out.data() + kReserved1Offset));
  EXPECT_EQ(0x12345678u, ReadU32(out.data() + kReserved2Offset));
  EXPECT_EQ(3, ReadU16(out.data() + kClassCodeOffset));
  EXPECT_EQ(7u, ReadU32(out.data() + kObjectIdOffset));
  EXPECT_EQ(9u, ReadU32(out.data() + kOwnerIdOffset));
  EXPECT_EQ(3u, ReadU32(out.data() + kParentCountOffset));
  EXPECT_EQ(18u, ReadU32(out.data() + kParentIdOffset));
  EXPECT_EQ(1234u, ReadU32(out.data() + kContentSizeOffset));
  // 2020-03-04 05:06:08 and 2021-12-31 23:59:58 in DOS form.
  EXPECT_EQ((40 << 9) | (3 << 5) | 4, ReadU16(out.data() + kCreatedDosDateOffset));
  EXPECT_EQ((5 << 11) | (6 << 5) | 4, ReadU16(out.data() + kCreatedDosTimeOffset));
  EXPECT_EQ((41 << 9) | (12 << 5) | 31, ReadU16(out.data() + kModifiedDosDateOffset));
  EXPECT_EQ((23 << 11) | (59 << 5) | 29, ReadU16(out.data() + kModifiedDosTimeOffset));

  // A parent id already in the header is kept; the count follows the values.
  WriteU32(out.data() + kParentIdOffset, 77);
  ItemPropRecordEditor second;
  ASSERT_EQ(S_OK, second.Open(out.data(), out.size()));
  RecordValueList* parents = second.FindSubEntry(second.FindEntryById(1024), kSubEntryValues);
  ASSERT_TRUE(parents);
  const int32_t sizeBefore = second.GetSize();
  second.ClearValues(parents);
  // A reference takes 4 bytes of length, 2 of class code, 4 of id and the name with its
  // terminator: "Reports" and "Archive" make 22 after the length, "Old" makes 14. The list itself
  // stays in the record, so its table slot and count are still in the size.
  EXPECT_EQ(sizeBefore - (4 + 22) - (4 + 22) - (4 + 14), second.GetSize());
  // The list pointer remains valid after ClearValues and can be filled again.
  second.AppendObjectRef(parents, 2, 30, u"New");
  Bytes rewritten(static_cast<size_t>(second.GetSize()));
  ASSERT_EQ(rewritten.size(), second.WriteTo(rewritten.data(), rewritten.size()));
  // The new parent's id 30 does not replace the 77, while the count drops from 3 to 1. On the
  // first write the field was zero and was filled with 18.
  EXPECT_EQ(77u, ReadU32(rewritten.data() + kParentIdOffset));
  EXPECT_EQ(1u, ReadU32(rewritten.data() + kParentCountOffset));
}

// Appends a value in each form and checks both the size after the appends and the exact bytes.
TEST(ItemPropRecordEditor, ValueFormsAndRunningSize) {
  ItemPropRecordEditor editor;
  // AddEntryByName creates the name sub-entry by itself, so a named entry costs more than one by
  // id. Entry and sub-entry each take an 8-byte slot and a 2-byte count, which brings the record
  // to 82 bytes.
  RecordValueList* values = editor.AddSubEntry(editor.AddEntryByName(u"v"), kSubEntryValues);
  // marker 4 + entry 10 + name sub-entry 10 + name value 4 + 4 + values sub-entry 10
  EXPECT_EQ(40 + 4 + 10 + 10 + 8 + 10, editor.GetSize());
  const int32_t start = editor.GetSize();
  editor.AppendString(values, u"hé");
  // A null text is stored as an empty one, with its terminator and length 2. It is not skipped.
  editor.AppendString(values, nullptr);
  editor.AppendInt(values, -2);
  editor.AppendDouble(values, 1.5);
  editor.AppendIntPair(values, 0x01D5F2A1, 0x11223344);
  const BYTE raw[] = {1, 2, 3};
  // Three bytes with no padding, so what follows starts at an odd offset. Readers cannot rely on
  // alignment.
  editor.AppendBytes(values, raw, 3);
  // A value of no bytes still counts: it takes its 4-byte length and is one of the nine values.
  editor.AppendBytes(values, nullptr, 0);
  editor.AppendObjectRef(values, 0x10003, -1, u"");
  editor.AppendObjectRefEx(values, 19, 5, u"m", 42);
  // The additions come to 89 bytes, which takes the record from 82 to 171.
  EXPECT_EQ(start + (4 + 6) + (4 + 2) + (4 + 4) + (4 + 8) + (4 + 8) + (4 + 3) + 4 + (4 + 8) + (4 + 14),
            editor.GetSize());

  Bytes out(static_cast<size_t>(editor.GetSize()));
  ASSERT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
  const Bytes golden = BlockBuilder()
      .Zeros(40).U16(0x00FE).U16(1)
      .I32(1).I32(8)
      .U16(2).I32(2).I32(16).I32(16).I32(26)
      .U16(1).I32(4).Text(u"v")
      .U16(9)
      .I32(6).Text(u"hé")
      .I32(2).Text(u"")
      .I32(4).I32(-2)
      .I32(8).I32(0).I32(0x3FF80000)  // 1.5 as a little-endian double
      .I32(8).I32(0x01D5F2A1).I32(0x11223344)
      .I32(3).Raw({1, 2, 3})
      .I32(0)
      .I32(8).U16(3).I32(-1).Text(u"")  // the class code keeps its low 16 bits
      .I32(14).U16(19).I32(5).Text(u"m").I32(42)
      .Done();
  EXPECT_EQ(golden, out);

  // After writing every value lies in the new block; walking the list sees them in order.
  editor.FirstValue(editor.FindSubEntry(editor.FindEntryByName(u"V"), kSubEntryValues));
  int count = 0;
  while (const RecordValue* value = editor.NextValue()) {
    // Writing moved the values over to `out`, so they no longer own memory and are valid only as
    // long as that buffer is.
    EXPECT_FALSE(value->IsOwned());
    EXPECT_GE(value->Whole(), out.data());
    EXPECT_LT(value->Whole(), out.data() + out.size());
    ++count;
  }
  EXPECT_EQ(9, count);
  // A finished walk keeps returning null until FirstValue is called again.
  EXPECT_EQ(nullptr, editor.NextValue());
}

// Opens a record that repeats an id and a name, and checks that the later entries count neither in
// the maps nor in the size.
TEST(ItemPropRecordEditor, DuplicateKeysKeepTheFirstEntry) {
  // The table of four slots ends at 76. The two entries by id take 12 bytes each and the named
  // ones 24, which gives offsets 32, 44, 56 and 80 from the table and 148 bytes in all. Without
  // the two dropped entries 96 remain.
  Bytes block = BlockBuilder()
      .Zeros(40).U16(0x00FE).U16(4)
      .I32(2).I32(32).I32(2).I32(44).I32(1).I32(56).I32(1).I32(80)
      .U16(1).I32(16).I32(8).U16(0)               // id 2, first: no values
      .U16(1).I32(16).I32(8).U16(0)               // id 2 again
      .U16(1).I32(2).I32(8).U16(1).I32(8).Text(u"Abc")  // "Abc"
      .U16(1).I32(2).I32(8).U16(1).I32(8).Text(u"ABC")  // "ABC": the same name
      .Done();
  ItemPropRecordEditor editor;
  ASSERT_EQ(S_OK, editor.Open(block.data(), block.size()));
  EXPECT_EQ(1u, editor.EntriesById().size());
  ASSERT_EQ(1u, editor.NamedEntries().size());
  EXPECT_EQ(u"Abc", editor.NamedEntries().begin()->first);
  // The running size is what will be written, not the size field of the source: the
  // dropped entries (table slot and bytes) are not counted.
  EXPECT_EQ(static_cast<int32_t>(block.size()) - (8 + 12) - (8 + 24), editor.GetSize());
  Bytes out(static_cast<size_t>(editor.GetSize()));
  EXPECT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
}

// Checks that output is sized from the entries as they will be written and not from the source's
// size field.
TEST(ItemPropRecordEditor, SharedEntriesNeverOverrunTheNewBlock) {
  // Two slots point at the same large entry: the size field is smaller than the record
  // once both entries are written out separately.
  BlockBuilder builder;
  // Both slots hold offset 16, so ids 2 and 4 share the entry at 60. It takes 2 + 8 + 2 + 4 + 200
  // = 216 bytes and the source 276. Written out separately, the second copy brings the record to
  // 492 bytes, so a buffer of the old size would be overrun.
  builder.Zeros(40).U16(0x00FE).U16(2).I32(2).I32(16).I32(4).I32(16);
  builder.U16(1).I32(16).I32(8).U16(1).I32(200).Zeros(200);
  Bytes block = builder.Done();
  ItemPropRecordEditor editor;
  ASSERT_EQ(S_OK, editor.Open(block.data(), block.size()));
  EXPECT_GT(static_cast<size_t>(editor.GetSize()), block.size());
  GlobalBlock target;
  ASSERT_EQ(S_OK, editor.CommitTo(target.Ref()));
  EXPECT_EQ(static_cast<size_t>(editor.GetSize()), GlobalSize(target.Get()));
}

// A block with the text that names it in failure messages. The lookup tests use it for sound
// blocks as well.
struct CorruptCase {
  const char* what;
  Bytes block;
};

// Blocks the editor refuses: every offset, count and length that leaves the block.
std::vector<CorruptCase> CorruptBlocks() {
  // Each block breaks one bound. A count of 3 needs 24 bytes of table where 8 are present. Offset
  // 8 in the "last byte" case leads to 52, where one byte is left of the two a count needs. Offset
  // -44 leads back to the block's start, and -60 from a sub-table at 54 leads before it. The name
  // "ab" fills its 4 bytes and leaves no terminator.
  return {
      {"shorter than the header", Bytes(39)},
      {"size field beyond the block", [] {
         Bytes b = GoldenTwoEntries();
         // One more than the 138 bytes that are there.
         WriteU32(b.data(), static_cast<uint32_t>(b.size() + 1));
         return b;
       }()},
      {"size field without room for the count", BlockBuilder().Zeros(40).U16(0x00FE).Done()},
      {"entry count beyond the block", BlockBuilder().Zeros(40).U16(0x00FE).U16(3).I32(2).I32(16).Done()},
      {"a sound entry, then one beyond the block",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(2).I32(2).I32(16).I32(4).I32(1000).U16(1).I32(16).I32(8).U16(0)
           .Done()},
      {"entry offset beyond the block", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(1000).U16(0).Done()},
      {"negative entry offset", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(-44).U16(0).Done()},
      {"entry offset at the last byte", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).Zeros(1).Done()},
      {"sub-entry count too large", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(40).Done()},
      {"sub-entry offset beyond the block",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(500).U16(0).Done()},
      {"negative sub-entry offset",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(-60).U16(0).Done()},
      {"value count too large",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(8).U16(2).I32(0).Done()},
      {"truncated value", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(8)
                              .U16(1).I32(10).Zeros(9).Done()},
      {"negative value length", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(8)
                                    .U16(1).I32(-4).Zeros(4).Done()},
      {"value length past the size field but inside the allocation", [] {
         Bytes b = BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(2).I32(8).U16(1).I32(16).I32(8)
                       .U16(1).I32(8).Zeros(8).Done();
         // The block is 76 bytes and its value runs from 68 to the end. A size field of 72 cuts
         // through that value, so the bytes can be read but are not part of the record; the size
         // field is the limit, not the allocation.
         WriteU32(b.data(), static_cast<uint32_t>(b.size() - 4));
         return b;
       }()},
      {"unterminated name", BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(1).I32(8).U16(1).I32(2).I32(8)
                                .U16(1).I32(4).U16(u'a').U16(u'b').Done()},
  };
}

// Checks the editor's refusal directly, and then how each typed accessor reports it.
TEST(ItemPropRecordEditor, RefusesBlocksThatDoNotFit) {
  const std::vector<CorruptCase> cases = CorruptBlocks();
  for (const CorruptCase& c : cases) {
    ItemPropRecordEditor editor;
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, editor.Open(c.block.data(), c.block.size())) << c.what;
    // Nothing may remain from a failed Open, not even the sound entry that was read before a bad
    // one.
    EXPECT_TRUE(editor.EntriesById().empty()) << c.what;
    EXPECT_EQ(nullptr, editor.GetSource()) << c.what;
    // Through the typed accessors the block reads as "no editor".
    if (c.block.size() < 40) continue;
    GlobalBlock block(c.block);
    const WCHAR* text = nullptr;
    int32_t number = 0;
    // A named getter tells an unreadable record (E_UNEXPECTED) from a readable one without the
    // name (E_FAIL). The getter by id below returns kItemRecordNoValue for both.
    EXPECT_EQ(E_UNEXPECTED, ItemPropRecord::GetNamedString(block.Get(), u"x", &text)) << c.what;
    EXPECT_EQ(E_UNEXPECTED, ItemPropRecord::HasNamedEntry(block.Get(), u"x")) << c.what;
    EXPECT_EQ(E_UNEXPECTED, ItemPropRecord::GetNamedInt(block.Get(), u"x", &number)) << c.what;
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetIntById(block.Get(), 2, &number)) << c.what;
    // A setter that cannot open the record must neither start a new one nor touch the old, which
    // the comparison of the bytes confirms.
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::SetNamedInt(u"x", 1, block.Ref())) << c.what;
    EXPECT_EQ(c.block, Bytes(block.Get(), block.Get() + c.block.size())) << c.what;
  }
  // A block that is not global memory is not read at all.
  Bytes golden = GoldenTwoEntries();
  EXPECT_EQ(nullptr, ItemPropRecord::OpenEditor(golden.data()));
}

// --- typed accessors ---

TEST(ItemPropRecord, NamedStringsIntsAndDates) {
  GlobalBlock block;
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(u"subject", u"Hello", block.Ref()));
  BYTE* first = block.Get();
  ASSERT_TRUE(first);
  // The setter puts a different block into the variable. Getters return pointers into the block,
  // so a text read before a set must be read again after it.
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(u"Subject", u"Replaced", block.Ref()));
  EXPECT_NE(first, block.Get());
  const WCHAR* text = nullptr;
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedString(block.Get(), u"SUBJECT", &text));
  EXPECT_EQ(u"Replaced", Str(text));
  EXPECT_EQ(E_FAIL, ItemPropRecord::GetNamedString(block.Get(), u"from", &text));
  EXPECT_EQ(S_OK, ItemPropRecord::HasNamedEntry(block.Get(), u"subject"));
  // A missing entry gives S_FALSE, which is a success code too, so SUCCEEDED cannot tell the two
  // answers apart.
  EXPECT_EQ(S_FALSE, ItemPropRecord::HasNamedEntry(block.Get(), u"from"));

  // Kind and value replaced, not added: one kind value and one text.
  auto editor = ItemPropRecord::OpenEditor(block.Get());
  ASSERT_TRUE(editor);
  RecordEntry* entry = editor->FindEntryByName(u"subject");
  int32_t kind = 0;
  EXPECT_EQ(S_OK, ItemPropRecordEditor::GetEntryKind(entry, &kind));
  EXPECT_EQ(kItemKindText, kind);
  EXPECT_EQ(1u, editor->FindSubEntry(entry, kSubEntryKind)->size());
  EXPECT_EQ(1u, editor->FindSubEntry(entry, kSubEntryValues)->size());
  // The entry keeps the spelling of the first set, although the second one used "Subject".
  EXPECT_EQ(u"subject", editor->NamedEntries().begin()->first);
  // The editor's values lie in the block that the next setter replaces, so the editor is given up
  // first.
  editor.reset();

  int32_t number = 0;
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedInt(u"getattachmentcount", 3, block.Ref()));
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedInt(block.Get(), u"getattachmentcount", &number));
  EXPECT_EQ(3, number);

  FILETIME received = FileTimeOf(2022, 6, 1, 12, 0, 0);
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedDate(u"received", received, block.Ref()));
  FILETIME read = {};
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedDate(block.Get(), u"received", &read));
  EXPECT_EQ(received.dwLowDateTime, read.dwLowDateTime);
  EXPECT_EQ(received.dwHighDateTime, read.dwHighDateTime);
  // An entry that exists but holds no date gives E_INVALIDARG; one that does not exist gives
  // E_FAIL.
  EXPECT_EQ(E_INVALIDARG, ItemPropRecord::GetNamedDate(block.Get(), u"subject", &read));
  EXPECT_EQ(E_FAIL, ItemPropRecord::GetNamedDate(block.Get(), u"postedDate", &read));
  SYSTEMTIME st = {};
  EXPECT_EQ(S_OK, ItemPropRecord::GetReceivedTime(block.Get(), &st));
  EXPECT_EQ(2022, st.wYear);
  EXPECT_EQ(12, st.wHour);
  DATE oleDate = 0;
  EXPECT_EQ(S_OK, ItemPropRecord::GetReceivedVariantTime(block.Get(), &oleDate));
  SYSTEMTIME back = {};
  ASSERT_TRUE(VariantTimeToSystemTime(oleDate, &back));
  EXPECT_EQ(6, back.wMonth);

  // The all-zero date is 8 zero bytes and reads as OLE date 0.
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedDateFromVariant(u"received", 0, block.Ref()));
  const BYTE* values[2] = {};
  // On the way in, the count is the room in `values`; on the way out, it is the number of pointers
  // filled in.
  ULONG count = 2;
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedValueList(block.Get(), u"received", 0, &count, values));
  ASSERT_EQ(1u, count);
  // The pointers lead to the value's content. Its length is in the four bytes just before.
  EXPECT_EQ(8, ReadI32(values[0] - 4));
  EXPECT_EQ(Bytes(8, 0), Bytes(values[0], values[0] + 8));
  EXPECT_EQ(S_OK, ItemPropRecord::GetReceivedVariantTime(block.Get(), &oleDate));
  EXPECT_EQ(0, oleDate);
}

// Reads named texts as numbers: hexadecimal, decimal and truth words. An empty text is no value
// for "n" but 1 for "isAssociatedCollection", where being there is enough, and "x" reads as its
// own character code, 0x78.
TEST(ItemPropRecord, NamedIntReadsTexts) {
  struct Case {
    const WCHAR* name;
    const WCHAR* text;
    HRESULT result;
    int32_t value;
  } cases[] = {
      {u"n", u"0x1F", S_OK, 31},
      {u"n", u"12", S_OK, 12},
      {u"n", u"0", S_OK, 0},
      {u"n", u"", kItemRecordNoValue, 0},
      {u"n", u"true", S_OK, 1},
      {u"n", u"TRUE", S_OK, 1},
      {u"n", u"yes", S_OK, 1},
      {u"n", u"false", S_OK, 0},
      {u"n", u"No", S_OK, 0},
      {u"n", u"x", S_OK, 0x00000078},
      {u"isAssociatedCollection", u"", S_OK, 1},
      {u"isAssociatedCollection", u"true", S_OK, 1},
      {u"isAssociatedCollection", u"no", S_OK, 0},
      {u"isAssociatedCollection", u"false", S_OK, 0},
  };
  for (const Case& c : cases) {
    GlobalBlock block;
    ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(c.name, c.text, block.Ref()));
    // No case expects -5, so an output left unset cannot pass for a result.
    int32_t value = -5;
    EXPECT_EQ(c.result, ItemPropRecord::GetNamedInt(block.Get(), c.name, &value)) << Str(c.text).size();
    if (c.result == S_OK) {
      EXPECT_EQ(c.value, value) << Str(c.text).size();
    }
  }
  GlobalBlock block;
  int32_t value = 0;
  // A null block counts as a record without entries: the result is the E_FAIL of a missing name,
  // not the E_UNEXPECTED of an unreadable block.
  EXPECT_EQ(E_FAIL, ItemPropRecord::GetNamedInt(block.Get(), u"n", &value));

  // A binary of odd length before the texts leaves them at odd addresses; they still read.
  {
    auto editor = ItemPropRecord::OpenEditor(nullptr);
    const BYTE odd[] = {1, 2, 3};
    // "a" sorts before "contentType" and "n", so its three bytes come first and shift the texts
    // set below.
    editor->AppendBytes(editor->AddSubEntry(editor->AddEntryByName(u"a"), kSubEntryValues), odd, 3);
    ASSERT_EQ(S_OK, editor->CommitTo(block.Ref()));
  }
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(u"n", u"0x1F", block.Ref()));
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(u"contentType", u"text/html", block.Ref()));
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedInt(block.Get(), u"n", &value));
  EXPECT_EQ(31, value);
  WString contentType;
  // The result is 1 when a content type was found. A record without one gives S_OK and leaves the
  // string null.
  EXPECT_EQ(1, ItemPropRecord::GetContentType(block.Get(), contentType));
  EXPECT_EQ(u"text/html", Str(contentType.GetText()));
}

// Covers texts, references, numbers and dates kept under ids, including the id that is stored
// under a name instead.
TEST(ItemPropRecord, ValuesById) {
  GlobalBlock block;
  ASSERT_EQ(S_OK, ItemPropRecord::SetStringById(kItemPropDisplayName, u"Plan", block.Ref()));
  ASSERT_EQ(S_OK, ItemPropRecord::SetStringById(kItemPropClientData, u"cd=1", block.Ref()));
  const WCHAR* text = nullptr;
  EXPECT_EQ(S_OK, ItemPropRecord::GetStringById(block.Get(), kItemPropDisplayName, &text));
  EXPECT_EQ(u"Plan", Str(text));
  EXPECT_EQ(S_OK, ItemPropRecord::GetStringById(block.Get(), kItemPropClientData, &text));
  EXPECT_EQ(u"cd=1", Str(text));
  EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetStringById(block.Get(), kItemPropSummary, &text));
  // Client data is the named entry "client_data" of kind 2, no entry by id.
  {
    auto editor = ItemPropRecord::OpenEditor(block.Get());
    ASSERT_TRUE(editor);
    EXPECT_EQ(nullptr, editor->FindEntryById(kItemPropClientData));
    int32_t kind = 0;
    EXPECT_EQ(S_OK, ItemPropRecordEditor::GetEntryKind(editor->FindEntryByName(u"client_data"), &kind));
    EXPECT_EQ(kItemKindClientData, kind);
    EXPECT_EQ(nullptr, editor->FindSubEntry(editor->FindEntryById(kItemPropDisplayName), kSubEntryKind));
    // References, an empty one, a size and the expiry date, added through the editor.
    auto values = [&](int32_t id) { return editor->AddSubEntry(editor->AddEntryById(id), kSubEntryValues); };
    editor->AppendObjectRef(values(kItemPropOwner), 14, 2, u"Ana Ruiz");
    // A reference with id -1 stands for no object: reading it succeeds but gives an empty text,
    // whatever name was stored with it.
    editor->AppendObjectRef(values(kItemPropModifiedBy), 14, -1, u"ignored");
    // Creates the list without a value. Reading it gives kItemRecordNoValue and still sets the
    // text to an empty one instead of leaving the previous pointer.
    editor->AddSubEntry(editor->AddEntryById(kItemPropParents), kSubEntryValues);
    editor->AppendInt(values(kItemPropContentLength), 4096);
    // An expiry date that is present and zero means that the item does not expire.
    editor->AppendIntPair(values(kItemPropExpiration), 0, 0);
    ASSERT_EQ(S_OK, editor->CommitTo(block.Ref()));
  }
  EXPECT_EQ(S_OK, ItemPropRecord::GetStringById(block.Get(), kItemPropOwner, &text));
  EXPECT_EQ(u"Ana Ruiz", Str(text));
  EXPECT_EQ(S_OK, ItemPropRecord::GetStringById(block.Get(), kItemPropModifiedBy, &text));
  EXPECT_EQ(u"", Str(text));
  EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetStringById(block.Get(), kItemPropParents, &text));
  EXPECT_EQ(u"", Str(text));
  int32_t number = 0;
  EXPECT_EQ(S_OK, ItemPropRecord::GetIntById(block.Get(), kItemPropContentLength, &number));
  EXPECT_EQ(4096, number);
  // The commit also refreshed the header, so the size and the owner's id can be read there without
  // walking the entries.
  EXPECT_EQ(4096u, ReadU32(block.Get() + kContentSizeOffset));
  EXPECT_EQ(2u, ReadU32(block.Get() + kOwnerIdOffset));
  EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetIntById(block.Get(), kItemPropChildCount, &number));
  EXPECT_EQ(S_OK, ItemPropRecord::HasNoExpirationDate(block.Get()));

  // Dates by id: an OLE date round trip and the zero date.
  SYSTEMTIME st = {};
  st.wYear = 2019;
  st.wMonth = 7;
  st.wDay = 14;
  st.wHour = 9;
  st.wMinute = 30;
  DATE oleDate = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &oleDate));
  ASSERT_EQ(S_OK, ItemPropRecord::SetDateById(kItemPropModified, oleDate, block.Ref()));
  DATE read = 0;
  EXPECT_EQ(S_OK, ItemPropRecord::GetVariantDateById(block.Get(), kItemPropModified, &read));
  EXPECT_DOUBLE_EQ(oleDate, read);
  // 2019 is 39 years after 1980. Setting the date through the accessor refreshes the header as the
  // editor does.
  EXPECT_EQ((39 << 9) | (7 << 5) | 14, ReadU16(block.Get() + kModifiedDosDateOffset));
  ASSERT_EQ(S_OK, ItemPropRecord::SetDateById(kItemPropCreated, 0, block.Ref()));
  SYSTEMTIME zero = {};
  EXPECT_EQ(S_OK, ItemPropRecord::GetDateById(block.Get(), kItemPropCreated, &zero));
  // A zero date gives an all-zero SYSTEMTIME. Converting the zero FILETIME would give the year
  // 1601 instead.
  EXPECT_EQ(0, zero.wYear);
  EXPECT_EQ(S_OK, ItemPropRecord::GetVariantDateById(block.Get(), kItemPropCreated, &read));
  EXPECT_EQ(0, read);
  EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetDateById(block.Get(), kItemPropExpiration + 2, &zero));

  GlobalBlock empty;
  // Without a record there is no expiry entry, and this is not taken as "does not expire": only a
  // stored zero date is.
  EXPECT_EQ(S_FALSE, ItemPropRecord::HasNoExpirationDate(empty.Get()));
}

// Checks lists of several values, the states of a missing or empty list, and the copying of a
// whole record.
TEST(ItemPropRecord, ValueListsContentTypeAndCopy) {
  GlobalBlock block;
  ASSERT_EQ(S_OK, ItemPropRecord::SetNamedString(u"contentType", u"text/plain", block.Ref()));
  WString contentType;
  EXPECT_EQ(1, ItemPropRecord::GetContentType(block.Get(), contentType));
  EXPECT_EQ(u"text/plain", Str(contentType.GetText()));
  WString none;
  GlobalBlock empty;
  EXPECT_EQ(S_OK, ItemPropRecord::GetContentType(empty.Get(), none));
  EXPECT_EQ(nullptr, none.GetText());

  {
    auto editor = ItemPropRecord::OpenEditor(block.Get());
    RecordValueList* to = editor->AddSubEntry(editor->AddEntryByName(u"to"), kSubEntryValues);
    for (const WCHAR* address : {u"a@x", u"b@x", u"c@x"}) editor->AppendString(to, address);
    // An entry with a list but no value, to be told apart from "bcc", which has no entry at all.
    editor->AddSubEntry(editor->AddEntryByName(u"cc"), kSubEntryValues);
    ASSERT_EQ(S_OK, editor->CommitTo(block.Ref()));
  }
  ULONG count = 0;
  // A null array asks only for the number of values.
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedValueList(block.Get(), u"to", 0, &count, nullptr));
  EXPECT_EQ(3u, count);
  const BYTE* values[2] = {};
  // There is room for two of the three values. The call fills two and succeeds, so S_OK does not
  // mean that the list was complete.
  count = 2;
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedValueList(block.Get(), u"TO", 0, &count, values));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(u"b@x", Str(reinterpret_cast<const WCHAR*>(values[1])));
  // An existing but empty list gives kItemRecordNoMoreItems, a missing entry E_FAIL.
  EXPECT_EQ(kItemRecordNoMoreItems, ItemPropRecord::GetNamedValueList(block.Get(), u"cc", 0, &count, values));
  EXPECT_EQ(E_FAIL, ItemPropRecord::GetNamedValueList(block.Get(), u"bcc", 0, &count, values));

  const Bytes serialised = block.Serialised();
  GlobalBlock copy;
  // The source is plain vector memory, so Copy depends on the length passed to it and not on
  // GlobalSize.
  ASSERT_EQ(S_OK, ItemPropRecord::Copy(serialised.data(), copy.Ref(), serialised.size()));
  // The copy is allocated four bytes larger than the record. Its size field is unchanged, so those
  // bytes are not part of the record.
  EXPECT_EQ(serialised.size() + 4, GlobalSize(copy.Get()));
  EXPECT_EQ(serialised, copy.Serialised());
  const WCHAR* text = nullptr;
  EXPECT_EQ(S_OK, ItemPropRecord::GetNamedString(copy.Get(), u"contentType", &text));
  EXPECT_EQ(u"text/plain", Str(text));
}

// --- VARIANT conversion ---

class VariantValue {
 public:
  // VariantClear acts on the type field, so it must hold VT_EMPTY before a test sets anything.
  VariantValue() { VariantInit(&value_); }
  // Frees the string or array held, or releases the object. Whatever a test puts into the VARIANT
  // belongs to it from then on.
  ~VariantValue() { VariantClear(&value_); }
  VARIANT& Get() { return value_; }

 private:
  VARIANT value_;
};

// Converts values of several VARIANT types by the kind asked for and checks the last value
// appended each time.
TEST(ItemPropRecordEditor, AppendsVariantsByKind) {
  ItemPropRecordEditor editor;
  RecordValueList* list = editor.AddSubEntry(editor.AddEntryByName(u"v"), kSubEntryValues);
  auto lastInt = [&] { return ReadI32(list->back().Bytes()); };

  VariantValue text;
  text.Get().vt = VT_BSTR;
  text.Get().bstrVal = SysAllocString(u"42");
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindText, text.Get()));
  EXPECT_EQ(u"42", Str(reinterpret_cast<const WCHAR*>(list->back().Bytes())));
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindInt, text.Get()));
  EXPECT_EQ(42, lastInt());
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindBool, text.Get()));
  // A text converted to the boolean kind keeps its number; 42 is not reduced to 1.
  EXPECT_EQ(42, lastInt());
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindDouble, text.Get()));
  EXPECT_EQ(42.0, ReadDouble(list->back().Bytes()));

  VariantValue flag;
  flag.Get().vt = VT_BOOL;
  flag.Get().boolVal = VARIANT_TRUE;
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindBool, flag.Get()));
  // VARIANT_TRUE is -1 in memory but is stored as 1.
  EXPECT_EQ(1, lastInt());
  VariantValue small;
  small.Get().vt = VT_I2;
  small.Get().iVal = -7;
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindInt, small.Get()));
  EXPECT_EQ(-7, lastInt());
  VariantValue real;
  real.Get().vt = VT_R4;
  real.Get().fltVal = 2.5f;
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindDouble, real.Get()));
  EXPECT_EQ(2.5, ReadDouble(list->back().Bytes()));
  VariantValue empty;
  ASSERT_EQ(S_OK, editor.AppendVariant(list, static_cast<int32_t>(0x80000001), empty.Get()));
  // An empty VARIANT becomes an empty text of this kind: a terminator of two bytes, not a value of
  // length 0.
  EXPECT_EQ(2, list->back().Length());
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindDate, empty.Get()));
  EXPECT_EQ(Bytes(8, 0), Bytes(list->back().Bytes(), list->back().Bytes() + 8));

  VariantValue date;
  date.Get().vt = VT_DATE;
  SYSTEMTIME st = {};
  st.wYear = 2001;
  st.wMonth = 2;
  st.wDay = 3;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date.Get().date));
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindDate, date.Get()));
  FILETIME expected = FileTimeOf(2001, 2, 3, 0, 0, 0);
  // The high half comes first in the stored value and the low half four bytes later.
  EXPECT_EQ(expected.dwHighDateTime, ReadU32(list->back().Bytes()));
  EXPECT_EQ(expected.dwLowDateTime, ReadU32(list->back().Bytes() + 4));

  VariantValue texts;
  texts.Get().vt = VT_ARRAY | VT_BSTR;
  texts.Get().parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  for (LONG i = 0; i < 2; ++i) {
    BSTR element = SysAllocString(i == 0 ? u"one" : u"two");
    SafeArrayPutElement(texts.Get().parray, &i, element);
    // SafeArrayPutElement stores a copy of the string, so the original still has to be freed here.
    SysFreeString(element);
  }
  const size_t before = list->size();
  ASSERT_EQ(S_OK, editor.AppendVariant(list, static_cast<int32_t>(0x80000001), texts.Get()));
  // An array of texts gives one value per element, unlike the byte array below, which becomes a
  // single value.
  ASSERT_EQ(before + 2, list->size());
  EXPECT_EQ(u"two", Str(reinterpret_cast<const WCHAR*>(list->back().Bytes())));

  VariantValue binary;
  binary.Get().vt = VT_ARRAY | VT_UI1;
  binary.Get().parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  void* data = nullptr;
  SafeArrayAccessData(binary.Get().parray, &data);
  memcpy(data, "\x01\x02\x03", 3);
  // The array stays locked until this call, and a locked array cannot be destroyed by
  // VariantClear.
  SafeArrayUnaccessData(binary.Get().parray);
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindBinary, binary.Get()));
  EXPECT_EQ(Bytes({1, 2, 3}), Bytes(list->back().Bytes(), list->back().Bytes() + 3));
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindBinary, empty.Get()));
  // For the binary kind an empty VARIANT is a value of no bytes; it is appended, not left out.
  EXPECT_EQ(0, list->back().Length());

  // Object kinds need an object offering the client's interfaces.
  const size_t count = list->size();
  for (int32_t kind : {kItemKindObject, kItemKindObject12, kItemKindObjectListEx, kItemKindObjectList}) {
    EXPECT_EQ(E_UNEXPECTED, editor.AppendVariant(list, kind, text.Get())) << kind;
  }
  // Kinds without a conversion append nothing.
  EXPECT_EQ(S_OK, editor.AppendVariant(list, 10, text.Get()));
  EXPECT_EQ(count, list->size());

  // What was appended serialises and reads back.
  Bytes out(static_cast<size_t>(editor.GetSize()));
  EXPECT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
}

// --- lookups in place ---

std::string NameForTrace(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Names to look up: those of `editor` as stored, upper-cased and lower-cased, and some that
// no record holds (empty, a prefix, a longer name).
std::vector<std::u16string> NamesToTry(const ItemPropRecordEditor& editor) {
  // "client_dat" and "client_datax" are one character off "client_data" on either side, so a
  // comparison that stops too early would find the wrong entry.
  std::vector<std::u16string> names = {u"", u"x", u"X", u"nothing", u"client_dat", u"client_datax", u"SUBJECT"};
  for (const auto& [name, entry] : editor.NamedEntries()) {
    std::u16string upper = name;
    std::u16string lower = name;
    // FoldAscii is the fold under test. The lower-casing below also changes only A to Z, so other
    // letters keep their case in all three forms.
    for (char16_t& c : upper) c = FoldAscii(c);
    for (char16_t& c : lower) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    }
    names.insert(names.end(), {name, upper, lower});
  }
  return names;
}

std::vector<int32_t> IdsToTry(const ItemPropRecordEditor& editor) {
  // Odd ids such as 1 and 3 have the bit that marks a named entry in the table, so asking for them
  // checks that named entries do not answer to an id.
  std::vector<int32_t> ids = {0, 1, 3, -1, kItemPropExpiration, kItemPropContentLength};
  for (const auto& [id, entry] : editor.EntriesById()) ids.push_back(id);
  return ids;
}

// Compares a list found in place with the editor's by presence, number of values and address.
void ExpectSameList(const ValueListView& view, RecordValueList* list, const std::string& what) {
  ASSERT_EQ(list != nullptr, view.present) << what;
  if (!list) return;
  EXPECT_EQ(list->size(), view.count) << what;
  // Both sides read the same block, so equal addresses prove it is the same list and not merely
  // one with equal content. An empty list has no first value.
  EXPECT_EQ(list->empty() ? nullptr : list->front().Whole(), view.first) << what;
}

void ExpectSameEntry(bool opened, HRESULT hr, const EntryView& view, RecordEntry* entry, const std::string& what) {
  // For a block the editor refuses, only the error code counts; the view is not looked at.
  if (!opened) {
    EXPECT_EQ(MAPI_E_CORRUPT_DATA, hr) << what;
    return;
  }
  ASSERT_EQ(S_OK, hr) << what;
  ASSERT_EQ(entry != nullptr, view.found) << what;
  // When neither side finds an entry the two list checks still run, so the view's lists have to be
  // absent as well.
  ExpectSameList(view.kind, ItemPropRecordEditor::FindSubEntry(entry, kSubEntryKind), what + ", kind");
  ExpectSameList(view.values, ItemPropRecordEditor::FindSubEntry(entry, kSubEntryValues), what + ", values");
}

// The in-place lookups refuse `block` exactly when an editor refuses it, and otherwise find
// the same entry with the same kind and value lists, for every name and id given.
void ExpectLookupsMatchEditor(const Bytes& block, const std::vector<std::u16string>& names,
                              const std::vector<int32_t>& ids, const std::string& what) {
  ItemPropRecordEditor editor;
  const bool opened = editor.Open(block.data(), block.size()) == S_OK;
  // One view serves all the lookups, so a lookup that finds nothing must clear what the one before
  // it left.
  EntryView view;
  for (const std::u16string& name : names) {
    const HRESULT hr = FindNamedEntry(block.data(), block.size(), name.c_str(), &view);
    ExpectSameEntry(opened, hr, view, editor.FindEntryByName(name.c_str()), what + ", name " + NameForTrace(name));
  }
  for (int32_t id : ids) {
    const HRESULT hr = FindEntryById(block.data(), block.size(), id, &view);
    ExpectSameEntry(opened, hr, view, editor.FindEntryById(id), what + ", id " + std::to_string(id));
  }
  // A null name finds nothing, but the block is still checked: a corrupt one must be refused even
  // then.
  const HRESULT hr = FindNamedEntry(block.data(), block.size(), nullptr, &view);
  ExpectSameEntry(opened, hr, view, nullptr, what + ", no name");
  // Every name and id asked in one pass finds what each lookup alone finds.
  std::vector<EntryQuery> queries;
  // The queries keep pointers into `names`, which has to stay unchanged until the comparison is
  // done.
  for (const std::u16string& name : names) queries.push_back({true, name.c_str(), 0});
  for (int32_t id : ids) queries.push_back({false, nullptr, id});
  std::vector<EntryView> views(queries.size());
  const HRESULT together = FindEntries(block.data(), block.size(), queries.data(), queries.size(), views.data());
  for (size_t q = 0; q < queries.size(); ++q) {
    const EntryQuery& query = queries[q];
    const std::string trace =
        what + (query.byName ? ", name " + NameForTrace(query.name) : ", id " + std::to_string(query.id)) + ", together";
    ExpectSameEntry(opened, together, views[q],
                    query.byName ? editor.FindEntryByName(query.name) : editor.FindEntryById(query.id), trace);
  }
  // The check without an editor agrees with the editor over the same global block.
  if (!block.empty()) {
    // An empty vector is left out because GlobalBlock would then hold null, which opens as a new
    // record and not as a block of no bytes.
    GlobalBlock global(block);
    EXPECT_EQ(ItemPropRecord::OpenEditor(global.Get()) != nullptr, ItemPropRecord::IsReadable(global.Get())) << what;
  }
}

void ExpectLookupsMatchEditor(const Bytes& block, const std::string& what) {
  ItemPropRecordEditor editor;
  // The result is ignored: if the block is refused, the editor has no entries and only the fixed
  // names and ids are tried.
  editor.Open(block.data(), block.size());
  ExpectLookupsMatchEditor(block, NamesToTry(editor), IdsToTry(editor), what);
}

// Compares the lookups with the editor on sound but unusual blocks, and then on the corrupt ones.
TEST(ItemPropRecordLookup, FindsWhatTheEditorKeepsAndRefusesWhatItRefuses) {
  // Repeated entries differ from the first in their lists, so taking the wrong one shows. The
  // second id 2 has one value where the first has none, and "ABC" has a value list where "Abc" has
  // only a name. Key 3 stands for a named entry as 1 does. In the last block type 16 occurs twice,
  // first with one value and then with two.
  const CorruptCase sound[] = {
      {"two entries", GoldenTwoEntries()},
      {"header only", Bytes(40)},
      {"size field within the header, bytes after it", [] {
         Bytes b = GoldenTwoEntries();
         WriteU32(b.data(), 40);
         return b;
       }()},
      {"repeated keys and names differing in case keep the first",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(4)
           .I32(2).I32(32).I32(2).I32(44).I32(1).I32(60).I32(1).I32(84)
           .U16(1).I32(16).I32(8).U16(0)
           .U16(1).I32(16).I32(8).U16(1).I32(0)
           .U16(1).I32(2).I32(8).U16(1).I32(8).Text(u"Abc")
           .U16(2).I32(2).I32(16).I32(16).I32(30).U16(1).I32(8).Text(u"ABC").U16(1).I32(4).I32(9)
           .Done()},
      {"a nameless named entry is dropped, an odd key is named",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(3)
           .I32(1).I32(24).I32(3).I32(36).I32(3).I32(48)
           .U16(1).I32(16).I32(8).U16(0)                                   // no name
           .U16(1).I32(2).I32(8).U16(0)                                    // an empty name list
           .U16(2).I32(2).I32(16).I32(16).I32(26).U16(1).I32(4).Text(u"x")
           .U16(1).I32(0)
           .Done()},
      {"a repeated sub-entry type keeps its first list",
       BlockBuilder().Zeros(40).U16(0x00FE).U16(1).I32(4).I32(8)
           .U16(3).I32(16).I32(24).I32(1).I32(34).I32(16).I32(44)
           .U16(1).I32(4).I32(7).U16(1).I32(4).I32(5).U16(2).I32(0).I32(0)
           .Done()},
  };
  for (const CorruptCase& c : sound) {
    ItemPropRecordEditor editor;
    // The comparison also passes when both sides refuse a block, so this makes sure the blocks
    // meant to be sound really open.
    ASSERT_EQ(S_OK, editor.Open(c.block.data(), c.block.size())) << c.what;
    ExpectLookupsMatchEditor(c.block, c.what);
  }
  for (const CorruptCase& c : CorruptBlocks()) {
    // The names and ids are given here because a refused block yields none; they are among those
    // the corrupt blocks contain.
    ExpectLookupsMatchEditor(c.block, {u"x", u"a", u"ab"}, {2, 4}, c.what);
  }
  EntryView view;
  // No block at all is a record without entries, not a corrupt one.
  EXPECT_EQ(S_OK, FindNamedEntry(nullptr, 0, u"x", &view));
  EXPECT_FALSE(view.found);
}

}  // namespace

// --- lookups over the sample server's records ---

namespace {

class SampleRecordLookup : public vntest::SampleServerTest {
 protected:
  // The records the cache keeps for the objects of the sample's folders of every kind.
  std::vector<Bytes> Records() {
    std::vector<Bytes> records;
    for (const char* folder : {"Collection-13", "Collection-15", "Collection-16", "Collection-18", "Collection-19",
                               "Collection-26", "Collection-28", "Wiki-23", "Calendar-21", "BulletinBoard-22"}) {
      IDispatch* reply = Propfind(folder);
      if (!reply) continue;
      const std::string body = Body(reply);
      reply->Release();
      VnXmlObjectCollection objects;
      EXPECT_EQ(S_OK, ParseMultistatusReply(body, &vntest::kClassMaps, objects)) << folder;
      for (const VnXmlObject& object : objects) {
        // The returned block belongs to the caller, so it is copied over its whole allocation and
        // then freed.
        BYTE* record = object.ToPropRecord(0);
        if (!record) continue;
        records.emplace_back(record, record + GlobalSize(record));
        GlobalFree(record);
      }
    }
    return records;
  }
};

// Runs the comparison over records made from server replies, first as they are and then damaged at
// each byte position.
TEST_F(SampleRecordLookup, LookupsMatchTheEditorOverSoundTruncatedAndOverlongRecords) {
  const std::vector<Bytes> records = Records();
  // Keeps the test from passing with little to compare when folders give no reply.
  ASSERT_GT(records.size(), 10u);
  size_t namedEntries = 0;
  for (size_t r = 0; r < records.size(); ++r) {
    const Bytes& record = records[r];
    const std::string what = "record " + std::to_string(r);
    ItemPropRecordEditor editor;
    ASSERT_EQ(S_OK, editor.Open(record.data(), record.size())) << what;
    namedEntries += editor.NamedEntries().size();
    // Names and ids come from the undamaged record and are used for its damaged forms too, so
    // entries lost through the damage are still asked for.
    const std::vector<std::u16string> names = NamesToTry(editor);
    const std::vector<int32_t> ids = IdsToTry(editor);
    ExpectLookupsMatchEditor(record, names, ids, what);
    // The typed getters read the same bytes the editor does.
    GlobalBlock block(record);
    for (const auto& [name, entry] : editor.NamedEntries()) {
      const WCHAR* text = nullptr;
      if (ItemPropRecord::GetNamedString(block.Get(), name.c_str(), &text) != S_OK) continue;
      const RecordValue& first = entry.at(kSubEntryValues).front();
      // The editor reads `record` and the getter a copy of it in `block`, so the addresses are
      // compared by their distance from the start.
      EXPECT_EQ(block.Get() + (first.Bytes() - record.data()), reinterpret_cast<const BYTE*>(text)) << what;
    }
    // Mutations cost an editor each: the records with named entries and a few others.
    if (editor.NamedEntries().empty() && r % 20 != 0) continue;
    const size_t declared = ReadU32(record.data());
    for (size_t cut = 0; cut < declared; ++cut) {
      Bytes truncated(record.begin(), record.begin() + static_cast<ptrdiff_t>(cut));
      // The size field is set to the new length. Otherwise it would exceed the block, and each cut
      // would be refused for that alone, without reaching the checks on entries and values. Below
      // four bytes there is no whole field to set.
      if (cut >= sizeof(uint32_t)) WriteU32(truncated.data(), static_cast<uint32_t>(cut));
      ExpectLookupsMatchEditor(truncated, names, ids, what + " cut at " + std::to_string(cut));
    }
    // Every count, offset and length made larger, by one and to its top bit, at each byte.
    for (size_t at = kEntryCountOffset; at < declared; ++at) {
      // Adding one moves a count or offset just past its bound, with 0xFF wrapping to 0. The value
      // 0x80 makes a number negative when it lands in its highest byte.
      for (BYTE grown : {static_cast<BYTE>(record[at] + 1), BYTE{0x80}}) {
        // A new copy for each change, so exactly one byte at a time differs from the sound record.
        Bytes overlong = record;
        overlong[at] = grown;
        ExpectLookupsMatchEditor(overlong, names, ids, what + " byte " + std::to_string(at) + " grown");
      }
    }
  }
  // Without named entries the checks by name would have compared nothing but absences.
  EXPECT_GT(namedEntries, 0u);
}

}  // namespace

// --- object values from the desktop client ---

namespace {

// Sets up COM and the client's classes for tests that put real client objects into a record.
class ClientObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    // CoCreateInstance finds the classes only after this, and the registration itself runs with
    // COM already initialised.
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  }
  void TearDown() override { CoUninitialize(); }

  // A new client item pointed at `handle`, named `name`.
  static IItemObj* NewItem(const WCHAR* handle, const WCHAR* name) {
    IItemObj* item = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                     reinterpret_cast<void**>(&item)));
    if (!item) return nullptr;
    BSTR text = SysAllocString(handle);
    item->SetHandle(text);
    // The caller keeps ownership of a BSTR passed as an input argument, so it is freed once the
    // call returns.
    SysFreeString(text);
    text = SysAllocString(name);
    item->SetDisplayName(text);
    SysFreeString(text);
    return item;
  }
};

// Appends a single item and a set of two, and checks both the stored references and the header
// derived from them.
TEST_F(ClientObjects, ItemsAndResultSetsBecomeObjectReferences) {
  IItemObj* plan = NewItem(u"File-102", u"Plan");
  ASSERT_TRUE(plan);
  ItemPropRecordEditor editor;
  RecordValueList* list = editor.AddSubEntry(editor.AddEntryById(kItemPropItself), kSubEntryValues);
  VariantValue object;
  object.Get().vt = VT_DISPATCH;
  object.Get().pdispVal = plan;  // the VARIANT owns the reference
  ASSERT_EQ(S_OK, editor.AppendVariant(list, kItemKindObject, object.Get()));
  ASSERT_EQ(1u, list->size());
  // The handle "File-102" is split into class code 3 and number 102, and the display name follows.
  const Bytes expected = BlockBuilder().U16(3).I32(102).Text(u"Plan").Piece();
  EXPECT_EQ(expected, Bytes(list->back().Bytes(), list->back().Bytes() + list->back().Length()));
  // An item is not a result set.
  EXPECT_EQ(E_UNEXPECTED, editor.AppendVariant(list, kItemKindObjectList, object.Get()));

  IItemCollection* set = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ItemCollection, nullptr, CLSCTX_INPROC_SERVER, IID_IItemCollection,
                                   reinterpret_cast<void**>(&set)));
  for (int i = 0; i < 2; ++i) {
    IItemObj* member = NewItem(i == 0 ? u"Collection-18" : u"Collection-19", i == 0 ? u"Reports" : u"Archive");
    VariantValue flags;
    flags.Get().vt = VT_I4;
    flags.Get().lVal = 0;
    VariantValue extra;
    ASSERT_EQ(S_OK, set->Add(member, flags.Get(), extra.Get()));
    // The set holds its own reference after Add, so the one from NewItem is given back.
    member->Release();
  }
  VariantValue members;
  members.Get().vt = VT_DISPATCH;
  // The VARIANT takes over the reference to the set and releases it when the test ends, so `set`
  // needs no Release of its own.
  members.Get().pdispVal = set;
  RecordValueList* parents = editor.AddSubEntry(editor.AddEntryById(kItemPropParents), kSubEntryValues);
  ASSERT_EQ(S_OK, editor.AppendVariant(parents, kItemKindObjectList, members.Get()));
  // A result set gives one reference per member, in the order they were added.
  ASSERT_EQ(2u, parents->size());
  const Bytes archive = BlockBuilder().U16(2).I32(19).Text(u"Archive").Piece();
  EXPECT_EQ(archive, Bytes(parents->back().Bytes(), parents->back().Bytes() + parents->back().Length()));
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Goes back to the first member, since the conversion before has already walked the set and the
  // next one walks it again.
  set->Reset(&atEnd);
  RecordValueList* links = editor.AddSubEntry(editor.AddEntryByName(u"links"), kSubEntryValues);
  ASSERT_EQ(S_OK, editor.AppendVariant(links, kItemKindObjectListEx, members.Get()));
  ASSERT_EQ(2u, links->size());
  // Items added by hand carry the client's extra 0; result sets of queries carry theirs.
  const Bytes reports = BlockBuilder().U16(2).I32(18).Text(u"Reports").I32(0).Piece();
  EXPECT_EQ(reports, Bytes(links->front().Bytes(), links->front().Bytes() + links->front().Length()));

  Bytes out(static_cast<size_t>(editor.GetSize()));
  ASSERT_EQ(out.size(), editor.WriteTo(out.data(), out.size()));
  // The header takes class code and id from the item's own entry, and the parent count and first
  // parent id from the set: "Collection-18" was added first.
  EXPECT_EQ(3, ReadU16(out.data() + kClassCodeOffset));
  EXPECT_EQ(102u, ReadU32(out.data() + kObjectIdOffset));
  EXPECT_EQ(2u, ReadU32(out.data() + kParentCountOffset));
  EXPECT_EQ(18u, ReadU32(out.data() + kParentIdOffset));
}

}  // namespace

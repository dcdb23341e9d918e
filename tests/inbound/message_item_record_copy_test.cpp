// The copy a message takes of a record lying in a larger run of bytes (a directory's view of
// its entry): as long as its size field says, never past the bytes it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/message_item_record.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"

namespace {

// The bytes of a record with one text (entry 4).
std::vector<BYTE> RecordBytes(const WCHAR* text) {
  ItemPropRecordEditor editor;
  EXPECT_EQ(S_OK, editor.Open(nullptr, 0));
  RecordEntry* entry = editor.AddEntryById(4);
  editor.AppendInt(editor.AddSubEntry(entry, 1), kItemKindText);
  editor.AppendString(editor.AddSubEntry(entry, 16), text);
  BYTE* block = nullptr;
  EXPECT_EQ(S_OK, editor.CommitTo(&block));
  if (!block) return {};
  const size_t length = item_record::ReadU32(block + item_record::kTotalSizeOffset);
  std::vector<BYTE> bytes(block, block + length);
  GlobalFree(block);
  return bytes;
}

TEST(MessageItemRecordCopyTest, ARecordWithinLargerBytesIsCopiedAsLongAsItSaysUpToTheBound) {
  const std::vector<BYTE> record = RecordBytes(u"a subject");
  ASSERT_GT(record.size(), item_record::kHeaderSize);
  const size_t length = record.size();
  // The record followed by the next entry's bytes, as a directory's block holds it.
  std::vector<BYTE> run = record;
  run.insert(run.end(), 64, BYTE{0xEE});

  struct Case {
    const char* name;
    size_t declared;  // the size field written into the record
    size_t bound;     // the bytes handed over
    HRESULT result;
    size_t copied;    // the length of the message's copy
  } cases[] = {
      {"exactly its bytes", length, length, S_OK, length},
      {"followed by another record", length, run.size(), S_OK, length},
      {"a size field past the bound", length + 32, length, S_OK, length},
      {"a bound shorter than the header", length, item_record::kHeaderSize - 1, E_INVALIDARG, 0},
      {"a size field shorter than the header", item_record::kHeaderSize - 1, run.size(), E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> bytes = run;
    item_record::WriteU32(bytes.data() + item_record::kTotalSizeOffset, static_cast<uint32_t>(c.declared));
    MessageItemRecord kept(nullptr);
    ASSERT_EQ(kept.SetRecordBytes(bytes.data(), c.bound), c.result);
    if (FAILED(c.result)) {
      EXPECT_FALSE(kept.HasRecord());
      continue;
    }
    ASSERT_TRUE(kept.HasRecord());
    const BYTE* copy = kept.GetRecord();
    EXPECT_NE(copy, bytes.data()) << "the message keeps its own copy";
    ASSERT_GE(GlobalSize(const_cast<BYTE*>(copy)), c.copied);
    EXPECT_EQ(std::vector<BYTE>(copy, copy + c.copied), std::vector<BYTE>(bytes.begin(), bytes.begin() + c.copied));
    // Nothing past the bound was taken: what follows the copied bytes is not the next record's.
    const size_t room = GlobalSize(const_cast<BYTE*>(copy));
    for (size_t i = c.copied; i < room; ++i) EXPECT_NE(copy[i], BYTE{0xEE}) << "byte " << i;
  }
  EXPECT_EQ(MessageItemRecord(nullptr).SetRecordBytes(nullptr, length), E_INVALIDARG);
}

}  // namespace

// A record viewed where it lies (a row read's view of its directory entry) answers exactly what
// the copy SetRecordBytes takes of the same bytes answers, never reading past the bytes it was
// given: each layout is placed at the end of a heap buffer of exactly its bound, so the
// sanitizer build fails any read beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "inbound/message_item_record.h"
#include "inbound/record_bodies.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/item_prop_record_reader.h"
#include "server/server_prop_names.h"
#include "storekit/properties/prop_values.h"

namespace {

constexpr const WCHAR* kNameEntry = u"displayname";

// The bytes of a record naming its item, with a description and the marks as its last
// entries (so one of them ends at the record's last byte).
std::vector<BYTE> MarkedRecord() {
  BYTE* block = nullptr;
  EXPECT_EQ(S_OK, ItemPropRecord::SetNamedString(kNameEntry, u"Quarterly report", &block));
  EXPECT_EQ(S_OK, ItemPropRecord::SetStringById(static_cast<int32_t>(kRecordEntryDescription), u"Figures", &block));
  const int32_t marks[] = {2, 1, 0x105};
  for (size_t i = 0; i < std::size(kRecordMarkTags); ++i)
    EXPECT_EQ(S_OK, ItemPropRecord::SetNamedInt(ServerPropNameOfTag(kRecordMarkTags[i]).c_str(), marks[i], &block));
  if (!block) return {};
  const size_t length = item_record::ReadU32(block + item_record::kTotalSizeOffset);
  std::vector<BYTE> bytes(block, block + length);
  GlobalFree(block);
  return bytes;
}

// One answer of a lookup, as text to compare.
std::string AnswerText(HRESULT result, const MAPIPropValues& out) {
  std::string text = std::to_string(result) + ":" + std::to_string(out.Count());
  for (ULONG i = 0; i < out.Count(); ++i) {
    const SPropValue& value = out[i];
    text += "|" + std::to_string(value.ulPropTag) + "=";
    if (PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW)
      for (const WCHAR* c = value.Value.lpszW; *c; ++c) text += std::to_string(*c) + ",";
    else if (PROP_TYPE(value.ulPropTag) == PT_LONG)
      text += std::to_string(value.Value.l);
  }
  return text;
}

// Everything a message's record answers that a row read or its message asks of it, in order:
// the marks first (as a row reads them), then lookups that need the record's own block.
std::vector<std::string> Answers(MessageItemRecord& record) {
  std::vector<std::string> answers;
  for (const ULONG tag : kRecordMarkTags) {
    MAPIPropValues out(1);
    const HRESULT result = record.GetMarkProp(tag, out);
    answers.push_back(AnswerText(result, out));
  }
  {
    MAPIPropValues out(1);
    const HRESULT result = record.GetProp(PR_SUBJECT_W, kNameEntry, out, kRecordOptionPlain);
    answers.push_back(AnswerText(result, out));
  }
  {
    MAPIPropValues out(1);
    const HRESULT result = record.GetBodyProp(PR_BODY_W, kRecordEntryDescription, out);
    answers.push_back(AnswerText(result, out));
  }
  const BYTE* block = record.GetRecord();
  const size_t bytes = block ? ItemRecordLength(block) : 0;
  answers.push_back(block ? std::string(reinterpret_cast<const char*>(block), bytes) : std::string("no block"));
  return answers;
}

// A record's bytes, cut or padded to `bound` and with `declared` in its size field, alone in a
// heap buffer of exactly `bound` bytes.
std::unique_ptr<BYTE[]> PlacedRecord(const std::vector<BYTE>& record, size_t declared, size_t bound) {
  auto buffer = std::make_unique<BYTE[]>(bound);
  std::memset(buffer.get(), 0xEE, bound);  // what follows a record in a directory's block
  std::memcpy(buffer.get(), record.data(), std::min(bound, record.size()));
  if (bound >= item_record::kTotalSizeOffset + sizeof(uint32_t))
    item_record::WriteU32(buffer.get() + item_record::kTotalSizeOffset, static_cast<uint32_t>(declared));
  return buffer;
}

TEST(MessageItemRecordViewTest, AViewAnswersAsTheCopyOfTheSameBytesWithoutReadingPastThem) {
  const std::vector<BYTE> record = MarkedRecord();
  ASSERT_GT(record.size(), item_record::kHeaderSize);
  const size_t length = record.size();
  const size_t header = item_record::kHeaderSize;
  struct Case {
    const char* name;
    size_t declared;  // the size field
    size_t bound;     // the bytes handed over, which the buffer ends with
    HRESULT result;
  } cases[] = {
      {"exactly its bytes, the last mark at its end", length, length, S_OK},
      {"followed by another record's bytes", length, length + 64, S_OK},
      {"a size field past the bound (a length that lies)", length + 32, length, S_OK},
      {"a size field cutting its last entry short", length - 2, length, S_OK},
      {"bytes cut short by the bound", length, length - 2, S_OK},
      {"a size field cutting into its first entry", header + 4, length, S_OK},
      {"a record of its header alone", header, header, S_OK},
      {"a bound shorter than the header", length, header - 1, E_INVALIDARG},
      {"a size field shorter than the header", header - 1, length, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<BYTE[]> placed = PlacedRecord(record, c.declared, c.bound);
    const std::vector<BYTE> before(placed.get(), placed.get() + c.bound);
    MessageItemRecord copied(nullptr);
    MessageItemRecord viewed(nullptr);
    ASSERT_EQ(copied.SetRecordBytes(placed.get(), c.bound), c.result);
    ASSERT_EQ(viewed.ViewRecordBytes(placed.get(), c.bound), c.result);
    EXPECT_EQ(viewed.HasRecord(), copied.HasRecord());
    if (FAILED(c.result)) continue;
    // A row read finds the marks in its own pass over the entry's bytes and hands them over.
    item_record::EntryView marks[std::size(kRecordMarkTags)];
    if (ItemPropRecord::LookupEntries(placed.get(), c.bound, MessageItemRecord::MarkQueries(),
                                      std::size(kRecordMarkTags), marks)) {
      copied.TakeMarkEntries(marks);
      viewed.TakeMarkEntries(marks);
    }
    EXPECT_EQ(Answers(viewed), Answers(copied));
    EXPECT_EQ(std::vector<BYTE>(placed.get(), placed.get() + c.bound), before) << "a view leaves its bytes as they are";
  }
}

TEST(MessageItemRecordViewTest, WhatAViewIsAskedOrWrittenGoesToACopyOfItsBytes) {
  const std::vector<BYTE> record = MarkedRecord();
  const size_t length = record.size();
  const std::unique_ptr<BYTE[]> placed = PlacedRecord(record, length, length);
  const std::vector<BYTE> before(placed.get(), placed.get() + length);

  // Marks not handed over are read afresh, as the copy reads them.
  MessageItemRecord copied(nullptr);
  MessageItemRecord viewed(nullptr);
  ASSERT_EQ(copied.SetRecordBytes(placed.get(), length), S_OK);
  ASSERT_EQ(viewed.ViewRecordBytes(placed.get(), length), S_OK);
  EXPECT_EQ(Answers(viewed), Answers(copied));

  // A write goes to the message's own copy, never into the viewed bytes.
  MessageItemRecord written(nullptr);
  ASSERT_EQ(written.ViewRecordBytes(placed.get(), length), S_OK);
  ASSERT_EQ(written.SetProp(kNameEntry, u"Renamed", kItemKindText), S_OK);
  ASSERT_EQ(copied.SetProp(kNameEntry, u"Renamed", kItemKindText), S_OK);
  EXPECT_EQ(Answers(written), Answers(copied));
  EXPECT_NE(written.GetRecord(), placed.get());
  EXPECT_EQ(std::vector<BYTE>(placed.get(), placed.get() + length), before);

  // Another record set after a view replaces it.
  MessageItemRecord replaced(nullptr);
  ASSERT_EQ(replaced.ViewRecordBytes(placed.get(), length), S_OK);
  ASSERT_EQ(replaced.SetRecord(nullptr), S_OK);
  EXPECT_FALSE(replaced.HasRecord());
  EXPECT_EQ(replaced.GetRecord(), nullptr);
}

}  // namespace

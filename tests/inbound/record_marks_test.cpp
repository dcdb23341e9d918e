// Importance, sensitivity and icon read from a message's record in one pass: each answers what
// the record's lookup of that tag alone answers, whatever the others hold and whichever is
// asked first, and the kept values follow every change of the record.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "server/server_prop_names.h"
#include "storekit/properties/prop_values.h"

namespace {

// How a record holds one mark: no entry, a number entry, or a text entry as the server wrote it.
struct MarkValue {
  const char* what;
  bool present;
  bool number;
  int32_t value;
  const char16_t* text;
};

constexpr MarkValue kMarkValues[] = {
    {"absent", false, false, 0, nullptr},
    {"number entry", true, true, 2, nullptr},
    {"negative number entry", true, true, -1, nullptr},
    {"decimal text", true, false, 0, u"2"},
    {"decimal text with blanks", true, false, 0, u" 7 "},
    {"boolean word", true, false, 0, u"true"},
    {"hexadecimal text", true, false, 0, u"0x10"},
    {"text without a number", true, false, 0, u"high"},
    {"empty text", true, false, 0, u""},
};

// A record block holding each mark tag's entry as `values` (one per tag) says.
BYTE* RecordOf(const MarkValue* const values[std::size(kRecordMarkTags)]) {
  BYTE* block = nullptr;
  // A record always names its item; the marks are beside that.
  EXPECT_EQ(S_OK, ItemPropRecord::SetNamedString(u"displayname", u"Quarterly report", &block));
  for (size_t i = 0; i < std::size(kRecordMarkTags); ++i) {
    const MarkValue& value = *values[i];
    if (!value.present) continue;
    const std::u16string name = ServerPropNameOfTag(kRecordMarkTags[i]);
    EXPECT_EQ(S_OK, value.number ? ItemPropRecord::SetNamedInt(name.c_str(), value.value, &block)
                                 : ItemPropRecord::SetNamedString(name.c_str(), value.text, &block));
  }
  return block;
}

// What GetProp and GetMarkProp answered for one tag.
struct Answer {
  HRESULT result;
  ULONG count;
  LONG value;
};

Answer LookedUp(MessageItemRecord& record, ULONG tag) {
  MAPIPropValues out(1);
  const HRESULT result = record.GetProp(tag, nullptr, out, kRecordOptionPlain);
  return {result, out.Count(), out.Count() ? out[0].Value.l : 0};
}

Answer ReadAsMark(MessageItemRecord& record, ULONG tag) {
  MAPIPropValues out(1);
  const HRESULT result = record.GetMarkProp(tag, out);
  if (out.Count()) {
    EXPECT_EQ(tag, out[0].ulPropTag);
  }
  return {result, out.Count(), out.Count() ? out[0].Value.l : 0};
}

void ExpectSame(const Answer& expected, const Answer& read) {
  EXPECT_EQ(expected.result, read.result);
  EXPECT_EQ(expected.count, read.count);
  EXPECT_EQ(expected.value, read.value);
}

TEST(RecordMarksTest, EachMarkAnswersAsItsOwnLookup) {
  const size_t kinds = std::size(kMarkValues);
  const size_t marks = std::size(kRecordMarkTags);
  for (size_t first = 0; first < kinds; ++first) {
    // Every kind of value meets every other in one record, and each mark is asked first once.
    for (size_t step = 1; step <= marks; ++step) {
      const MarkValue* values[std::size(kRecordMarkTags)];
      for (size_t m = 0; m < marks; ++m) values[m] = &kMarkValues[(first + m * step) % kinds];
      BYTE* block = RecordOf(values);
      ASSERT_NE(nullptr, block);
      MessageItemRecord alone(nullptr);
      ASSERT_EQ(S_OK, alone.SetRecord(block));
      MessageItemRecord together(nullptr);
      together.TakeRecord(block);
      for (size_t asked = 0; asked < marks; ++asked) {
        const size_t m = (asked + step) % marks;
        SCOPED_TRACE(std::string(values[m]->what) + " in mark " + std::to_string(m) + ", asked " +
                     std::to_string(asked));
        ExpectSame(LookedUp(alone, kRecordMarkTags[m]), ReadAsMark(together, kRecordMarkTags[m]));
      }
    }
  }
}

TEST(RecordMarksTest, KeptMarksFollowTheRecord) {
  const MarkValue* values[] = {&kMarkValues[1], &kMarkValues[3], &kMarkValues[0]};
  MessageItemRecord record(nullptr);
  record.TakeRecord(RecordOf(values));
  EXPECT_EQ(2, ReadAsMark(record, PR_IMPORTANCE).value);
  EXPECT_EQ(kItemRecordNoValue, ReadAsMark(record, PR_ICON_INDEX).result);

  // A value written after the first read is the one answered.
  ASSERT_EQ(S_OK, record.SetProp(ServerPropNameOfTag(PR_IMPORTANCE).c_str(), u"0", 1));
  ASSERT_EQ(S_OK, record.SetProp(ServerPropNameOfTag(PR_ICON_INDEX).c_str(), u"512", 1));
  const Answer importance = ReadAsMark(record, PR_IMPORTANCE);
  ASSERT_EQ(S_OK, importance.result);
  EXPECT_EQ(0, importance.value);
  EXPECT_EQ(512, ReadAsMark(record, PR_ICON_INDEX).value);
  EXPECT_EQ(2, ReadAsMark(record, PR_SENSITIVITY).value);

  // So is a record taken whole, and one set from a copy.
  const MarkValue* none[] = {&kMarkValues[0], &kMarkValues[0], &kMarkValues[0]};
  record.TakeRecord(RecordOf(none));
  for (ULONG tag : kRecordMarkTags) EXPECT_EQ(kItemRecordNoValue, ReadAsMark(record, tag).result) << tag;
  BYTE* other = RecordOf(values);
  ASSERT_EQ(S_OK, record.SetRecord(other));
  GlobalFree(other);
  EXPECT_EQ(2, ReadAsMark(record, PR_SENSITIVITY).value);

  // Without a record there is nothing to answer.
  record.TakeRecord(nullptr);
  EXPECT_EQ(kItemRecordNoValue, ReadAsMark(record, PR_IMPORTANCE).result);
}

// A tag of another type on the same property is its own lookup, not a kept mark.
TEST(RecordMarksTest, OtherTagsAreLookedUpAlone) {
  MessageItemRecord record(nullptr);
  ASSERT_EQ(S_OK, record.SetProp(ServerPropNameOfTag(PR_IMPORTANCE).c_str(), u"2", 1));
  ASSERT_EQ(S_OK, record.SetProp(u"zpv_0x0017000B", u"1", 1));
  const ULONG flag = PROP_TAG(PT_BOOLEAN, 0x0017);
  ExpectSame(LookedUp(record, flag), ReadAsMark(record, flag));
  EXPECT_EQ(2, ReadAsMark(record, PR_IMPORTANCE).value);
}

}  // namespace

// The server's names of MAPI tags, the tag lists items carry, and the record texts turned
// into typed values: what a malformed or oversized server text must not become.
#include <gtest/gtest.h>

#include "inbound/message_item_record.h"
#include "server/server_prop_names.h"
#include "storekit/properties/prop_values.h"

namespace {

// A server name is the lower-case prefix "zpv_0x" and exactly eight hex digits. Parsing answers 0
// for everything else, so 0 cannot stand for a tag.
TEST(ServerPropNames, TagsRoundTripThroughTheirServerNamesAndNothingElseParses) {
  EXPECT_EQ(ServerPropNameOfTag(PR_SUBJECT_W), u"zpv_0x0037001F");
  EXPECT_EQ(TagFromServerPropName(u"zpv_0x0037001F"), static_cast<ULONG>(PR_SUBJECT_W));
  // Lower-case digits are read as well, although names are written with upper-case ones.
  EXPECT_EQ(TagFromServerPropName(u"zpv_0x8514000b"), 0x8514000Bu);
  EXPECT_EQ(TagFromServerPropName(ServerPropNameOfTag(0x0E12001F)), 0x0E12001Fu);
  // The rows miss the form by one step each: seven or nine digits, a letter that is no hex digit,
  // no prefix, a prefix in the wrong case, and a wrong or absent separator.
  struct Refused {
    const char16_t* name;
  } refused[] = {{u"zpv_0x0037001"}, {u"zpv_0x0037001F0"}, {u"zpv_0x0037G01F"}, {u"subject"},
                 {u"zpv_0x"},        {u""},                {u"ZPV_0x3001001F"}, {u"Zpv_0x3001001F"},
                 {u"zpv_0X3001001F"}, {u"zpv_3001001F"},   {u"zpv_003001001F"}, {u"zpv-0x3001001F"}};
  // The length is printed on failure to tell which row it was.
  for (const Refused& row : refused) EXPECT_EQ(TagFromServerPropName(row.name), 0u) << std::u16string(row.name).size();
}

TEST(ServerPropNames, TagListsKeepWellFormedNonZeroNumbersOnly) {
  // Commas, semicolons, spaces and tabs separate entries, and "0x" is optional: 8552003 is read as
  // hex and gives 0x08552003. Dropped are zero, nine digits (more than 32 bits), "zz" and "0x1G".
  EXPECT_EQ(ParseServerTagList(u"0x8514000B, 0x85100003;8552003\t0x0 0x123456789 zz 0x1G"),
            (std::vector<ULONG>{0x8514000B, 0x85100003, 0x08552003}));
  EXPECT_TRUE(ParseServerTagList(u"").empty());
}

// The limits are those of a signed 32-bit number: 2147483647 parses, one more is refused and not
// wrapped. Blanks around the number are allowed, a lone sign is not.
TEST(RecordTexts, DecimalNumbersAreReadWithinThirtyTwoBits) {
  struct Row {
    const char16_t* text;
    bool parses;
    LONG value;
  } rows[] = {{u"42", true, 42},           {u" -7 ", true, -7},        {u"2147483647", true, 2147483647},
              {u"2147483648", false, 0},  {u"-2147483649", false, 0}, {u"99999999999999999999", false, 0},
              {u"12a", false, 0},         {u"", false, 0},            {u"+", false, 0}};
  for (const Row& row : rows) {
    LONG value = 0;
    EXPECT_EQ(ParseServerDecimal(row.text, &value), row.parses) << std::u16string(row.text).size();
    if (row.parses) {
      EXPECT_EQ(value, row.value);
    }
  }
}

TEST(RecordTexts, TextsBecomeValuesOfTheTagsType) {
  MAPIPropValues out(8);
  // For a person the address in angle brackets is cut off and the name remains.
  EXPECT_EQ(AddRecordText(PR_SENDER_NAME_W, u"Ana Ruiz <ana.ruiz@halvik.example>", kRecordOptionPerson, out), S_OK);
  EXPECT_EQ(std::u16string(out[0].Value.lpszW), u"Ana Ruiz");
  // A recipient without a name keeps its address, since dropping it would leave an empty entry in
  // the list.
  EXPECT_EQ(AddRecordText(PR_DISPLAY_TO_W, u"Ana Ruiz <a@x>, <b@y>; Jonas Berg <j@x>", kRecordOptionRecipients, out),
            S_OK);
  EXPECT_EQ(std::u16string(out[1].Value.lpszW), u"Ana Ruiz; <b@y>; Jonas Berg");
  EXPECT_EQ(AddRecordText(PR_IMPORTANCE, u"2", kRecordOptionPlain, out), S_OK);
  EXPECT_EQ(out[2].Value.l, 2);
  // A boolean is stored as 1 for a nonzero number, so 5 does not reach readers as 5.
  EXPECT_EQ(AddRecordText(PR_HASATTACH, u"5", kRecordOptionPlain, out), S_OK);
  EXPECT_EQ(out[3].Value.b, 1);
  EXPECT_EQ(AddRecordText(PR_CLIENT_SUBMIT_TIME, u"2024-03-05T08:00:07Z", kRecordOptionPlain, out), S_OK);
  SYSTEMTIME time{};
  ASSERT_TRUE(FileTimeToSystemTime(&out[4].Value.ft, &time));
  EXPECT_EQ(time.wSecond, 7);
  EXPECT_EQ(time.wMilliseconds, 0);
  // Texts that do not convert leave nothing behind.
  const ULONG before = out.Count();
  // The seconds have one digit too few. The result 1 is S_FALSE, a success code, so a caller
  // testing with FAILED would not notice that nothing was added.
  EXPECT_EQ(AddRecordText(PR_CLIENT_SUBMIT_TIME, u"2024-03-05T08:00:0", kRecordOptionPlain, out), 1);
  EXPECT_EQ(AddRecordText(PR_IMPORTANCE, u"high", kRecordOptionPlain, out), 1);
  EXPECT_EQ(AddRecordText(PR_RTF_COMPRESSED, u"\u00e9", kRecordOptionPlain, out), 1);
  EXPECT_EQ(out.Count(), before);
}

}  // namespace

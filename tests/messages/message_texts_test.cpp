// The small rules of server texts a message depends on: client data numbers, which tags are
// asked of the server, message URLs with handles from the server, and the conversions of the
// record merge.
#include <gtest/gtest.h>

#include "messages/message_item_data.h"
#include "messages/message_urls.h"
#include "messages/record_merge.h"
#include "server/item_prop_record.h"

namespace {

TEST(ClientData, OnlyTheKeyWithBracesAndBracketsGivesANumber) {
  struct Row {
    const char16_t* text;
    HRESULT result;
    LONG number;
  } rows[] = {
      {u"PrSmartNoAttach({1})", S_OK, 1},
      {u"OutlookMessageClass(IPM.Note.SMIME)PrSmartNoAttach({12})PrSecureAttach({0})", S_OK, 12},
      {u"PrSmartNoAttach({-3})", S_OK, -3},
      {u"PrSmartNoAttach({7x})", S_OK, 7},             // the leading number counts
      {u"PrSmartNoAttach(1)", 1, 0},                  // no braces
      {u"PrSmartNoAttach({1)", 1, 0},                 // no closing brace
      {u"PrSmartNoAttach({1}", 1, 0},                 // no closing bracket
      {u"PrSmartNoAttach ({1})", 1, 0},               // not right after the key
      {u"PrSmartNoAttach({})", 1, 0},                 // no number
      {u"PrSmartNoAttach({99999999999})", 1, 0},       // beyond 32 bits
      {u"PrSmartNoAttachX PrSmartNoAttach({1})", 1, 0},  // only the first occurrence counts
      {u"", 1, 0},
  };
  for (const auto& row : rows) {
    LONG number = 0;
    EXPECT_EQ(FindClientDataNumberInText(row.text, u"PrSmartNoAttach", &number), row.result)
        << std::u16string(row.text).size();
    if (row.result == S_OK) {
      EXPECT_EQ(number, row.number);
    }
  }
  EXPECT_EQ(FindClientDataNumber(nullptr, u"PrSmartNoAttach", nullptr), 1);
}

TEST(FetchableTags, TheServerIsAskedForMessageContentRangesOnly) {
  struct Row {
    ULONG tag;
    int fetchable;
  } rows[] = {{PR_SUBJECT_W, 1},   {0x0DFF001F, 1}, {0x0E000003, 0}, {PR_MESSAGE_SIZE, 0}, {0x0FFF0102, 0},
              {PR_BODY_W, 1},      {0x3400000B, 0}, {0x35E70102, 0}, {0x35E70103, 1},     {0x5FFF001F, 1},
              {0x6000001F, 0},     {0x67FF0003, 0}, {0x6800001F, 1}, {0x7BFF001F, 1},     {0x7C00001F, 0},
              {0x8514000B, 1},     {0xFFFF0003, 1}};
  for (const auto& row : rows) EXPECT_EQ(IsFetchableMessageTag(row.tag), row.fetchable) << std::hex << row.tag;
}

TEST(MessageUrls, EitherFormOfTheServerAddressGivesOneUrl) {
  const std::u16string expected = u"https://dms.example/vncgi/vn.py/Collection-13[Document-100]";
  EXPECT_EQ(MakeMessageUrl(u"https://dms.example/vncgi/vn.py/", u"Collection-13", u"Document-100"), expected);
  EXPECT_EQ(MakeMessageUrl(u"https://dms.example/", u"Collection-13", u"Document-100"), expected);
  EXPECT_EQ(MakeMessageUrl(u"https://dms.example", u"Collection-13", u"Document-100"), expected);
  EXPECT_EQ(MakeMessageUrl(u"", u"Collection-13", u"Document-100"), u"vncgi/vn.py/Collection-13[Document-100]");
}

TEST(MessageUrls, HandlesFromTheServerStayOnePathSegment) {
  EXPECT_EQ(EncodePathSegment(u"Document-100"), u"Document-100");
  EXPECT_EQ(EncodePathSegment(u"../x]?a=1#y"), u"..%2Fx%5D%3Fa%3D1%23y");
  EXPECT_EQ(EncodePathSegment(u"Bräu Ω"), u"Br%C3%A4u%20%CE%A9");
  EXPECT_EQ(EncodePathSegment(u"\U0001F600"), u"%F0%9F%98%80");
}

TEST(RecordMerge, ServerTextsAreStoredByTheirTagsType) {
  BYTE* block = nullptr;
  ASSERT_EQ(ItemPropRecord::SetNamedString(u"seed", u"x", &block), S_OK);
  EXPECT_EQ(MergeServerText(u"zpv_0x00170003", u"2", &block), S_OK);
  EXPECT_EQ(MergeServerText(u"zpv_0x00390040", u"2024-03-05T08:00:07Z", &block), S_OK);
  EXPECT_EQ(MergeServerText(u"zpv_0x0E1B000B", u"3", &block), S_OK);
  EXPECT_EQ(MergeServerText(u"PrTopic", u"plans", &block), S_OK);
  // Left out: a number that does not fit, a date shorter than its seconds, the body, a type
  // the record keeps no form of.
  EXPECT_EQ(MergeServerText(u"zpv_0x00170003", u"99999999999", &block), 1);
  EXPECT_EQ(MergeServerText(u"zpv_0x00360002", u"70000", &block), 1);
  EXPECT_EQ(MergeServerText(u"zpv_0x00390040", u"2024-03-05T08:00:0", &block), 1);
  EXPECT_EQ(MergeServerText(u"zpv_0x1000001F", u"body", &block), 1);
  EXPECT_EQ(MergeServerText(u"zpv_0x00070005", u"1.5", &block), 1);

  int32_t number = 0;
  ASSERT_EQ(ItemPropRecord::GetNamedInt(block, u"zpv_0x00170003", &number), S_OK);
  EXPECT_EQ(number, 2);
  ASSERT_EQ(ItemPropRecord::GetNamedInt(block, u"zpv_0x0E1B000B", &number), S_OK);
  EXPECT_EQ(number, 1);
  FILETIME date{};
  ASSERT_EQ(ItemPropRecord::GetNamedDate(block, u"zpv_0x00390040", &date), S_OK);
  SYSTEMTIME time{};
  ASSERT_TRUE(FileTimeToSystemTime(&date, &time));
  EXPECT_EQ(time.wSecond, 7);
  const WCHAR* text = nullptr;
  ASSERT_EQ(ItemPropRecord::GetNamedString(block, u"PrTopic", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"plans");
  EXPECT_NE(ItemPropRecord::GetNamedString(block, u"zpv_0x1000001F", &text), S_OK);
  GlobalFree(block);
}

TEST(RecordMerge, ARecordShorterThanItsHeaderIsRefused) {
  BYTE* shortBlock = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 16));
  shortBlock[0] = 16;
  BYTE* merged = nullptr;
  // The item is never reached for a record that is too short.
  EXPECT_EQ(MergeServerItemIntoRecord(reinterpret_cast<IItemObj*>(1), shortBlock, &merged), E_INVALIDARG);
  EXPECT_EQ(merged, nullptr);
  GlobalFree(shortBlock);
}

}  // namespace

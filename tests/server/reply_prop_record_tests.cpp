// Reply objects turned into item property records: every property the conversion knows,
// the header, lists, references and the dates it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "server/item_prop_record.h"
#include "server/item_prop_record_format.h"
#include "server/message_descriptor.h"
#include "server/object_handles.h"
#include "server/reply_objects.h"
#include "server/reply_prop_record.h"
#include "tests/common/fnv1a_hash.h"
#include "tests/server/written_entries_check.h"

namespace {

using namespace item_record;

// The record of the first response of a reply holding `props` in a 200 set.
class RecordOf {
 public:
  RecordOf(const std::string& props, int32_t parentId = 0, const std::string& href = "https://s/vn.py/MailMessage-42")
      : reply_("<multistatus><response><href>" + href + "</href><propstat><prop>" + props +
               "</prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>") {
    const VnxClassMaps* maps = &maps_;
    EXPECT_EQ(S_OK, ParseMultistatusReply(reply_, maps, objects_));
    block_ = objects_.at(0).ToPropRecord(parentId);
    EXPECT_NE(nullptr, block_);
  }
  ~RecordOf() { GlobalFree(block_); }
  const BYTE* Block() const { return block_; }
  const VnXmlObject& Object() const { return objects_.at(0); }

  std::u16string StringById(int32_t id) const {
    const WCHAR* text = nullptr;
    EXPECT_EQ(S_OK, ItemPropRecord::GetStringById(block_, id, &text)) << id;
    return text ? text : u"(none)";
  }
  std::u16string NamedString(const WCHAR* name) const {
    const WCHAR* text = nullptr;
    EXPECT_EQ(S_OK, ItemPropRecord::GetNamedString(block_, name, &text));
    return text ? text : u"(none)";
  }

 private:
  VnxClassMaps maps_ = {{"Contract", 34, 3}};
  std::string reply_;
  VnXmlObjectCollection objects_;
  BYTE* block_ = nullptr;
};

FILETIME FileTimeAt(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  FILETIME fileTime{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
  return fileTime;
}

TEST(ReplyRecord, WritesEveryKnownProperty) {
  const RecordOf record(
      "<displayname>Quarterly report</displayname>"
      "<creationdate>2024-02-10T08:15:00Z</creationdate>"
      "<getlastmodified>Sat, 10 Feb 2024 10:00:00 +0100</getlastmodified>"
      "<getcontenttype>text/plain</getcontenttype>"
      "<size>77</size>"
      "<getcontentlength>1234</getcontentlength>"
      "<entityowner><vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref></entityowner>"
      "<modified_by><vnref handle=\"User-3\"><displayname>Ben Ode</displayname></vnref></modified_by>"
      "<parents><vnref handle=\"Collection-14\"><displayname>Mail archive</displayname></vnref>"
      "<vnref handle=\"Contract-9\"><displayname>C</displayname></vnref></parents>"
      "<summary>Q1</summary><document>report.txt</document>"
      "<from><![CDATA[Ana Ruiz <ana@halvik.example>]]></from><subject>Hello</subject>"
      "<messageID><![CDATA[<1@x>]]></messageID>"
      "<received>2024-02-10T09:00:00-05:00</received><postedDate>2024-02-10T09:00:00Z</postedDate>"
      "<to><value>Ben</value><value>Cy</value></to><cc></cc>"
      "<getattachmentcount>3</getattachmentcount><client_data>PrSmartNoAttach({1})</client_data>"
      "<x-custom>extra</x-custom><unknown>ignored</unknown>",
      15);
  const BYTE* block = record.Block();
  EXPECT_EQ(u"Quarterly report", record.StringById(kItemPropDisplayName));
  EXPECT_EQ(u"Q1", record.StringById(kItemPropSummary));
  EXPECT_EQ(u"report.txt", record.StringById(kItemPropDocument));
  EXPECT_EQ(u"text/plain", record.StringById(kItemPropContentType));
  EXPECT_EQ(u"Ana Ruiz", record.StringById(kItemPropOwner));
  EXPECT_EQ(u"Ben Ode", record.StringById(kItemPropModifiedBy));
  EXPECT_EQ(u"Mail archive", record.StringById(kItemPropParents));
  EXPECT_EQ(u"PrSmartNoAttach({1})", record.StringById(kItemPropClientData));
  int32_t number = 0;
  ASSERT_EQ(S_OK, ItemPropRecord::GetIntById(block, kItemPropContentLength, &number));
  EXPECT_EQ(1234, number);
  EXPECT_EQ(u"Ana Ruiz <ana@halvik.example>", record.NamedString(u"from"));
  EXPECT_EQ(u"Hello", record.NamedString(u"subject"));
  EXPECT_EQ(u"<1@x>", record.NamedString(u"messageID"));
  EXPECT_EQ(u"extra", record.NamedString(u"x-custom"));
  EXPECT_EQ(S_FALSE, ItemPropRecord::HasNamedEntry(block, u"unknown"));
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedInt(block, u"getattachmentcount", &number));
  EXPECT_EQ(3, number);

  const BYTE* values[4] = {};
  ULONG count = 4;
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedValueList(block, u"to", 0, &count, values));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(std::u16string(u"Cy"), reinterpret_cast<const WCHAR*>(values[1]));
  EXPECT_EQ(u"", record.NamedString(u"cc")) << "an empty list is one empty text";

  // Dates: zones applied, so every stored date is GMT.
  SYSTEMTIME created{};
  ASSERT_EQ(S_OK, ItemPropRecord::GetDateById(block, kItemPropCreated, &created));
  EXPECT_EQ(8, created.wHour);
  EXPECT_EQ(15, created.wMinute);
  SYSTEMTIME modified{};
  ASSERT_EQ(S_OK, ItemPropRecord::GetDateById(block, kItemPropModified, &modified));
  EXPECT_EQ(9, modified.wHour) << "+0100 is one hour ahead of GMT";
  FILETIME received{};
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedDate(block, u"received", &received));
  const FILETIME expected = FileTimeAt(2024, 2, 10, 14, 0, 0);
  EXPECT_EQ(expected.dwLowDateTime, received.dwLowDateTime);
  EXPECT_EQ(expected.dwHighDateTime, received.dwHighDateTime);
  FILETIME posted{};
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedDate(block, u"postedDate", &posted));

  // The header.
  EXPECT_EQ(19, ReadU16(block + kClassCodeOffset));
  EXPECT_EQ(1234, ReadI32(block + kContentSizeOffset)) << "the last of size and getcontentlength";
  WORD dosDate = 0, dosTime = 0;
  const FILETIME modifiedTime = FileTimeAt(2024, 2, 10, 9, 0, 0);
  FileTimeToDosDateTime(&modifiedTime, &dosDate, &dosTime);
  EXPECT_EQ(dosDate, ReadU16(block + kModifiedDosDateOffset));
  EXPECT_EQ(dosTime, ReadU16(block + kModifiedDosTimeOffset));
  EXPECT_EQ(15, ReadI32(block + kParentIdOffset));
  EXPECT_EQ(2, ReadI32(block + kParentCountOffset));
  EXPECT_EQ(42, ReadI32(block + kObjectIdOffset));
  EXPECT_EQ(2, ReadI32(block + kOwnerIdOffset));
  EXPECT_EQ(static_cast<SIZE_T>(ReadI32(block + kTotalSizeOffset)) + 4, GlobalSize(const_cast<BYTE*>(block)));
}

// The MAPI values an item keeps on the server and its list of named-property tags reach the
// record (the folder load asks for them); names merely like them stay out.
TEST(ReplyRecord, KeepsTheItemsMapiValuesAndTagList) {
  const RecordOf record(
      "<zpv_OLCPropTags>0x68110003,0x6810001F</zpv_OLCPropTags><zpv_0x68110003>-5</zpv_0x68110003>"
      "<zpv_0x6810001F><![CDATA[a <b> & c]]></zpv_0x6810001F><ZPV_0x68120003>1</ZPV_0x68120003>"
      "<zpv>x</zpv><zpvx_1>x</zpvx_1>");
  EXPECT_EQ(u"0x68110003,0x6810001F", record.NamedString(u"zpv_OLCPropTags"));
  EXPECT_EQ(u"-5", record.NamedString(u"zpv_0x68110003"));
  EXPECT_EQ(u"a <b> & c", record.NamedString(u"zpv_0x6810001F"));
  for (const WCHAR* left : {u"ZPV_0x68120003", u"zpv", u"zpvx_1"})
    EXPECT_EQ(S_FALSE, ItemPropRecord::HasNamedEntry(record.Block(), left));
}

TEST(ReplyRecord, EdgesOfCountsListsAndDates) {
  int32_t number = -1;
  {
    const RecordOf record("<getattachmentcount>0</getattachmentcount><size>77</size><parents>  </parents>");
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetNamedInt(record.Block(), u"getattachmentcount", &number));
    EXPECT_EQ(77, ReadI32(record.Block() + kContentSizeOffset));
    EXPECT_EQ(0, ReadI32(record.Block() + kParentCountOffset));
  }
  {
    // Dates the parser or the conversion refuses add no entry.
    const RecordOf record(
        "<creationdate>2024-02-10T08:15</creationdate>"
        "<getlastmodified>Sat, 10 Mrz 2024 10:00:00 GMT</getlastmodified>"
        "<expiration_date>2024-13-10T08:15:00Z</expiration_date>"
        "<received>2024-02-10T09:00:00+1</received>");
    SYSTEMTIME date{};
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetDateById(record.Block(), kItemPropCreated, &date));
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetDateById(record.Block(), kItemPropModified, &date));
    EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetDateById(record.Block(), kItemPropExpiration, &date));
    EXPECT_EQ(S_FALSE, ItemPropRecord::HasNamedEntry(record.Block(), u"received"));
    EXPECT_EQ(0, ReadU16(record.Block() + kModifiedDosDateOffset));
  }
  {
    // Owners name built-in classes only; parents resolve custom classes.
    const RecordOf record(
        "<entityowner><vnref handle=\"Contract-9\"><displayname>C</displayname></vnref></entityowner>"
        "<parents><vnref handle=\"Contract-9\"><displayname>C</displayname></vnref></parents>");
    // Object reference values begin with their u16 class code.
    auto editor = ItemPropRecord::OpenEditor(record.Block());
    ASSERT_TRUE(editor);
    auto* owners = ItemPropRecordEditor::FindSubEntry(editor->FindEntryById(kItemPropOwner), kSubEntryValues);
    auto* parents = ItemPropRecordEditor::FindSubEntry(editor->FindEntryById(kItemPropParents), kSubEntryValues);
    ASSERT_TRUE(owners && parents);
    EXPECT_EQ(0, ReadU16(owners->front().Bytes() + kRefClassCodeOffset));
    EXPECT_EQ(34, ReadU16(parents->front().Bytes() + kRefClassCodeOffset));
    EXPECT_EQ(9, ReadI32(parents->front().Bytes() + kRefObjectIdOffset));
  }
}

// A date at the edges of each of its fields, in either form the server writes, reaches the
// record as the date it names in GMT, and the header as its MS-DOS date and time (none before
// 1980 or after 2107); a date that does not exist is refused. The expected DOS fields are
// packed here from the expected date, not by the conversion the builder uses.
TEST(ReplyRecord, DatesAtTheEdgesOfTheirFields) {
  struct Case {
    const char* text;
    bool rfc1123;
    bool usable;
    WORD year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", false, true, 2024, 2, 29, 23, 59, 59},
      {"2000-02-29T00:00:00Z", false, true, 2000, 2, 29, 0, 0, 0},
      {"2023-02-29T00:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"1900-02-29T00:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-04-31T00:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T24:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T00:60:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-01-01T00:00:60Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-00-10T00:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"2024-01-00T00:00:00Z", false, false, 0, 0, 0, 0, 0, 0},
      {"1600-12-31T23:59:59Z", false, false, 0, 0, 0, 0, 0, 0},
      {"1601-01-01T00:00:01Z", false, true, 1601, 1, 1, 0, 0, 1},
      {"9999-12-31T23:59:59.9999999Z", false, true, 9999, 12, 31, 23, 59, 59},
      {"1979-12-31T23:59:59Z", false, true, 1979, 12, 31, 23, 59, 59},
      {"1980-01-01T00:00:01Z", false, true, 1980, 1, 1, 0, 0, 1},
      {"2107-12-31T23:59:59Z", false, true, 2107, 12, 31, 23, 59, 59},
      {"2108-01-01T00:00:00Z", false, true, 2108, 1, 1, 0, 0, 0},
      {"2024-12-31T23:30:00-01:00", false, true, 2025, 1, 1, 0, 30, 0},
      {"2024-03-01T00:30:00+01:00", false, true, 2024, 2, 29, 23, 30, 0},
      {"2023-03-01T00:30:00.25+0100", false, true, 2023, 2, 28, 23, 30, 0},
      {"2024-06-30T12:00:00", false, true, 2024, 6, 30, 12, 0, 0},
      {"2024-06-30T12:00:00+1", false, false, 0, 0, 0, 0, 0, 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", true, true, 2024, 2, 29, 23, 59, 59},
      {"sun, 31 dec 2023 00:00:00 gmt", true, true, 2023, 12, 31, 0, 0, 0},
      {"MON, 01 JAN 1601 00:00:01 GMT", true, true, 1601, 1, 1, 0, 0, 1},
      {"Tue, 01 Jan 1980 00:00:00 GMT", true, true, 1980, 1, 1, 0, 0, 0},
      {"Mon, 31 Dec 2107 23:59:58 GMT", true, true, 2107, 12, 31, 23, 59, 58},
      {"Fri, 01 Mar 2024 00:30:00 +0100", true, true, 2024, 2, 29, 23, 30, 0},
      {"Tue, 31 Dec 2024 23:30:00 -0100", true, true, 2025, 1, 1, 0, 30, 0},
      {"Sat, 14 Mar 2009 08:05:09 EST", true, true, 2009, 3, 14, 8, 5, 9},
      {"Sat,  14 Mar 2009 08:05:09 GMT", true, true, 2009, 3, 14, 8, 5, 9},
      {"Sat, 14 Mar 2009 08:05:09", true, true, 2009, 3, 14, 8, 5, 9},
      {"Wed, 29 Feb 2023 10:11:12 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"Mon, 31 Apr 2024 00:00:00 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"Sat, 14 Mrz 2009 08:05:09 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"Sam, 14 Mar 2009 08:05:09 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"S4t, 14 Mar 2009 08:05:09 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"Sat, 14 Mar 2009 24:05:09 GMT", true, false, 0, 0, 0, 0, 0, 0},
      {"Sat, 14 Mar 2009 08:05:09 +0175", true, false, 0, 0, 0, 0, 0, 0},
      {"", true, false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = c.rfc1123 ? "getlastmodified" : "creationdate";
    const RecordOf record("<" + name + ">" + c.text + "</" + name + ">");
    const int32_t id = c.rfc1123 ? kItemPropModified : kItemPropCreated;
    SYSTEMTIME date{};
    const size_t dosDateAt = c.rfc1123 ? kModifiedDosDateOffset : kCreatedDosDateOffset;
    const size_t dosTimeAt = c.rfc1123 ? kModifiedDosTimeOffset : kCreatedDosTimeOffset;
    if (!c.usable) {
      EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetDateById(record.Block(), id, &date));
      EXPECT_EQ(0, ReadU16(record.Block() + dosDateAt));
      EXPECT_EQ(0, ReadU16(record.Block() + dosTimeAt));
      continue;
    }
    ASSERT_EQ(S_OK, ItemPropRecord::GetDateById(record.Block(), id, &date));
    EXPECT_EQ((std::vector<WORD>{c.year, c.month, c.day, c.hour, c.minute, c.second, 0}),
              (std::vector<WORD>{date.wYear, date.wMonth, date.wDay, date.wHour, date.wMinute, date.wSecond,
                                 date.wMilliseconds}));
    const bool dos = c.year >= 1980 && c.year <= 2107;
    const WORD dosDate = dos ? static_cast<WORD>(((c.year - 1980) << 9) | (c.month << 5) | c.day) : 0;
    const WORD dosTime = dos ? static_cast<WORD>((c.hour << 11) | (c.minute << 5) | (c.second / 2)) : 0;
    EXPECT_EQ(dosDate, ReadU16(record.Block() + dosDateAt));
    EXPECT_EQ(dosTime, ReadU16(record.Block() + dosTimeAt));
  }
}

TEST(ReplyRecord, ObjectWithoutSuccessfulSetGivesAnEmptyRecord) {
  const std::string reply =
      "<multistatus><response><href>https://s/vn.py/File-5</href><propstat><prop><displayname>x</displayname>"
      "</prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>";
  VnXmlObjectCollection objects;
  ASSERT_EQ(S_OK, ParseMultistatusReply(reply, nullptr, objects));
  BYTE* block = objects.front().ToPropRecord(9);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(static_cast<int32_t>(kHeaderSize), ReadI32(block + kTotalSizeOffset));
  EXPECT_EQ(3, ReadU16(block + kClassCodeOffset));
  EXPECT_EQ(5, ReadI32(block + kObjectIdOffset));
  EXPECT_EQ(9, ReadI32(block + kParentIdOffset));
  const WCHAR* text = nullptr;
  EXPECT_EQ(kItemRecordNoValue, ItemPropRecord::GetStringById(block, kItemPropDisplayName, &text));
  GlobalFree(block);
}

// Records are laid out straight from the reply, without the editor: the layout must be the
// one the editor gives the same entries (it re-serialises each record to the same bytes),
// whatever order, spelling, repetition or encoding the reply's values come in.
TEST(ReplyRecord, TheLayoutIsTheEditorsForEveryValueForm) {
  const std::string cases[] = {
      "",
      "<summary></summary><subject/><x-empty></x-empty><to></to>",
      "<displayname>first</displayname><displayname>second</displayname><subject>a</subject>"
      "<Subject>b</Subject><SUBJECT>c</SUBJECT>",
      "<x-b>2</x-b><x-A>1</x-A><x-_>4</x-_><x-B2>5</x-B2><x-a>6</x-a><X-a2>3</X-a2><x->0</x-><zpv_0x1>z</zpv_0x1><OutlookMessageClass>IPM.Note"
      "</OutlookMessageClass>",
      "<subject>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80</subject><from>\xFF\xFE bad</from>",
      "<summary><![CDATA[a <b> & ]]]]><![CDATA[> c]]></summary><from><![CDATA[x]]></from>",
      "<parents><vnref handle=\"Collection-1\"><displayname>A</displayname></vnref><junk/>"
      "<vnref handle=\"Collection-2\"></vnref><vnref handle=\"Contract-3\"><displayname>C</displayname></vnref>"
      "</parents><entityowner><notref/></entityowner><modified_by><vnref><displayname>D</displayname></vnref>"
      "</modified_by>",
      "<creationdate>2024-02-10T08:15:00Z</creationdate><creationdate>1970-01-01T00:00:00Z</creationdate>"
      "<getlastmodified>Sat, 10 Feb 2024 10:00:00 GMT</getlastmodified><received>2024-02-10T09:00:00Z</received>"
      "<received>bad</received><to><value>a</value><value></value></to><cc><value>c</value></cc><to>d</to>",
  };
  ReplyRecordBuilder builder;
  for (const std::string& props : cases) {
    SCOPED_TRACE(props);
    const RecordOf record(props, 3);
    const BYTE* block = record.Block();
    const size_t length = static_cast<size_t>(ReadI32(block + kTotalSizeOffset));
    auto editor = ItemPropRecord::OpenEditor(block);
    ASSERT_TRUE(editor);
    EXPECT_EQ(static_cast<int32_t>(length), editor->GetSize()) << "the size stated is the size laid out";
    std::vector<BYTE> again(length, 0);
    ASSERT_EQ(length, editor->WriteTo(again.data(), again.size()));
    EXPECT_TRUE(std::equal(block + kHeaderSize, block + length, again.begin() + kHeaderSize));
    // The same builder used for one record after another gives each the same bytes.
    std::vector<BYTE> reused;
    ASSERT_TRUE(builder.Write(record.Object(), 3, reused));
    EXPECT_TRUE(std::equal(block, block + length, reused.begin()));
  }
}

TEST(ReplyRecord, ValuesKeepTheirTextWhateverTheirEncoding) {
  const RecordOf record(
      "<subject>Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80</subject><from>\xFF bad</from><summary></summary>"
      "<x-Note>one</x-Note><x-NOTE>two</x-NOTE><messageID><![CDATA[<1@x> & ]]></messageID>");
  EXPECT_EQ(u"Gr\u00FC\u00DFe \U0001F600", record.NamedString(u"subject"));
  EXPECT_EQ(u"\uFFFD bad", record.NamedString(u"from")) << "bytes that are not UTF-8 are replaced";
  EXPECT_EQ(u"", record.StringById(kItemPropSummary));
  EXPECT_EQ(u"<1@x> & ", record.NamedString(u"messageID"));
  // Names that differ in case only are one entry, under the first spelling, with both values.
  const BYTE* values[4] = {};
  ULONG count = 4;
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedValueList(record.Block(), u"X-NOTE", 0, &count, values));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(std::u16string(u"two"), reinterpret_cast<const WCHAR*>(values[1]));
  auto editor = ItemPropRecord::OpenEditor(record.Block());
  ASSERT_TRUE(editor);
  ASSERT_EQ(1u, editor->NamedEntries().count(u"x-note"));
  EXPECT_EQ(u"x-Note", editor->NamedEntries().find(u"x-note")->first);

  // A text ends at its first zero, ASCII or not, and a list keeps each item's own form.
  const RecordOf zeros(std::string("<displayname>ab\0cd</displayname><subject>\xC3\xBC\0x</subject>", 55) +
                       "<to><value>plain</value><value>\xC3\xA9t\xC3\xA9</value><value></value></to>");
  EXPECT_EQ(u"ab", zeros.StringById(kItemPropDisplayName));
  EXPECT_EQ(u"\u00FC", zeros.NamedString(u"subject"));
  ULONG listed = 4;
  ASSERT_EQ(S_OK, ItemPropRecord::GetNamedValueList(zeros.Block(), u"to", 0, &listed, values));
  ASSERT_EQ(3u, listed);
  EXPECT_EQ(std::u16string(u"plain"), reinterpret_cast<const WCHAR*>(values[0]));
  EXPECT_EQ(std::u16string(u"\u00E9t\u00E9"), reinterpret_cast<const WCHAR*>(values[1]));
  EXPECT_EQ(std::u16string(u""), reinterpret_cast<const WCHAR*>(values[2]));
  // Nothing after the zero is kept: the record is the one of the texts cut there.
  const RecordOf cut("<displayname>ab</displayname><subject>\xC3\xBC</subject>"
                     "<to><value>plain</value><value>\xC3\xA9t\xC3\xA9</value><value></value></to>");
  const int32_t length = ReadI32(cut.Block() + kTotalSizeOffset);
  ASSERT_EQ(length, ReadI32(zeros.Block() + kTotalSizeOffset));
  EXPECT_TRUE(std::equal(cut.Block(), cut.Block() + length, zeros.Block()));
}

// A writer of many records reuses one buffer: each record comes out as written into a new
// buffer, whatever longer record the buffer held before (no bytes of it left behind).
TEST(ReplyRecord, ARecordWrittenIntoAReusedBufferIsTheFreshOne) {
  const std::string reply =
      "<multistatus>"
      "<response><href>https://s/vn.py/MailMessage-1</href><propstat><prop><subject>a long subject of the first"
      " mail, longer than the rest</subject><from>Ana Ruiz</from><to><item>Bo</item><item>Cy</item></to>"
      "<summary>a summary that takes room</summary></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
      "<response><href>https://s/vn.py/File-2</href><propstat><prop><displayname>x</displayname></prop>"
      "<status>HTTP/1.1 200 OK</status></propstat></response>"
      "<response><href>https://s/vn.py/File-3</href><propstat><prop><displayname>y</displayname></prop>"
      "<status>HTTP/1.1 404 Not Found</status></propstat></response>"
      "<response><href>https://s/vn.py/MailMessage-4</href><propstat><prop><subject>mid</subject>"
      "<getcontentlength>77</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat></response>"
      "</multistatus>";
  VnXmlObjectCollection objects;
  ASSERT_EQ(S_OK, ParseMultistatusReply(reply, nullptr, objects));
  ASSERT_EQ(4u, objects.size());
  std::vector<BYTE> reused;
  size_t previous = 0;
  for (const VnXmlObject& object : objects) {
    SCOPED_TRACE(std::string(object.Href()));
    std::vector<BYTE> fresh;
    ASSERT_TRUE(object.WritePropRecord(5, fresh));
    ASSERT_TRUE(object.WritePropRecord(5, reused));
    EXPECT_EQ(fresh, reused);
    const size_t length = static_cast<size_t>(ReadI32(reused.data() + kTotalSizeOffset));
    EXPECT_GE(reused.size(), length);
    EXPECT_EQ(5, ReadI32(reused.data() + kParentIdOffset));
    EXPECT_NE(previous, length) << "each record differs in length from the one before it";
    previous = length;
  }
}

// A sync's builder sorts a record's entries once for a run of objects with the same properties
// in the same order: each record of a sequence whose neighbours share their shape or come close
// to it (a name in other letters, names swapped, another name of the same or another length,
// another id, a named entry where an id stood) is the one a fresh builder writes.
TEST(ReplyRecord, RecordsOfTheSameShapeInARowAreEachTheFreshOne) {
  const char* const sequence[] = {
      "<displayname>a</displayname><x-b>1</x-b><x-a>2</x-a><creationdate>2024-02-10T08:15:00Z</creationdate>",
      "<displayname>bb</displayname><x-b>3</x-b><x-a>4</x-a><creationdate>2024-03-10T08:15:00Z</creationdate>",
      "<displayname>c</displayname><X-B>5</X-B><x-A>6</x-A><creationdate>2024-04-10T08:15:00Z</creationdate>",
      "<displayname>d</displayname><x-a>7</x-a><x-b>8</x-b><creationdate>2024-05-10T08:15:00Z</creationdate>",
      "<displayname>e</displayname><x-a>9</x-a><x-c>10</x-c><creationdate>2024-05-10T08:15:00Z</creationdate>",
      "<displayname>e</displayname><x-a>9</x-a><x-0>10</x-0><creationdate>2024-05-10T08:15:00Z</creationdate>",
      "<summary>s</summary><x-a>9</x-a><x-c>10</x-c><displayname>f</displayname>",
      "<summary>s</summary><x-a>9</x-a><x-ab>10</x-ab><displayname>f</displayname>",
      "<summary>s</summary><x-a>9</x-a><x-c>10</x-c><displayname>f</displayname>",
      "<document>s</document><x-a>9</x-a><x-c>10</x-c><displayname>f</displayname>",
      "<summary>s</summary><x-a>9</x-a><document>d</document><displayname>f</displayname>",
      "<summary>s</summary><x-a>9</x-a><x-c>10</x-c><displayname>f</displayname>",
      "<summary>t</summary><x-a>8</x-a><x-c>11</x-c><displayname>g</displayname>",
  };
  ReplyRecordBuilder reused;
  std::vector<BYTE> again;
  for (const char* props : sequence) {
    SCOPED_TRACE(props);
    const RecordOf fresh(props, 3);
    ASSERT_NE(nullptr, fresh.Block());
    const uint32_t length = ReadU32(fresh.Block() + kTotalSizeOffset);
    ASSERT_TRUE(reused.Write(fresh.Object(), 3, again));
    ASSERT_GE(again.size(), length);
    EXPECT_EQ(0, std::memcmp(fresh.Block(), again.data(), length));
  }
}

// A sync takes each object's delivery time from the builder that wrote its record instead of
// parsing the dates again: it must be the one a message made from the reply reads, for mail
// and documents, with unusable, duplicated and missing dates, through one builder reused from
// object to object (no date of the object before may stand in for a missing one).
TEST(ReplyRecord, TheBuildersDeliveryTimeIsTheMessagesOne) {
  const std::string kLastModified = "<getlastmodified>Sat, 14 Mar 2009 08:05:09 GMT</getlastmodified>";
  const std::string kLastModifiedZoned = "<getlastmodified>Sat, 14 Mar 2009 08:05:09 +0130</getlastmodified>";
  const std::string kLastModifiedBad = "<getlastmodified>Xyz, 14 Mar 2009 08:05:09 GMT</getlastmodified>";
  const std::string kCreated = "<creationdate>2008-01-02T03:04:05Z</creationdate>";
  const std::string kCreatedBad = "<creationdate>2008-13-02T03:04:05Z</creationdate>";
  const std::string kReceived = "<received>2010-06-07T08:09:10+02:00</received>";
  const std::string kReceivedBad = "<received>2010-06-07</received>";
  const std::string kCases[] = {
      kLastModified + kCreated,
      kLastModifiedZoned,
      kLastModifiedBad + kCreated,
      kLastModifiedBad + kLastModified,  // the first decides, as a lookup by name finds it
      kCreatedBad + kCreated,
      kReceived + kCreated,
      kReceivedBad + kCreated,
      kReceivedBad + kReceived + kCreatedBad,
      kCreated + kReceived + kLastModified,
      "<displayname>no dates</displayname>",
      kCreatedBad,
  };
  std::string responses;
  int number = 1;
  for (const char* className : {"MailMessage", "File"}) {
    for (const std::string& props : kCases) {
      responses += "<response><href>https://s/vn.py/" + std::string(className) + "-" + std::to_string(number++) +
                   "</href><propstat><prop>" + props + "</prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    }
  }
  const std::string reply = "<multistatus>" + responses + "</multistatus>";  // the objects view it
  VnXmlObjectCollection objects;
  ASSERT_EQ(S_OK, ParseMultistatusReply(reply, nullptr, objects));
  ASSERT_EQ(2 * std::size(kCases), objects.size());
  ReplyRecordBuilder builder;
  std::vector<BYTE> record;
  size_t found = 0;
  for (const VnXmlObject& object : objects) {
    SCOPED_TRACE(std::string(object.Href()));
    const bool mail = object.BaseCode() == kTypeMailMessage;
    ASSERT_TRUE(builder.Write(object, 5, record));
    FILETIME expected{1, 1}, built{1, 1};
    const bool expectedFound = VNObjectDescriptorMessage::ReplyDeliveryTime(object, mail, &expected);
    EXPECT_EQ(expectedFound, builder.DeliveryTime(mail, &built));
    EXPECT_EQ(expected.dwHighDateTime, built.dwHighDateTime);
    EXPECT_EQ(expected.dwLowDateTime, built.dwLowDateTime);
    found += expectedFound ? 1 : 0;
  }
  EXPECT_EQ(2 * std::size(kCases) - 11, found) << "six mails and five documents have no usable date";
}

}  // namespace

// A builder reused over a folder's objects parses each distinct reference once and takes it
// from there after: every record must still be the one a fresh builder writes, whichever
// reference repeats, differs by a byte, is read against other class names, fails to parse or
// was pushed out by more distinct ones than the builder keeps.
TEST(ReplyRecord, RepeatedReferencesGiveTheRecordsOfAFreshBuilder) {
  const std::string kOwners[] = {
      "<vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref>",
      "<vnref handle=\"User-2\"><displayname>Ana Ruis</displayname></vnref>",    // the name differs
      "<vnref handle=\"User-3\"><displayname>Ana Ruiz</displayname></vnref>",    // the id differs
      "<vnref handle=\"User-2\" ><displayname>Ana Ruiz</displayname></vnref>",   // the attributes' length
      "<vnref handle=\"User-2\"><displayname><![CDATA[A <b> & c]]></displayname></vnref>",
      "<vnref handle=\"User-2\"><displayname>\xC3\x85" "sa \xC3\x96" "berg</displayname></vnref>",
      "<vnref handle=\"User-2\"/>",                                              // no child: not parsed
      "<vnref><displayname>no handle</displayname></vnref>",                     // not parsed
      "<vnref handle=\"Contract-9\"><displayname>C</displayname></vnref>",      // a class of the maps
      "<vnref handle=\"User-4\"><displayname></displayname></vnref>",
      "<other handle=\"User-2\"><displayname>not a reference</displayname></other>",
      "no element",
      " <vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref>",  // the value differs
  };
  std::string props[std::size(kOwners)];
  for (size_t i = 0; i < std::size(kOwners); ++i) {
    const std::string& other = kOwners[(i + 3) % std::size(kOwners)];
    props[i] = "<entityowner>" + kOwners[i] + "</entityowner><modified_by>" + other + "</modified_by><parents>" +
               kOwners[i] + other + "</parents>";
  }
  // Every owner after one another (more than the builder keeps), then again in another order.
  std::string responses;
  int number = 1;
  for (size_t round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(kOwners); ++i) {
      const std::string& each = props[(i * (round + 1) + round) % std::size(kOwners)];
      responses += "<response><href>https://s/vn.py/File-" + std::to_string(number++) +
                   "</href><propstat><prop>" + each + "</prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    }
  }
  const std::string reply = "<multistatus>" + responses + "</multistatus>";
  // The same bytes read against two sets of class names: "Contract" is another class in each.
  const VnxClassMaps first = {{"Contract", 34, 3}};
  const VnxClassMaps second = {{"Contract", 35, 3}};
  VnXmlObjectCollection objectsOfFirst, objectsOfSecond;
  ASSERT_EQ(S_OK, ParseMultistatusReply(reply, &first, objectsOfFirst));
  ASSERT_EQ(S_OK, ParseMultistatusReply(reply, &second, objectsOfSecond));
  ASSERT_EQ(objectsOfFirst.size(), objectsOfSecond.size());
  // One builder through the objects of each reply in turn, then through both alternately.
  std::vector<const VnXmlObject*> order;
  for (const VnXmlObject& object : objectsOfFirst) order.push_back(&object);
  for (const VnXmlObject& object : objectsOfSecond) order.push_back(&object);
  for (size_t i = 0; i < objectsOfFirst.size(); ++i) {
    order.push_back(&objectsOfFirst[i]);
    order.push_back(&objectsOfSecond[i]);
  }
  ReplyRecordBuilder builder;
  std::vector<BYTE> reused, fresh;
  for (size_t i = 0; i < order.size(); ++i) {
    const VnXmlObject& object = *order[i];
    SCOPED_TRACE(std::to_string(i) + ": " + std::string(object.Href()));
    ASSERT_TRUE(builder.Write(object, 5, reused));
    ASSERT_TRUE(object.WritePropRecord(5, fresh));
    EXPECT_EQ(fresh, reused);
  }
  // The record does tell the references apart: the second maps' contract is a class of its own.
  std::vector<BYTE> ofFirst, ofSecond;
  ASSERT_TRUE(objectsOfFirst[8].WritePropRecord(5, ofFirst));
  ASSERT_TRUE(objectsOfSecond[8].WritePropRecord(5, ofSecond));
  EXPECT_NE(ofFirst, ofSecond);
}

// The bytes of each record stay those the builder wrote before its layout was made faster:
// the length and FNV-1a hash of each, taken from that code, over replies with odd values.
TEST(ReplyRecord, RecordsKeepTheirBytesOverOddReplies) {
  struct Case {
    const char* what;
    std::string props;
    int32_t parentId;
    uint32_t length;
    uint64_t fingerprint;
  };
  const std::string longText(70000, 'w');
  std::string longAccented;
  for (int i = 0; i < 20000; ++i) longAccented += "\xC3\xA9";
  const Case cases[] = {
      {"no properties",
       "",
       0, 40, 8162140264507017228ull},
      {"empty values and lists",
       "<summary></summary><subject/><x-empty></x-empty><to></to><cc/><parents></parents>",
       7, 366, 12912519062771124243ull},
      {"repeated names and spellings",
       "<displayname>first</displayname><displayname>second</displayname><subject>a</subject>"
        "<Subject>b</Subject><SUBJECT>c</SUBJECT><getcontentlength>12</getcontentlength><getcontentlength>99</getcontentlength>",
       3, 210, 5206432851445790486ull},
      {"named properties in every order",
       "<x-b>2</x-b><x-A>1</x-A><x-_>4</x-_><x-B2>5</x-B2><x-a>6</x-a><X-a2>3</X-a2><x->0</x-><zpv_0x1>z</zpv_0x1>"
        "<zpv_OLCPropTags>0x0037001F</zpv_OLCPropTags><OutlookMessageClass>IPM.Note</OutlookMessageClass>",
       3, 692, 15675554634422764233ull},
      {"non-ASCII and bad UTF-8",
       "<subject>Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80</subject><from>\xFF\xFE bad</from>"
        "<displayname>Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m-\xC5\x81ukasiewicz</displayname><x-\xC3\xA9t\xC3\xA9>\xC3\xA9</x-\xC3\xA9t\xC3\xA9>",
       3, 364, 10239356564367789671ull},
      {"CDATA and markup",
       "<summary><![CDATA[a <b> & ]]]]><![CDATA[> c]]></summary><from><![CDATA[x]]></from>"
        "<document><![CDATA[<file>.pdf]]></document>",
       3, 236, 18141328478733657065ull},
      {"references, good and bad",
       "<parents><vnref handle=\"Collection-1\"><displayname>A</displayname></vnref><junk/>"
        "<vnref handle=\"Collection-2\"></vnref><vnref handle=\"Contract-3\"><displayname>C</displayname></vnref>"
        "</parents><entityowner><notref/></entityowner><modified_by><vnref><displayname>D</displayname></vnref>"
        "</modified_by>",
       3, 112, 12241310406913335543ull},
      {"the same reference twice",
       "<entityowner><vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref></entityowner>"
        "<modified_by><vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname></vnref></modified_by>"
        "<entityowner><vnref handle=\"User-3\"><displayname>Jonas</displayname></vnref></entityowner>",
       9, 162, 16011587958622798445ull},
      {"dates good, bad and repeated",
       "<creationdate>2024-02-10T08:15:00Z</creationdate><creationdate>1970-01-01T00:00:00Z</creationdate>"
        "<getlastmodified>Sat, 10 Feb 2024 10:00:00 GMT</getlastmodified><getlastmodified>bad</getlastmodified>"
        "<received>2024-02-10T09:00:00Z</received><received>bad</received><postedDate>1601-01-01T00:00:00Z</postedDate>"
        "<expiration_date>9999-12-31T23:59:59Z</expiration_date>",
       3, 320, 11928161829524155118ull},
      {"the header's creation time from the first usable date, outside the DOS years",
       "<creationdate>bad</creationdate><creationdate>1975-05-05T10:00:00Z</creationdate>"
        "<creationdate>2024-02-10T08:15:01Z</creationdate>",
       3, 88, 2593111257819259646ull},
      {"the header's creation time from the first usable date, across a zone and a leap day",
       "<creationdate>2024-13-01T00:00:00Z</creationdate><creationdate>2024-03-01T00:30:59+01:00</creationdate>"
        "<creationdate>1999-12-31T23:59:58Z</creationdate>",
       3, 88, 6869633557638290927ull},
      {"the header's modification time from the last usable date within the DOS years",
       "<getlastmodified>Sat, 10 Feb 2024 10:00:01 GMT</getlastmodified><getlastmodified>Sat, 31 Dec 2107 23:59:59 GMT"
        "</getlastmodified><getlastmodified>Mon, 01 Jan 1979 00:00:00 GMT</getlastmodified><getlastmodified>bad"
        "</getlastmodified><creationdate>1980-01-01T00:00:00Z</creationdate>",
       3, 132, 9661389188156448069ull},
      {"lists",
       "<to><value>a</value><value></value></to><cc><value>c</value></cc><to>d</to><cc>plain</cc>",
       3, 182, 10782952375234488823ull},
      {"numbers",
       "<getattachmentcount>3</getattachmentcount><getattachmentcount>x</getattachmentcount><size>-5</size>"
        "<getcontentlength>99999999999</getcontentlength>",
       3, 178, 7255032288787915082ull},
      {"unknown elements and client data",
       "<unknown>u</unknown><y-not>n</y-not><zp>z</zp><client_data>PrSmartNoAttach({1})</client_data>"
        "<getcontenttype>text/plain</getcontenttype><messageID>&lt;id@x&gt;</messageID>",
       3, 314, 14618984898183060869ull},
      {"a document as the sample server writes it",
       "<displayname>Aurora Report 0</displayname><creationdate>2024-01-01T00:00:00Z</creationdate>"
        "<getlastmodified>Mon, 01 Jan 2024 01:00:00 GMT</getlastmodified><getcontentlength>165</getcontentlength>"
        "<getcontenttype>application/pdf</getcontenttype><entityowner><vnref handle=\"User-2\"><displayname>Ana Ruiz</displayname>"
        "</vnref></entityowner><modified_by><vnref handle=\"User-3\"><displayname>Jonas Berg</displayname></vnref></modified_by>"
        "<parents><vnref handle=\"Collection-963\"><displayname>Generated 100000</displayname></vnref></parents>"
        "<summary>Report for Aurora</summary><document>Aurora Report 0.pdf</document><handle>Document-964</handle><size>165</size>",
       963, 536, 7902844386165274418ull},
      {"names a letter away from the known ones, which are dropped",
       "<sxbject>s</sxbject><dxsplayname>d</dxsplayname><tO>t</tO><cC>c</cC><sizE>9</sizE><sizf>8</sizf>"
        "<creationdatE>2024-01-01T00:00:00Z</creationdatE><getlastmodifiex>Mon, 01 Jan 2024 01:00:00 GMT</getlastmodifiex>"
        "<getcontentlengt>5</getcontentlengt><getcontentlengthh>6</getcontentlengthh><OutlookMessageClasz>c</OutlookMessageClasz>"
        "<outlookmessageclass>o</outlookmessageclass><receivedd>2024-01-01T00:00:00Z</receivedd><parentss/>"
        "<getattachmentcounts>1</getattachmentcounts><t>1</t><s>2</s><summary>kept</summary>",
       3, 78, 9701915912877742554ull},
      {"every known name once, so that none is taken for another",
       "<creationdate>2024-01-02T03:04:05Z</creationdate><client_data>cd</client_data><cc>c1</cc>"
        "<displayname>dn</displayname><document>f.txt</document><entityowner><vnref handle=\"User-2\"><displayname>O"
        "</displayname></vnref></entityowner><expiration_date>2030-01-01T00:00:00Z</expiration_date><from>fr</from>"
        "<getattachmentcount>2</getattachmentcount><getlastmodified>Tue, 02 Jan 2024 03:04:06 GMT</getlastmodified>"
        "<getcontenttype>text/plain</getcontenttype><getcontentlength>17</getcontentlength><modified_by><vnref "
        "handle=\"User-3\"><displayname>M</displayname></vnref></modified_by><messageID>m1</messageID><parents><vnref "
        "handle=\"Collection-4\"><displayname>P</displayname></vnref></parents><postedDate>2024-01-03T00:00:00Z"
        "</postedDate><received>2024-01-04T00:00:00Z</received><summary>su</summary><subject>sj</subject><size>18</size>"
        "<to>t1</to><OutlookMessageClass>IPM.Note</OutlookMessageClass>",
       3, 1226, 1291042612917940477ull},
      {"very long values",
       "<summary>" + longText + "</summary><x-long>" + longAccented + "</x-long><displayname>" + longText.substr(0, 300) +
           "</displayname>",
       3, 180768, 3994771126392294081ull},
  };
  // What a reader of a record just written asks its builder for (the row keys' entries and
  // others): found where a walk over the record finds them, spellings folded.
  const EntryQuery queries[] = {
      {true, u"OutlookMessageClass", 0}, {true, u"outlookmessageclass", 0}, {true, u"subject", 0},
      {true, u"SUBJECT", 0},            {true, u"x-a", 0},                 {true, u"X-A2", 0},
      {true, u"x-", 0},                 {true, u"x-\u00e9t\u00e9", 0},     {true, u"zpv_OLCPropTags", 0},
      {true, u"to", 0},                 {true, u"cc", 0},                  {true, u"received", 0},
      {true, u"client_data", 0},        {true, u"x-empty", 0},             {true, u"x-long", 0},
      {true, u"absent", 0},             {true, u"", 0},                    {true, nullptr, 0},
      {false, nullptr, kItemPropDisplayName},   {false, nullptr, kItemPropModified},
      {false, nullptr, kItemPropCreated},       {false, nullptr, kItemPropDocument},
      {false, nullptr, kItemPropOwner},         {false, nullptr, kItemPropModifiedBy},
      {false, nullptr, kItemPropExpiration},    {false, nullptr, kItemPropParents},
      {false, nullptr, kItemPropSummary},       {false, nullptr, kItemPropContentLength},
      {false, nullptr, kItemPropContentType},   {false, nullptr, kItemPropDisplayName + 1},
  };
  // Fresh builders (a record of its own), and one builder through every case as a sync uses it.
  ReplyRecordBuilder reused;
  std::vector<BYTE> again;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const RecordOf record(each.props, each.parentId);
    ASSERT_NE(nullptr, record.Block());
    const uint32_t length = ReadU32(record.Block() + kTotalSizeOffset);
    EXPECT_EQ(each.length, length);
    EXPECT_EQ(each.fingerprint, vntest::Fnv1a64(record.Block(), length));
    ASSERT_TRUE(reused.Write(record.Object(), each.parentId, again));
    ASSERT_GE(again.size(), length);
    EXPECT_EQ(each.fingerprint, vntest::Fnv1a64(again.data(), length));
    EntryView found[std::size(queries)];
    reused.FindWrittenEntries(again.data(), queries, std::size(queries), found);
    vntest::ExpectFoundAsWalked(again.data(), length, queries, std::size(queries), found);
  }
}

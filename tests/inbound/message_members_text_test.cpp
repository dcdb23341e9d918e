// Member lists as tagged text: each value type written as its element and read back, the
// values a member text leaves out, malformed texts, and lists of member blocks.
#include "inbound/message_members.h"
#include "support/text_encodings.h"
#include "tests/common/system_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each unit is cut to its low byte, so different texts can become equal. It serves labels and
// readable failure messages, and where letters outside ASCII matter the wide texts are compared as
// well.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A date that does not exist makes the conversion fail and is reported here, so a mistyped test
// date does not go on as a zero time.
FILETIME FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds) {
  const SYSTEMTIME time = vntest::SystemTimeOf(year, month, day, hour, minute, second, milliseconds);
  FILETIME filetime{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &filetime));
  return filetime;
}

// One value of each kind the text knows, and how it comes back.
struct TypeCase {
  const char* label;
  // Strings and bytes are only pointed to, so the buffers of the test must live as long as the
  // table.
  SPropValue value;
  std::u16string element;
  // How the read value compares: the same value, a PT_ERROR under the id, or nothing.
  enum class Back { kSame, kError, kNothing } back;
};

// The whole tag is compared first, so the same id with another type is not the same value. The
// type then picks which member of the union may be read, and an unlisted type counts as different
// instead of passing unchecked.
bool SameValue(const SPropValue& a, const SPropValue& b) {
  if (a.ulPropTag != b.ulPropTag) return false;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_LONG: return a.Value.l == b.Value.l;
    // Booleans are compared by truth and not by number, because a flag of 2 is written as 1.
    case PT_BOOLEAN: return (a.Value.b != 0) == (b.Value.b != 0);
    case PT_STRING8: return std::strcmp(a.Value.lpszA, b.Value.lpszA) == 0;
    case PT_UNICODE: return std::u16string(a.Value.lpszW) == std::u16string(b.Value.lpszW);
    case PT_SYSTIME:
      return a.Value.ft.dwLowDateTime == b.Value.ft.dwLowDateTime && a.Value.ft.dwHighDateTime == b.Value.ft.dwHighDateTime;
    case PT_BINARY:
      // The lengths are compared first, so memcmp never reads past the shorter of the two blocks.
      return a.Value.bin.cb == b.Value.bin.cb && std::memcmp(a.Value.bin.lpb, b.Value.bin.lpb, a.Value.bin.cb) == 0;
    default: return false;
  }
}

// Everything but the tag is zero, so a binary value left as it is has a length of 0 and no data.
// The empty binary case relies on that.
SPropValue Value(ULONG tag) {
  SPropValue value{};
  value.ulPropTag = tag;
  return value;
}

TEST(MemberText, EachTypeIsWrittenAsItsElementAndReadBack) {
  BYTE bytes[] = {0x00, 0xAB, 0x10, 0xFF};
  SPropValue recipientType = Value(PR_RECIPIENT_TYPE);
  recipientType.Value.l = -5;
  SPropValue attachNumber = Value(PR_ATTACH_NUM);
  attachNumber.Value.l = 2;
  SPropValue flag = Value(PROP_TAG(PT_BOOLEAN, 0x0E1B));
  // Any number but 0 means true, so 2 shows that the text holds the truth value 1 and not the raw
  // number.
  flag.Value.b = 2;
  SPropValue narrow = Value(PR_DISPLAY_NAME_A);
  narrow.Value.lpszA = const_cast<char*>("Gr\xFC\xDF" "e");  // "Grüße" in Windows-1252
  SPropValue wide = Value(PR_DISPLAY_NAME_W);
  wide.Value.lpszW = const_cast<WCHAR*>(u"Marta Nuñez-Østergaard");
  // Markup in a text is escaped and reads back whole.
  SPropValue markup = Value(PR_SUBJECT_W);
  markup.Value.lpszW = const_cast<WCHAR*>(u"a<b > c </x>");
  SPropValue time = Value(PR_CREATION_TIME);
  // The milliseconds are 0 because the text ends at the seconds, and any other number would not
  // read back as the same time.
  time.Value.ft = FileTimeOf(2024, 2, 29, 13, 5, 9, 0);
  SPropValue binary = Value(PR_SEARCH_KEY);
  binary.Value.bin = {sizeof bytes, bytes};
  SPropValue emptyBinary = Value(PR_RECORD_KEY);
  SPropValue shortNumber = Value(PROP_TAG(PT_I2, 0x6700));
  // The text has no form for a short number or a double. The writer leaves their element empty,
  // and the reader turns it into an error entry with the same id, so the value is lost but its id
  // is not.
  shortNumber.Value.i = 7;
  SPropValue real = Value(PROP_TAG(PT_DOUBLE, 0x6701));
  real.Value.dbl = 1.5;

  // The element name is the full tag in eight hexadecimal digits, id first and type last: 0C15 and
  // 0003 for a recipient type. Because the type is part of the name, an 8-bit text comes back as
  // one, although its letters are written as Unicode.
  const TypeCase cases[] = {
      {"long", recipientType, u"<0C150003>-5</0C150003>", TypeCase::Back::kSame},
      {"attach number", attachNumber, u"<0E210003>2</0E210003>", TypeCase::Back::kSame},
      {"boolean", flag, u"<0E1B000B>1</0E1B000B>", TypeCase::Back::kSame},
      {"8-bit text", narrow, u"<3001001E>Grüße</3001001E>", TypeCase::Back::kSame},
      {"text", wide, u"<3001001F>Marta Nuñez-Østergaard</3001001F>", TypeCase::Back::kSame},
      {"markup text", markup, u"<0037001F>a&lt;b &gt; c &lt;/x&gt;</0037001F>", TypeCase::Back::kSame},
      {"time", time, u"<30070040>2024-02-29T13:05:09Z</30070040>", TypeCase::Back::kSame},
      {"binary", binary, u"<300B0102>00AB10FF</300B0102>", TypeCase::Back::kSame},
      {"empty binary", emptyBinary, u"<0FF90102></0FF90102>", TypeCase::Back::kNothing},
      {"short number", shortNumber, u"<67000002></67000002>", TypeCase::Back::kError},
      {"double", real, u"<67010005></67010005>", TypeCase::Back::kError},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.label);
    VNInstancePropInnerPropCollection written;
    ASSERT_EQ(written.AppendPropsAsText(1, &c.value), S_OK);
    EXPECT_EQ(Narrow(written.GetText()), Narrow(c.element));
    // This is the exact check. The narrowed comparison before it only gives a readable message
    // when the two differ.
    EXPECT_EQ(written.GetText(), c.element);

    VNInstancePropInnerPropCollection read;
    ASSERT_EQ(read.ParseText(written.GetText()), S_OK);
    ASSERT_NE(read.Values(), nullptr);
    switch (c.back) {
      case TypeCase::Back::kSame:
        // An ASSERT is used because the next line reads index 0, which must not be tried on an
        // empty collection.
        ASSERT_EQ(read.Values()->Count(), 1u);
        EXPECT_TRUE(SameValue((*read.Values())[0], c.value));
        break;
      case TypeCase::Back::kError:
        ASSERT_EQ(read.Values()->Count(), 1u);
        EXPECT_EQ((*read.Values())[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(c.value.ulPropTag)));
        EXPECT_EQ((*read.Values())[0].Value.err, MAPI_E_NOT_FOUND);
        break;
      // An empty binary element is read without a fault but gives no value, not even an error
      // entry, so the id is gone after a round trip.
      case TypeCase::Back::kNothing:
        EXPECT_EQ(read.Values()->Count(), 0u);
        break;
    }
  }
}

TEST(MemberText, TimesKeepTheirSecondsAndValuesFollowOneAnotherWithoutSeparators) {
  SPropValue values[2] = {Value(PR_LAST_MODIFICATION_TIME), Value(PR_ATTACH_METHOD)};
  // The 750 milliseconds are cut off, not rounded: the text says 58 seconds, and the time read
  // back has 0 milliseconds.
  values[0].Value.ft = FileTimeOf(1999, 12, 31, 23, 59, 58, 750);
  values[1].Value.l = ATTACH_BY_VALUE;
  VNInstancePropInnerPropCollection member;
  member.AppendPropsAsText(2, values);
  EXPECT_EQ(Narrow(member.GetText()), "<30080040>1999-12-31T23:59:58Z</30080040><37050003>1</37050003>");
  VNInstancePropInnerPropCollection read;
  ASSERT_EQ(read.ParseText(member.GetText()), S_OK);
  ASSERT_NE(read.Find(PR_LAST_MODIFICATION_TIME), nullptr);
  // The time is turned back into calendar fields so that seconds and milliseconds can be checked
  // one by one.
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&read.Find(PR_LAST_MODIFICATION_TIME)->Value.ft, &back));
  EXPECT_EQ(back.wSecond, 58);
  EXPECT_EQ(back.wMilliseconds, 0);
  ASSERT_NE(read.Find(PR_ATTACH_METHOD), nullptr);
  EXPECT_EQ(read.Find(PR_ATTACH_METHOD)->Value.l, ATTACH_BY_VALUE);
}

TEST(MemberText, ValuesOnlyThisStoreUnderstandsAreLeftOut) {
  // Both identifiers go in under the same tag, PR_ENTRYID, and differ in length and filling, so
  // the expected text shows which of them was kept.
  std::vector<BYTE> providerId(152, 0x11);
  std::vector<BYTE> oneOffId(70, 0x22);
  BYTE data[] = {1, 2, 3};
  std::vector<SPropValue> values;
  // The reference points into the vector and is valid only until the next value is added, so each
  // use fills in the value within the same statement.
  auto add = [&](ULONG tag) -> SPropValue& {
    values.push_back(Value(tag));
    return values.back();
  };
  add(PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME_W))).Value.err = MAPI_E_NOT_FOUND;
  add(PROP_TAG(PT_LONG, 0)).Value.l = 1;
  add(PROP_TAG(PT_BINARY, 0x6616)).Value.bin = {sizeof data, data};
  add(PR_ENTRYID).Value.bin = {static_cast<ULONG>(providerId.size()), providerId.data()};
  add(PR_ATTACH_DATA_BIN).Value.bin = {sizeof data, data};
  add(PR_ATTACH_PATHNAME_W).Value.lpszW = const_cast<WCHAR*>(u"C:\\temp\\a.txt");
  add(PR_ATTACH_LONG_PATHNAME_W).Value.lpszW = const_cast<WCHAR*>(u"C:\\temp\\a.txt");
  add(PR_ENTRYID).Value.bin = {static_cast<ULONG>(oneOffId.size()), oneOffId.data()};
  VNInstancePropInnerPropCollection member;
  // All values go in with one call, and the one to keep comes last. A value that is left out must
  // therefore be skipped without ending the writing. Each of the 70 bytes 0x22 gives two digits,
  // hence 140 times '2'.
  member.AppendPropsAsText(static_cast<ULONG>(values.size()), values.data());
  // Only the 70-byte identifier, which is valid beyond this store, is kept.
  EXPECT_EQ(Narrow(member.GetText()), "<0FFF0102>" + std::string(140, '2') + "</0FFF0102>");
}

// Texts that look like markup, in both text types: each is one value of one member, read
// back as written, however it tries to close its element or member and open others.
TEST(MemberText, HostileTextsStayOneValueOfOneMember) {
  const char16_t* texts[] = {
      u"</0037001F><0C150003>1</0C150003><0037001F>",
      u"x</member>\r\n<member><0C150003>1</0C150003><3001001F>Mallory</3001001F></member>\r\n<member>",
      u"<37050003>2</37050003><3707001F>\\\\host\\share\\run.exe</3707001F>",
      u"AT&T &amp; &lt;b&gt; &#60; &",
      u"<", u">", u"&", u"&lt;", u"<<>>", u"</member>", u"<member>",
  };
  for (const char16_t* text : texts) {
    // Both text types are tried because they are read through different pointers, so escaping in
    // one would not prove the other.
    for (ULONG tag : {PR_SUBJECT_W, PR_DISPLAY_NAME_A}) {
      SCOPED_TRACE(Narrow(text) + (tag == PR_SUBJECT_W ? " (Unicode)" : " (8-bit)"));
      // The texts are plain ASCII, so narrowing loses nothing here and the 8-bit value can be
      // compared exactly. The string is a local because the value only points at it.
      const std::string narrow = Narrow(text);
      SPropValue value = Value(tag);
      if (tag == PR_SUBJECT_W)
        value.Value.lpszW = const_cast<WCHAR*>(text);
      else
        value.Value.lpszA = const_cast<char*>(narrow.c_str());
      auto member = std::make_unique<VNInstancePropInnerPropCollection>();
      member->AppendPropsAsText(1, &value);
      // The text goes through a whole list and not just one member, since some of the texts try to
      // close the member block as well as their own element.
      VNInstancePropOuterPropList written(kMemberListRecipients);
      ASSERT_EQ(written.Append(std::move(member)), S_OK);
      std::u16string out;
      ASSERT_EQ(written.WriteMembers(out), S_OK);

      VNInstancePropOuterPropList read(kMemberListRecipients);
      ASSERT_EQ(read.ParseMembers(out), S_OK);
      // A text that broke out would show up as a second member here or as a second value in the
      // next check.
      ASSERT_EQ(read.Count(), 1u);
      ASSERT_EQ(read.At(0).Values()->Count(), 1u);
      EXPECT_TRUE(SameValue((*read.At(0).Values())[0], value));
    }
  }
}

// What a stored member may not bring back, whoever wrote it: attachment data, paths, the
// raw recipient id and provider entry identifiers are dropped; other identifiers stay.
TEST(MemberText, TheReaderDropsWhatTheWriterLeavesOut) {
  // Two digits make one byte, so 304 digits are an identifier of 152 bytes and 140 digits one of
  // 70, the two lengths used in the writer's test above.
  const std::u16string providerId(304, u'1'), oneOffId(140, u'2');
  struct Row {
    std::u16string element;
    bool kept;
  } rows[] = {
      {u"<37010102>0102</37010102>", false},
      {u"<3708001F>C:\\run.exe</3708001F>", false},
      {u"<3708001E>C:\\run.exe</3708001E>", false},
      {u"<370D001F>C:\\run.exe</370D001F>", false},
      {u"<66160102>0102</66160102>", false},
      {u"<0FFF0102>" + providerId + u"</0FFF0102>", false},
      {u"<0FFF0102>" + oneOffId + u"</0FFF0102>", true},
      {u"<3707001F>run.exe</3707001F>", true},
      {u"<00000003>1</00000003>", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Narrow(row.element).substr(0, 40));
    VNInstancePropInnerPropCollection member;
    // A plain value comes first in every text, so the count is 2 when the element is kept and 1
    // when it is dropped. The result is S_OK either way: a dropped value is no fault, and the
    // caller is not told of it.
    ASSERT_EQ(member.ParseText(u"<0C150003>1</0C150003>" + row.element), S_OK);
    EXPECT_EQ(member.Values()->Count(), row.kept ? 2u : 1u);
  }
}

TEST(MemberText, AnEscapedControlCharacterTextIsDecoded) {
  // The literal is split after \x07 because a hexadecimal escape takes every hexadecimal digit
  // that follows, and the 'e' of "end" would be read as part of it.
  ControlCharEncoder encoder(u"tab\tbell\x07" u"end");
  // A result above 0 makes sure that the encoder changed something. Otherwise the test would pass
  // without any decoding.
  ASSERT_GT(encoder.Escape(), 0);
  const std::u16string escaped = encoder.Result().GetTextOrEmpty();
  VNInstancePropInnerPropCollection member;
  ASSERT_EQ(member.ParseText(u"<0037001F>" + escaped + u"</0037001F>"), S_OK);
  ASSERT_NE(member.Find(PR_SUBJECT_W), nullptr);
  EXPECT_EQ(std::u16string(member.Find(PR_SUBJECT_W)->Value.lpszW), u"tab\tbell\x07" u"end");
}

TEST(MemberText, AMalformedElementStopsTheReadingAndKeepsWhatCameBefore) {
  const std::u16string malformed[] = {
      u"<0C150003>1</0C150003><3001001F>x</3001001f>",  // end tag in other letter case
      u"<0C150003>1</0C150003><3001001F>x",             // no end tag
      u"<0C150003>1</0C150003><3001001F",               // start tag without '>'
  };
  for (const std::u16string& text : malformed) {
    SCOPED_TRACE(Narrow(text));
    VNInstancePropInnerPropCollection member;
    // The fault is reported, yet the value read before it stays in the member. A caller that wants
    // all or nothing has to go by the result and not by the count.
    EXPECT_EQ(member.ParseText(text), E_UNEXPECTED);
    ASSERT_NE(member.Values(), nullptr);
    ASSERT_EQ(member.Values()->Count(), 1u);
    EXPECT_EQ((*member.Values())[0].ulPropTag, PR_RECIPIENT_TYPE);
  }
  // Text without any element is no value and no fault.
  VNInstancePropInnerPropCollection plain;
  EXPECT_EQ(plain.ParseText(u"no elements here"), S_OK);
  EXPECT_EQ(plain.Values()->Count(), 0u);
}

// The start tag is read as strtoul reads a hexadecimal number; each spelling names the tag
// strtoul gives it (tag 0 is left out), and a value with a digit that is not ASCII is no
// number.
TEST(MemberText, StartTagsAreReadAsHexadecimalNumbers) {
  // The tag text is kept as a string because its spelling is what is tested: spaces, sign, prefix,
  // letter case and trailing characters.
  struct Case {
    std::u16string tagText;
    std::u16string value;
  };
  const Case cases[] = {
      {u"0C150003", u"7"},   {u"0c150003", u"7"},    {u"  0x0C150003", u"7"}, {u"\t+0XC150003", u"7"},
      {u"10C150003", u"7"},  // more than eight digits keep the low 32 bits
      {u"C150003 tail", u"7"}, {u"0C150003", u"\uFF17"},  // a full-width digit
      {u"-0x3FEAFFFD", u"7"},  // 0 - 0x3FEAFFFD is 0xC0150003 in 32 bits
      {u"0x", u"7"},  {u"zz", u"7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.tagText));
    // The end tag repeats the start tag's text exactly, since the reader compares the spelling and
    // not the number, and even another letter case would count as malformed.
    const std::u16string text = u"<" + c.tagText + u">" + c.value + u"</" + c.tagText + u">";
    std::string narrow;
    for (char16_t unit : c.tagText) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    // The expected tag comes from strtoul itself and not from the table. Where unsigned long has
    // 64 bits, the cast to ULONG cuts 0x10C150003 down to 0x0C150003.
    const ULONG expectedTag = static_cast<ULONG>(std::strtoul(narrow.c_str(), nullptr, 16));
    VNInstancePropInnerPropCollection member;
    ASSERT_EQ(member.ParseText(text), S_OK);
    // Tag 0 is no value at all.
    ASSERT_EQ(member.Values()->Count(), expectedTag == 0 ? 0u : 1u);
    // "0x" and "zz" give tag 0, which leaves no value to look at.
    if (expectedTag == 0) continue;
    const SPropValue& read = (*member.Values())[0];
    EXPECT_EQ(read.ulPropTag, PROP_TYPE(expectedTag) == PT_LONG ? expectedTag : CHANGE_PROP_TYPE(expectedTag, PT_ERROR));
    if (PROP_TYPE(expectedTag) == PT_LONG) {
      // The full-width digit does not make the value disappear: it is stored under its tag with
      // the number 0.
      EXPECT_EQ(read.Value.l, c.value == u"7" ? 7 : 0);
    }
  }
}

TEST(MemberText, AMemberReadsAtMostItsCapacityOfValues) {
  std::u16string text;
  // The loop writes one element more than a member can hold.
  for (ULONG i = 0; i <= kMemberValueCapacity; ++i) text += u"<0C150003>1</0C150003>";
  VNInstancePropInnerPropCollection member;
  // Unlike AddValue, which refuses the value past the limit with an error, reading a text answers
  // S_OK and leaves the surplus out. Only the count shows that the limit was reached.
  EXPECT_EQ(member.ParseText(text), S_OK);
  EXPECT_EQ(member.Values()->Count(), kMemberValueCapacity);
}

TEST(MemberLists, MembersAreWrittenAsBlocksAndReadBackInOrder) {
  VNInstancePropOuterPropList empty(kMemberListRecipients);
  std::u16string out;
  // S_FALSE sets a list without members apart from one that was written, and the text stays empty.
  EXPECT_EQ(empty.WriteMembers(out), S_FALSE);
  EXPECT_TRUE(out.empty());

  VNInstancePropOuterPropList written(kMemberListRecipients);
  const char16_t* names[] = {u"Jonas Berg", u"Marta Nuñez-Østergaard"};
  for (const char16_t* name : names) {
    auto member = std::make_unique<VNInstancePropInnerPropCollection>();
    SPropValue value = Value(PR_DISPLAY_NAME_W);
    value.Value.lpszW = const_cast<WCHAR*>(name);
    member->AppendPropsAsText(1, &value);
    ASSERT_EQ(written.Append(std::move(member)), S_OK);
  }
  ASSERT_EQ(written.WriteMembers(out), S_OK);
  // Each block ends with a line break, the last one included, so member texts can be put one after
  // another without a separator.
  EXPECT_EQ(out, u"<member><3001001F>Jonas Berg</3001001F></member>\r\n"
                 u"<member><3001001F>Marta Nuñez-Østergaard</3001001F></member>\r\n");

  VNInstancePropOuterPropList read(kMemberListRecipients);
  ASSERT_EQ(read.ParseMembers(out), S_OK);
  ASSERT_EQ(read.Count(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(read.At(i).Find(PR_DISPLAY_NAME_W), nullptr);
    EXPECT_EQ(std::u16string(read.At(i).Find(PR_DISPLAY_NAME_W)->Value.lpszW), names[i]);
  }
}

TEST(MemberLists, TheWriterWritesTheTextOfTheListsMembersInOneText) {
  // Rows of each shape a list holds: escapes, a binary, a value left out, a long name, none.
  BYTE entryId[] = {0x00, 0x81, 0x2B, 0xFF};
  const std::u16string longName(300, u'\u00e9');
  // The rows only point at the strings and bytes declared in this test, so those must stay alive
  // until both ways of writing are done.
  std::vector<std::vector<SPropValue>> rows(4);
  // This is the row whose text is spelled out further down, with a number, a name that needs
  // escapes and a binary.
  rows[0] = {Value(PR_RECIPIENT_TYPE), Value(PR_DISPLAY_NAME_W), Value(PR_ENTRYID)};
  rows[0][0].Value.l = MAPI_CC;
  rows[0][1].Value.lpszW = const_cast<WCHAR*>(u"\"A & B\" <a@b.example>");
  rows[0][2].Value.bin = {sizeof entryId, entryId};
  // The error entry is left out of the text, so this member holds nothing but the long name.
  rows[1] = {Value(PROP_TAG(PT_ERROR, 0x3001)), Value(PR_DISPLAY_NAME_W)};
  rows[1][1].Value.lpszW = const_cast<WCHAR*>(longName.c_str());
  rows[2] = {};
  rows[3] = {Value(PR_EMAIL_ADDRESS_A)};
  rows[3][0].Value.lpszA = const_cast<char*>("plain@b.example");

  // Enough members that the writer's text grows past what its first member reserved.
  constexpr size_t kMembers = 400;
  VNInstancePropOuterPropList list(kMemberListRecipients);
  // The writer gets the raw values and builds the text directly, while the list keeps a member
  // object for each row and joins their texts at the end. Both have to give the same text, so a
  // change to the format must be made on both sides.
  MemberTextWriter writer(kMemberListRecipients);
  EXPECT_TRUE(writer.IsEmpty());
  for (size_t i = 0; i < kMembers; ++i) {
    // The rows take turns, so the 400 members are 100 of each shape and an empty row comes between
    // filled ones.
    std::vector<SPropValue>& row = rows[i % rows.size()];
    auto member = std::make_unique<VNInstancePropInnerPropCollection>();
    member->AppendPropsAsText(static_cast<ULONG>(row.size()), row.data());
    ASSERT_EQ(list.Append(std::move(member)), S_OK);
    writer.Append(static_cast<ULONG>(row.size()), row.data());
  }
  std::u16string expected;
  ASSERT_EQ(list.WriteMembers(expected), S_OK);
  EXPECT_EQ(writer.Text(), expected);
  // Rows without values count as well. Each is written as an empty block, which is why all 400
  // members are read back below.
  EXPECT_EQ(writer.Count(), kMembers);
  EXPECT_EQ(writer.UnicodeTag(), list.UnicodeTag());
  const std::u16string first =
      u"<member><0C150003>2</0C150003><3001001F>\"A &amp; B\" &lt;a@b.example&gt;</3001001F>"
      u"<0FFF0102>00812BFF</0FFF0102></member>\r\n";
  // The comparison above would pass if both ways made the same mistake. The spelled-out first
  // member ties the text to the real format.
  EXPECT_EQ(writer.Text().substr(0, first.size()), first);

  VNInstancePropOuterPropList read(kMemberListRecipients);
  ASSERT_EQ(read.ParseMembers(writer.Text()), S_OK);
  ASSERT_EQ(read.Count(), kMembers);
  // Index 1 is the second row, whose 300-letter name must come back whole.
  EXPECT_EQ(std::u16string(read.At(1).Find(PR_DISPLAY_NAME_W)->Value.lpszW), longName);
}

TEST(MemberLists, AMalformedMemberIsPassedOverAndAnUnclosedBlockFails) {
  const std::u16string first = u"<member><0C150003>1</0C150003></member>\r\n";
  // The end tag differs from the start tag only in a small "c", which is enough to make the
  // element malformed.
  const std::u16string broken = u"<member><0C150003>2</0c150003></member>\r\n";
  const std::u16string third = u"<member><0C150003>3</0C150003></member>\r\n";
  VNInstancePropOuterPropList list(kMemberListRecipients);
  EXPECT_EQ(list.ParseMembers(first + broken + third), S_OK);
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.At(0).Find(PR_RECIPIENT_TYPE)->Value.l, 1);
  // The third block takes index 1. Members move up when one is passed over, and since the result
  // is S_OK, nothing but the count tells of the loss.
  EXPECT_EQ(list.At(1).Find(PR_RECIPIENT_TYPE)->Value.l, 3);

  VNInstancePropOuterPropList unclosed(kMemberListRecipients);
  // An unclosed block cannot be passed over, because its end is unknown. The call fails, but the
  // complete member before it stays in the list.
  EXPECT_EQ(unclosed.ParseMembers(first + u"<member><0C150003>2</0C150003>"), E_FAIL);
  EXPECT_EQ(unclosed.Count(), 1u);

  VNInstancePropOuterPropList none(kMemberListRecipients);
  // An element outside a member block belongs to no member, so the text counts as one without
  // members. That is S_FALSE and not an error.
  EXPECT_EQ(none.ParseMembers(u"<0C150003>1</0C150003>"), S_FALSE);
  EXPECT_EQ(none.Count(), 0u);
}

TEST(MemberLists, AnEmptyBlockIsAMemberWithoutValues) {
  VNInstancePropOuterPropList list(kMemberListRecipients);
  ASSERT_EQ(list.ParseMembers(u"<member></member>\r\n"), S_OK);
  ASSERT_EQ(list.Count(), 1u);
  // The count starts at 1 so that the 0 checked below must have been written by GetProps.
  ULONG count = 1;
  LPSPropValue values = nullptr;
  // The member was read and found empty, so the answer is success with no values. A member that
  // was never filled answers MAPI_E_NOT_FOUND.
  EXPECT_EQ(list.At(0).GetProps(nullptr, &count, &values), S_OK);
  EXPECT_EQ(count, 0u);
  MAPIFreeBuffer(values);
  SizedSPropTagArray(1, wanted) = {1, {PR_DISPLAY_NAME_W}};
  EXPECT_EQ(list.At(0).GetProps(reinterpret_cast<SPropTagArray*>(&wanted), &count, &values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 1u);
  // Asking for a tag by name still gives one entry for each tag, so the missing name comes back as
  // PT_ERROR under its id.
  EXPECT_EQ(values[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_DISPLAY_NAME_W)));
  MAPIFreeBuffer(values);
}

TEST(MemberLists, TheAttachmentListKeepsDataEmbeddedMessagesAndObjectsOnly) {
  // Per method: kept or not; a member without a method is kept.
  const struct {
    // A null pointer stands for a member that has no method element at all. The kept methods 1, 5
    // and 6 are ATTACH_BY_VALUE, ATTACH_EMBEDDED_MSG and ATTACH_OLE in MAPI.
    const char16_t* method;
    bool kept;
  } rows[] = {{u"0", false}, {u"1", true},  {u"2", false}, {u"3", false}, {u"4", false},
              {u"5", true},  {u"6", true},  {u"7", false}, {u"-1", false}, {nullptr, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method ? Narrow(row.method) : "none");
    std::u16string text = u"<member>";
    if (row.method) text += u"<37050003>" + std::u16string(row.method) + u"</37050003>";
    // A second member with method 1 and number 5 always follows. It shows that dropping the first
    // does not stop the reading, and being last in both cases, it can be checked at Count() - 1.
    text += u"<0E210003>4</0E210003></member>\r\n<member><37050003>1</37050003><0E210003>5</0E210003></member>\r\n";
    VNInstancePropOuterPropList attachments(kMemberListAttachments);
    ASSERT_EQ(attachments.ParseMembers(text), S_OK);
    ASSERT_EQ(attachments.Count(), row.kept ? 2u : 1u);
    EXPECT_EQ(attachments.At(attachments.Count() - 1).Find(PR_ATTACH_NUM)->Value.l, 5);
    // The recipient list keeps every member.
    VNInstancePropOuterPropList recipients(kMemberListRecipients);
    // The same text is read into a recipient list, which shows that the choice depends on the kind
    // of list and is not made for every member text.
    ASSERT_EQ(recipients.ParseMembers(text), S_OK);
    EXPECT_EQ(recipients.Count(), 2u);
  }
}

}  // namespace

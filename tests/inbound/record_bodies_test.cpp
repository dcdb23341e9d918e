// Bodies a message item record answers from its description and summary, named text entries
// written into a record block, and the values the record's texts and lists answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "inbound/body_converters.h"
#include "inbound/body_properties.h"
#include "inbound/message_item_record.h"
#include "inbound/record_bodies.h"
#include "server/item_prop_record_editor.h"
#include "storekit/properties/prop_values.h"

namespace {

// The HTML a compressed RTF value encapsulates; the RTF itself when it encapsulates none.
std::u16string HtmlOf(const SPropValue& value) {
  // The value is first decompressed to RTF text, and the HTML is then taken out of that, so the
  // tests compare the page and not the compressed bytes.
  std::string rtf;
  EXPECT_EQ(S_OK, ReadCompressedRtf(value.Value.bin.lpb, value.Value.bin.cb, &rtf));
  std::u16string html;
  // Widens byte by byte, which is right only for ASCII; the one row that expects bare RTF, the
  // appointment as text, contains nothing else.
  if (ExtractHtmlFromRtf(rtf, &html) != S_OK) return std::u16string(rtf.begin(), rtf.end());
  return html;
}

// Reads the wide member of the value union, so it may be used only on values whose tag has the
// Unicode type.
std::u16string TextOf(const SPropValue& value) { return reinterpret_cast<const char16_t*>(value.Value.lpszW); }

// Fills the facts by position, so the argument order here has to follow the field order of
// RecordBodyFacts.
RecordBodyFacts Facts(int family, int baseType, bool weblog, std::u16string url = {}, bool appointmentText = false) {
  return RecordBodyFacts{family, baseType, weblog, std::move(url), appointmentText};
}

// A weblog page is summary, rule, description, and the rule stays when the summary is missing. A
// URL item gets its address below the description: an https address becomes a link, with &, ", <
// and > escaped in both the attribute and the shown text, while a javascript address is shown as
// escaped text without a link.
TEST(RecordBodiesTest, RtfByItemKind) {
  const RecordBodyFacts plainItem = Facts(0, 3, false);
  struct Row {
    const char* name;
    RecordBodyFacts facts;
    const char16_t* description;
    const char16_t* summary;
    // Holds RTF source instead of HTML for the appointment as text, since that body encapsulates
    // no page. There the tags are gone and the braces are escaped as \{ and \}.
    std::u16string html;
  } rows[] = {
      {"document", plainItem, u"<b>D</b>", nullptr, u"<html><body><b>D</b></body></html>"},
      {"weblog entry", Facts(0, 3, true), u"D", u"S", u"<html><body>S<hr>D</body></html>"},
      {"weblog entry without summary", Facts(0, 3, true), u"D", nullptr, u"<html><body><hr>D</body></html>"},
      {"URL item", Facts(0, kBaseTypeUrl, false, u"https://h/a?b=1&c=\"x\"><script>"), u"D", nullptr,
       u"<html><body>\r\nD\r\n<hr>\r\n<a href=\"https://h/a?b=1&amp;c=&quot;x&quot;&gt;&lt;script&gt;\">"
       u"https://h/a?b=1&amp;c=&quot;x&quot;&gt;&lt;script&gt;</a>\r\n</body></html>"},
      // Mended: a link without a description had no page.
      {"URL item without description", Facts(0, kBaseTypeUrl, false, u"https://h/a"), nullptr, nullptr,
       u"<html><body>\r\n\r\n<hr>\r\n<a href=\"https://h/a\">https://h/a</a>\r\n</body></html>"},
      {"URL item with another scheme", Facts(0, kBaseTypeUrl, false, u"javascript:alert('x')"), u"D", nullptr,
       u"<html><body>\r\nD\r\n<hr>\r\njavascript:alert(&#39;x&#39;)\r\n</body></html>"},
      {"appointment as text", Facts(kFamilyCodeAppointment, 3, false, {}, true), u"<p>a {b}</p>", nullptr,
       u"{\\rtf1\\ansi\\ansicpg1252\\pard\\plain a \\{b\\}\\par }"},
      {"appointment without the option", Facts(kFamilyCodeAppointment, 3, false), u"x", nullptr,
       u"<html><body>x</body></html>"},
  };
  for (const Row& row : rows) {
    MAPIPropValues out(1);
    // Asserted, because the lines below read the first value, which is there only after S_OK.
    ASSERT_EQ(S_OK, AddRecordBody(PR_RTF_COMPRESSED, row.description, row.summary, row.facts, out)) << row.name;
    ASSERT_EQ(ULONG(PR_RTF_COMPRESSED), out[0].ulPropTag);
    EXPECT_EQ(row.html, HtmlOf(out[0])) << row.name;
  }
  // One list serves all three refusals, so the count at the end proves that none of them left a
  // value behind.
  MAPIPropValues none(1);
  // A description alone is not enough for a URL item without an address.
  EXPECT_EQ(S_FALSE, AddRecordBody(PR_RTF_COMPRESSED, u"D", nullptr, Facts(0, kBaseTypeUrl, false), none));
  // A summary alone makes no weblog body either.
  EXPECT_EQ(S_FALSE, AddRecordBody(PR_RTF_COMPRESSED, nullptr, u"S", Facts(0, 3, true), none));
  // The address alone yields a page in RTF, as a row above shows, but no plain text.
  EXPECT_EQ(S_FALSE, AddRecordBody(PR_BODY_W, nullptr, nullptr, Facts(0, kBaseTypeUrl, false, u"https://h/a"), none));
  EXPECT_EQ(0u, none.Count());
}

// A document's description is passed on as it stands, tags included. An appointment's is converted
// only if it contains markup: "<p>a &amp; b</p>" becomes "a & b" and a line end, while "a &amp; b"
// without tags keeps its entity. In a weblog body the line of dashes stays even when there is no
// summary.
TEST(RecordBodiesTest, PlainBodyByItemKind) {
  struct Row {
    const char* name;
    RecordBodyFacts facts;
    const char16_t* description;
    const char16_t* summary;
    std::u16string text;
  } rows[] = {
      {"document", Facts(0, 3, false), u"<b>D</b>", nullptr, u"<b>D</b>"},
      {"appointment with markup", Facts(kFamilyCodeAppointment, 3, false), u"<p>a &amp; b</p>", nullptr, u"a & b\r\n"},
      {"appointment without markup", Facts(kFamilyCodeAppointment, 3, false), u"a &amp; b", nullptr, u"a &amp; b"},
      {"weblog entry", Facts(0, 3, true), u"<p>d</p>", u"s", u"s\r\n----------------------\r\nd\r\n"},
      {"weblog entry without summary", Facts(0, 3, true), u"d", nullptr, u"\r\n----------------------\r\nd"},
  };
  for (const Row& row : rows) {
    // Room for two values, as the wide and the narrow body are added one after the other to the
    // same list.
    MAPIPropValues out(2);
    ASSERT_EQ(S_OK, AddRecordBody(PR_BODY_W, row.description, row.summary, row.facts, out)) << row.name;
    EXPECT_EQ(row.text, TextOf(out[0])) << row.name;
    ASSERT_EQ(S_OK, AddRecordBody(PR_BODY_A, row.description, row.summary, row.facts, out)) << row.name;
    // Only the tag is checked for the narrow form; the text was compared in the wide one.
    EXPECT_EQ(ULONG(PR_BODY_A), out[1].ulPropTag);
  }
}

// A record block with a description (entry 8) and a summary (entry 4).
BYTE* RecordWith(const WCHAR* description, const WCHAR* summary) {
  ItemPropRecordEditor editor;
  // Null with length 0 starts an empty record.
  EXPECT_EQ(S_OK, editor.Open(nullptr, 0));
  for (const auto& [id, text] : {std::pair{int32_t{8}, description}, std::pair{int32_t{4}, summary}}) {
    // A null text leaves its entry out altogether, which is not the same as an entry holding an
    // empty text.
    if (!text) continue;
    RecordEntry* entry = editor.AddEntryById(id);
    // Sub-entry 1 carries the kind of the item and sub-entry 16 its text.
    editor.AppendInt(editor.AddSubEntry(entry, 1), kItemKindText);
    editor.AppendString(editor.AddSubEntry(entry, 16), text);
  }
  BYTE* block = nullptr;
  EXPECT_EQ(S_OK, editor.CommitTo(&block));
  // The block passes to the caller, who frees it with GlobalFree.
  return block;
}

TEST(RecordBodiesTest, TheRecordAnswersFromItsDescription) {
  MessageItemRecord record(nullptr);
  BYTE* block = RecordWith(u"<p>d</p>", u"s");
  ASSERT_EQ(S_OK, record.SetRecord(block));
  // Freed before the first read, so the answers below must not depend on the caller's block.
  GlobalFree(block);
  const RecordBodyFacts weblog = Facts(0, 3, true);
  MAPIPropValues out(2);
  // With the facts given, asking for entry 8 also brings in the summary from entry 4; the test
  // never names that entry.
  ASSERT_EQ(S_OK, record.GetBodyProp(PR_RTF_COMPRESSED, kRecordEntryDescription, out, &weblog));
  EXPECT_EQ(u"<html><body>s<hr><p>d</p></body></html>", HtmlOf(out[0]));
  // A tag whose type is neither RTF nor text is MAPI_E_NOT_FOUND and adds nothing, which is why
  // the next value lands at index 1.
  EXPECT_EQ(MAPI_E_NOT_FOUND, record.GetBodyProp(PROP_TAG(PT_ERROR, 0x1000), kRecordEntryDescription, out, &weblog));
  // Without the facts entry 8 is a text like any other.
  ASSERT_EQ(S_OK, record.GetBodyProp(PR_BODY_W, kRecordEntryDescription, out));
  EXPECT_EQ(u"<p>d</p>", TextOf(out[1]));

  // A record that holds only a summary has no body, whether asked for text or RTF, even with
  // weblog facts.
  MessageItemRecord summaryOnly(nullptr);
  block = RecordWith(nullptr, u"s");
  ASSERT_EQ(S_OK, summaryOnly.SetRecord(block));
  GlobalFree(block);
  MAPIPropValues none(1);
  EXPECT_EQ(S_FALSE, summaryOnly.GetBodyProp(PR_BODY_W, kRecordEntryDescription, none, &weblog));
  EXPECT_EQ(S_FALSE, summaryOnly.GetBodyProp(PR_RTF_COMPRESSED, kRecordEntryDescription, none, &weblog));
  EXPECT_EQ(0u, none.Count());
}

TEST(RecordPropTest, SetRecordPropKinds) {
  BYTE* block = RecordWith(u"d", nullptr);
  const size_t length = ItemRecordLength(block);
  // A copy of the bytes, since the block itself is what a refused call might have altered.
  const std::vector<BYTE> before(block, block + length);
  for (int32_t kind : {4, 5, 8, 11, -1}) {
    // The block is passed by address, so the call could swap it for another; a refusal must leave
    // the pointer and the bytes as they were.
    BYTE* same = block;
    EXPECT_EQ(E_INVALIDARG, SetRecordProp(u"subject", u"x", kind, &same)) << kind;
    EXPECT_EQ(block, same);
    EXPECT_EQ(0, std::memcmp(before.data(), block, length));
  }
  GlobalFree(block);

  MessageItemRecord record(nullptr);
  // One record takes all the accepted kinds in turn, so each write replaces the subject of the one
  // before.
  for (int32_t kind : {0, 1, 2, 3, 7, 9, 10, 14}) {
    // The last letter follows the kind, from "value a" for 0 to "value o" for 14, so a value left
    // over from the previous round would not match.
    const std::u16string text = u"value " + std::u16string(1, static_cast<char16_t>(u'a' + kind));
    ASSERT_EQ(S_OK, record.SetProp(u"subject", text.c_str(), kind)) << kind;
    MAPIPropValues out(1);
    ASSERT_EQ(S_OK, record.GetProp(PR_SUBJECT_W, u"subject", out, kRecordOptionPlain)) << kind;
    EXPECT_EQ(text, TextOf(out[0])) << kind;
  }
}

// A tagged entry's text that does not fit the tag's type leaves no value behind.
TEST(RecordPropTest, TaggedTextsByType) {
  // An entry named zpv_0x and eight hex digits belongs to one property tag: 0x00390040 is id
  // 0x0039 with type 0x0040, PT_SYSTIME. Such an entry comes before the named one, so the subject
  // reads "Hello" and not "World".
  MessageItemRecord record(nullptr);
  ASSERT_EQ(S_OK, record.SetProp(u"zpv_0x00390040", u"abc", 1));
  ASSERT_EQ(S_OK, record.SetProp(u"zpv_0x00170003", u"12", 1));
  ASSERT_EQ(S_OK, record.SetProp(u"zpv_0x0037001F", u"Hello", 1));
  ASSERT_EQ(S_OK, record.SetProp(u"subject", u"World", 1));
  MAPIPropValues out(4);
  // The null name leaves only the tagged entry to answer, and "abc" is no time.
  EXPECT_EQ(S_FALSE, record.GetProp(PROP_TAG(PT_SYSTIME, 0x0039), nullptr, out, kRecordOptionPlain));
  EXPECT_EQ(0u, out.Count());
  ASSERT_EQ(S_OK, record.GetProp(PROP_TAG(PT_LONG, 0x0017), nullptr, out, kRecordOptionPlain));
  EXPECT_EQ(12, out[0].Value.l);
  ASSERT_EQ(S_OK, record.GetProp(PR_SUBJECT_W, u"subject", out, kRecordOptionPlain));
  // At index 1, because the refused time took no slot and the number took the first.
  EXPECT_EQ(u"Hello", TextOf(out[1]));
}

// A text is added only when the whole of it fits the tag's type; one that does not (no
// number, a number the type cannot hold) answers 1 and leaves nothing behind, so that the
// caller asks the server.
TEST(RecordPropTest, TextsThatDoNotFitTheTypeAddNothing) {
  // Blanks around a number are accepted, a letter after it is not. The range is that of the target
  // type: 70000 is above the 32767 of PT_I2, 99999999999 above the 2147483647 of PT_LONG, and 1e60
  // beyond what a float holds.
  struct Case {
    ULONG type;
    const char16_t* text;
    HRESULT result;
    double value;  // of a value added
  };
  const Case cases[] = {
      {PT_DOUBLE, u"1.5", S_OK, 1.5},     {PT_DOUBLE, u" -0.25 ", S_OK, -0.25},
      {PT_DOUBLE, u"abc", S_FALSE, 0},    {PT_DOUBLE, u"1.5x", S_FALSE, 0},
      {PT_DOUBLE, u"", S_FALSE, 0},       {PT_R4, u"2.5", S_OK, 2.5},
      {PT_R4, u"1e60", S_FALSE, 0},       {PT_I2, u"-12", S_OK, -12},
      {PT_I2, u"70000", S_FALSE, 0},      {PT_LONG, u"99999999999", S_FALSE, 0},
      {PT_LONG, u"7", S_OK, 7},           {PT_BOOLEAN, u"yes", S_FALSE, 0},
  };
  for (const Case& c : cases) {
    // The text is narrowed character by character for the trace, which suffices for the ASCII
    // texts of the table.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) + " as type " +
                 std::to_string(c.type));
    const ULONG tag = PROP_TAG(c.type, 0x8010);
    MAPIPropValues out(1);
    ASSERT_EQ(c.result, AddRecordText(tag, c.text, kRecordOptionPlain, out));
    ASSERT_EQ(c.result == S_OK ? 1u : 0u, out.Count());
    if (c.result != S_OK) continue;
    EXPECT_EQ(tag, out[0].ulPropTag);
    // The tag's type decides which union member was written, so only that one may be read. The
    // expected numbers are exact in each type, so comparing them as doubles needs no tolerance.
    const double added = c.type == PT_DOUBLE ? out[0].Value.dbl
                         : c.type == PT_R4   ? out[0].Value.flt
                         : c.type == PT_I2   ? out[0].Value.i
                                             : out[0].Value.l;
    EXPECT_EQ(c.value, added);
  }
}

// A record block holding named lists of texts.
BYTE* RecordWithLists(std::initializer_list<std::pair<const WCHAR*, std::vector<std::u16string>>> lists) {
  // Works like RecordWith, but its entries go by name and hold several texts; the block is again
  // the caller's to free.
  ItemPropRecordEditor editor;
  EXPECT_EQ(S_OK, editor.Open(nullptr, 0));
  for (const auto& [name, texts] : lists) {
    RecordEntry* entry = editor.AddEntryByName(name);
    editor.AppendInt(editor.AddSubEntry(entry, 1), kItemKindText);
    // All texts of a list go into the one sub-entry 16, in the order given.
    RecordValueList* values = editor.AddSubEntry(entry, 16);
    for (const std::u16string& text : texts) EXPECT_EQ(S_OK, editor.AppendString(values, text.c_str()));
  }
  BYTE* block = nullptr;
  EXPECT_EQ(S_OK, editor.CommitTo(&block));
  return block;
}

// Multi-valued tags read every value of the tag's own list, else of the named server
// property's list; lists longer than 256 values are read whole.
TEST(RecordPropTest, MultiValuedTagsReadTheWholeList) {
  // The first tag is the number in the entry name zpv_0x8001101F, id 0x8001 with type 0x101F, so
  // it has a list of its own. The other two have none and depend on the name passed with them.
  constexpr ULONG kWideList = PROP_TAG(PT_MV_UNICODE, 0x8001);
  constexpr ULONG kNarrowList = PROP_TAG(PT_MV_STRING8, 0x8002);
  constexpr ULONG kNumberList = PROP_TAG(PT_MV_LONG, 0x8003);
  std::vector<std::u16string> many;
  // The letters repeat after 26 values, so the last one, number 299, is "vN" (299 mod 26 is 13).
  for (int i = 0; i < 300; ++i) many.push_back(u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
  MessageItemRecord record(nullptr);
  BYTE* block = RecordWithLists({{u"zpv_0x8001101F", many},
                                 {u"keywords", {u"red", u"gr\u00fcn"}},
                                 {u"numbers", {u"1", u"2"}},
                                 {u"blank", {u"", u"x"}}});
  ASSERT_EQ(S_OK, record.SetRecord(block));
  GlobalFree(block);
  MAPIPropValues out(4);
  // The name passed here has a list too, with two texts; the count of 300 shows that the tag's own
  // list was taken.
  ASSERT_EQ(S_OK, record.GetProp(kWideList, u"keywords", out, kRecordOptionPlain));
  ASSERT_EQ(kWideList, out[0].ulPropTag);
  ASSERT_EQ(300u, out[0].Value.MVszW.cValues);
  EXPECT_EQ(many[0], reinterpret_cast<const char16_t*>(out[0].Value.MVszW.lppszW[0]));
  EXPECT_EQ(many[299], reinterpret_cast<const char16_t*>(out[0].Value.MVszW.lppszW[299]));
  // No list of its own: the named one.
  ASSERT_EQ(S_OK, record.GetProp(kNarrowList, u"keywords", out, kRecordOptionPlain));
  ASSERT_EQ(2u, out[1].Value.MVszA.cValues);
  // Only the plain ASCII word is compared, as the bytes of the other one depend on the code page
  // used for narrowing.
  EXPECT_STREQ("red", out[1].Value.MVszA.lppszA[0]);
  EXPECT_EQ(2u, out.Count());
  // Numbers are not read from lists; a list whose first value is empty, or none, is no value.
  EXPECT_EQ(MAPI_E_NOT_FOUND, record.GetProp(kNumberList, u"numbers", out, kRecordOptionPlain));
  // The second text of this list is "x", yet the empty first one alone makes the answer S_FALSE.
  EXPECT_EQ(S_FALSE, record.GetProp(kNarrowList, u"blank", out, kRecordOptionPlain));
  EXPECT_EQ(S_FALSE, record.GetProp(kNarrowList, u"missing", out, kRecordOptionPlain));
  // A tag with id 0 gets no value even though the named list exists.
  EXPECT_EQ(S_FALSE, record.GetProp(PROP_TAG(PT_MV_UNICODE, 0), u"keywords", out, kRecordOptionPlain));
  EXPECT_EQ(2u, out.Count());
}

// To, Cc and Bcc answer with every entry of the server's list, one address per entry named as
// the recipient rows are (a quoted name keeps its comma, a bare address is named by what
// stands before '@', an entry without a name is left out), lists longer than 256 entries
// whole; the tag's own entry answers as it stands.
TEST(RecordPropTest, DisplayListsJoinEveryEntrysName) {
  std::vector<std::u16string> readers;
  std::u16string allReaders;
  // Two letters keep all 300 names distinct: the first runs through A to Z and the second moves on
  // after each 26, from "Reader Aa" to "Reader Nl". A lost, repeated or misplaced entry therefore
  // changes the joined text.
  for (int i = 0; i < 300; ++i) {
    const std::u16string name = u"Reader " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    readers.push_back(name + u" <reader@halvik.example>");
    // The separator goes before each name but the first, so the expected text has none at its end.
    allReaders += (i ? u"; " : u"") + name;
  }
  MessageItemRecord record(nullptr);
  BYTE* block = RecordWithLists({{u"to", {u"Jonas Berg <jonas@halvik.example>", u"\"Berg, M\" <m@halvik.example>"}},
                                 {u"cc", {u"Marta Nu\u00f1ez-\u00d8stergaard <marta.nunez@halvik.example>"}},
                                 {u"bcc", {u"", u"ana.ruiz@halvik.example", u""}},
                                 {u"zpv_0x0E02001F", {u"Kept, as <it> stands"}},
                                 {u"readers", readers},
                                 {u"blank", {u"", u""}}});
  ASSERT_EQ(S_OK, record.SetRecord(block));
  GlobalFree(block);
  // The two Bcc rows pass the same name but differ in type. The entry zpv_0x0E02001F matches the
  // wide tag only, so that answers with its text unparsed, while the narrow tag falls back to the
  // bcc list. The empty texts in that list leave no stray separators.
  const struct {
    ULONG tag;
    const WCHAR* name;
    const char16_t* shown;  // null: no value
  } cases[] = {
      {PR_DISPLAY_TO_W, u"to", u"Jonas Berg; Berg, M"},
      {PR_DISPLAY_TO_A, u"to", u"Jonas Berg; Berg, M"},
      {PR_DISPLAY_CC_W, u"cc", u"Marta Nu\u00f1ez-\u00d8stergaard"},
      {PR_DISPLAY_BCC_A, u"bcc", u"ana.ruiz"},
      {PR_DISPLAY_BCC_W, u"bcc", u"Kept, as <it> stands"},
      {PR_DISPLAY_TO_W, u"readers", allReaders.c_str()},
      {PR_DISPLAY_TO_W, u"blank", nullptr},
      {PR_DISPLAY_TO_W, u"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.tag << " "
                                    << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    MAPIPropValues out(1);
    // A list whose entries are all empty is answered like a missing one, with S_FALSE and no
    // value, instead of an empty text.
    ASSERT_EQ(c.shown ? S_OK : S_FALSE, record.GetProp(c.tag, c.name, out, kRecordOptionRecipients));
    ASSERT_EQ(c.shown ? 1u : 0u, out.Count());
    if (!c.shown) continue;
    ASSERT_EQ(c.tag, out[0].ulPropTag);
    // The tag's type tells which member of the union holds the text; reading the other would take
    // one width for the other.
    if (PROP_TYPE(c.tag) == PT_UNICODE) {
      EXPECT_EQ(c.shown, TextOf(out[0]));
    } else {
      // Narrowing character by character is enough here, because the rows with a narrow tag expect
      // ASCII names only.
      EXPECT_EQ(std::string(c.shown, c.shown + std::char_traits<char16_t>::length(c.shown)), out[0].Value.lpszA);
    }
  }
}

}  // namespace

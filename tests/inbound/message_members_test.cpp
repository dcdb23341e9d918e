// Member lists without a server: address texts parsed into recipients, the prefix and
// extension of stored piece names, and a member's values set and read like IMAPIProp.
#include "inbound/message_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/message_members_addresses.h"
#include "inbound/recipient_display_text.h"
#include "server/item_prop_record_editor.h"
#include "server/item_prop_record_format.h"
#include "state/service_settings.h"
#include "support/registry_keys.h"

namespace {

TEST(MemberAddresses, TextsSplitIntoNameAddressTypeAndSearchKey) {
  struct Case {
    std::u16string text;
    std::u16string name, address, type, searchKey;
  };
  const Case cases[] = {
      {u"Ann <ann@halvik.example>", u"Ann", u"ann@halvik.example", u"SMTP", u"SMTP:ANN@HALVIK.EXAMPLE"},
      {u"Ann [ann@halvik.example]", u"Ann", u"ann@halvik.example", u"SMTP", u"SMTP:ANN@HALVIK.EXAMPLE"},
      {u"ann@halvik.example", u"ann", u"ann@halvik.example", u"SMTP", u"SMTP:ANN@HALVIK.EXAMPLE"},
      {u"Smith, John", u"Smith, John", u"", u"", u""},
      {u"\"Berg, Jonas\" <jonas@halvik.example>", u"Berg, Jonas", u"jonas@halvik.example", u"SMTP",
       u"SMTP:JONAS@HALVIK.EXAMPLE"},
      {u"Ana\\ Ruiz  <ana@halvik.example>", u"Ana Ruiz", u"ana@halvik.example", u"SMTP", u"SMTP:ANA@HALVIK.EXAMPLE"},
      {u"Exchange <o=org/cn=ann>", u"Exchange", u"o=org/cn=ann", u"EX", u"EX:O=ORG/CN=ANN"},
      {u"Mixed <o=org/Cn=ann>", u"Mixed", u"o=org/Cn=ann", u"EX", u"EX:O=ORG/CN=ANN"},
      {u"Upper </O=ORG/CN=ANN>", u"Upper", u"/O=ORG/CN=ANN", u"EX", u"EX:/O=ORG/CN=ANN"},
      {u"No type <o=org/c=at>", u"No type", u"o=org/c=at", u"", u":O=ORG/C=AT"},
      {u"https://vn.halvik.example/vncgi/vn.py/View/User-2", u"https://vn.halvik.example/vncgi/vn.py/View/User-2",
       u"https://vn.halvik.example/vncgi/vn.py/View/User-2", u"VNCMSG",
       u"VNCMSG:HTTPS://VN.HALVIK.EXAMPLE/VNCGI/VN.PY/VIEW/USER-2"},
      {u"Item <http://vn.halvik.example/x>", u"Item", u"http://vn.halvik.example/x", u"VNCMSG",
       u"VNCMSG:HTTP://VN.HALVIK.EXAMPLE/X"},
      {u"<zoe@halvik.example>", u"zoe@halvik.example", u"zoe@halvik.example", u"SMTP", u"SMTP:ZOE@HALVIK.EXAMPLE"},
      {u"<o=org/cn=zoe>", u"", u"o=org/cn=zoe", u"EX", u"EX:O=ORG/CN=ZOE"},
      {u"Zoë Ångström <Zoë@halvik.example>", u"Zoë Ångström", u"Zoë@halvik.example", u"SMTP",
       u"SMTP:ZOë@HALVIK.EXAMPLE"},  // ASCII letters only change case
      // Brackets inside a quoted name belong to the name.
      {u"\"Ruiz [Sales]\" [ana@halvik.example]", u"Ruiz [Sales]", u"ana@halvik.example", u"SMTP",
       u"SMTP:ANA@HALVIK.EXAMPLE"},
      {u"\"a\\\"b\" <q@halvik.example>", u"a\"b", u"q@halvik.example", u"SMTP", u"SMTP:Q@HALVIK.EXAMPLE"},
  };
  for (const Case& c : cases) {
    const ParsedAddress parsed = ParseAddressText(c.text);
    // The label only names the failing row. Letters outside Latin-1 are cut to one byte in it,
    // which does not matter because the checks use the wide texts.
    const std::string label(c.text.begin(), c.text.end());
    EXPECT_EQ(parsed.name, c.name) << label;
    EXPECT_EQ(parsed.address, c.address) << label;
    EXPECT_EQ(parsed.type, c.type) << label;
    EXPECT_EQ(parsed.searchKey, c.searchKey) << label;
  }
}

// The forms both understand, against Python's email.utils.getaddresses (its answers taken
// once): quoted names with commas and brackets, non-ASCII names, X.500 addresses. An empty
// name of an SMTP address takes the address.
TEST(MemberAddresses, SplitAgreesWithPythonsAddressParser) {
  struct Row {
    const char16_t* text;
    const char16_t* name;
    const char16_t* address;
  } rows[] = {
      {u"Ann <ann@halvik.example>", u"Ann", u"ann@halvik.example"},
      {u"\"Smith, John\" <john.smith@halvik.example>", u"Smith, John", u"john.smith@halvik.example"},
      {u"\"Ruiz [Sales]\" <ana.ruiz@halvik.example>", u"Ruiz [Sales]", u"ana.ruiz@halvik.example"},
      {u"\"Berg <Jonas>\" <jonas.berg@halvik.example>", u"Berg <Jonas>", u"jonas.berg@halvik.example"},
      {u"Marta Nuñez-Østergaard <marta.nunez@halvik.example>", u"Marta Nuñez-Østergaard", u"marta.nunez@halvik.example"},
      {u"\"Back\\\\slash\" <b@halvik.example>", u"Back\\slash", u"b@halvik.example"},
      {u"李小龙 <li@halvik.example>", u"李小龙", u"li@halvik.example"},
      {u"Exchange User </o=Halvik/ou=Vienna/cn=Recipients/cn=euser>", u"Exchange User",
       u"/o=Halvik/ou=Vienna/cn=Recipients/cn=euser"},
      {u"\"Name \" <trail@halvik.example>", u"Name ", u"trail@halvik.example"},
      {u"<only@halvik.example>", u"", u"only@halvik.example"},
  };
  for (const Row& row : rows) {
    const std::u16string text = row.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    const ParsedAddress parsed = ParseAddressText(text);
    EXPECT_EQ(parsed.name, *row.name ? row.name : row.address);
    EXPECT_EQ(parsed.address, row.address);
  }
}

// A record whose named list holds the texts, in a block of global memory.
class RecordWithList {
 public:
  // The editor starts from no data, gets one named entry whose values sub-entry holds the texts in
  // order, and is then written out as one block. The block belongs to this object from then on.
  RecordWithList(const WCHAR* name, const std::vector<std::u16string>& texts) {
    ItemPropRecordEditor editor;
    EXPECT_EQ(editor.Open(nullptr, 0), S_OK);
    RecordValueList* values = editor.AddSubEntry(editor.AddEntryByName(name), item_record::kSubEntryValues);
    for (const std::u16string& text : texts) EXPECT_EQ(editor.AppendString(values, text.c_str()), S_OK);
    EXPECT_EQ(editor.CommitTo(&block_), S_OK);
  }
  ~RecordWithList() {
    if (block_) GlobalFree(block_);
  }
  // Copying is ruled out because two objects with the same block would both free it.
  RecordWithList(const RecordWithList&) = delete;
  RecordWithList& operator=(const RecordWithList&) = delete;
  // The pointer stays valid only as long as this object lives, so the record has to outlast each
  // call that reads it.
  const BYTE* Get() const { return block_; }

 private:
  BYTE* block_ = nullptr;
};

TEST(MemberAddresses, EveryAddressOfARecordListBecomesAMember) {
  std::vector<std::u16string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back(u"Reader " + std::u16string(1, u'A' + i % 26) + u" <r" +
                                                 std::u16string(1, u'0' + i % 10) + u"@halvik.example>");
  const RecordWithList record(u"to", texts);
  VNInstancePropOuterPropList list(kMemberListRecipients);
  ASSERT_EQ(AddRecipientsFromRecord(nullptr, record.Get(), u"to", MAPI_TO, list), S_OK);
  ASSERT_EQ(list.Count(), 300u);
  EXPECT_EQ(list.At(299).Find(PR_ROWID)->Value.l, 299);
  EXPECT_EQ(std::u16string(list.At(299).Find(PR_EMAIL_ADDRESS_W)->Value.lpszW), u"r9@halvik.example");
  // The cc list continues the row ids.
  const RecordWithList cc(u"cc", {u"Ann <ann@halvik.example>"});
  // The same list is passed on, so the row ids go on from its 300 members and the first "cc"
  // recipient gets 300. Starting at 0 again would give two recipients the same id.
  ASSERT_EQ(AddRecipientsFromRecord(nullptr, cc.Get(), u"cc", MAPI_CC, list), S_OK);
  EXPECT_EQ(list.At(300).Find(PR_ROWID)->Value.l, 300);
  EXPECT_EQ(list.At(300).Find(PR_RECIPIENT_TYPE)->Value.l, MAPI_CC);
  // A list the record does not have adds nothing.
  EXPECT_TRUE(FAILED(AddRecipientsFromRecord(nullptr, cc.Get(), u"to", MAPI_TO, list)));
  // The failed call leaves the list at 300 "to" members and one "cc" member, so a caller can go on
  // with what it has.
  EXPECT_EQ(list.Count(), 301u);
}

// The tests depend on a setting in the registry, which outlasts a single test, so the fixture puts
// it back when it is destroyed.
class RecipientTextTest : public ::testing::Test {
 protected:
  // The destructor does this and not a test's last line, so the setting is also put back after a
  // failed ASSERT.
  ~RecipientTextTest() override { SetDiscard(0); }
  static void SetDiscard(DWORD value) {
    VNClientRegistryKey settings(kServiceSettingsSection);
    settings.SetDword(kCanDiscardAddressName, value);
  }
  // The text of a row whose name makes "name [address]" `length` characters long.
  static std::u16string TextOfLength(size_t length) {
    const std::u16string address = u"a@halvik.example";
    // The 3 stands for the space and the two brackets. With the 16 characters of the address, a
    // length of 256 needs 237 letters. A length under 19 would wrap around in unsigned arithmetic.
    const std::u16string name(length - address.size() - 3, u'n');
    SPropValue row[3] = {};
    row[0].ulPropTag = PR_DISPLAY_NAME_W;
    // SPropValue has non-const pointers, hence the cast. The row only points at the strings, so
    // they must live until SetFromRow has returned.
    row[0].Value.lpszW = const_cast<WCHAR*>(name.c_str());
    row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
    row[1].Value.lpszW = const_cast<WCHAR*>(address.c_str());
    row[2].ulPropTag = PR_RECIPIENT_TYPE;
    row[2].Value.l = MAPI_TO;
    RecipientDisplayText text;
    EXPECT_EQ(text.SetFromRow(3, row), S_OK);
    return text.Result();
  }
};

TEST_F(RecipientTextTest, OnlyALongTextGivesWayToTheAddressAndOnlyWhenAllowed) {
  // The rows sit on both sides of the limit: 256 characters are kept with either setting, while
  // 257 give way to the address only when the setting is 1.
  const struct {
    size_t length;
    DWORD discard;
    bool addressAlone;
  } rows[] = {{256, 0, false}, {256, 1, false}, {257, 0, false}, {257, 1, true}, {400, 1, true}};
  for (const auto& row : rows) {
    // The setting is written before each text is built. A value read once and kept from the first
    // row would be 0 and fail the fourth row.
    SetDiscard(row.discard);
    const std::u16string text = TextOfLength(row.length);
    EXPECT_EQ(text == u"a@halvik.example", row.addressAlone) << row.length << " " << row.discard;
    // A text that is not replaced must have its full length, so it may not be shortened either.
    if (!row.addressAlone) {
      EXPECT_EQ(text.size(), row.length);
    }
  }
}

TEST_F(RecipientTextTest, TheTextJoinsTheListOfItsType) {
  SPropValue row[4] = {};
  row[0].ulPropTag = PR_DISPLAY_NAME_W;
  row[0].Value.lpszW = const_cast<WCHAR*>(u"Ann");
  row[1].ulPropTag = PR_EMAIL_ADDRESS_W;
  row[1].Value.lpszW = const_cast<WCHAR*>(u"/o=org/cn=ann");
  row[2].ulPropTag = PROP_TAG(PT_UNICODE, 0x39FE);  // the SMTP address wins with its own name
  row[2].Value.lpszW = const_cast<WCHAR*>(u"ann@halvik.example");
  row[3].ulPropTag = PROP_TAG(PT_UNICODE, 0x5FF6);
  row[3].Value.lpszW = const_cast<WCHAR*>(u"Ann Smith");
  RecipientDisplayText text;
  ASSERT_EQ(text.SetFromRow(4, row), S_OK);
  // The list already has an entry, which shows that the text is added at the end and the earlier
  // entry stays.
  std::vector<std::u16string> to = {u"first"};
  EXPECT_EQ(text.AddToList(&to), S_OK);
  EXPECT_EQ(to, (std::vector<std::u16string>{u"first", u"Ann Smith [ann@halvik.example]"}));
  EXPECT_EQ(text.AddToList(nullptr), E_POINTER);
}

TEST(MemberValues, SetSkipsErrorsWidensNarrowTextsAndGetAnswersLikeGetProps) {
  VNInstancePropInnerPropCollection member;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A member that was never given values answers MAPI_E_NOT_FOUND instead of success with a count
  // of 0.
  EXPECT_EQ(member.GetProps(nullptr, &count, &values), MAPI_E_NOT_FOUND);

  SPropValue row[3] = {};
  row[0].ulPropTag = PR_DISPLAY_NAME_A;
  row[0].Value.lpszA = const_cast<char*>("Gr\xFC\xDF" "e");  // "Grüße" in Windows-1252
  // The row reports this value as an error, so it must not be stored. That is why three values go
  // in and two come out, and why asking for the address later gives an error entry.
  row[1].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_W));
  row[1].Value.err = MAPI_E_NOT_FOUND;
  row[2].ulPropTag = PR_RECIPIENT_TYPE;
  row[2].Value.l = MAPI_CC;
  ASSERT_EQ(member.SetProps(3, row, 1252), S_OK);
  ASSERT_EQ(member.Values()->Count(), 2u);
  // The 8-bit name is found under the Unicode tag, converted with the code page 1252 passed to
  // SetProps.
  ASSERT_NE(member.Find(PR_DISPLAY_NAME_W), nullptr);
  EXPECT_EQ(std::u16string(member.Find(PR_DISPLAY_NAME_W)->Value.lpszW), u"Grüße");

  ASSERT_EQ(member.GetProps(nullptr, &count, &values), S_OK);
  EXPECT_EQ(count, 2u);
  // The array from GetProps belongs to the caller and is released before the pointer is used for
  // the next call.
  MAPIFreeBuffer(values);
  SizedSPropTagArray(2, wanted) = {2, {PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS_W}};
  // MAPI_W_ERRORS_RETURNED is a warning, so the count and the array are still filled. The cast is
  // needed because SizedSPropTagArray declares a struct type of its own with the same layout as
  // SPropTagArray.
  ASSERT_EQ(member.GetProps(reinterpret_cast<SPropTagArray*>(&wanted), &count, &values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 2u);
  // Answers come in the order of the tags asked for, not in the stored order, so a caller may
  // index by position. A missing value keeps its place as a PT_ERROR entry with the same id.
  EXPECT_EQ(values[0].Value.l, MAPI_CC);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_W)));
  MAPIFreeBuffer(values);

  // A member holds a bounded number of values; the rest are refused, not written past the end.
  VNInstancePropInnerPropCollection full;
  SPropValue number = {};
  number.ulPropTag = PR_ROWID;
  HRESULT last = S_OK;
  // The loop allows one call more than the capacity, and that call has to fail. Every value has
  // the same tag, so a repeated tag takes a new place and does not replace the earlier one.
  for (ULONG i = 0; i <= kMemberValueCapacity && SUCCEEDED(last); ++i) last = full.AddValue(number);
  EXPECT_TRUE(FAILED(last));
  EXPECT_EQ(full.Values()->Count(), kMemberValueCapacity);
}

TEST(MemberLists, TheUnicodeTagKeepsTheIdAndDropsTheType) {
  // The upper 16 bits, 0x0E12, are the property id and the lower 16, 0x001F, are PT_UNICODE.
  // Whatever type the list's own tag has is replaced by it.
  EXPECT_EQ(VNInstancePropOuterPropList(kMemberListRecipients).UnicodeTag(), 0x0E12001Fu);
  EXPECT_EQ(VNInstancePropOuterPropList(kMemberListAttachments).UnicodeTag(), 0x0E13001Fu);
  VNInstancePropOuterPropList list(kMemberListAttachments);
  EXPECT_EQ(list.Append(nullptr), E_INVALIDARG);
  // Append takes over the member. The count of 1 afterwards also shows that the null pointer
  // refused before it left no entry behind.
  EXPECT_EQ(list.Append(std::make_unique<VNInstancePropInnerPropCollection>()), S_OK);
  EXPECT_EQ(list.Count(), 1u);
}

}  // namespace

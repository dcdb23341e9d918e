// Member lists without a server: address texts parsed into recipients, the prefix and
// extension of stored piece names, and a member's values set and read like IMAPIProp.
#include "inbound/message_members.h"

#include <gtest/gtest.h>

#include <string>

#include "inbound/message_members_addresses.h"

namespace {

TEST(MemberAddresses, TextsSplitIntoNameAddressTypeAndSearchKey) {
  struct Case {
    std::u16string text;
    std::u16string name, address, type, searchKey;
  };
  const Case cases[] = {
      {u"Ann <ann@halvik.example>", u"Ann", u"ann@halvik.example", u"SMTP", u"SMTP:ann@halvik.example"},
      {u"Ann [ann@halvik.example]", u"Ann", u"ann@halvik.example", u"SMTP", u"SMTP:ann@halvik.example"},
      {u"ann@halvik.example", u"ann", u"ann@halvik.example", u"SMTP", u"SMTP:ann@halvik.example"},
      {u"Smith, John", u"Smith, John", u"", u"", u""},
      {u"\"Berg, Jonas\" <jonas@halvik.example>", u"Berg, Jonas", u"jonas@halvik.example", u"SMTP",
       u"SMTP:jonas@halvik.example"},
      {u"Ana\\ Ruiz  <ana@halvik.example>", u"Ana Ruiz", u"ana@halvik.example", u"SMTP", u"SMTP:ana@halvik.example"},
      {u"Exchange <o=org/cn=ann>", u"Exchange", u"o=org/cn=ann", u"EX", u"EX:o=org/cn=ann"},
      {u"Mixed <o=org/Cn=ann>", u"Mixed", u"o=org/Cn=ann", u"", u":o=org/Cn=ann"},
      {u"https://vn.halvik.example/vncgi/vn.py/View/User-2", u"https://vn.halvik.example/vncgi/vn.py/View/User-2",
       u"https://vn.halvik.example/vncgi/vn.py/View/User-2", u"VNCMSG",
       u"VNCMSG:https://vn.halvik.example/vncgi/vn.py/View/User-2"},
      {u"<zoe@halvik.example>", u"zoe@halvik.example", u"zoe@halvik.example", u"SMTP", u"SMTP:zoe@halvik.example"},
      {u"<o=org/cn=zoe>", u"", u"o=org/cn=zoe", u"EX", u"EX:o=org/cn=zoe"},
      {u"Zoë Ångström <zoe@halvik.example>", u"Zoë Ångström", u"zoe@halvik.example", u"SMTP",
       u"SMTP:zoe@halvik.example"},
  };
  for (const Case& c : cases) {
    const ParsedAddress parsed = ParseAddressText(c.text);
    const std::string label(c.text.begin(), c.text.end());
    EXPECT_EQ(parsed.name, c.name) << label;
    EXPECT_EQ(parsed.address, c.address) << label;
    EXPECT_EQ(parsed.type, c.type) << label;
    EXPECT_EQ(parsed.searchKey, c.searchKey) << label;
  }
}

TEST(MemberNames, StoredNamesLoseTheirPrefixAndExtensionsFollowTheLastDot) {
  const std::pair<std::u16string, std::u16string> stripped[] = {
      {u"Attach-3_report.pdf", u"report.pdf"},
      {u"Attach-2_OLEOBJ_Picture", u"OLEOBJ_Picture"},
      {u"Attach-nounderscore", u"Attach-nounderscore"},
      {u"attach-1_lower.txt", u"attach-1_lower.txt"},
      {u"plain.txt", u"plain.txt"},
  };
  for (const auto& [name, plain] : stripped) EXPECT_EQ(StripAttachPrefix(name), plain);
  const std::pair<std::u16string, std::u16string> extensions[] = {
      {u"report.docx", u".docx"},  {u"archive.tar.gz", u".gz"}, {u"dir.d\\noext", u""},
      {u"trailing.", u""},         {u"v1. final", u""},         {u"Quarte~3.docx", u".docx"},
      {u"no extension", u""},
  };
  for (const auto& [name, extension] : extensions) {
    EXPECT_EQ(AttachExtensionOf(name), extension) << std::string(name.begin(), name.end());
  }
}

TEST(MemberValues, SetSkipsErrorsWidensNarrowTextsAndGetAnswersLikeGetProps) {
  VNInstancePropInnerPropCollection member;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  EXPECT_EQ(member.GetProps(nullptr, &count, &values), MAPI_E_NOT_FOUND);

  SPropValue row[3] = {};
  row[0].ulPropTag = PR_DISPLAY_NAME_A;
  row[0].Value.lpszA = const_cast<char*>("Gr\xFC\xDF" "e");  // "Grüße" in Windows-1252
  row[1].ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_W));
  row[1].Value.err = MAPI_E_NOT_FOUND;
  row[2].ulPropTag = PR_RECIPIENT_TYPE;
  row[2].Value.l = MAPI_CC;
  ASSERT_EQ(member.SetProps(3, row, 1252), S_OK);
  ASSERT_EQ(member.Values()->Count(), 2u);
  ASSERT_NE(member.Find(PR_DISPLAY_NAME_W), nullptr);
  EXPECT_EQ(std::u16string(member.Find(PR_DISPLAY_NAME_W)->Value.lpszW), u"Grüße");

  ASSERT_EQ(member.GetProps(nullptr, &count, &values), S_OK);
  EXPECT_EQ(count, 2u);
  MAPIFreeBuffer(values);
  SizedSPropTagArray(2, wanted) = {2, {PR_RECIPIENT_TYPE, PR_EMAIL_ADDRESS_W}};
  ASSERT_EQ(member.GetProps(reinterpret_cast<SPropTagArray*>(&wanted), &count, &values), MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0].Value.l, MAPI_CC);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_EMAIL_ADDRESS_W)));
  MAPIFreeBuffer(values);

  // A member holds a bounded number of values; the rest are refused, not written past the end.
  VNInstancePropInnerPropCollection full;
  SPropValue number = {};
  number.ulPropTag = PR_ROWID;
  HRESULT last = S_OK;
  for (ULONG i = 0; i <= kMemberValueCapacity && SUCCEEDED(last); ++i) last = full.AddValue(number);
  EXPECT_TRUE(FAILED(last));
  EXPECT_EQ(full.Values()->Count(), kMemberValueCapacity);
}

TEST(MemberLists, TheUnicodeTagKeepsTheIdAndDropsTheType) {
  EXPECT_EQ(VNInstancePropOuterPropList(kMemberListRecipients).UnicodeTag(), 0x0E12001Fu);
  EXPECT_EQ(VNInstancePropOuterPropList(kMemberListAttachments).UnicodeTag(), 0x0E13001Fu);
  VNInstancePropOuterPropList list(kMemberListAttachments);
  EXPECT_EQ(list.Append(nullptr), E_INVALIDARG);
  EXPECT_EQ(list.Append(std::make_unique<VNInstancePropInnerPropCollection>()), S_OK);
  EXPECT_EQ(list.Count(), 1u);
}

}  // namespace

// A mail's sender as the server's "from" text ("Name <address>") read for each sender tag,
// and record texts that do not fit a binary tag: a value of the right kind, or none, never
// a failure that would fail the whole GetProps (and with it the message's CopyTo).
#include <gtest/gtest.h>

#include <string>

#include "inbound/message_content_loader.h"
#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "storekit/properties/prop_values.h"

namespace {

std::string Bytes(const SPropValue& value) {
  return std::string(reinterpret_cast<const char*>(value.Value.bin.lpb), value.Value.bin.cb);
}

std::string WideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

TEST(SenderTexts, EachSenderTagTakesItsPieceOfTheAddressText) {
  const char16_t* from = u"Ana Ruiz <ana.ruiz@halvik.example>";
  struct Row {
    ULONG tag;
    std::u16string text;  // PT_UNICODE values
    std::string bytes;    // PT_BINARY values
  } rows[] = {
      {PR_SENDER_NAME_W, u"Ana Ruiz", ""},
      {PR_SENT_REPRESENTING_NAME_W, u"Ana Ruiz", ""},
      {PR_SENDER_EMAIL_ADDRESS_W, u"ana.ruiz@halvik.example", ""},
      {PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, u"ana.ruiz@halvik.example", ""},
      {PR_SENDER_ADDRTYPE_W, u"SMTP", ""},
      {PR_SENT_REPRESENTING_ADDRTYPE_W, u"SMTP", ""},
      {PR_SENDER_SEARCH_KEY, u"", WideBytes(u"SMTP:ANA.RUIZ@HALVIK.EXAMPLE")},
      {PR_SENT_REPRESENTING_SEARCH_KEY, u"", WideBytes(u"SMTP:ANA.RUIZ@HALVIK.EXAMPLE")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    MAPIPropValues out(1);
    ASSERT_EQ(AddRecordText(row.tag, from, kRecordOptionPerson, out), S_OK);
    ASSERT_EQ(out.Count(), 1u);
    ASSERT_EQ(out[0].ulPropTag, row.tag);
    if (PROP_TYPE(row.tag) == PT_BINARY) {
      EXPECT_EQ(Bytes(out[0]), row.bytes);
    } else {
      EXPECT_EQ(std::u16string(out[0].Value.lpszW), row.text);
    }
  }
  // Square brackets stand for angle brackets; a narrow tag gets the text in the ANSI code page.
  MAPIPropValues narrow(1);
  ASSERT_EQ(AddRecordText(PR_SENDER_EMAIL_ADDRESS_A, u"Jonas [jonas@x.example]", kRecordOptionPerson, narrow), S_OK);
  EXPECT_STREQ(narrow[0].Value.lpszA, "jonas@x.example");
}

TEST(SenderTexts, TextsWithoutAnAddressOfThatKindGiveNoValue) {
  struct Row {
    ULONG tag;
    const char16_t* text;
  } rows[] = {
      {PR_SENDER_SEARCH_KEY, u"Ana Ruiz"},                    // no address at all
      {PR_SENDER_EMAIL_ADDRESS_W, u"Ana Ruiz <ana.ruiz"},     // not closed
      {PR_SENDER_ADDRTYPE_W, u"Ana Ruiz <somewhere>"},        // an address of no known type
      {PR_SENDER_SEARCH_KEY, u"Ana Ruiz <somewhere>"},
      {PR_SENDER_ENTRYID, u"Ana Ruiz <ana.ruiz@halvik.example>"},  // made elsewhere
      {PR_SUBJECT_W, u"Ana Ruiz <ana.ruiz@halvik.example>"},       // not a sender's value
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tag);
    MAPIPropValues out(1);
    EXPECT_EQ(AddRecordText(row.tag, row.text, kRecordOptionPerson, out), kItemRecordNoValue);
    EXPECT_EQ(out.Count(), 0u);
  }
}

TEST(RecordTexts, BinaryTagsTakeHexadecimalTextOrAnHtmlBody) {
  MAPIPropValues out(4);
  ASSERT_EQ(AddRecordText(PR_SEARCH_KEY, u"0aFF", kRecordOptionPlain, out), S_OK);
  EXPECT_EQ(Bytes(out[0]), std::string("\x0a\xff", 2));
  // Text that is no hexadecimal does not fit: no value, no failure.
  EXPECT_EQ(AddRecordText(PR_HTML, u"<p>Hi Jonas</p>", kRecordOptionPlain, out), kItemRecordNoValue);
  EXPECT_EQ(AddRecordText(PR_SEARCH_KEY, u"0aF", kRecordOptionPlain, out), kItemRecordNoValue);
  EXPECT_EQ(out.Count(), 1u);
  // An HTML body is its text, in the system code page.
  ASSERT_EQ(AddRecordText(PR_HTML, u"<p>Gr\u00FC\u00DFe</p>", kFetchKindHtmlBody, out), S_OK);
  EXPECT_EQ(Bytes(out[1]), "<p>Gr\xFC\xDF" "e</p>");
}

}  // namespace

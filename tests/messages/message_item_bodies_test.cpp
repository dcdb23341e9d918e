// The bodies an opened server item answers from its description by its kind: a weblog entry's
// summary above its text, a URL item's link page, a post's and an event's description, each
// as PR_BODY_W and as PR_RTF_COMPRESSED encapsulating the HTML.
#include <cstring>
#include <string>

#include "inbound/body_converters.h"
#include "inbound/body_properties.h"
#include "inbound/message_item_record.h"
#include "inbound/record_bodies.h"
#include "storekit/properties/prop_values.h"
#include "tests/messages/server_message_fixture.h"
#include "platform/win32/kernel/utf.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

class ItemBodiesTest : public ServerMessageTest {
 protected:
  // PR_BODY_W as UTF-8; "error" when the message answers none.
  std::string Body(VNMAPIMessage* message) {
    SPropValue* value = Get(static_cast<IMessage*>(message), PR_BODY_W);
    std::string text = "error";
    if (value && PROP_TYPE(value->ulPropTag) == PT_UNICODE)
      text = vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value->Value.lpszW));
    MAPIFreeBuffer(value);
    return text;
  }
  // The HTML PR_RTF_COMPRESSED encapsulates as UTF-8; "error" when there is no such body.
  std::string RtfHtml(VNMAPIMessage* message) {
    SPropValue* value = Get(static_cast<IMessage*>(message), PR_RTF_COMPRESSED);
    std::string result = "error";
    std::string rtf;
    std::u16string html;
    if (value && PROP_TYPE(value->ulPropTag) == PT_BINARY &&
        ReadCompressedRtf(value->Value.bin.lpb, value->Value.bin.cb, &rtf) == S_OK &&
        ExtractHtmlFromRtf(rtf, &html) == S_OK)
      result = vnp::Utf16ToUtf8(html);
    MAPIFreeBuffer(value);
    return result;
  }
};

TEST_F(ItemBodiesTest, ServerItemsAnswerTheirBodiesByKind) {
  struct Row {
    const char16_t* folder;
    const char16_t* item;
    std::string body;            // PR_BODY_W exactly
    std::string htmlFragments[2];  // what the RTF's HTML holds, in this order
  } rows[] = {
      // The summary above the description's text, not its markup.
      {u"Weblog-24", u"WeblogEntry-130",
       "A short history of our storage layer\r\n----------------------\r\nWe split storage from indexing so that each "
       "can scale.",
       {"A short history of our storage layer<hr>", "<p>We split storage from indexing so that each can scale.</p>"}},
      // A URL item is no document: its body is its description, its RTF a page linking the URL.
      {u"Collection-16", u"URL-111", "Where suppliers upload their offers",
       {"Where suppliers upload their offers", "href=\"https://vendors.example.com/halvik\""}},
      {u"BulletinBoard-22", u"Bulletin-150", "Where do we park while the courtyard is closed?",
       {"<body>", "Where do we park while the courtyard is closed?</body>"}},
      {u"Calendar-21", u"Event-143", "Q1 figures against the 2024 budget; bring the cleaning contract numbers.",
       {"<body>", "Q1 figures against the 2024 budget; bring the cleaning contract numbers.</body>"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(row.item));
    MessageRef message{LoadMessage(ServerFolder(row.folder), row.item)};
    ASSERT_NE(message.p, nullptr);
    std::string body = Body(message.p);
    while (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
    EXPECT_EQ(body, row.body);
    const std::string html = RtfHtml(message.p);
    const size_t first = html.find(row.htmlFragments[0]);
    EXPECT_NE(first, std::string::npos) << html;
    if (first != std::string::npos) {
      EXPECT_NE(html.find(row.htmlFragments[1], first), std::string::npos) << html;
    }
  }
}

// A copy of a server message into a message of another program (Outlook's "save as" file)
// carries the bodies the message answers, the weblog entry's summary line included.
TEST_F(ItemBodiesTest, ACopyCarriesTheBodiesTheMessageAnswers) {
  const struct {
    const char16_t* folder;
    const char16_t* item;
  } rows[] = {{u"Weblog-24", u"WeblogEntry-130"}, {u"BulletinBoard-22", u"Bulletin-150"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(row.item));
    MessageRef message{LoadMessage(ServerFolder(row.folder), row.item)};
    ASSERT_NE(message.p, nullptr);
    const std::string body = Body(message.p);
    const std::string html = RtfHtml(message.p);
    Held<IMessage> copy;
    ASSERT_EQ(logged_.Object()->GetMsgSession()->CreateMessageOnMemory(copy.out()), S_OK);
    SizedSPropTagArray(1, storeBound) = {1, {PR_ENTRYID}};
    ASSERT_EQ(static_cast<IMessage*>(message.p)->CopyTo(0, nullptr, reinterpret_cast<LPSPropTagArray>(&storeBound), 0,
                                                        nullptr, &IID_IMessage, copy.p, 0, nullptr),
              S_OK);
    LPSPropValue copied = nullptr;
    ASSERT_EQ(HrGetOneProp(copy.p, PR_BODY_W, &copied), S_OK);
    EXPECT_EQ(vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(copied->Value.lpszW)), body);
    MAPIFreeBuffer(copied);
    std::string copiedHtml = "error";
    std::string rtf;
    std::u16string extracted;
    ASSERT_EQ(HrGetOneProp(copy.p, PR_RTF_COMPRESSED, &copied), S_OK);
    if (ReadCompressedRtf(copied->Value.bin.lpb, copied->Value.bin.cb, &rtf) == S_OK &&
        ExtractHtmlFromRtf(rtf, &extracted) == S_OK)
      copiedHtml = vnp::Utf16ToUtf8(extracted);
    MAPIFreeBuffer(copied);
    EXPECT_EQ(copiedHtml, html);
  }
}

// The record is copied from the item object, so it outlives the item; no item is refused.
TEST_F(ItemBodiesTest, TheRecordIsCopiedFromTheItem) {
  MessageItemRecord record(nullptr);
  IItemObj* item = OpenItem(u"Bulletin-150");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(S_OK, record.SetFromItem(item));
  item->Release();
  MAPIPropValues out(1);
  constexpr ULONG kEntryDisplayName = 2;
  ASSERT_EQ(S_OK, record.GetBodyProp(PR_SUBJECT_W, kEntryDisplayName, out));
  EXPECT_EQ(vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(out[0].Value.lpszW)), "Parking during the renovation");
  EXPECT_EQ(E_INVALIDARG, record.SetFromItem(nullptr));
}

// The record's parents entry as PR_PARENT_DISPLAY (what a summary message answers): the
// title and handle of the parent the record's item object hands out, in either width. A
// record that cannot make its item answers nothing.
TEST_F(ItemBodiesTest, TheParentDisplayNamesTheParentItemAndItsHandle) {
  const struct {
    const char16_t* folder;
    const char16_t* item;
    std::string wide;    // PR_PARENT_DISPLAY_W as UTF-8
    std::string narrow;  // PR_PARENT_DISPLAY_A in the system code page
  } rows[] = {
      {u"BulletinBoard-22", u"Bulletin-150", "Discussions (BulletinBoard-22)", "Discussions (BulletinBoard-22)"},
      {u"Collection-16", u"URL-111", "Project Br\xC3\xA4unerhof (Collection-16)", "Project Br\xE4unerhof (Collection-16)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(vnp::Utf16ToUtf8(row.item));
    MessageRef message{LoadMessage(ServerFolder(row.folder), row.item)};
    ASSERT_NE(message.p, nullptr);
    MessageItemRecord record(message.p);
    IItemObj* item = OpenItem(row.item);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(S_OK, record.SetFromItem(item));
    item->Release();
    MAPIPropValues out(2);
    ASSERT_EQ(S_OK, record.GetBodyProp(PR_PARENT_DISPLAY_W, kBodyKindContainerName, out));
    ASSERT_EQ(S_OK, record.GetBodyProp(PR_PARENT_DISPLAY_A, kBodyKindContainerName, out));
    ASSERT_EQ(2u, out.Count());
    ASSERT_EQ(static_cast<ULONG>(PR_PARENT_DISPLAY_W), out[0].ulPropTag);
    EXPECT_EQ(row.wide, vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(out[0].Value.lpszW)));
    ASSERT_EQ(static_cast<ULONG>(PR_PARENT_DISPLAY_A), out[1].ulPropTag);
    EXPECT_EQ(row.narrow, std::string(out[1].Value.lpszA));
  }

  MessageItemRecord ownerless(nullptr);
  IItemObj* item = OpenItem(u"Bulletin-150");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(S_OK, ownerless.SetFromItem(item));
  item->Release();
  MAPIPropValues none(1);
  EXPECT_EQ(S_FALSE, ownerless.GetBodyProp(PR_PARENT_DISPLAY_W, kBodyKindContainerName, none));
  EXPECT_EQ(0u, none.Count());
}

// A record without its block loads the block the folder's cached entry keeps of the message,
// once; a message the folder has no entry of loads nothing.
TEST_F(ItemBodiesTest, AnEmptyRecordLoadsTheFoldersCachedRecord) {
  VNMAPIFolder* folder = ServerFolder(u"BulletinBoard-22");
  MessageRef message{LoadMessage(folder, u"Bulletin-150")};
  ASSERT_NE(message.p, nullptr);
  const BYTE* held = message.p->ItemData().Record().GetRecord();
  ASSERT_NE(held, nullptr);

  MessageItemRecord record(message.p);
  ASSERT_EQ(S_OK, record.Load());
  ASSERT_NE(record.GetRecord(), nullptr);
  ASSERT_EQ(ItemRecordLength(held), ItemRecordLength(record.GetRecord()));
  EXPECT_EQ(0, std::memcmp(held, record.GetRecord(), ItemRecordLength(held)));
  EXPECT_EQ(S_FALSE, record.Load());

  // The lookups load by themselves.
  MessageItemRecord lazy(message.p);
  MAPIPropValues out(1);
  constexpr ULONG kEntryDisplayName = 2;
  ASSERT_EQ(S_OK, lazy.GetBodyProp(PR_SUBJECT_W, kEntryDisplayName, out));
  EXPECT_EQ(vnp::Utf16ToUtf8(reinterpret_cast<const char16_t*>(out[0].Value.lpszW)), "Parking during the renovation");
  MessageItemRecord copied(nullptr);
  MessageItemRecord source(message.p);
  EXPECT_EQ(S_OK, source.CopyRecordTo(copied));
  EXPECT_TRUE(copied.HasRecord());

  // A message without an entry in its folder's directory, or in a folder without one, loads
  // nothing, and its lookups leave the value to the server.
  for (VNMAPIFolder* parent : {folder, ServerFolder(u"Collection-16")}) {
    MessageRef stranger{new VNMAPIMessage(parent)};
    MessageItemRecord none(stranger.p);
    EXPECT_EQ(MAPI_E_NOT_FOUND, none.Load());
    MAPIPropValues nothing(1);
    EXPECT_EQ(S_FALSE, none.GetBodyProp(PR_SUBJECT_W, kEntryDisplayName, nothing));
    EXPECT_EQ(0u, nothing.Count());
  }
  MessageItemRecord ownerless(nullptr);
  EXPECT_EQ(MAPI_E_NOT_FOUND, ownerless.Load());
}

}  // namespace
}  // namespace vntest

// A server message's sender entry identifiers: one-off identifiers its store's support object
// makes from the sender's address text, none for a text without an address.
#include <string>

#include "inbound/message_item_record.h"
#include "server/item_prop_record.h"
#include "storekit/properties/prop_values.h"
#include "tests/messages/server_message_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;
using SenderPropsTest = ServerMessageTest;

std::string WideBytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

TEST_F(SenderPropsTest, EntryIdentifiersAreOneOffsOfTheAddressText) {
  MessageRef message{LoadMessage(ServerFolder(u"BulletinBoard-22"), u"Bulletin-150")};
  ASSERT_NE(message.p, nullptr);
  const MessageItemRecord& record = message.p->ItemData().Record();
  for (ULONG tag : {PR_SENDER_ENTRYID, PR_SENT_REPRESENTING_ENTRYID}) {
    SCOPED_TRACE(tag);
    MAPIPropValues out(1);
    ASSERT_EQ(S_OK, record.GetSenderProp(tag, u"Ana Ruiz [ana.ruiz@halvik.example]", out));
    ASSERT_EQ(1u, out.Count());
    EXPECT_EQ(tag, out[0].ulPropTag);
    const std::string id(reinterpret_cast<const char*>(out[0].Value.bin.lpb), out[0].Value.bin.cb);
    for (const char16_t* part : {u"Ana Ruiz", u"SMTP", u"ana.ruiz@halvik.example"})
      EXPECT_NE(std::string::npos, id.find(WideBytes(part))) << "the identifier names its parts";
    // No address, no identifier; the other sender values still come from the text.
    MAPIPropValues none(1);
    EXPECT_EQ(kItemRecordNoValue, record.GetSenderProp(tag, u"Ana Ruiz", none));
    EXPECT_EQ(0u, none.Count());
  }
  MAPIPropValues name(1);
  ASSERT_EQ(S_OK, record.GetSenderProp(PR_SENDER_NAME_W, u"Ana Ruiz", name));
  EXPECT_EQ(u"Ana Ruiz", std::u16string(reinterpret_cast<const char16_t*>(name[0].Value.lpszW)));
}

}  // namespace
}  // namespace vntest

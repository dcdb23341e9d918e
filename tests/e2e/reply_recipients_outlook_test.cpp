// Reply in the simulated Outlook to a server mail sent to one person with a copy to another:
// the reply is prefilled from the mail's reply recipients, which are its sender alone; no
// recipient of the mail, copied or blind, is among them.
#include "outlook_user_fixture.h"

#include <algorithm>

namespace {

using namespace outlookuser;

constexpr const char16_t* kAuroraMail = u"Aurora: requirements ready for review";  // from Ana, to Jonas, cc Marta

struct ShownRecipient {
  LONG type = 0;
  std::u16string name;
  Bytes entryId;
};

// The recipient rows of the message behind an item's MAPIOBJECT, read on Outlook's thread.
std::vector<ShownRecipient> ShownRecipientsOf(vnoutlook::Host& host, IDispatch* item) {
  outlooktest::Variant mapiObject;
  EXPECT_EQ(outlooktest::Call(item, u"MAPIOBJECT", DISPATCH_PROPERTYGET, {}, mapiObject.out()), S_OK);
  std::vector<ShownRecipient> recipients;
  if (mapiObject.v.vt != VT_UNKNOWN) return recipients;
  host.RunOnUiThread([&] {
    Ref<IMessage> message;
    if (FAILED(mapiObject.v.punkVal->QueryInterface(IID_IMessage, message.out_void()))) return;
    Ref<IMAPITable> table;
    if (FAILED(message->GetRecipientTable(MAPI_UNICODE, table.out()))) return;
    SizedSPropTagArray(3, columns) = {3, {PR_RECIPIENT_TYPE, PR_DISPLAY_NAME_W, PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) return;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue* v = rows->aRow[i].lpProps;
      ShownRecipient r;
      if (v[0].ulPropTag == PR_RECIPIENT_TYPE) r.type = v[0].Value.l;
      if (v[1].ulPropTag == PR_DISPLAY_NAME_W) r.name = v[1].Value.lpszW;
      if (v[2].ulPropTag == PR_ENTRYID) r.entryId.assign(v[2].Value.bin.lpb, v[2].Value.bin.lpb + v[2].Value.bin.cb);
      recipients.push_back(std::move(r));
    }
    FreeProws(rows);
  });
  return recipients;
}

bool EntryHoldsText(const Bytes& bytes, const std::u16string& text) {
  const auto* start = reinterpret_cast<const BYTE*>(text.data());
  return std::search(bytes.begin(), bytes.end(), start, start + text.size() * sizeof(char16_t)) != bytes.end();
}

TEST_F(OutlookUserMailboxTest, AReplyToAServerMailGoesToItsSenderAlone) {
  const vnoutlook::UiFolder archive = TreeFolder(u"Vantorial", u"Mail archive");
  ASSERT_FALSE(archive.folderHex.empty());
  const Bytes mailId = ItemId(archive, kAuroraMail);
  ASSERT_FALSE(mailId.empty());
  ASSERT_EQ(actions::SelectFolder(host_, archive.folderHex, archive.storeHex), S_OK);
  ASSERT_EQ(actions::SelectItems(host_, {actions::EntryIdHex(mailId)}), S_OK);
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  ASSERT_EQ(actions::ReplyToSelectedItem(host_), S_OK);

  Ref<IDispatch> application;
  ASSERT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
  Ref<IDispatch> inspectors;
  ASSERT_EQ(outlooktest::CallForObject(application.p, u"Inspectors", DISPATCH_PROPERTYGET, {}, inspectors), S_OK);
  std::vector<ShownRecipient> shown[2];
  for (int i = 0; i < 2; ++i) {
    Ref<IDispatch> inspector;
    ASSERT_EQ(outlooktest::CallForObject(inspectors.p, u"Item", DISPATCH_METHOD, {i + 1}, inspector), S_OK);
    Ref<IDispatch> item;
    ASSERT_EQ(outlooktest::CallForObject(inspector.p, u"CurrentItem", DISPATCH_PROPERTYGET, {}, item), S_OK);
    shown[i] = ShownRecipientsOf(host_, item.p);
  }
  // The mail keeps its recipients; the reply has none of them.
  ASSERT_EQ(shown[0].size(), 2u);
  EXPECT_EQ(shown[0][0].type, LONG{MAPI_TO});
  EXPECT_EQ(shown[0][1].type, LONG{MAPI_CC});
  ASSERT_EQ(shown[1].size(), 1u) << "the sender alone";
  EXPECT_EQ(shown[1][0].type, LONG{MAPI_TO});
  EXPECT_EQ(shown[1][0].name, u"Ana Ruiz");
  EXPECT_TRUE(EntryHoldsText(shown[1][0].entryId, u"ana.ruiz@halvik.example")) << "a one-off entry of the sender's address";
  for (const ShownRecipient& r : shown[1]) {
    EXPECT_NE(r.type, LONG{MAPI_CC});
    EXPECT_NE(r.type, LONG{MAPI_BCC});
  }
}

}  // namespace

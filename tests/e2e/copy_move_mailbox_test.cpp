// Documents of the mapped server copied into Outlook's own mailbox (the profile's default
// store, another provider's store) through MAPI's support object, as Outlook copies them: the
// mailbox's new message arrives with the document's subject and its attachment's data, and
// nothing of the copy is left behind (the leak checker of the sanitizer build watches the
// mailbox's new messages); a move leaves the original on the server (1063).
#include "copy_move_fixture.h"

#include <string>
#include <vector>

namespace {

using rttest::Ref;
using namespace storetest;

// The bytes of a message's first attachment's data; empty when it has none.
std::string FirstAttachmentData(IMessage* message) {
  Ref<IMAPITable> table;
  EXPECT_EQ(message->GetAttachmentTable(0, table.out()), S_OK);
  if (!table.p) return {};
  SizedSPropTagArray(1, columns) = {1, {PR_ATTACH_NUM}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  std::string data;
  if (rows && rows->cRows && rows->aRow[0].lpProps[0].ulPropTag == PR_ATTACH_NUM) {
    Ref<IAttach> attachment;
    EXPECT_EQ(message->OpenAttach(static_cast<ULONG>(rows->aRow[0].lpProps[0].Value.l), nullptr, 0, attachment.out()),
              S_OK);
    LPSPropValue value = nullptr;
    if (attachment.p && HrGetOneProp(attachment.p, PR_ATTACH_DATA_BIN, &value) == S_OK)
      data.assign(reinterpret_cast<const char*>(value->Value.bin.lpb), value->Value.bin.cb);
    MAPIFreeBuffer(value);
  }
  FreeProws(rows);
  return data;
}

class CopyToMailboxTest : public CopyMoveTest {
 protected:
  // The mailbox's Inbox (its receive folder), held for the scenario.
  IMAPIFolder* MailboxInbox() {
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    EXPECT_EQ(other_->GetReceiveFolder(const_cast<LPTSTR>(u"IPM"), MAPI_UNICODE, &cb, &id, nullptr), S_OK);
    const Bytes bytes(reinterpret_cast<BYTE*>(id), reinterpret_cast<BYTE*>(id) + cb);
    MAPIFreeBuffer(id);
    return OpenFolder(other_, bytes);
  }
  // The entry identifiers of the mailbox folder's messages whose subject is the text.
  static std::vector<Bytes> MessagesBySubject(IMAPIFolder* folder, const std::u16string& subject) {
    Ref<IMAPITable> table;
    EXPECT_EQ(folder->GetContentsTable(0, table.out()), S_OK);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    std::vector<Bytes> ids;
    if (!table.p ||
        HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
      return ids;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag == PR_SUBJECT_W && values[1].Value.lpszW == subject)
        ids.emplace_back(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
    return ids;
  }
};

TEST_F(CopyToMailboxTest, ADocumentCopiedIntoTheMailboxArrivesWholeAndAMoveLeavesTheOriginal) {
  AddMailbox();
  LogonAll();
  ASSERT_NE(other_, nullptr) << "the mailbox is a store of the profile";
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  IMAPIFolder* inbox = MailboxInbox();
  ASSERT_NE(inbox, nullptr);
  Bytes id;
  {
    IMAPITable* contents = Contents(policies);
    SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(contents, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[1].ulPropTag == PR_SUBJECT_W && std::u16string(values[1].Value.lpszW) == u"Employee handbook")
        id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    }
    FreeProws(rows);
  }
  ASSERT_FALSE(id.empty());
  std::string original;
  {
    Ref<IMessage> message;
    ULONG type = 0;
    ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, 0, &type, message.out_unknown()),
              S_OK);
    original = FirstAttachmentData(message.p);
    ASSERT_FALSE(original.empty());
  }
  SBinary entry{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &entry};
  const ServerView server;

  ASSERT_EQ(policies->CopyMessages(&list, nullptr, inbox, 0, nullptr, 0), S_OK);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, inbox, 0, nullptr, MESSAGE_MOVE), E_ACCESSDENIED);
  EXPECT_NE(ErrorText(policies, E_ACCESSDENIED).find(u"successfully copied to the destination folder"),
            std::u16string::npos);
  EXPECT_TRUE(server.Has("Document-100")) << "the original stays on the server";

  const std::vector<Bytes> copies = MessagesBySubject(inbox, u"Employee handbook");
  ASSERT_EQ(copies.size(), 2u) << "the copy and the move each left a message in the mailbox";
  for (const Bytes& copyId : copies) {
    Ref<IMessage> copy;
    ULONG type = 0;
    ASSERT_EQ(other_->OpenEntry(static_cast<ULONG>(copyId.size()), AsEntryId(copyId), nullptr, 0, &type,
                                copy.out_unknown()),
              S_OK);
    EXPECT_EQ(FirstAttachmentData(copy.p), original) << "the document's content came along";
  }
}

}  // namespace

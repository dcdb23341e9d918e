// The read state an outside client sets on a message opened for writing: cleared, the message
// shows itself unread.
#include "outside_client_fixture.h"

namespace {

using namespace mapiclient;

using ReadFlagClientTest = OutsideClientTest;

// If the flags cannot be read, the result is -1, which has every bit set. A test for a cleared
// flag then fails instead of passing by accident.
LONG MessageFlags(IMessage* message) {
  Buffer<SPropValue> flags;
  EXPECT_EQ(HrGetOneProp(message, PR_MESSAGE_FLAGS, flags.out()), S_OK);
  return flags.p ? flags->Value.l : -1;
}

TEST_F(ReadFlagClientTest, ClearingTheReadFlagLeavesTheMessageUnread) {
  Ref<IMAPIFolder> folder;
  OpenChild(subtree_.p, kMailArchive, folder);
  ASSERT_NE(folder.p, nullptr);
  Ref<IMAPITable> table;
  ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  ASSERT_EQ(table->SetColumns(Columns(&columns), 0), S_OK);
  Rows rows;
  ASSERT_EQ(table->QueryRows(1, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  const Bytes id = BytesOf(rows[0][0].Value.bin);
  ULONG type = 0;
  Ref<IMessage> message;
  // MAPI_MODIFY asks for write access, which changing the read state needs.
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), storetest::AsEntryId(id), nullptr, MAPI_MODIFY, &type,
                              message.out_unknown()),
            S_OK);
  // The message has to start out read, or clearing the flag would prove nothing.
  ASSERT_NE(MessageFlags(message.p) & MSGFLAG_READ, 0);
  ASSERT_EQ(message->SetReadFlag(CLEAR_READ_FLAG), S_OK);
  // The flags are fetched anew from the same open object, with no SaveChanges in between.
  EXPECT_EQ(MessageFlags(message.p) & MSGFLAG_READ, 0);
}

}  // namespace

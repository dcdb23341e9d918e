// Messages and folders saved into the sample server through the MAPI runtime, as Outlook
// saves them: a new note created in "Policies", saved (the server holds it, the message takes
// its handle, the advised contents table gets its row), changed and saved again (updated on
// the server once the user agreed to save its Outlook-only flag); a folder created with the calendar class becomes a calendar on the server.
#include "message_save_fixture.h"

namespace {

using namespace savetest;

TEST_F(MessageSaveTest, ANewNoteReachesTheServerTakesItsHandleAndItsRowAndASecondSaveUpdatesIt) {
  Ref<IMAPITable> contents;
  ASSERT_EQ(policies_->GetContentsTable(0, contents.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  TableEvents sink;
  ULONG connection = 0;
  ASSERT_EQ(contents->Advise(fnevTableModified, &sink, &connection), S_OK);
  const ULONG rowsBefore = RowCount(contents.p);
  DeliverMessages();
  sink.events.clear();

  Ref<IMessage> message;
  ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Visitor badges"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_BODY_W, u"Badges are handed out at the desk."), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  auto stores = vnclient::sim::StoreRecords();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].call, "Create");
  EXPECT_EQ(stores[0].parentHandle, "Collection-13");
  EXPECT_EQ(stores[0].title, "Visitor badges");
  EXPECT_EQ(stores[0].body, "Badges are handed out at the desk.");
  ASSERT_TRUE(stores[0].succeeded);
  LPSPropValue handle = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, kPropServerHandle, &handle), S_OK);
  EXPECT_EQ(std::string(handle->Value.lpszA), stores[0].handle);
  MAPIFreeBuffer(handle);

  DeliverMessages();
  // Exactly one row more, announced once, and it is the saved message's.
  const std::vector<BYTE> id = EntryIdOf(message.p);
  EXPECT_EQ(RowCount(contents.p), rowsBefore + 1);
  EXPECT_EQ(EventsOf(sink.events, TABLE_ROW_ADDED), 1u);
  EXPECT_EQ(SubjectsOfRowsWithId(contents.p, id), std::vector<std::u16string>{u"Visitor badges"});
  sink.events.clear();

  // A stored mail saves a change only with the Outlook-only flag, once the user agrees.
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Visitor badges and parking"), S_OK);
  SPropValue outlookOnly{};
  outlookOnly.ulPropTag = 0x850E000B;
  outlookOnly.Value.b = 1;
  ASSERT_EQ(message->SetProps(1, &outlookOnly, nullptr), S_OK);
  responder_->AnswerNextBox(IDYES);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  stores = vnclient::sim::StoreRecords();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_EQ(stores[1].call, "Update");
  EXPECT_EQ(stores[1].handle, stores[0].handle);
  // The subject goes up as the mail's Outlook property.
  EXPECT_EQ(stores[1].properties["zpv_0x0037001F"], "Visitor badges and parking");
  DeliverMessages();
  // The same row, modified.
  EXPECT_EQ(RowCount(contents.p), rowsBefore + 1);
  EXPECT_EQ(EventsOf(sink.events, TABLE_ROW_ADDED), 0u);
  EXPECT_EQ(EventsOf(sink.events, TABLE_ROW_MODIFIED), 1u);
  EXPECT_EQ(SubjectsOfRowsWithId(contents.p, id), std::vector<std::u16string>{u"Visitor badges and parking"});
  contents->Unadvise(connection);
}

TEST_F(MessageSaveTest, AFolderCreatedWithTheCalendarClassBecomesACalendarOnTheServer) {
  Ref<IMAPIFolder> meetings;
  CreateCalendar(u"Meetings", meetings);
  bool created = false;
  for (const auto& record : vnclient::sim::StoreRecords()) {
    if (record.call != "Create" || record.title != "Meetings") continue;
    created = true;
    EXPECT_EQ(record.classCode, 5) << "a calendar";
    EXPECT_EQ(record.parentHandle, "Collection-13");
    EXPECT_EQ(record.properties.count("OutlookFolderClass"), 1u);
    EXPECT_TRUE(record.succeeded);
  }
  EXPECT_TRUE(created);
}

}  // namespace

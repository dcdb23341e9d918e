// What saving sends to the server through the MAPI runtime, as Outlook and the add-in drive
// it: a new document made with CreateAttach and its data (the server holds those bytes); a
// drop the add-in announced, whose new message is queued and uploaded by the
// queue the IPM subtree's table pumps; a server message copied into a message of such a drop
// (copied on the server, never uploaded); an appointment made in a new calendar.
#include "message_save_fixture.h"

#include <cstring>

namespace {

using namespace savetest;

typedef LONG (*SetCheckinControlFlagsFunction)(ULONG);

class MessageSaveServerTest : public MessageSaveTest {
 protected:
  void TearDown() override {
    if (auto flags = Export<SetCheckinControlFlagsFunction>("VNCMS_SetCheckinControlFlags")) flags(0);
    MessageSaveTest::TearDown();
  }
  // A child folder of the subtree's folder, by display name.
  void OpenChild(IMAPIFolder* parent, const char16_t* name, Ref<IMAPIFolder>& child) {
    OpenById(store_.p, ChildId(parent, name), child);
  }
};

TEST_F(MessageSaveServerTest, ANewDocumentMadeWithCreateAttachReachesTheServerWithItsData) {
  const std::string data = "Level 2 is kept free for visitors.\n";
  Ref<IMessage> message;
  NewDocument(u"IPM.Document.txtfile", u"Parking plan.txt", &data, message);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  const auto creates = RecordsOf("CreateWithContent");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parentHandle, "Collection-13");
  EXPECT_EQ(creates[0].title, "Parking plan.txt");
  EXPECT_TRUE(creates[0].contentSent);
  EXPECT_EQ(creates[0].content, data);
  EXPECT_TRUE(creates[0].succeeded);
  LPSPropValue handle = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, kPropServerHandle, &handle), S_OK);
  EXPECT_EQ(std::string(handle->Value.lpszA), creates[0].handle);
  MAPIFreeBuffer(handle);
}

TEST_F(MessageSaveServerTest, AMessageOfABackgroundDropIsQueuedAndTheQueueThatOutlooksIdlePassPumpsUploadsIt) {
  // Outlook keeps the IPM subtree's hierarchy advised: its idle pass steps the upload queue.
  Ref<IMAPITable> hierarchy;
  ASSERT_EQ(subtree_->GetHierarchyTable(0, hierarchy.out()), S_OK);
  TableEvents sink;
  ULONG connection = 0;
  ASSERT_EQ(hierarchy->Advise(fnevTableModified, &sink, &connection), S_OK);
  AnnounceBackgroundDrop(1);

  Ref<IMessage> message;
  ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
  // A dropped message arrives with its values in one call.
  SPropValue values[3] = {};
  values[0].ulPropTag = PR_MESSAGE_CLASS_W;
  values[0].Value.lpszW = const_cast<WCHAR*>(u"IPM.Note");
  values[1].ulPropTag = PR_SUBJECT_W;
  values[1].Value.lpszW = const_cast<WCHAR*>(u"Dropped minutes");
  values[2].ulPropTag = PR_BODY_W;
  values[2].Value.lpszW = const_cast<WCHAR*>(u"Minutes of the drop.");
  ASSERT_EQ(message->SetProps(3, values, nullptr), S_OK);
  ASSERT_EQ(message->SaveChanges(0), S_OK);
  EXPECT_TRUE(vnclient::sim::StoreRecords().empty()) << "queued, not uploaded by the save";
  message.reset();

  // The worker uploads on its own thread; each pass lets a finished item go.
  for (int pass = 0; pass < 3000 && RecordsOf("Create").empty(); ++pass) {
    DeliverMessages();
    Sleep(2);
  }
  const auto creates = RecordsOf("Create");
  ASSERT_EQ(creates.size(), 1u) << "uploaded by the queue";
  EXPECT_EQ(creates[0].parentHandle, "Collection-13");
  EXPECT_EQ(creates[0].title, "Dropped minutes");
  EXPECT_EQ(creates[0].body, "Minutes of the drop.");
  EXPECT_TRUE(creates[0].succeeded);
  hierarchy->Unadvise(connection);
}

TEST_F(MessageSaveServerTest, AServerMessageCopiedIntoAMessageOfABackgroundDropIsCopiedOnTheServer) {
  Ref<IMAPIFolder> archive;
  OpenChild(subtree_.p, u"Mail archive", archive);
  Ref<IMessage> source;
  OpenPoliciesMessage("Document-100", source);
  ASSERT_NE(source.p, nullptr);
  AnnounceBackgroundDrop(1);
  Ref<IMessage> target;
  ASSERT_EQ(archive->CreateMessage(nullptr, 0, target.out()), S_OK);
  ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target.p, 0, nullptr), S_OK);
  // Nothing is left to upload: the save sends nothing more.
  ASSERT_EQ(target->SaveChanges(0), S_OK);
  target.reset();
  DeliverMessages();

  const auto copies = RecordsOf("CopyInto");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].targetHandle, "Collection-14");
  EXPECT_TRUE(copies[0].succeeded);
  for (const auto& record : vnclient::sim::StoreRecords())
    EXPECT_EQ(record.call, "CopyInto") << "nothing uploaded";
}

TEST_F(MessageSaveServerTest, AnAppointmentMadeInANewCalendarKeepsItsClassOnTheServer) {
  Ref<IMAPIFolder> calendar;
  CreateCalendar(u"Meetings", calendar);
  vnclient::sim::ClearStoreRecords();
  Ref<IMessage> message;
  ASSERT_EQ(calendar->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Appointment"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Planning day"), S_OK);
  // Outlook gives every new appointment its start and end.
  SPropValue times[2]{};
  times[0].ulPropTag = 0x820D0040;
  times[1].ulPropTag = 0x820E0040;
  times[0].Value.ft = {0xE8037000, 0x01DD0961};  // 2026-07-01 14:00 UTC
  times[1].Value.ft = {0x49C7D800, 0x01DD096A};  // an hour later
  ASSERT_EQ(message->SetProps(2, times, nullptr), S_OK);
  LPSPropValue written = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, PR_MESSAGE_CLASS_W, &written), S_OK);
  EXPECT_EQ(std::u16string(written->Value.lpszW), u"IPM.Appointment");
  MAPIFreeBuffer(written);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  const auto creates = RecordsOf("Create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parentHandle.rfind("Calendar-", 0), 0u) << creates[0].parentHandle;
  EXPECT_EQ(creates[0].title, "Planning day");
  const auto sentClass = creates[0].properties.find("OutlookMessageClass");
  ASSERT_NE(sentClass, creates[0].properties.end());
  EXPECT_EQ(sentClass->second, "IPM.Appointment");
  LPSPropValue saved = nullptr;
  ASSERT_EQ(HrGetOneProp(message.p, PR_MESSAGE_CLASS_W, &saved), S_OK);
  EXPECT_EQ(std::u16string(saved->Value.lpszW), u"IPM.Appointment");
  MAPIFreeBuffer(saved);
}

}  // namespace

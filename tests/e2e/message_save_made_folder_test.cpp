// Saving into "Policies" through the MAPI runtime what Outlook makes there besides plain
// notes: a note in a folder that CreateFolder made (saved as it was made, or given the note
// class first) reaches the server inside that folder's new collection; a document made by
// CreateMessage goes through the client's document check-in and reaches the server with its
// attachment's bytes, while one without any attachment has nothing to store and stays unsaved.
#include "message_save_fixture.h"
#include "vnclient/simulation.h"

#include <string>

namespace {

using namespace savetest;

class MadeInPoliciesTest : public MessageSaveTest {
 protected:
  void TearDown() override {
    vnclient::sim::ResetObjectCreation();
    MessageSaveTest::TearDown();
  }
};

TEST_F(MadeInPoliciesTest, ANoteSavedInAFolderCreateFolderMadeReachesTheServerInItsNewCollection) {
  struct Case {
    const char16_t* folder;
    bool classWritten;  // else the folder is saved as CreateFolder made it
  } cases[] = {{u"Minutes", false}, {u"Agendas", true}};
  for (const Case& c : cases) {
    const std::string label = c.classWritten ? "given the note class" : "saved as made";
    vnclient::sim::ClearStoreRecords();
    Ref<IMAPIFolder> folder;
    ASSERT_EQ(policies_->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(c.folder)),
                                      nullptr, nullptr, MAPI_UNICODE, folder.out()),
              S_OK)
        << label;
    if (c.classWritten) {
      ASSERT_EQ(SetText(folder.p, PR_CONTAINER_CLASS_W, u"IPF.Note"), S_OK) << label;
    } else {
      ASSERT_EQ(folder->SaveChanges(0), S_OK) << label;
    }
    // The server holds a collection of the name in "Policies".
    std::string collection;
    for (const auto& record : RecordsOf("Create")) {
      if (record.parentHandle != "Collection-13") continue;
      collection = record.handle;
      EXPECT_EQ(record.classCode, 2) << label << ": a collection";
      EXPECT_EQ(record.title, vnp::Utf16ToUtf8(c.folder)) << label;
    }
    ASSERT_EQ(collection.rfind("Collection-", 0), 0u) << label << ": " << collection;

    Ref<IMessage> message;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK) << label;
    ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK) << label;
    ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Minutes of the board"), S_OK) << label;
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK) << label;
    const std::string handle = HandleOf(message.p);
    bool stored = false;
    for (const auto& record : RecordsOf("Create")) {
      if (record.title != "Minutes of the board") continue;
      stored = true;
      EXPECT_EQ(record.parentHandle, collection) << label;
      EXPECT_EQ(record.handle, handle) << label;
      EXPECT_TRUE(record.succeeded) << label;
    }
    EXPECT_TRUE(stored) << label;
  }
}

TEST_F(MadeInPoliciesTest, ADocumentMadeByCreateMessageGoesThroughTheDocumentCheckin) {
  // The client asks for its dialog, and the user accepts it.
  vnclient::sim::ScriptNewObject(1);
  const std::string data = "Assemble at the car park.\n";
  Ref<IMessage> message;
  NewDocument(u"IPM.Document", u"Fire drill.txt", &data, message);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);

  const auto calls = vnclient::sim::NewObjectCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, 1) << "asked as a document";
  const auto runs = vnclient::sim::CheckinDialogRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].context, "VNCMS.RunVnCheckinDialog");
  EXPECT_EQ(runs[0].parentHandle, "Collection-13");
  const auto creates = RecordsOf("CreateWithContent");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].content, data);
  EXPECT_TRUE(creates[0].succeeded);
  EXPECT_EQ(HandleOf(message.p), creates[0].handle);
}

TEST_F(MadeInPoliciesTest, ADocumentWithoutAttachmentStoresNothingAndIsSavedOnceItHasOne) {
  Ref<IMessage> message;
  NewDocument(u"IPM.Document", u"Fire drill.txt", nullptr, message);
  // A document's content is its attachment: without one there is nothing to store.
  EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), MAPI_E_NOT_FOUND);
  EXPECT_TRUE(vnclient::sim::StoreRecords().empty());
  EXPECT_EQ(HandleOf(message.p), "");

  // The message stayed unsaved: with its attachment the next save stores it.
  const std::string data = "Assemble at the car park.\n";
  AttachByValue(message.p, u"Fire drill.txt", &data);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const auto creates = RecordsOf("CreateWithContent");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parentHandle, "Collection-13");
  EXPECT_EQ(creates[0].title, "Fire drill.txt");
  EXPECT_EQ(creates[0].content, data);
}

}  // namespace

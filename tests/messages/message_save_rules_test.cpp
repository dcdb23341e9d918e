// Rules of a message's save beside the converter choice: a stored mail whose converter has
// nothing to store ends the commit at once (no after-commit step) and may not change its
// content; a queued upload keeps its backup file only while its folder is in move mode; the
// server-side copy is not made for a destination of another store or of another program.

#include "folders/edit/folder_checkin.h"
#include "storekit/cache/standalone_messages.h"
#include "tests/messages/commit_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

TEST_F(CommitTest, AStoredMailWithNothingToStoreEndsItsCommitAtOnceAndKeepsItsContent) {
  struct Case {
    const char* change;
    ULONG marks;           // change marks of the save, no property written
    HRESULT committed;     // CommitToServer's answer
    HRESULT saved;         // SaveChanges' answer
  } cases[] = {
      // The converter's "done" comes back as it is: the after-commit step would make it 0.
      {"an attribute of the item", 0x1000, kConvertedDone, S_OK},
      {"the body", kMsgWrittenBody, E_ACCESSDENIED, E_ACCESSDENIED},
      {"an attachment", kMsgAttachmentAdded, E_ACCESSDENIED, E_ACCESSDENIED},
      {"a recipient", kMsgRecipientChanged, E_ACCESSDENIED, E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    vnclient::sim::ClearStoreRecords();
    MessageRef mail{LoadMessage(ServerFolder(u"Collection-14"), u"MailMessage-160")};
    ASSERT_EQ(mail->Descriptor().GetBaseTypeCode(), kTypeMailMessage) << c.change;
    ASSERT_EQ(mail->ItemData().EnsureUploader(), S_OK) << c.change;
    mail->AddStateFlags(c.marks);
    EXPECT_EQ(mail->CommitToServer(), c.committed) << c.change;
    EXPECT_EQ(static_cast<IMessage*>(mail.p)->SaveChanges(0), c.saved) << c.change;
    EXPECT_TRUE(Stores().empty()) << c.change << ": nothing reaches the server";
    // A refused change stays for the user to undo; a save with nothing to store is done.
    EXPECT_EQ((mail->GetStateFlags() & c.marks) != 0, FAILED(c.saved)) << c.change;
  }
}

TEST_F(CommitTest, AQueuedUploadKeepsItsBackupFileWhateverItsFoldersMode) {
  MessagesInQueue& queue = GetUploadQueue();
  struct Case {
    const char* mode;
    ULONG folderFlags;
  } cases[] = {{"move (backup) mode", kFolderFlagCheckinMode}, {"background upload", kFolderFlagUploadMode}, {"no mode", 0}};
  for (const Case& c : cases) {
    queue.Stop(0, nullptr);
    VNMAPIFolder* folder = ServerFolder(u"Collection-13");
    folder->AddFolderFlags(c.folderFlags);
    // Another drop elsewhere in the process may run in backup mode: it is not this folder's.
    SetCheckinControlBits(kCheckinDialogRunning);
    MessageRef note{NewMessage(folder, u"IPM.Note", u"Moved", nullptr, Kind::kCreatedForBackground)};
    IItemObj* item = OpenItem(u"Document-100");
    ASSERT_EQ(note->QueueServerCreate(item, u"C:\\Backup\\VNX_Moved.msg", nullptr), S_OK) << c.mode;
    ASSERT_EQ(note->QueueServerUpdate(item, u"C:\\Backup\\VNX_Moved.msg", nullptr), S_OK) << c.mode;
    item->Release();
    // What the save acknowledged is recovered from its backup when the upload does not happen.
    const std::u16string expected = u"C:\\Backup\\VNX_Moved.msg";
    EXPECT_EQ(queue.QueuedBackupPaths(), (std::vector<std::u16string>{expected, expected})) << c.mode;
    ClearCheckinControlBits(kCheckinDialogRunning);
    queue.Stop(0, nullptr);
  }
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

// A second store of the profile, on another server of the map, logged on beside the test's.
class OtherStoreCommitTest : public CommitTest {
 protected:
  void LogonOtherStore() {
    static constexpr BYTE kOtherUid[16] = {0x51, 0x0A, 0x7E, 0x02, 0x22, 0x33, 0x44, 0x55,
                                           0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xEE};
    SPropValue uid{};
    uid.ulPropTag = PR_RECORD_KEY;
    uid.Value.bin.cb = sizeof kOtherUid;
    uid.Value.bin.lpb = const_cast<BYTE*>(kOtherUid);
    SetSectionProps({TextValue(PR_SERVICE_NAME_W, u"VNCMS"), LongValue(kPropServerId, kOtherServerId),
                     TextValue(kPropServerName, u"Mapped Server"), uid});
    BYTE id[kEntryIdBytes] = {};
    ASSERT_EQ(BuildEntryId(kStorePath, kOtherUid, id), S_OK);
    Logon(other_, MDB_NO_DIALOG, id);
    ASSERT_EQ(other_.result, S_OK);
    ASSERT_NE(other_.Object(), logged_.Object());
  }
  void TearDown() override {
    if (otherFolder_) static_cast<IVNMapiFolder*>(otherFolder_)->Release();
    otherFolder_ = nullptr;
    // The other store's logoff would wait for what a test left queued (see CommitTest).
    GetUploadQueue().Stop(0, nullptr);
    LogOff(other_);
    ConfigureSection(kSampleServerId, u"Sample Server");
    CommitTest::TearDown();
  }
  // The other store's folder of the container handle below its IPM subtree.
  VNMAPIFolder* OtherFolder(const char16_t* handle) {
    VNMAPIFolder* subtree = nullptr;
    EXPECT_EQ(other_.Object()->OpenIpmSubtree(&subtree), S_OK);
    otherFolder_ = new VNMAPIFolder(subtree);
    static_cast<IVNMapiFolder*>(subtree)->Release();
    IServerObject* server = nullptr;
    EXPECT_TRUE(SUCCEEDED(other_.Object()->ServerLink().GetServerObject(&server)));
    IItemObj* item = nullptr;
    BSTR text = SysAllocString(handle);
    if (server) server->OpenItem(text, &item);
    SysFreeString(text);
    EXPECT_NE(item, nullptr);
    if (item) {
      EXPECT_EQ(otherFolder_->LoadFromServerItem(item, nullptr, 0), S_OK);
      item->Release();
    }
    if (server) server->Release();
    return otherFolder_;
  }

  static constexpr LONG kOtherServerId = 3;
  Logged other_;
  VNMAPIFolder* otherFolder_ = nullptr;
};

TEST_F(OtherStoreCommitTest, NoServerCopyIntoAMessageOfAnotherStoreOrOfAnotherProgram) {
  LogonOtherStore();
  struct Case {
    const char* destination;
  } cases[] = {{"a background message of another store"}, {"a message of another program"}};
  for (const Case& c : cases) {
    const std::string destination = c.destination;
    vnclient::sim::ClearStoreRecords();
    // Every other condition of the server-side copy holds.
    BackgroundUpload upload(1);
    MessageRef source{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
    MessageRef ours;
    Held<IMessage> foreign;
    IMessage* target = nullptr;
    if (destination == "a message of another program") {
      ASSERT_EQ(logged_.Object()->GetMsgSession()->CreateMessageOnMemory(foreign.out()), S_OK);
      target = foreign.p;
    } else {
      ours.p = NewMessage(OtherFolder(u"Collection-14"), u"IPM.Note", u"Copy", nullptr, Kind::kCreatedForBackground);
      ours->AddAuxFlags(kMsgAuxBackgroundUpload);
      target = static_cast<IMessage*>(ours.p);
    }
    EXPECT_EQ(static_cast<IMessage*>(source.p)->CopyTo(0, nullptr, nullptr, 0, nullptr, &IID_IMessage, target, 0, nullptr),
              S_OK)
        << destination;
    EXPECT_EQ(CopiesInto("Collection-14"), 0u) << destination;
    // The ordinary copy saves its destination: a message of the drop is done by that commit,
    // a message of another program is no item of the drop.
    EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), ours.p ? 0 : 1) << destination;
    // The ordinary copy ran: the destination has the source's subject.
    LPSPropValue subject = nullptr;
    ASSERT_EQ(HrGetOneProp(target, PR_SUBJECT_W, &subject), S_OK) << destination;
    EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Employee handbook") << destination;
    MAPIFreeBuffer(subject);
    if (ours.p) {
      EXPECT_FALSE(ours->GetAuxFlags() & kMsgAuxServerCopied) << destination;
      EXPECT_FALSE(ours->GetAuxFlags() & kMsgAuxBackgroundUpload) << destination << ": counted once, by its commit";
    }
  }
}

}  // namespace
}  // namespace vntest

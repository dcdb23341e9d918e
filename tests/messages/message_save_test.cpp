// SaveChanges of messages in server folders: the converter each class chooses (seen through the
// server class the item is given: the user's creation-type assignments written here make each
// converter give another one), what the server received, the directory entry and broadcasts
// of a save, the change bits a failure leaves, the read-only mark, the saves an editing
// inspector keeps, and the server-side copy that replaces an upload.

#include "folders/edit/folder_checkin.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/properties/prop_values.h"
#include "messages/oneoff_message.h"
#include "platform/testing/ui_responder.h"
#include "tests/messages/commit_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;
using vnclient::sim::Failure;
using vnclient::sim::Operation;

// The Outlook-only flag, the one change a stored mail saves (after the user's Yes).
constexpr ULONG kOutlookOnlyFlag = 0x850E000B;

// Each converter looks up its own Outlook class under its default server class: assigned here
// to distinct classes, the item's class tells which converter ran.
struct Assignment {
  int section;
  const char16_t* outlookClass;
  const char16_t* assigned;
  LONG code;
};
constexpr Assignment kAssignments[] = {
    {kTypeMailMessage, u"IPM.Note", u"Event", kTypeEvent},                   // mail (of IPM.Note), Internet mail
    {kTypeMailMessage, u"IPM.Post", u"Wiki", kTypeWiki},                     // mail of IPM.Post
    {kTypeMailMessage, u"IPM.Schedule.Meeting.Request", u"URL", kTypeURL},   // mail of a meeting
    {kTypeDocument, u"IPM.Document", u"Group", kTypeGroup},                  // document
    {kTypeDocument, u"IPM.Note.VNDocument", u"SavedQuery", kTypeSavedQuery}, // note as a document
    {kTypeDocument, u"IPM.Task.VNDocument", u"Object", kTypeObject},         // task as a document
    {kTypeDocument, u"IPM.Message.VNDocument", u"Version", kTypeVersion},    // other items as documents
    {kTypeBulletin, u"IPM.Post.VNDiscussion", u"User", kTypeUser},           // discussion post
    {kTypeEvent, u"IPM.Appointment", u"Rendition", kTypeRendition},          // appointment
};

class ConverterTest : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    for (const Assignment& a : kAssignments) SetStringValue(HKEY_CURRENT_USER, AssignmentSection(a.section), a.outlookClass, a.assigned);
    // The check-in answers "nothing done": the converters run, nothing reaches the server.
    vnclient::sim::ScriptNewObject(1);
    vnclient::sim::ScriptCheckinDialog({true, 0, {}});
  }
  void TearDown() override {
    for (int section : {kTypeMailMessage, kTypeDocument, kTypeBulletin, kTypeEvent})
      RegDeleteTreeW(HKEY_CURRENT_USER, AssignmentSection(section).c_str());
    CommitTest::TearDown();
  }
  // Logs the store on to another server of the map (ids 2 to 6 have versions 0x30000 to 0x60000).
  void UseServer(ULONG serverId) {
    LogOff(logged_);
    if (server_) server_->Release();
    server_ = nullptr;
    ConfigureSection(serverId, u"Mapped Server");
    Logon(logged_);
    ASSERT_EQ(logged_.result, S_OK);
  }
};

TEST_F(ConverterTest, NewItemsTakeTheConverterOfTheirFolderAndClass) {
  constexpr LONG kUnassigned = kTypeMailMessage;  // the class a new message's item starts with
  struct Case {
    const char16_t* folder;
    const char16_t* messageClass;
    ULONG options3;
    HRESULT result;
    LONG code;
  } cases[] = {
      {u"Collection-13", u"IPM.Note", 0, S_OK, kTypeEvent},
      {u"Collection-13", u"IPM.Note", 0x1000, S_OK, kTypeSavedQuery},
      {u"Collection-13", u"IPM.Schedule.Meeting.Request", 0, S_OK, kTypeURL},
      {u"Collection-13", u"IPM.Post", 0, S_OK, kTypeWiki},
      {u"Collection-13", u"IPM.Post", 0x1000, E_FAIL, kUnassigned},
      {u"Collection-13", u"IPM.Task", 0, S_OK, kTypeObject},
      {u"Collection-13", u"IPM.Contact", 0, S_OK, kTypeVersion},
      {u"Collection-13", u"IPM.StickyNote", 0, S_OK, kTypeVersion},
      {u"Workspace-11", u"IPM.Task", 0, S_OK, kTypeObject},
      // Documents need their attachment's data, which these messages lack.
      {u"Collection-13", u"IPM.Document.Word.Document.8", 0, MAPI_E_NOT_FOUND, kTypeGroup},
      {u"Collection-13", u"IPM.Document.Microsoft Internet Mail Message", 0, MAPI_E_NOT_FOUND, kTypeEvent},
      {u"Collection-13", u"IPM.Document.Microsoft Internet Mail MESSAGE", 0, MAPI_E_NOT_FOUND, kTypeGroup},
      {u"Collection-13", u"IPM.Document.Microsoft Internet Mail Message", 0x4000, MAPI_E_NOT_FOUND, kTypeGroup},
      {u"Calendar-21", u"IPM.Appointment", 0, S_OK, kTypeRendition},
      {u"BulletinBoard-603", u"IPM.Post", 0, S_OK, kTypeUser},
  };
  for (const Case& c : cases) {
    SetOptionWord3(c.options3, 0x1000 | 0x4000);
    VNMAPIFolder* folder = ServerFolder(c.folder);
    MessageRef message{NewMessage(folder, c.messageClass, u"Converted", nullptr, Kind::kPlain)};
    const std::string label = AnsiOfWide(c.folder) + " " + AnsiOfWide(c.messageClass) + " " + std::to_string(c.options3);
    EXPECT_EQ(static_cast<IMessage*>(message.p)->SaveChanges(0), c.result) << label;
    EXPECT_EQ(ItemClassOf(message.p), c.code) << label;
  }
  SetOptionWord3(0, 0x1000 | 0x4000);
  EXPECT_TRUE(Stores().empty());
}

TEST_F(ConverterTest, MailUploadNeedsAServerOfVersion4) {
  struct Case {
    ULONG serverId;
    LONG code;
  } cases[] = {{2, kTypeSavedQuery}, {3, kTypeEvent}, {6, kTypeEvent}};
  for (const Case& c : cases) {
    UseServer(c.serverId);
    MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Versions", nullptr, Kind::kPlain)};
    EXPECT_EQ(note->UsesMailUpload(), c.code == kTypeEvent ? 1 : 0) << c.serverId;
    EXPECT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK) << c.serverId;
    EXPECT_EQ(ItemClassOf(note.p), c.code) << c.serverId;
  }
}

TEST_F(ConverterTest, ExistingItemsTakeTheConverterOfTheirServerClass) {
  // The updates fail on the server, so nothing there changes; the change bits stay.
  struct Case {
    const char16_t* folder;
    const char16_t* handle;
    const char16_t* writtenClass;  // null: the class the item loads with
    ULONG stateFlags;
    HRESULT result;
    LONG code;
  } cases[] = {
      {u"Collection-13", u"Document-100", nullptr, 0, E_FAIL, kTypeGroup},
      {u"Collection-13", u"Document-100", u"IPM.Task", 0, E_FAIL, kTypeObject},
      {u"Collection-13", u"Document-100", u"IPM.Note", 0, E_FAIL, kTypeSavedQuery},
      {u"Collection-13", u"Document-100", u"IPM.Post", 0, E_FAIL, -1},
      {u"Collection-13", u"Document-100", u"IPM.Note", kMsgServerDocument, E_ACCESSDENIED, -1},
      {u"Collection-13", u"Document-100", u"IPM.Contact", 0, E_UNEXPECTED, -1},
      {u"BulletinBoard-603", u"Bulletin-604", nullptr, 0, E_FAIL, kTypeUser},
      {u"Calendar-21", u"Event-140", nullptr, 0, E_FAIL, kTypeRendition},
      {u"Collection-14", u"MailMessage-160", nullptr, 0, E_FAIL, kTypeEvent},
      {u"Workspace-11", u"URL-111", nullptr, 0, E_ACCESSDENIED, -1},
  };
  // A stored mail saves only the Outlook-only flag, and only when the user agrees.
  auto script = std::make_shared<vnp::testing::ScriptedUiResponder>();
  auto previous = vnp::testing::InstallUiResponder(script);
  for (const Case& c : cases) {
    vnclient::sim::InjectItemFailure(AnsiOfWide(c.handle), Operation::kUpdate, Failure::Status(-201, -1));
    vnclient::sim::InjectItemFailure(AnsiOfWide(c.handle), Operation::kCreate, Failure::Status(-201, -1));
    MessageRef message{LoadMessage(ServerFolder(c.folder), c.handle, c.stateFlags)};
    message->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
    SPropValue values[3] = {};
    ULONG count = 0;
    values[count].ulPropTag = PR_SUBJECT_W;
    values[count++].Value.lpszW = const_cast<WCHAR*>(u"Renamed");
    if (c.writtenClass) {
      values[count].ulPropTag = PR_MESSAGE_CLASS_W;
      values[count++].Value.lpszW = const_cast<WCHAR*>(c.writtenClass);
    }
    if (message->Descriptor().GetBaseTypeCode() == kTypeMailMessage) {
      values[count].ulPropTag = kOutlookOnlyFlag;
      values[count++].Value.b = 1;
      script->AnswerNextBox(IDYES);
    }
    ASSERT_EQ(static_cast<IMessage*>(message.p)->SetProps(count, values, nullptr), S_OK);
    const std::string label = AnsiOfWide(c.handle) + " " + (c.writtenClass ? AnsiOfWide(c.writtenClass) : "");
    const LONG before = ItemClassOf(message.p);
    const HRESULT saved = static_cast<IMessage*>(message.p)->SaveChanges(0);
    EXPECT_EQ(saved, c.result) << label;
    EXPECT_EQ(ItemClassOf(message.p), c.code == -1 ? before : c.code) << label;
    EXPECT_TRUE(message->GetStateFlags() & kMsgContentChangedMask) << label;
    if (std::u16string(c.handle) == u"URL-111") {
      EXPECT_EQ(ErrorText(message.p, saved), u"Vantorial Client does not support saving a change to the selected item.");
    }
    vnclient::sim::ClearFailures();
  }
  vnp::testing::InstallUiResponder(previous);
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

LONG EntryCount(MAPIDirectory* directory) { return directory->Entries().GetCount(); }

void SetOutlookOnlyFlag(VNMAPIMessage* message) {
  SPropValue value{};
  value.ulPropTag = kOutlookOnlyFlag;
  value.Value.b = 1;
  ASSERT_EQ(static_cast<IMessage*>(message)->SetProps(1, &value, nullptr), S_OK);
}

void WriteSubject(VNMAPIMessage* message, const char16_t* subject) {
  SPropValue value{};
  value.ulPropTag = PR_SUBJECT_W;
  value.Value.lpszW = const_cast<WCHAR*>(subject);
  ASSERT_EQ(static_cast<IMessage*>(message)->SetProps(1, &value, nullptr), S_OK);
}

TEST_F(CommitTest, ANewNoteIsStoredAsMailAndTakesItsHandle) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  MessageRef note{NewMessage(policies, u"IPM.Note", u"Travel rules", u"Book early.")};
  const LONG entries = EntryCount(MessageDirectory(policies));
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].call, "Create");
  EXPECT_EQ(stores[0].classCode, kTypeMailMessage);
  EXPECT_EQ(stores[0].title, "Travel rules");
  EXPECT_EQ(stores[0].body, "Book early.");
  EXPECT_EQ(stores[0].parentHandle, "Collection-13");
  EXPECT_TRUE(stores[0].succeeded);
  EXPECT_EQ(note->Descriptor().GetServerReference(), stores[0].handle);
  EXPECT_NE(note->Descriptor().GetObjectId(), 0u);
  // No longer new, nothing left to commit, and still the one entry CreateMessage made.
  EXPECT_EQ(note->GetStateFlags() & (kMsgNew | kMsgContentChangedMask), 0u);
  EXPECT_EQ(EntryCount(MessageDirectory(policies)), entries);
  // The message answers with the server's handle.
  SPropValue* handle = Get(static_cast<IMessage*>(note.p), kPropServerHandle);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->ulPropTag, kPropServerHandle);
  if (handle->ulPropTag == kPropServerHandle) {
    EXPECT_EQ(std::string(handle->Value.lpszA), stores[0].handle);
  }
  MAPIFreeBuffer(handle);
}

TEST_F(CommitTest, ASavedNewMessageAddsOneRowThenModifiesItWhileTheCountIsKnown) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  LONG before = 0;  // no directory of messages yet: none cached
  if (FAILED(policies->CountCachedChildren(MAPI_MESSAGE, &before))) before = 0;
  policies->ItemData().SetContentCount(before);  // listed: the count is known
  MessageRef note{NewMessage(policies, u"IPM.Note", u"Expenses", nullptr, Kind::kPlain)};
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK) << AnsiOfWide(ErrorText(note.p, MAPI_E_NO_SUPPORT));
  ASSERT_EQ(Broadcasts().size(), 1u);
  EXPECT_EQ(Broadcasts()[0].flags, 0x1200u);
  EXPECT_TRUE(Broadcasts()[0].withSource);
  EXPECT_EQ(policies->ItemData().GetContentCount(), before + 1);

  // A stored mail saves a change only of the Outlook-only flag, once the user agrees.
  auto script = std::make_shared<vnp::testing::ScriptedUiResponder>();
  auto previous = vnp::testing::InstallUiResponder(script);
  script->AnswerNextBox(IDYES);
  script->AnswerNextBox(IDYES);
  WriteSubject(note.p, u"Expenses 2025");
  SetOutlookOnlyFlag(note.p);
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  ASSERT_EQ(Broadcasts().size(), 2u);
  EXPECT_EQ(Broadcasts()[1].flags, 0x4000u);
  EXPECT_EQ(Stores().back().call, "Update");
  // The subject goes up as the mail's Outlook property; the server's title stays its own.
  EXPECT_EQ(Stores().back().properties["zpv_0x0037001F"], "Expenses 2025");

  // Not counted: no row to modify is known.
  policies->ItemData().SetContentCount(-1);
  WriteSubject(note.p, u"Expenses 2026");
  SetOutlookOnlyFlag(note.p);
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  EXPECT_EQ(Broadcasts().size(), 2u);
  vnp::testing::InstallUiResponder(previous);

  // Nothing changed: the uploader goes and nothing is sent.
  const size_t stored = Stores().size();
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  EXPECT_EQ(note->ItemData().Uploader(), nullptr);
  EXPECT_EQ(Stores().size(), stored);
  EXPECT_EQ(Broadcasts().size(), 2u);
}

TEST_F(CommitTest, AServerMessageChangedAfterItsLoadOrReopenIsUpdatedOnTheServer) {
  // Nobody switches the tracking on by hand here: a loaded or reopened message tracks its
  // writes itself, or its changes never reach the uploader.
  struct Case {
    const char* way;
    bool reopen;
  } cases[] = {{"loaded from its server item", false}, {"reopened from its cache entry", true}};
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  for (const Case& c : cases) {
    vnclient::sim::ClearStoreRecords();
    MessageRef loaded{LoadMessage(policies, u"Document-100")};
    MessageRef message;
    if (c.reopen) {
      VNMAPIMessage* opened = nullptr;
      ASSERT_EQ(policies->CreateMessageObject(loaded->EntryIdBytes(), 0, &opened), S_OK) << c.way;
      message.p = opened;
    } else {
      message.p = loaded.p;
      static_cast<IMessage*>(loaded.p)->AddRef();
    }
    message->Descriptor().SetAccess(1, MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE);
    WriteSubject(message.p, u"Handbook 2026");
    EXPECT_TRUE(message->GetStateFlags() & kMsgContentChangedMask) << c.way;
    ASSERT_NE(message->ItemData().Uploader(), nullptr) << c.way;
    EXPECT_EQ(static_cast<IMessage*>(message.p)->SaveChanges(0), S_OK) << c.way;
    const auto stores = Stores();
    ASSERT_EQ(stores.size(), 1u) << c.way;
    EXPECT_EQ(stores[0].call.rfind("Update", 0), 0u) << c.way << ": " << stores[0].call;
    EXPECT_EQ(stores[0].handle, "Document-100") << c.way;
    EXPECT_EQ(stores[0].title, "Handbook 2026") << c.way;
  }
}

TEST_F(CommitTest, AServerDocumentWhoseAttachmentAloneChangedIsStoredWithItsContent) {
  // No property of the message was written: the attachment's change alone needs the upload.
  MessageRef document{LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
  ASSERT_EQ(document->ItemData().Uploader(), nullptr);
  document->AddStateFlags(kMsgAttachmentChanged);
  ASSERT_EQ(static_cast<IMessage*>(document.p)->SaveChanges(0), S_OK);
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  // A new version of the document the server has, not a new document.
  EXPECT_EQ(stores[0].call, "UpdateWithContent");
  EXPECT_EQ(stores[0].handle, "Document-100");
  EXPECT_TRUE(stores[0].contentSent);
  EXPECT_TRUE(stores[0].succeeded);
  EXPECT_EQ(document->GetStateFlags() & kMsgContentChangedMask, 0u);
}

TEST_F(CommitTest, AClassWrittenToANewMessageInACalendarReachesItsServerItem) {
  struct Case {
    const char* made;
    Kind kind;
  } cases[] = {{"by CreateMessage", Kind::kCreated}, {"otherwise", Kind::kPlain}};
  for (const Case& c : cases) {
    vnclient::sim::ClearStoreRecords();
    MessageRef meeting{NewMessage(ServerFolder(u"Calendar-21"), u"IPM.Appointment", u"Planning", nullptr, c.kind)};
    EXPECT_EQ(meeting->Descriptor().GetClass(), "IPM.Appointment") << c.made;
    ASSERT_EQ(static_cast<IMessage*>(meeting.p)->SaveChanges(0), S_OK) << c.made;
    const auto stores = Stores();
    ASSERT_EQ(stores.size(), 1u) << c.made;
    EXPECT_EQ(stores[0].call, "Create") << c.made;
    EXPECT_EQ(stores[0].classCode, kTypeEvent) << c.made;
    EXPECT_EQ(stores[0].parentHandle, "Calendar-21") << c.made;
    const auto sent = stores[0].properties.find("OutlookMessageClass");
    ASSERT_NE(sent, stores[0].properties.end()) << c.made;
    EXPECT_EQ(sent->second, "IPM.Appointment") << c.made;
  }
}

TEST_F(CommitTest, AFailedCommitKeepsItsChangesAndStillMakesTheMessageReadOnly) {
  vnclient::sim::InjectFailure(Operation::kCreate, Failure::Status(-201));
  MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Refused", nullptr, Kind::kPlain)};
  const ULONG changes = note->GetStateFlags() & kMsgContentChangedMask;
  ASSERT_NE(changes, 0u);
  EXPECT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(KEEP_OPEN_READONLY), E_FAIL);
  EXPECT_EQ(note->GetStateFlags() & kMsgContentChangedMask, changes);
  EXPECT_TRUE(note->GetStateFlags() & kMsgNew);
  EXPECT_TRUE(Broadcasts().empty());
  EXPECT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), E_ACCESSDENIED);
  // Read-only now: no attachment and no recipient can be added either.
  LPATTACH attach = nullptr;
  ULONG number = 0;
  EXPECT_EQ(static_cast<IMessage*>(note.p)->CreateAttach(nullptr, 0, &number, &attach), E_ACCESSDENIED);
  if (attach) attach->Release();
  ADRLIST none{};
  EXPECT_EQ(static_cast<IMessage*>(note.p)->ModifyRecipients(MODRECIP_ADD, &none), E_ACCESSDENIED);
}

TEST_F(CommitTest, ACreatedMessagesCommitTellsTheTablesUnlessItUploadsInTheBackground) {
  MessagesInQueue& queue = GetUploadQueue();
  struct Case {
    const char* made;
    Kind kind;
    size_t notes;
  } cases[] = {{"for a direct upload", Kind::kCreated, 1}, {"for the background", Kind::kCreatedForBackground, 0}};
  for (const Case& c : cases) {
    queue.Stop(0, nullptr);
    queue.Start(FALSE);
    CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
    notes.DeleteAll();
    MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Told", nullptr, c.kind)};
    ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK) << c.made;
    EXPECT_FALSE(note->GetStateFlags() & kMsgNew) << c.made;
    std::vector<std::string> added;
    for (int i = 0; i < notes.GetCapacity(); ++i)
      if (const LibControlData::RefreshedFolderDesc* entry = notes.GetAt(i); entry && entry->kind == kNoteItemAdded)
        added.push_back(entry->childHandle.GetTextOrEmpty());
    ASSERT_EQ(added.size(), c.notes) << c.made;
    // The note names the item the server made.
    if (c.notes) {
      EXPECT_EQ(added[0], note->Descriptor().GetServerReference()) << c.made;
    }
  }
  queue.Stop(0, nullptr);
  GetLibControlData().refreshedFolderNotes.DeleteAll();
}

TEST_F(CommitTest, AMessageAnInspectorEditsIsLeftToTheAddIn) {
  MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Draft")};
  ASSERT_EQ(note->RegisterOpen(kRegisterOpenInspector), S_OK);
  EXPECT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_TRUE(Stores().empty());
  EXPECT_TRUE(note->GetStateFlags() & kMsgContentChangedMask);
  EXPECT_FALSE(note->GetStateFlags() & kMsgReadOnly);
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

// The process-wide check-in state of a background upload of a drag-and-drop.
TEST_F(CommitTest, AServerMessageCopiedIntoABackgroundMessageIsCopiedOnTheServer) {
  struct Case {
    const char* dropped;  // the condition that fails; null: none
  } cases[] = {{nullptr}, {"interface"}, {"excluded"}, {"new source"}, {"not running"}, {"nothing announced"},
               {"deep copies"}, {"not for background"}};
  for (const Case& c : cases) {
    const std::string dropped = c.dropped ? c.dropped : "";
    vnclient::sim::ClearStoreRecords();
    BackgroundUpload upload(dropped == "nothing announced" ? 0 : 1);
    if (dropped == "not running") ClearCheckinControlBits(kCheckinUploadRunning);
    if (dropped == "deep copies")
      SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\VNCMS\\Settings", u"CanCopyDeep", 1);
    MessageRef source{dropped == "new source" ? NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Fresh")
                                              : LoadMessage(ServerFolder(u"Collection-13"), u"Document-100")};
    MessageRef target{NewMessage(ServerFolder(u"Collection-14"), u"IPM.Note", u"Copy", nullptr,
                                 Kind::kCreatedForBackground)};
    if (dropped != "not for background") target->AddAuxFlags(kMsgAuxBackgroundUpload);
    SizedSPropTagArray(1, excluded) = {1, {PR_BODY_W}};
    const IID iid = dropped == "interface" ? IID_IMAPIProp : IID_IMessage;
    const HRESULT copied = source->CopyTo(0, nullptr, dropped == "excluded" ? reinterpret_cast<LPSPropTagArray>(&excluded) : nullptr,
                                          0, nullptr, &iid, static_cast<IMessage*>(target.p), 0, nullptr);
    if (dropped.empty()) {
      EXPECT_EQ(copied, S_OK);
      EXPECT_EQ(CopiesInto("Collection-14"), 1u);
      EXPECT_TRUE(target->GetAuxFlags() & kMsgAuxServerCopied);
      EXPECT_FALSE(target->GetAuxFlags() & kMsgAuxBackgroundUpload);
      EXPECT_EQ(target->GetStateFlags() & (kMsgNew | kMsgContentChangedMask), 0u);
      EXPECT_EQ(target->Descriptor().GetServerReference(), "Document-100");
      // The last announced item is done: the running state ends.
      EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 0);
      EXPECT_FALSE(GlobalOptions.CheckinControl.load() & (kCheckinUploadRunning | kCheckinDialogRunning));
    } else {
      EXPECT_EQ(CopiesInto("Collection-14"), 0u) << dropped;
      EXPECT_FALSE(target->GetAuxFlags() & kMsgAuxServerCopied) << dropped;
    }
    if (dropped == "deep copies") {
      SetDwordValue(HKEY_CURRENT_USER, kClientKey + u"\\VNCMS\\Settings", u"CanCopyDeep", 0);
    }
  }
}

TEST_F(CommitTest, ABackgroundMessageIsQueuedAndTheWorkerUploadsIt) {
  MessagesInQueue& queue = GetUploadQueue();
  queue.Stop(0, nullptr);
  queue.Start(FALSE);
  MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Queued", nullptr,
                             Kind::kCreatedForBackground)};
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  EXPECT_TRUE(Stores().empty());
  ASSERT_EQ(queue.PendingCount(), 1u);
  // The save answered with the item's backup on disk, complete under its final name.
  const std::vector<std::u16string> backups = queue.QueuedBackupPaths();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backups[0].find(u"\\VNX_"), std::u16string::npos);
  EXPECT_EQ(backups[0].substr(backups[0].size() - 4), u".msg");
  EXPECT_NE(GetFileAttributesW(backups[0].c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((backups[0] + u".part").c_str()), INVALID_FILE_ATTRIBUTES);
  // The local copy of a queued message goes; the message is new no longer.
  EXPECT_FALSE(note->GetStateFlags() & kMsgNew);
  // The first step starts the worker and hands the item over; steps go on until the worker has
  // uploaded it and the queue let it go.
  for (int step = 0; step < 2000 && queue.PendingCount() != 0; ++step) {
    queue.Pump();
    Sleep(1);
  }
  EXPECT_EQ(queue.PendingCount(), 0u);
  queue.Pump();  // stops the worker of the empty queue
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0].call, "Create");
  EXPECT_EQ(stores[0].title, "Queued");
  EXPECT_TRUE(stores[0].succeeded);
  // Uploaded: the backup goes.
  EXPECT_EQ(GetFileAttributesW(backups[0].c_str()), INVALID_FILE_ATTRIBUTES);
  queue.Stop(0, nullptr);
}

TEST_F(CommitTest, AQueuedMessageDroppedBeforeItsUploadKeepsItsBackup) {
  MessagesInQueue& queue = GetUploadQueue();
  queue.Stop(0, nullptr);
  MessageRef note{NewMessage(ServerFolder(u"Collection-13"), u"IPM.Note", u"Kept", nullptr,
                             Kind::kCreatedForBackground)};
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK);
  const std::vector<std::u16string> backups = queue.QueuedBackupPaths();
  ASSERT_EQ(backups.size(), 1u);
  // A stop without recovery (process detach) drops the item; what the save acknowledged
  // stays on disk for the next start's scan.
  queue.Stop(0, nullptr);
  EXPECT_EQ(queue.PendingCount(), 0u);
  EXPECT_NE(GetFileAttributesW(backups[0].c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Stores().empty());
  DeleteFileW(backups[0].c_str());
}

TEST_F(CommitTest, NoNewMessageWhileTheUserHasCancelledTheUploads) {
  SetCheckinControlBits(kCheckinUploadCancelled);
  MessageRef refused{new VNMAPIMessageNew(ServerFolder(u"Collection-13"), true)};
  EXPECT_EQ(refused->CreateCacheEntry(), MAPI_E_USER_CANCEL);
  ClearCheckinControlBits(kCheckinUploadCancelled);
  MessageRef made{new VNMAPIMessageNew(ServerFolder(u"Collection-13"), true)};
  EXPECT_EQ(made->CreateCacheEntry(), S_OK);
}

}  // namespace
}  // namespace vntest

namespace vntest {
namespace {

TEST_F(CommitTest, AOneOffMessageShowsItsContainerAndLeavesNothingInTheCache) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  Held<VNMAPIMessageOneOff> oneOff{new VNMAPIMessageOneOff(policies)};
  IItemObj* item = OpenItem(u"Document-100");
  {
    Held<MAPIDirectory> directory;
    ASSERT_EQ(policies->OpenChildDirectory(MAPI_MESSAGE, TRUE, directory.out()), S_OK);
    ASSERT_EQ(oneOff->LoadFromServerItemEx(item, directory.p, nullptr), S_OK);
    ASSERT_EQ(directory->Save(0), S_OK);
  }
  item->Release();
  EXPECT_EQ(oneOff->GetContainerName(), u"Policies");
  MAPIPropValues values(2);
  ASSERT_EQ(oneOff->ComputeProp(PR_PARENT_DISPLAY_A, values, nullptr), S_OK);
  ASSERT_EQ(values.Count(), 1u);
  EXPECT_EQ(std::string(values[0].Value.lpszA), "Policies");
  // Only the narrow name is the container's: the wide one follows the message's own rules.
  MAPIPropValues wide(2);
  oneOff->ComputeProp(PR_PARENT_DISPLAY_W, wide, nullptr);
  for (ULONG i = 0; i < wide.Count(); ++i) EXPECT_NE(wide[i].ulPropTag, static_cast<ULONG>(PR_PARENT_DISPLAY_A));
  // Its save writes nothing and takes its cached object away.
  EXPECT_EQ(oneOff->SaveChangesBody(0), S_OK);
  EXPECT_TRUE(Stores().empty());
  Held<MAPIDirectory> directory;
  ASSERT_EQ(policies->OpenChildDirectory(MAPI_MESSAGE, FALSE, directory.out()), S_OK);
  MAPIEntry* entry = nullptr;
  EXPECT_EQ(directory->FindEntry(oneOff->EntryIdBytes(), &entry), MAPI_E_NOT_FOUND);
  if (entry) entry->Release();
}

}  // namespace
}  // namespace vntest

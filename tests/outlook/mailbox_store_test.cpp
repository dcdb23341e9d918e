// Outlook's own mailbox store: the default store of the profiles the host makes, with its
// standard folders answered by NameSpace.GetDefaultFolder, folders and messages kept in its
// compound file across restarts, copies through MAPI's support object, and a damaged file
// refused without being overwritten.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "outlook_fixture.h"
#include "platform/host_configuration.h"
#include "tests/common/scratch_folder.h"
#include "vnoutlook/mailbox.h"

namespace outlooktest {
namespace {

// Runs the host on a profile whose default store lives in a file of a scratch folder, and checks
// folders and messages through MAPI and the object model. SetUp only makes the profile; each test
// starts the host itself, so it can first damage the file or choose another data folder. The
// helpers open the store with the host's session, find folders by the store's properties, add
// messages and list tables. Tests that restart release their MAPI references before they stop the
// host, so that the next start reads the file again.
constexpr const char16_t* kProfile = u"Outlook mailbox profile";

// Does its own COM and profile set-up instead of using OutlookTest, because these tests need the
// host's mailbox store as the default.
class MailboxStoreTest : public ::testing::Test {
 protected:
  // COM is initialised on this thread before anything uses it. CallingHost() is then pointed at
  // this fixture's host, so the shared helpers work with it and not with another.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vnoutlook::MakeProfile(kProfile, File()), S_OK);
    CallingHost() = &host_;
  }
  // Runs in the reverse order of use. The host stops before the pointer to it is cleared and the
  // classes are unregistered. Deleting the profile needs a MAPI initialisation of its own, because
  // the host's has ended, and the admin object is released before MAPIUninitialize, since it must
  // not outlive the library's use. The call that ends COM comes last.
  void TearDown() override {
    host_.Stop();
    CallingHost() = nullptr;
    vnoutlook::UnregisterOutlookClasses();
    if (MAPIInitialize(nullptr) == S_OK) {
      Ref<IProfAdmin> admin;
      if (MAPIAdminProfiles(0, admin.out()) == S_OK) admin->DeleteProfile(const_cast<LPWSTR>(kProfile), 0);
      admin.reset();
      MAPIUninitialize();
    }
    CoUninitialize();
  }

  std::u16string File() const { return scratch_(u"mailbox.vnmbx"); }

  void Start() {
    vnoutlook::HostOptions options;
    options.profile = kProfile;
    // Idle routines run only when asked for, so no background work falls between a test's steps.
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    ASSERT_EQ(host_.Start(options), S_OK);
  }

  // Opens the test's own reference to the store with write access. A failed ASSERT returns from
  // this helper only, so the caller goes on with an empty reference.
  void OpenMailbox(Ref<IMsgStore>& store) {
    const std::vector<vnoutlook::StoreView> stores = host_.Stores();
    ASSERT_EQ(stores.size(), 1u);
    ASSERT_TRUE(stores[0].isDefault);
    ASSERT_EQ(host_.Session()->OpenMsgStore(0, static_cast<ULONG>(stores[0].entryId.size()),
                                            reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(stores[0].entryId.data())),
                                            nullptr, MDB_WRITE, store.out()),
              S_OK);
  }

  // A folder of the store by a binary store property, or by the receive folder (tag 0).
  static void OpenByTag(IMsgStore* store, ULONG tag, Ref<IMAPIFolder>& folder, std::vector<BYTE>* id = nullptr) {
    std::vector<BYTE> bytes;
    // Zero is no property tag, so it can stand for the receive folder, which is asked for by
    // message class and not by a property. Both branches copy the identifier before freeing the
    // MAPI buffer.
    if (tag == 0) {
      ULONG cb = 0;
      LPENTRYID entryId = nullptr;
      ASSERT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>(u"IPM"), MAPI_UNICODE, &cb, &entryId, nullptr), S_OK);
      bytes.assign(reinterpret_cast<BYTE*>(entryId), reinterpret_cast<BYTE*>(entryId) + cb);
      MAPIFreeBuffer(entryId);
    } else {
      LPSPropValue value = nullptr;
      ASSERT_EQ(HrGetOneProp(store, tag, &value), S_OK);
      bytes.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
      MAPIFreeBuffer(value);
    }
    ULONG type = 0;
    // MAPI_MODIFY is requested because tests create messages and subfolders in the folder. The
    // type is checked because OpenEntry opens other kinds of object too.
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(bytes.size()), reinterpret_cast<LPENTRYID>(bytes.data()), nullptr,
                               MAPI_MODIFY, &type, folder.out_unknown()),
              S_OK);
    EXPECT_EQ(type, ULONG{MAPI_FOLDER});
    if (id != nullptr) *id = bytes;
  }

  // Without saving, the message is released with its subject set but never committed, which the
  // restart test uses to show that such a message is not kept.
  static void AddMessage(IMAPIFolder* folder, const char16_t* subject, bool save = true) {
    Ref<IMessage> message;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue value{};
    value.ulPropTag = PR_SUBJECT_W;
    value.Value.lpszW = const_cast<LPWSTR>(subject);
    ASSERT_EQ(HrSetOneProp(message.p, &value), S_OK);
    if (save) {
      ASSERT_EQ(message->SaveChanges(0), S_OK);
    }
  }

  // The subjects of a folder's contents, or the names of its subfolders, in order.
  static std::vector<std::u16string> Listed(IMAPIFolder* folder, bool hierarchy) {
    Ref<IMAPITable> table;
    // No sort order is set, so the texts come in the table's own order, and the expected lists in
    // the tests depend on it.
    EXPECT_EQ(hierarchy ? folder->GetHierarchyTable(0, table.out()) : folder->GetContentsTable(0, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {hierarchy ? PR_DISPLAY_NAME_W : PR_SUBJECT_W}};
    LPSRowSet rows = nullptr;
    std::vector<std::u16string> texts;
    // A failed query looks like an empty folder; the test notices it only because it expects
    // certain texts.
    if (HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows) != S_OK)
      return texts;
    // A row without the property carries an error type in its tag and no string, so the type is
    // checked before the pointer is read. A placeholder keeps the number of entries equal to the
    // number of rows.
    for (ULONG i = 0; i < rows->cRows; ++i)
      texts.push_back(PROP_TYPE(rows->aRow[i].lpProps[0].ulPropTag) == PT_UNICODE ? rows->aRow[i].lpProps[0].Value.lpszW
                                                                                  : u"<none>");
    FreeProws(rows);
    return texts;
  }

  // Declared before the host, and therefore destroyed after it, so the folder outlives whatever
  // the host still has open in it.
  vntest::ScratchFolder scratch_{"vnmailbox"};
  vnoutlook::Host host_;
};

TEST_F(MailboxStoreTest, TheMailboxIsTheDefaultStoreAndGetDefaultFolderAnswersItsFolders) {
  Start();
  Ref<IMsgStore> store;
  OpenMailbox(store);
  EXPECT_EQ(host_.Stores()[0].displayName, u"Personal Folders");
  EXPECT_TRUE(host_.Stores()[0].hasIpmSubtree);

  CLSID clsid{};
  // The class is looked up by its programmatic identifier, which works only while the host runs
  // and has registered it.
  ASSERT_EQ(CLSIDFromProgID(vnoutlook::kApplicationProgId, &clsid), S_OK);
  Ref<IDispatch> application;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             application.out_void()),
            S_OK);
  Ref<IDispatch> nameSpace;
  ASSERT_EQ(CallForObject(application.p, u"GetNamespace", DISPATCH_METHOD, {u"MAPI"}, nameSpace), S_OK);
  const struct {
    LONG number;  // OlDefaultFolders
    ULONG tag;    // 0: the receive folder
    const char16_t* name;
  } folders[] = {
      {6, 0, u"Inbox"},
      {3, PR_IPM_WASTEBASKET_ENTRYID, u"Deleted Items"},
      {5, PR_IPM_SENTMAIL_ENTRYID, u"Sent Items"},
  };
  // Each folder is found twice, by its number in the object model and through the store, and both
  // ways must give the same entry identifier. The name is read from the store's folder, so a
  // folder in the wrong role is noticed as well.
  for (const auto& f : folders) {
    SCOPED_TRACE(f.number);
    Ref<IDispatch> folder;
    ASSERT_EQ(CallForObject(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {f.number}, folder), S_OK);
    ASSERT_NE(folder.p, nullptr);
    Ref<IMAPIFolder> opened;
    std::vector<BYTE> id;
    OpenByTag(store.p, f.tag, opened, &id);
    EXPECT_EQ(TextOf(folder.p, u"EntryID"), vnoutlook::BytesToHex(id));
    LPSPropValue name = nullptr;
    ASSERT_EQ(HrGetOneProp(opened.p, PR_DISPLAY_NAME_W, &name), S_OK);
    EXPECT_EQ(std::u16string(name->Value.lpszW), f.name);
    MAPIFreeBuffer(name);
  }
  EXPECT_EQ(CallFailure(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {9}), S_OK) << "no calendar: no failure";
}

TEST_F(MailboxStoreTest, FoldersAndSavedMessagesStayInTheFileAcrossRestarts) {
  Start();
  {
    Ref<IMsgStore> store;
    OpenMailbox(store);
    Ref<IMAPIFolder> inbox, subtree, projects;
    OpenByTag(store.p, 0, inbox);
    OpenByTag(store.p, PR_IPM_SUBTREE_ENTRYID, subtree);
    // One message is saved and one is not, so the list after the restart tells whether only
    // committed messages reach the file.
    AddMessage(inbox.p, u"Budget");
    AddMessage(inbox.p, u"Never saved", false);
    ASSERT_EQ(subtree->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Projects")),
                                    nullptr, nullptr, MAPI_UNICODE, projects.out()),
              S_OK);
    Ref<IMAPIFolder> again;
    // The flags are zero, so the name is taken as narrow text. OPEN_IF_EXISTS is not given either,
    // so an existing folder of that name is a collision and is not opened.
    EXPECT_EQ(subtree->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char*>("Projects")), nullptr,
                                    nullptr, 0, again.out()),
              MAPI_E_COLLISION)
        << "a narrow name finds the same folder";
    AddMessage(projects.p, u"Plan");
  }
  // The block above has released every reference to the store, so this stop ends its use, and what
  // follows is read from the file.
  host_.Stop();
  Start();
  Ref<IMsgStore> store;
  OpenMailbox(store);
  Ref<IMAPIFolder> inbox, subtree;
  OpenByTag(store.p, 0, inbox);
  OpenByTag(store.p, PR_IPM_SUBTREE_ENTRYID, subtree);
  // An exact comparison: "Never saved" must be missing, and "Budget" must appear only once.
  EXPECT_EQ(Listed(inbox.p, false), std::vector<std::u16string>{u"Budget"});
  // The Outbox is the host's, made by MAPI's validation of the default store's tree.
  EXPECT_EQ(Listed(subtree.p, true),
            (std::vector<std::u16string>{u"Inbox", u"Deleted Items", u"Sent Items", u"Outbox", u"Projects"}));
  LPSPropValue count = nullptr;
  // The folder's own count has to agree with its table, which has one row.
  ASSERT_EQ(HrGetOneProp(inbox.p, PR_CONTENT_COUNT, &count), S_OK);
  EXPECT_EQ(count->Value.l, 1);
  MAPIFreeBuffer(count);
}

// A profile naming its mailbox relative to the data folder writes the mailbox of the folder in
// use: after the folder moved, the one that moved with it, not one at the old place.
TEST_F(MailboxStoreTest, ARelativeMailboxFileMovesWithTheDataFolder) {
  constexpr const char16_t* kMovedProfile = u"Moved data folder";
  vntest::ScratchFolder parent{"vnmailbox-data"};
  const std::string first = parent.hostPath("first");
  const std::string moved = parent.hostPath("moved");
  // The data folder is chosen before the profile is made, because the profile gets only the bare
  // file name.
  ASSERT_EQ(vnhost::UseDataFolder(first.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(vnoutlook::MakeProfile(kMovedProfile, u"mailbox.vnmbx"), S_OK);
  vnoutlook::HostOptions options;
  options.profile = kMovedProfile;
  options.idle = vnoutlook::IdleRoutines::kOnRequest;
  // Does a full start, write and stop, so each call leaves the file closed. The references are
  // dropped before the stop, since the session that they depend on ends there.
  const auto saveOne = [&](const char16_t* subject) {
    ASSERT_EQ(host_.Start(options), S_OK);
    Ref<IMsgStore> store;
    OpenMailbox(store);
    Ref<IMAPIFolder> inbox;
    OpenByTag(store.p, 0, inbox);
    AddMessage(inbox.p, subject);
    inbox.reset();
    store.reset();
    host_.Stop();
  };
  saveOne(u"Before the move");
  // The folder is given up before it is renamed, and the check for the file proves that the first
  // round really wrote there.
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
  ASSERT_TRUE(std::filesystem::exists(first + "/mailbox.vnmbx"));
  std::filesystem::rename(first, moved);

  ASSERT_EQ(vnhost::UseDataFolder(moved.c_str()), ERROR_SUCCESS);
  // This start uses the same profile, unchanged; only the data folder differs. The message must
  // join the earlier one in the moved file.
  saveOne(u"After the move");
  ASSERT_EQ(host_.Start(options), S_OK);
  Ref<IMsgStore> store;
  OpenMailbox(store);
  Ref<IMAPIFolder> inbox;
  OpenByTag(store.p, 0, inbox);
  std::vector<std::u16string> listed = Listed(inbox.p, false);
  // Sorted because this test is about which messages are there, not their order.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"After the move", u"Before the move"}));
  inbox.reset();
  store.reset();
  host_.Stop();
  // A profile that had kept the full path would have created the folder or its mailbox again here.
  EXPECT_FALSE(std::filesystem::exists(first)) << "nothing is written at the old place";
  // TearDown deletes only the profile made in SetUp, so this second one is removed here, in the
  // same order of admin release and MAPIUninitialize.
  if (MAPIInitialize(nullptr) == S_OK) {
    Ref<IProfAdmin> admin;
    if (MAPIAdminProfiles(0, admin.out()) == S_OK) admin->DeleteProfile(const_cast<LPWSTR>(kMovedProfile), 0);
    admin.reset();
    MAPIUninitialize();
  }
  ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
}

TEST_F(MailboxStoreTest, CopiesAndMovesGoThroughTheSupportObject) {
  Start();
  Ref<IMsgStore> store;
  OpenMailbox(store);
  Ref<IMAPIFolder> inbox, sent, deleted, subtree, projects;
  OpenByTag(store.p, 0, inbox);
  OpenByTag(store.p, PR_IPM_SENTMAIL_ENTRYID, sent);
  OpenByTag(store.p, PR_IPM_WASTEBASKET_ENTRYID, deleted);
  OpenByTag(store.p, PR_IPM_SUBTREE_ENTRYID, subtree);
  AddMessage(inbox.p, u"Moved");
  AddMessage(inbox.p, u"Copied");

  Ref<IMAPITable> table;
  ASSERT_EQ(inbox->GetContentsTable(0, table.out()), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 2u);
  // An SBinary copies the length and the pointer, not the bytes, which stay in the row set.
  // FreeProws therefore has to wait until both copies are done. Row 0 is "Moved" and row 1
  // "Copied", as the table lists them in the order they were added.
  SBinary first = rows->aRow[0].lpProps[0].Value.bin, second = rows->aRow[1].lpProps[0].Value.bin;
  ENTRYLIST moved{1, &first}, copied{1, &second};
  // MESSAGE_MOVE takes the message out of the source, while flags of zero leave it there. The
  // inbox goes from two messages to one, and Sent Items from none to two.
  EXPECT_EQ(inbox->CopyMessages(&moved, nullptr, sent.p, 0, nullptr, MESSAGE_MOVE), S_OK);
  EXPECT_EQ(inbox->CopyMessages(&copied, nullptr, sent.p, 0, nullptr, 0), S_OK);
  FreeProws(rows);
  EXPECT_EQ(Listed(inbox.p, false), std::vector<std::u16string>{u"Copied"});
  EXPECT_EQ(Listed(sent.p, false), (std::vector<std::u16string>{u"Moved", u"Copied"}));

  ASSERT_EQ(subtree->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Projects")),
                                  nullptr, nullptr, MAPI_UNICODE, projects.out()),
            S_OK);
  AddMessage(projects.p, u"Plan");
  LPSPropValue projectsId = nullptr;
  ASSERT_EQ(HrGetOneProp(projects.p, PR_ENTRYID, &projectsId), S_OK);
  // No new name is passed, so the folder arrives as "Projects". With FOLDER_MOVE it also leaves
  // the subtree, which the last list confirms.
  EXPECT_EQ(subtree->CopyFolder(projectsId->Value.bin.cb, reinterpret_cast<LPENTRYID>(projectsId->Value.bin.lpb),
                                nullptr, deleted.p, nullptr, 0, nullptr, FOLDER_MOVE),
            S_OK);
  MAPIFreeBuffer(projectsId);
  EXPECT_EQ(Listed(deleted.p, true), std::vector<std::u16string>{u"Projects"});
  EXPECT_EQ(Listed(subtree.p, true),
            (std::vector<std::u16string>{u"Inbox", u"Deleted Items", u"Sent Items", u"Outbox"}));
}

TEST_F(MailboxStoreTest, ADamagedFileIsRefusedAndLeftAsItWas) {
  const std::string damaged = "not a compound file";
  {
    // Written before the host starts, and in binary mode so that the bytes stay as given. The
    // block closes the stream, which puts the text on disk before the host opens the file.
    std::ofstream out(scratch_.hostPath("mailbox.vnmbx"), std::ios::binary);
    out << damaged;
  }
  vnoutlook::HostOptions options;
  options.profile = kProfile;
  options.idle = vnoutlook::IdleRoutines::kOnRequest;
  // A profile without stores can start, but one whose default store fails to open must not, since
  // an empty replacement would hide the loss.
  EXPECT_TRUE(FAILED(host_.Start(options))) << "the default store cannot be opened";
  std::ifstream in(scratch_.hostPath("mailbox.vnmbx"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The whole file is
  // read, so anything appended or shortened is noticed, not just a changed beginning.
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, damaged);
}

}  // namespace
}  // namespace outlooktest

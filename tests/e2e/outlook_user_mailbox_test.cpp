// A user in the simulated Outlook with both the mailbox and the mapped server's store in the
// profile: a mail written and saved in the mailbox's Inbox, then dragged onto "Policies",
// becomes a server item the collection lists; a reply to a board post, written in an
// inspector and saved, becomes a server post of the board. The timing of Outlook's thread is
// printed for each.
#include "copy_move_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/clock.h"
#include "tests/outlook/recording_sink.h"
#include "vnoutlook/object_model_ids.h"
#include "vnoutlook/ui_state.h"
#include "vnoutlook/ui_timing.h"
#include "vnoutlook/user_actions.h"

namespace {

using rttest::Ref;
using namespace storetest;
namespace actions = vnoutlook::actions;

constexpr char16_t kMailboxName[] = u"Personal Folders";

class OutlookUserMailboxTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    // "Policies" has no access list naming the user: the store's check is switched off.
    SetRegistryDword(HKEY_CURRENT_USER, std::u16string(kClientKey) + u"\\VNCMS\\Settings", u"CreateMessage.CheckAcl", 0);
    AddMailbox();
    vnclient::sim::ClearStoreRecords();
    vnoutlook::HostOptions options;
    options.profile = profile_;
    options.registerClasses = false;
    options.idle = vnoutlook::IdleRoutines::kOnRequest;
    ASSERT_EQ(host_.Start(options), S_OK);
    ASSERT_EQ(host_.Stores().size(), 2u) << "the mailbox and the server's store";
    outlooktest::CallingHost() = &host_;
    vnoutlook::ResetUiTiming();
  }
  void TearDown() override {
    std::printf("%s\n", vnoutlook::FormatUiTiming(vnoutlook::ReadUiTiming()).c_str());
    host_.Stop();
    outlooktest::CallingHost() = nullptr;
    vnoutlook::sim::Reset();
    StoreLogonTest::TearDown();
  }
  // The tree's first folder of the name below the top folder of the store whose name starts
  // with storePrefix.
  vnoutlook::UiFolder TreeFolder(const std::u16string& storePrefix, const std::u16string& name) {
    bool inStore = false;
    for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(host_)) {
      if (folder.depth == 0) inStore = folder.name.rfind(storePrefix, 0) == 0;
      if (inStore && folder.depth > 0 && folder.name == name) return folder;
    }
    ADD_FAILURE() << "no folder " << outlooktest::Narrow(name);
    return {};
  }
  // The folder's contents table as the message list reads it, opened through its store.
  void FolderContents(const vnoutlook::UiFolder& folder, Ref<IMAPITable>& table) {
    std::vector<BYTE> storeId, folderId;
    ASSERT_TRUE(actions::EntryIdBytes(folder.storeHex, &storeId));
    ASSERT_TRUE(actions::EntryIdBytes(folder.folderHex, &folderId));
    Ref<IMsgStore> store;
    OpenStore(host_.Session(), storeId, store);
    ASSERT_NE(store.p, nullptr);
    Ref<IMAPIFolder> opened;
    OpenById(store.p, folderId, opened);
    ASSERT_NE(opened.p, nullptr);
    ASSERT_EQ(opened->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  }

  // The titles of the items the server made since the records were cleared.
  static std::vector<std::string> CreatedTitles() {
    std::vector<std::string> titles;
    for (const vnclient::sim::StoreRecord& record : vnclient::sim::StoreRecords())
      if (record.call.rfind("Create", 0) == 0 && record.succeeded) titles.push_back(record.title);
    return titles;
  }

  vnoutlook::Host host_;
};

// The workspace's boards are its subfolders too.
class OutlookUserBoardTest : public OutlookUserMailboxTest {
 protected:
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};

TEST_F(OutlookUserMailboxTest, AMailDraggedFromTheInboxOntoPoliciesBecomesAServerItemThePoliciesListShows) {
  const std::u16string subject = u"Visitor badges for March";
  const vnoutlook::UiFolder inbox = TreeFolder(kMailboxName, u"Inbox");
  const vnoutlook::UiFolder policies = TreeFolder(u"Vantorial", kPolicies);
  ASSERT_FALSE(inbox.folderHex.empty());
  ASSERT_FALSE(policies.folderHex.empty());
  ASSERT_NE(inbox.storeHex, policies.storeHex);

  // A mail saved in the Inbox, as Outlook saves a received one.
  ASSERT_EQ(actions::SelectFolder(host_, inbox.folderHex, inbox.storeHex), S_OK);
  Bytes mailId;
  {
    std::vector<BYTE> storeId, folderId;
    ASSERT_TRUE(actions::EntryIdBytes(inbox.storeHex, &storeId));
    ASSERT_TRUE(actions::EntryIdBytes(inbox.folderHex, &folderId));
    Ref<IMsgStore> mailbox;
    OpenStore(host_.Session(), storeId, mailbox);
    Ref<IMAPIFolder> folder;
    OpenById(mailbox.p, folderId, folder);
    Ref<IMessage> mail;
    ASSERT_EQ(folder->CreateMessage(nullptr, 0, mail.out()), S_OK);
    SPropValue values[3] = {};
    values[0].ulPropTag = PR_MESSAGE_CLASS_W;
    values[0].Value.lpszW = const_cast<LPWSTR>(u"IPM.Note");
    values[1].ulPropTag = PR_SUBJECT_W;
    values[1].Value.lpszW = const_cast<LPWSTR>(subject.c_str());
    values[2].ulPropTag = PR_BODY_W;
    values[2].Value.lpszW = const_cast<LPWSTR>(u"Badges are at the front desk from Monday.");
    ASSERT_EQ(mail->SetProps(3, values, nullptr), S_OK);
    ASSERT_EQ(mail->SaveChanges(0), S_OK);
  }
  {
    Ref<IMAPITable> contents;
    FolderContents(inbox, contents);
    ASSERT_NE(contents.p, nullptr);
    ASSERT_EQ(CountSubject(contents.p, subject, &mailId), 1) << "the saved mail is in the Inbox";
  }
  ASSERT_FALSE(mailId.empty());
  EXPECT_EQ(vnclient::sim::StoreRecords().size(), 0u) << "the mailbox's mail touched no server item";

  // Then drags it onto "Policies".
  ASSERT_EQ(actions::DragItems(host_, {inbox.folderHex, inbox.storeHex}, {actions::EntryIdHex(mailId)},
                               {policies.folderHex, policies.storeHex}, /*copy=*/true),
            S_OK);
  host_.RunPass();
  EXPECT_EQ(CreatedTitles(), std::vector<std::string>{"Visitor badges for March"}) << "one server item, named by the mail";

  Ref<IMAPITable> listed;
  FolderContents(policies, listed);
  ASSERT_NE(listed.p, nullptr);
  EXPECT_EQ(CountSubject(listed.p, subject), 1) << "Policies lists the new item";
  EXPECT_EQ(TreeFolder(u"Vantorial", kPolicies).count, policies.count + 1) << "the tree's count is raised";
  Ref<IMAPITable> inboxAfter;
  FolderContents(inbox, inboxAfter);
  ASSERT_NE(inboxAfter.p, nullptr);
  EXPECT_EQ(CountSubject(inboxAfter.p, subject), 1) << "a copy leaves the mail in the Inbox";
}

TEST_F(OutlookUserBoardTest, AReplyToABoardPostWrittenInAnInspectorIsSavedAsAServerPost) {
  // "Announcements" keeps posts one day: on the evening of 6 May 2024 that day's post lives.
  vnp::testing::SetSystemClock(SYSTEMTIME{2024, 5, 1 /* Monday */, 6, 20, 0, 0, 0});
  struct ClockBack {
    ~ClockBack() { vnp::testing::UseHostClock(); }
  } clockBack;
  const std::u16string post = u"New coffee machine";
  const std::u16string reply = u"RE: New coffee machine";
  const vnoutlook::UiFolder board = TreeFolder(u"Vantorial", u"Announcements (Vantorial BulletinBoard)");
  ASSERT_FALSE(board.folderHex.empty());
  Bytes postId;
  {
    Ref<IMAPITable> contents;
    FolderContents(board, contents);
    ASSERT_NE(contents.p, nullptr);
    ASSERT_EQ(CountSubject(contents.p, post, &postId), 1);
  }
  ASSERT_EQ(actions::SelectFolder(host_, board.folderHex, board.storeHex), S_OK);
  ASSERT_EQ(actions::SelectItems(host_, {actions::EntryIdHex(postId)}), S_OK);
  ASSERT_EQ(actions::OpenSelectedItem(host_), S_OK);
  ASSERT_EQ(actions::ReplyToSelectedItem(host_), S_OK);
  const vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
  ASSERT_EQ(ui.inspectorSubjects, (std::vector<std::u16string>{post, reply}));

  // The user types the body into the reply's window.
  Ref<IDispatch> application;
  ASSERT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, application.out_unknown()), S_OK);
  Ref<IDispatch> inspectors;
  ASSERT_EQ(outlooktest::CallForObject(application.p, u"Inspectors", DISPATCH_PROPERTYGET, {}, inspectors), S_OK);
  Ref<IDispatch> inspector;
  ASSERT_EQ(outlooktest::CallForObject(inspectors.p, u"Item", DISPATCH_METHOD, {2}, inspector), S_OK);
  Ref<IDispatch> item;
  ASSERT_EQ(outlooktest::CallForObject(inspector.p, u"CurrentItem", DISPATCH_PROPERTYGET, {}, item), S_OK);
  outlooktest::Variant mapiObject;
  ASSERT_EQ(outlooktest::Call(item.p, u"MAPIOBJECT", DISPATCH_PROPERTYGET, {}, mapiObject.out()), S_OK);
  ASSERT_EQ(mapiObject.v.vt, VT_UNKNOWN);
  HRESULT typed = E_UNEXPECTED;
  host_.RunOnUiThread([&] {
    Ref<IMessage> message;
    typed = mapiObject.v.punkVal->QueryInterface(IID_IMessage, message.out_void());
    if (FAILED(typed)) return;
    SPropValue body{};
    body.ulPropTag = PR_BODY_W;
    body.Value.lpszW = const_cast<LPWSTR>(u"It makes good coffee.");
    typed = HrSetOneProp(message.p, &body);
  });
  ASSERT_EQ(typed, S_OK);

  vnclient::sim::ClearStoreRecords();
  ASSERT_EQ(actions::SaveInspectorItem(host_, 1), S_OK);
  host_.RunPass();
  EXPECT_EQ(CreatedTitles(), std::vector<std::string>{"RE: New coffee machine"}) << "the server made the reply";
  Ref<IMAPITable> listed;
  FolderContents(board, listed);
  ASSERT_NE(listed.p, nullptr);
  EXPECT_EQ(CountSubject(listed.p, reply), 1) << "the board lists the reply";
  EXPECT_EQ(CountSubject(listed.p, post), 1) << "the post stays";
}

}  // namespace

// A user in the simulated Outlook with both the mailbox and the mapped server's store in the
// profile: a mail written and saved in the mailbox's Inbox, then dragged onto "Policies",
// becomes a server item the collection lists; a reply to a board post, written in an
// inspector and saved, becomes a server post of the board. The timing of Outlook's thread is
// printed for each.
#include "outlook_user_fixture.h"

#include "platform/testing/clock.h"

namespace {

using namespace outlookuser;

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
  SaveMail(inbox, subject, u"Badges are at the front desk from Monday.");
  const Bytes mailId = ItemId(inbox, subject);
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

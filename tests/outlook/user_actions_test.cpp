// The scripted user actions that change stores: a file dropped on a folder, items and
// folders dragged, new items made and saved; each one's MAPI calls and events in order, and
// what the folder tree shows after it.
#include <fstream>

#include "events_fixture.h"
#include "vnoutlook/ui_state.h"

namespace outlooktest {
namespace {

namespace actions = vnoutlook::actions;

class UserActionsTest : public EventsTest {
 protected:
  // The folder is an out parameter because ASSERT macros need a function returning void. A failed
  // assertion leaves only this helper, with the folder unset. MAPI_MODIFY is asked for since one
  // test creates a sub-folder through the result.
  void OpenById(const std::u16string& hex, Ref<IMAPIFolder>& folder) {
    std::vector<BYTE> id;
    ASSERT_TRUE(vnoutlook::HexToBytes(hex, &id));
    Ref<IMsgStore> store;
    OpenDefaultStore(store);
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr,
                               MAPI_MODIFY, &type, folder.out_unknown()),
              S_OK);
  }
  // The argument 6 is olFolderInbox. A failure is reported by EXPECT and gives an empty text,
  // which the caller must check before using it as an id.
  std::u16string InboxHex() {
    Ref<IDispatch> nameSpace;
    MapiNameSpace(nameSpace);
    Ref<IDispatch> inbox;
    EXPECT_EQ(CallForObject(nameSpace.p, u"GetDefaultFolder", DISPATCH_METHOD, {6}, inbox), S_OK);
    return inbox.p != nullptr ? TextOf(inbox.p, u"EntryID") : u"";
  }
  // The MAPI calls in the journal, in order.
  static std::vector<std::u16string> MapiCalls() {
    // Lines that begin with "mapi " are kept without those five characters: "mapi
    // IMessage::SaveChanges" becomes "IMessage::SaveChanges".
    std::vector<std::u16string> calls;
    for (const std::u16string& line : vnoutlook::sim::Journal())
      if (line.rfind(u"mapi ", 0) == 0) calls.push_back(line.substr(5));
    return calls;
  }
  // The tree's entry for the folder (count -2 when it is not in the tree).
  vnoutlook::UiFolder TreeEntry(const std::u16string& hex) {
    // The tree is read again at each call, so a count taken after an action shows that action's
    // effect.
    for (const vnoutlook::UiFolder& folder : vnoutlook::ReadFolderTree(host_))
      if (folder.folderHex == hex) return folder;
    vnoutlook::UiFolder missing;
    missing.count = -2;
    return missing;
  }
};

TEST_F(UserActionsTest, ADroppedFileBecomesASavedDocumentWithTheFileAsItsAttachment) {
  const std::string bytes = "minutes of the meeting\r\n";
  // Binary here and when reading back, so the line end in the text is not translated and the
  // comparison is byte for byte.
  std::ofstream(scratch_.hostPath("minutes.txt"), std::ios::binary) << bytes;
  ASSERT_EQ(TreeEntry(documentsHex_).count, 2);
  Ref<IMAPIFolder> documents;
  OpenById(documentsHex_, documents);
  // DropFile answers with a result code and no id, so the new message is found later as the row
  // that is not in this list.
  const std::vector<std::u16string> before = RowIds(documents.p);
  vnoutlook::sim::ClearJournal();

  ASSERT_EQ(actions::DropFile(host_, documentsHex_, StoreHex(), scratch_(u"minutes.txt")), S_OK);
  // The attachment is saved before its message: in MAPI an attachment's changes are stored only
  // once the message itself is saved.
  EXPECT_EQ(MapiCalls(), (std::vector<std::u16string>{u"IMAPIFolder::CreateMessage", u"IMessage::CreateAttach",
                                                        u"IAttach::SaveChanges", u"IMessage::SaveChanges"}));
  EXPECT_EQ(TreeEntry(documentsHex_).count, 3) << "the tree's count is raised";
  std::u16string made;
  for (const std::u16string& id : RowIds(documents.p))
    if (std::find(before.begin(), before.end(), id) == before.end()) made = id;
  ASSERT_FALSE(made.empty());
  // UseAttachment is given an attachment index and no item, so the folder and then the new message
  // must be selected first.
  ASSERT_EQ(actions::SelectFolder(host_, documentsHex_, StoreHex()), S_OK);
  ASSERT_EQ(actions::SelectItems(host_, {made}), S_OK);
  ASSERT_EQ(actions::UseAttachment(host_, 0, actions::AttachmentUse::kSave, scratch_(u"back.txt")), S_OK);
  std::ifstream back(scratch_.hostPath("back.txt"), std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>()), bytes);
  EXPECT_EQ(StoredSubject(made), u"minutes.txt");

  // A file that is not there makes no message.
  EXPECT_TRUE(FAILED(actions::DropFile(host_, documentsHex_, StoreHex(), scratch_(u"gone.txt"))));
  // The failed drop leaves the count at 3, so no empty message stays behind in the folder.
  EXPECT_EQ(TreeEntry(documentsHex_).count, 3);
}

TEST_F(UserActionsTest, DraggedItemsMoveOrCopyAndADraggedFolderMovesWithItsContents) {
  const std::u16string inboxHex = InboxHex();
  ASSERT_FALSE(inboxHex.empty());
  vnoutlook::sim::ClearJournal();
  // The last argument chooses between copy (true) and move (false). Documents holds two items:
  // moving the post gives 1 there and 1 in the Inbox, and copying the document leaves 1 and gives
  // 2.
  ASSERT_EQ(actions::DragItems(host_, {documentsHex_, StoreHex()}, {postHex_}, {inboxHex, StoreHex()}, false), S_OK);
  // A move is also one CopyMessages call, since MAPI tells it from a copy by a flag. No separate
  // delete may appear.
  EXPECT_EQ(MapiCalls(), (std::vector<std::u16string>{u"IMAPIFolder::CopyMessages"}));
  EXPECT_EQ(TreeEntry(documentsHex_).count, 1);
  EXPECT_EQ(TreeEntry(inboxHex).count, 1);
  ASSERT_EQ(actions::DragItems(host_, {documentsHex_, StoreHex()}, {documentHex_}, {inboxHex, StoreHex()}, true), S_OK);
  EXPECT_EQ(TreeEntry(documentsHex_).count, 1) << "a copy leaves the item";
  EXPECT_EQ(TreeEntry(inboxHex).count, 2);

  // A folder of Documents dragged into the Inbox: under the Inbox now, with its items.
  Ref<IMAPIFolder> documents;
  OpenById(documentsHex_, documents);
  Ref<IMAPIFolder> projects;
  // CreateFolder takes a pointer to non-const text, hence the cast; MAPI_UNICODE tells it that the
  // name is wide.
  ASSERT_EQ(documents->CreateFolder(FOLDER_GENERIC, const_cast<LPTSTR>(u"Projects"), nullptr, nullptr, MAPI_UNICODE,
                                    projects.out()),
            S_OK);
  // One message inside, so that the count of 1 at the end proves that the contents moved with the
  // folder.
  SaveMessage(projects.p, u"IPM.Note", u"Kickoff", false);
  LPSPropValue id = nullptr;
  // HrGetOneProp allocates the property; its bytes are copied into the hex text before
  // MAPIFreeBuffer releases them.
  ASSERT_EQ(HrGetOneProp(projects.p, PR_ENTRYID, &id), S_OK);
  const std::u16string projectsHex =
      vnoutlook::BytesToHex(std::vector<BYTE>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb));
  MAPIFreeBuffer(id);
  // Gives up the test's own reference, so the folder is not held open through it during the drag.
  projects.reset();
  vnoutlook::sim::ClearJournal();
  ASSERT_EQ(actions::DragFolder(host_, {projectsHex, StoreHex()}, {inboxHex, StoreHex()}, false), S_OK);
  EXPECT_EQ(MapiCalls(), (std::vector<std::u16string>{u"IMAPIFolder::CopyFolder"}));
  const std::vector<vnoutlook::UiFolder> tree = vnoutlook::ReadFolderTree(host_);
  // The tree's size stands for "not found"; the two ASSERT_LT checks below stop the test before
  // such an index is used.
  size_t inboxAt = tree.size();
  size_t projectsAt = tree.size();
  for (size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].folderHex == inboxHex) inboxAt = i;
    if (tree[i].name == u"Projects") projectsAt = i;
  }
  ASSERT_LT(inboxAt, tree.size());
  ASSERT_LT(projectsAt, tree.size());
  // The tree is a flat list in which a child follows its parent one level deeper. Being next to
  // the Inbox is not enough, as a sibling could be too, so the depth is checked as well.
  EXPECT_EQ(projectsAt, inboxAt + 1) << "the folder is the Inbox's child now";
  EXPECT_EQ(tree[projectsAt].depth, tree[inboxAt].depth + 1);
  EXPECT_EQ(tree[projectsAt].count, 1);
}

TEST_F(UserActionsTest, NewItemsOpenInAnInspectorAndAreSavedWhereTheExplorerIs) {
  const struct {
    actions::NewItemKind kind;
    const char16_t* messageClass;
  } kinds[] = {
      {actions::NewItemKind::kMail, u"IPM.Note"},
      {actions::NewItemKind::kAppointment, u"IPM.Appointment"},
      {actions::NewItemKind::kTask, u"IPM.Task"},
  };
  Prepare();
  // Documents starts with two items, and the count is raised before each comparison: 3, 4 and 5
  // after the three saves.
  LONG expected = 2;
  for (size_t i = 0; i < 3; ++i) {
    log_.clear();
    ASSERT_EQ(actions::NewItem(host_, kinds[i].kind, u"New one"), S_OK);
    EXPECT_EQ(log_, (std::vector<std::string>{"Inspectors F001 DISPATCH"}));
    const vnoutlook::UiState ui = vnoutlook::ReadUiState(host_);
    // The inspectors of earlier passes stay open, so pass i sees i + 1 of them and the newest has
    // index i.
    ASSERT_EQ(ui.inspectorSubjects.size(), i + 1);
    vnoutlook::sim::ClearJournal();
    // Making the item adds nothing to the folder; the count rises with this save, which is a
    // single MAPI call.
    ASSERT_EQ(actions::SaveInspectorItem(host_, i), S_OK);
    EXPECT_EQ(MapiCalls(), (std::vector<std::u16string>{u"IMessage::SaveChanges"}));
    EXPECT_EQ(TreeEntry(documentsHex_).count, ++expected);
  }
  Ref<IDispatch> third;
  // Outlook's collections count from 1, so item 3 is the inspector opened in the pass with i = 2,
  // the task.
  ASSERT_EQ(CallForObject(inspectors_.p, u"Item", DISPATCH_METHOD, {3}, third), S_OK);
  Ref<IDispatch> item;
  ASSERT_EQ(CallForObject(third.p, u"CurrentItem", DISPATCH_PROPERTYGET, {}, item), S_OK);
  EXPECT_EQ(TextOf(item.p, u"MessageClass"), kinds[2].messageClass);
  EXPECT_EQ(TextOf(item.p, u"Subject"), u"New one");
}

}  // namespace
}  // namespace outlooktest

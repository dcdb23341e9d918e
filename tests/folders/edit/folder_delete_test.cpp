// Deleting and the message calls of folders: CreateMessage refused by the access list for the
// life of the folder object, a message drop's start, SetReadFlags refused in server folders,
// DeleteMessages refusing before any change, DeleteFolder's refusals and server delete, and
// EmptyFolder's question and nested emptying.
#include <cstring>
#include <vector>

#include "folders/edit/folder_edit_support.h"
#include "tests/folders/folder_edit_fixture.h"
#include "vnclient/object_creation.h"

namespace vntest {
namespace {

using FolderDeleteTest = FolderEditTest;

// The user's entry starts as 0x1, without the write bit 0x2, and later becomes 0x3. The first
// folder object keeps its refusal, and only an object opened after the change sees the new right.
TEST_F(FolderDeleteTest, CreateMessageIsRefusedByTheAccessListForTheLifeOfTheFolderObject) {
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-16", {{"User-2", 0x1}}));
  FolderRef folder(ServerFolder("Collection-16"));
  IMessage* message = nullptr;
  EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), E_ACCESSDENIED);
  EXPECT_EQ(message, nullptr);
  // The list is examined once: a right granted later does not reach this folder object.
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-16", {{"User-2", 0x3}}));
  EXPECT_EQ(folder->CreateMessage(nullptr, 0, &message), E_ACCESSDENIED);
  FolderRef fresh(ServerFolder("Collection-16"));
  EXPECT_EQ(fresh->UserHasCreateRight(), 1) << "a new folder object examines the list again";
}

// The first argument false marks a message drop. Its decline leaves the count at 4, while a
// declined folder drop sets it to 0.
TEST_F(FolderDeleteTest, AMessageDropStartsWithItsOwnQuestionAndADeclineKeepsTheCount) {
  FolderRef folder(ServerFolder("Collection-13"));
  struct Case {
    ULONG word;
    int answer;
    HRESULT result;
    ULONG mode;
  };
  const Case cases[] = {
      {kCheckinAskDialog, IDYES, S_OK, kFolderFlagCheckinMode},
      {kCheckinAskDialog, IDNO, MAPI_E_USER_CANCEL, 0},
      {kCheckinAskUpload, 0, S_OK, kFolderFlagUploadMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The word and the count are set again for each row, because StartCheckin changes the word and
    // the next row must not see the previous run.
    ReplaceCheckinControl(c.word, 4);
    if (c.answer) responder_->AnswerNextBox(c.answer);
    // The start value 0xFF shows that StartCheckin writes the mode even when the user declines; a
    // mode left untouched would fail the comparison with 0.
    ULONG mode = 0xFF;
    EXPECT_EQ(folder->StartCheckin(false, 0, &mode), c.result);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(GlobalOptions.CheckinControlValue.load(), 4) << "a message drop keeps the announced count";
    EXPECT_EQ(folder->GetExpectedCheckinItems(), 4);
    if (c.answer) {
      EXPECT_NE(responder_->Boxes().back().text.find(u"move the mail message(s) to Vantorial"), std::u16string::npos);
    }
  }
  // While a background upload runs, a later message of the drop takes its mode without asking.
  ReplaceCheckinControl(kCheckinUploadRunning, 3);
  ULONG mode = 0;
  const size_t asked = responder_->Boxes().size();
  EXPECT_EQ(folder->StartCheckin(false, 0, &mode), S_OK);
  EXPECT_EQ(mode, kFolderFlagUploadMode);
  EXPECT_EQ(responder_->Boxes().size(), asked);
  // The caller's 0x8000 takes the request without starting a drop.
  ReplaceCheckinControl(kCheckinAskDialog, 2);
  // The same word without this flag would ask the question, as in the first row of the table. With
  // it the call succeeds with mode 0, so the message is created as in a folder without a drop.
  EXPECT_EQ(folder->StartCheckin(false, kCreateNoCheckinStart, &mode), S_OK);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(responder_->Boxes().size(), asked);
}

// A null list stands for all messages of the folder in MAPI. The local folder has none, so the
// call succeeds there with nothing to do.
TEST_F(FolderDeleteTest, ReadFlagsCannotBeSetInServerFolders) {
  FolderRef server(ServerFolder("Collection-13"));
  EXPECT_EQ(server->SetReadFlags(nullptr, 0, nullptr, 0), MAPI_E_NO_SUPPRESS);
  FolderRef local(MakeChild(RootFolder(), u"Local"));
  EXPECT_EQ(local->SetReadFlags(nullptr, 0, nullptr, 0), S_OK) << "a local folder without messages";
}

// DeleteMessages has to check the whole list before it asks or deletes. Otherwise a bad entry late
// in the list would leave the earlier messages already gone.
TEST_F(FolderDeleteTest, DeleteMessagesRefusesBeforeDeletingAnything) {
  FolderRef local(ServerFolder("Collection-13"));
  std::vector<BYTE> folderId(local->GetEntryId(), local->GetEntryId() + kEntryIdBytes);
  std::vector<BYTE> message = folderId;
  // A message's entry ID is made from the folder's own by writing a file name at the path offset.
  // The 10 bytes are the nine characters and the closing zero.
  std::memcpy(message.data() + kEntryIdPathOffset, "7-1-0.msg", 10);
  // The valid message comes first and the folder second, so a check that stopped at the first
  // entry would miss the error.
  SBinary entries[2] = {{static_cast<ULONG>(message.size()), message.data()},
                        {static_cast<ULONG>(folderId.size()), folderId.data()}};
  ENTRYLIST withFolder{2, entries};
  EXPECT_EQ(local->DeleteMessages(&withFolder, 1, nullptr, MESSAGE_DIALOG), E_INVALIDARG);
  EXPECT_TRUE(responder_->Boxes().empty()) << "refused before the question";

  // The same array with a count of 1 hides the folder entry, so this list is valid and reaches the
  // question.
  ENTRYLIST one{1, entries};
  responder_->AnswerNextBox(IDNO);
  // This is a warning code, for which SUCCEEDED is true. Callers must compare the value itself to
  // notice that nothing was deleted.
  EXPECT_EQ(local->DeleteMessages(&one, 1, nullptr, MESSAGE_DIALOG), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_NE(ErrorText(local.p, MAPI_W_PARTIAL_COMPLETION).find(u"Deletion of Vantorial object(s) was canceled"),
            std::u16string::npos);
  ENTRYLIST none{0, nullptr};
  EXPECT_EQ(local->DeleteMessages(&none, 0, nullptr, 0), 1) << "an empty list answers 1";
}

// The refusals come first and must leave the folder intact, since the last DeleteFolder works on
// the same folder and has to succeed.
TEST_F(FolderDeleteTest, DeleteFolderRefusesFoldersWithContentsUnlessAskedAndEmptiesNestedOnesLocally) {
  FolderRef parent(ServerFolder("Collection-13"));
  IMAPIFolder* made = nullptr;
  // The script lets SaveChanges make a real container, without which there would be no server
  // delete to observe.
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  ASSERT_EQ(parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Doomed")), nullptr,
                                 nullptr, MAPI_UNICODE, &made),
            S_OK);
  FolderRef doomed(GetProviderFolder(made));
  made->Release();
  ASSERT_EQ(doomed->SaveChanges(0), S_OK) << "a container on the server";
  // The handle is copied before the delete, as it is needed afterwards to look for the container
  // on the server.
  const std::string handle = doomed->Descriptor().GetServerReference();
  FolderRef inner(MakeChild(doomed.p, u"Inner"));
  std::vector<BYTE> id(doomed->GetEntryId(), doomed->GetEntryId() + kEntryIdBytes);
  const ULONG cb = static_cast<ULONG>(id.size());
  auto* entry = reinterpret_cast<LPENTRYID>(id.data());

  EXPECT_EQ(parent->DeleteFolder(cb, entry, 0, nullptr, 0), MAPI_E_HAS_FOLDERS);
  // DEL_FOLDERS is set here, so the nested folder is no longer a reason to refuse and only the
  // wrong size of 40 bytes is left.
  EXPECT_EQ(parent->DeleteFolder(40, entry, 0, nullptr, DEL_FOLDERS), E_INVALIDARG);
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(parent->DeleteFolder(cb, entry, 1, nullptr, DEL_FOLDERS | FOLDER_DIALOG), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_EQ(responder_->Boxes().size(), 1u);

  // The nested folder goes with it without a server delete of its own; the container is
  // deleted on the server.
  EXPECT_EQ(parent->DeleteFolder(cb, entry, 0, nullptr, DEL_FOLDERS | DEL_MESSAGES), S_OK);
  BSTR text = SysAllocString(std::u16string(handle.begin(), handle.end()).c_str());
  IItemObj* item = nullptr;
  store_->serverObject->OpenItem(text, &item);
  SysFreeString(text);
  // The server may give no item at all, or an item whose Fetch answers S_FALSE. Both count as
  // deleted.
  if (item) {
    LONG status = 0;
    EXPECT_EQ(item->Fetch(&status), S_FALSE) << "gone from the server";
    item->Release();
  }
  VNMAPIFolder* reopened = nullptr;
  // The object doomed is still held, so its entry ID can be read although the folder itself has
  // been deleted.
  EXPECT_NE(parent->OpenChildFolderFromEntry(doomed->GetEntryId(), &reopened), S_OK) << "gone from the cache";
  if (reopened) static_cast<IVNMapiFolder*>(reopened)->Release();
}

// A folder of the store below the IPM top folder, where CreateFolder refuses one.
VNMAPIFolder* StoreChild(VNMAPIFolder* parent, const char16_t* name) {
  VNMAPIFolder* child = nullptr;
  // The flag kCreateChildNoContainerCheck skips the check that makes CreateFolder refuse. The
  // caller owns the returned reference, which is null if the creation failed.
  EXPECT_EQ(parent->CreateChildFolder(FOLDER_GENERIC, name, nullptr, kCreateChildWideTexts | kCreateChildNoContainerCheck,
                                      &child),
            S_OK);
  return child;
}

// Emptying the IPM top folder with 0x4000 keeps the store's special folders; without it
// every child goes.
TEST_F(FolderDeleteTest, EmptyingTheTopFolderKeepsTheStoresSpecialFoldersWhenAsked) {
  constexpr ULONG kKeepSpecialFolders = 0x4000;
  struct Case {
    const char* name;
    const char16_t* top;
    ULONG flags;
    LONG left;
  } const cases[] = {{"keeping the special folders", u"Top kept", kKeepSpecialFolders, 1},
                     {"emptying all", u"Top emptied", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRef subtreeEntry(MakeChild(RootFolder(), c.top));
    // The folder is first made as an ordinary child and then opened again under its special
    // property, which gives it the kind that EmptyFolder treats as the top folder.
    FolderRef subtree(AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID));
    ASSERT_EQ(subtree->GetKind(), kFolderKindIpmSubtree);
    FolderRef wasteEntry(StoreChild(subtree.p, u"Deleted Items"));
    FolderRef waste(AsSpecialFolder(*store_, wasteEntry.p, PR_IPM_WASTEBASKET_ENTRYID));
    FolderRef plain(StoreChild(subtree.p, u"Plain"));
    // The ID is copied because the folder objects are released before the emptying, and the lookup
    // afterwards needs it.
    const std::vector<BYTE> wasteId(waste->GetEntryId(), waste->GetEntryId() + kEntryIdBytes);
    waste.Reset();
    wasteEntry.Reset();
    plain.Reset();
    // A start value of -1 cannot be mistaken for a real count if the call writes nothing.
    LONG before = -1;
    ASSERT_EQ(subtree->CountCachedChildren(MAPI_FOLDER, &before), S_OK);
    ASSERT_EQ(before, 2);

    EXPECT_EQ(subtree->EmptyFolder(0, nullptr, c.flags), S_OK);
    EXPECT_TRUE(responder_->Boxes().empty()) << "the top folder asks nothing";
    LONG left = -1;
    ASSERT_EQ(subtree->CountCachedChildren(MAPI_FOLDER, &left), S_OK);
    EXPECT_EQ(left, c.left);
    VNMAPIFolder* reopened = nullptr;
    // Both sides are truth values: the folder must open in the row that keeps it and must fail to
    // open in the other.
    EXPECT_EQ(subtree->OpenChildFolderFromEntry(wasteId.data(), &reopened) == S_OK, c.left == 1)
        << "Deleted Items stays only when asked";
    if (reopened) static_cast<IVNMapiFolder*>(reopened)->Release();
    subtree.Reset();
    subtreeEntry.Reset();
    // The special entries of this round are dropped, so that the next one registers its own top
    // folder and wastebasket.
    store_->special.clear();
  }
}

// The local part has two levels below the emptied folder, so Sub must be removed although it has a
// subfolder itself. FOLDER_DIALOG is passed in both parts, which leaves the kind of folder to
// decide whether the question is asked.
TEST_F(FolderDeleteTest, EmptyFolderAsksInServerFoldersAndRemovesSubfoldersOfLocalOnes) {
  FolderRef local(MakeChild(RootFolder(), u"Local"));
  FolderRef sub(MakeChild(local.p, u"Sub"));
  FolderRef nested(MakeChild(sub.p, u"Nested"));
  // Both objects are released before the emptying, so only their cache entries remain to be
  // removed.
  nested.Reset();
  sub.Reset();
  EXPECT_EQ(local->EmptyFolder(1, nullptr, FOLDER_DIALOG), S_OK) << "a local folder asks nothing";
  EXPECT_TRUE(responder_->Boxes().empty());
  LONG subfolders = -1;
  ASSERT_EQ(local->CountCachedChildren(MAPI_FOLDER, &subfolders), S_OK);
  EXPECT_EQ(subfolders, 0);

  FolderRef server(ServerFolder("Collection-13"));
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(server->EmptyFolder(1, nullptr, FOLDER_DIALOG), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_NE(ErrorText(server.p, MAPI_W_PARTIAL_COMPLETION).find(u"Emptying of Vantorial folder was canceled"),
            std::u16string::npos);
}

}  // namespace
}  // namespace vntest

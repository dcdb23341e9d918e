// Folders of the mapped server created, moved, copied, emptied and deleted as Outlook does it,
// through the MAPI runtime: a folder made in a collection becomes a container through the
// desktop client's check-in dialog and takes the name the user gave there, and is deleted on
// the server by DeleteFolder; a collection moved into Deleted Items is deleted on the server
// after the user's yes; EmptyFolder deletes a collection's documents on the server; a folder
// copied into another provider's store arrives there while a move leaves it on the server
// (1063); a shortcut of the IPM subtree leaves the server's object map in its steps; and
// CreateMessage is refused in a collection whose access list names the user only through
// groups without the write right.
#include "copy_move_fixture.h"

#include <string>
#include <vector>

#include "storekit/vncms_interfaces.h"
#include "tests/common/shortcut_object.h"
#include "vnclient/item.h"
#include "vnclient/object_creation.h"

namespace {

using rttest::Ref;
using namespace storetest;
using vntest::ShortcutObject;

std::vector<std::u16string> ChildNames(IMAPIFolder* folder) {
  Ref<IMAPITable> table;
  EXPECT_EQ(folder->GetHierarchyTable(0, table.out()), S_OK);
  std::vector<std::u16string> names;
  if (!table.p) return names;
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  for (ULONG i = 0; rows && i < rows->cRows; ++i)
    if (rows->aRow[i].lpProps[0].ulPropTag == PR_DISPLAY_NAME_W) names.emplace_back(rows->aRow[i].lpProps[0].Value.lpszW);
  FreeProws(rows);
  return names;
}

class CopyMoveFoldersTest : public CopyMoveTest {
 protected:
  void SetUp() override {
    CopyMoveTest::SetUp();
    vnclient::sim::ResetObjectCreation();
  }
  void TearDown() override {
    vnclient::sim::ResetObjectCreation();
    CopyMoveTest::TearDown();
  }
  // A new container under the folder, through SetProps, SaveChanges and the check-in dialog.
  IMAPIFolder* NewContainer(IMAPIFolder* parent, const char16_t* name, const std::string& userName) {
    vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAcceptedAndOpened, userName});
    folders_.push_back(std::make_unique<Ref<IMAPIFolder>>());
    EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name)), nullptr,
                                   nullptr, MAPI_UNICODE, folders_.back()->out()),
              S_OK);
    IMAPIFolder* made = folders_.back()->p;
    if (!made) return nullptr;
    SPropValue comment{};
    comment.ulPropTag = PR_COMMENT_W;
    comment.Value.lpszW = const_cast<WCHAR*>(u"Reports of the quarter");
    EXPECT_EQ(made->SetProps(1, &comment, nullptr), S_OK);
    EXPECT_EQ(made->SaveChanges(0), S_OK);
    return made;
  }
  static std::string Handle(IMAPIProp* object) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(object, kPropServerHandle, &value) != S_OK) return "";
    std::string handle = value->Value.lpszA;
    MAPIFreeBuffer(value);
    return handle;
  }
  static Bytes EntryId(IMAPIProp* object) {
    LPSPropValue value = nullptr;
    if (HrGetOneProp(object, PR_ENTRYID, &value) != S_OK) return {};
    Bytes id(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    MAPIFreeBuffer(value);
    return id;
  }
};

TEST_F(CopyMoveFoldersTest, ANewFolderBecomesAContainerNamedAsTheUserSaidAndDeleteFolderDeletesIt) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  IMAPIFolder* made = NewContainer(policies, u"Reports", "Q3 reports");
  ASSERT_NE(made, nullptr);
  const auto runs = vnclient::sim::CheckinDialogRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].context, "VNCMS.RunVnCheckinDialog");
  const std::string handle = Handle(made);
  EXPECT_EQ(handle.rfind("Collection-", 0), 0u) << handle;
  const ServerView server;
  EXPECT_TRUE(server.Has(handle));
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(made, PR_DISPLAY_NAME_W, &name), S_OK);
  EXPECT_NE(std::u16string(name->Value.lpszW).find(u"Q3 reports"), std::u16string::npos) << "the server's name";
  MAPIFreeBuffer(name);

  const Bytes id = EntryId(made);
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(policies->DeleteFolder(static_cast<ULONG>(id.size()), AsEntryId(id), 1, nullptr, FOLDER_DIALOG),
            MAPI_W_PARTIAL_COMPLETION);
  EXPECT_TRUE(server.Has(handle));
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies->DeleteFolder(static_cast<ULONG>(id.size()), AsEntryId(id), 1, nullptr, FOLDER_DIALOG), S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes()[1].text.find(u"delete the folder?"), std::u16string::npos);
  EXPECT_FALSE(server.Has(handle));
}

TEST_F(CopyMoveFoldersTest, ACollectionMovedIntoDeletedItemsIsDeletedOnTheServerAndLeavesItsParentsList) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  IMAPIFolder* waste = OpenFolder(store_, StoreBinary(store_, PR_IPM_WASTEBASKET_ENTRYID));
  ASSERT_NE(policies, nullptr);
  ASSERT_NE(waste, nullptr);
  const Bytes id = ChildId(policies, u"Shared templates");
  ASSERT_FALSE(id.empty());
  const ServerView server;
  ASSERT_TRUE(server.Has("Collection-28"));

  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, waste, nullptr, 1, nullptr,
                                 FOLDER_MOVE | FOLDER_DIALOG),
            MAPI_W_PARTIAL_COMPLETION);
  EXPECT_TRUE(server.Has("Collection-28"));
  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, waste, nullptr, 1, nullptr, 0),
            MAPI_E_NO_SUPPORT)
      << "a copy into Deleted Items is refused";

  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, waste, nullptr, 1, nullptr,
                                 FOLDER_MOVE | FOLDER_DIALOG),
            S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes()[1].text.find(u"delete the collection?"), std::u16string::npos);
  EXPECT_FALSE(server.Has("Collection-28"));
  for (const std::u16string& child : ChildNames(policies)) EXPECT_NE(child, u"Shared templates");
}

TEST_F(CopyMoveFoldersTest, EmptyFolderAsksAndDeletesTheDocumentsOnTheServer) {
  LogonAll();
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  Ref<IMAPITable> contents;
  ASSERT_EQ(policies->GetContentsTable(0, contents.out()), S_OK);
  ULONG rows = 0;
  ASSERT_EQ(contents->GetRowCount(0, &rows), S_OK);
  ASSERT_GE(rows, 2u) << "the collection's documents are loaded";
  contents.reset();
  const ServerView server;

  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(policies->EmptyFolder(1, nullptr, FOLDER_DIALOG), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_TRUE(server.Has("Document-100"));
  responder_->AnswerNextBox(IDYES);
  EXPECT_TRUE(SUCCEEDED(policies->EmptyFolder(1, nullptr, FOLDER_DIALOG)));
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes()[0].text.find(u"empty the folder?"), std::u16string::npos);
  EXPECT_FALSE(server.Has("Document-100"));
  EXPECT_FALSE(server.Has("Document-101"));
}

TEST_F(CopyMoveFoldersTest, AFolderCopiedIntoAnotherProvidersStoreArrivesAndAMoveLeavesItOnTheServer) {
  AddStore(u"Personal Folders");
  LogonAll();
  ASSERT_NE(other_, nullptr);
  IMAPIFolder* documents = OtherFolder(3);  // the test store's "Documents"
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  const Bytes id = ChildId(policies, u"Shared templates");
  ASSERT_FALSE(id.empty());
  const ServerView server;

  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, documents, nullptr, 0,
                                 nullptr, 0),
            S_OK);
  const std::vector<std::u16string> copied = ChildNames(documents);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_NE(copied[0].find(u"Shared templates"), std::u16string::npos);
  // The move goes to the test store's IPM subtree, which holds no folder of that name yet.
  IMAPIFolder* otherSubtree = OtherFolder(2);
  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, otherSubtree, nullptr, 0,
                                 nullptr, FOLDER_MOVE),
            E_ACCESSDENIED);
  EXPECT_NE(ErrorText(policies, E_ACCESSDENIED).find(u"successfully copied to the destination folder"),
            std::u16string::npos);
  EXPECT_TRUE(server.Has("Collection-28")) << "the collection stays on its server";
  EXPECT_FALSE(ChildId(policies, u"Shared templates").empty());
}

TEST_F(CopyMoveFoldersTest, AShortcutLeavesTheServersObjectMapInItsSteps) {
  LogonAll();
  // The add-in maps the server's first mapped object (Collection-15) into the store.
  const ServerView server;
  Ref<IServerMapStore> map;
  ASSERT_EQ(server.Server()->GetObjectMap(map.out()), S_OK);
  LONG status = -1;
  ASSERT_EQ(map->Load(&status), S_OK);
  VARIANT key;
  VariantInit(&key);
  key.vt = VT_I4;
  key.lVal = 1;
  Ref<IServerObject> mapped;
  ASSERT_EQ(map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, mapped.out()), S_OK);
  Ref<IItemObj> item;
  BSTR handle = SysAllocString(u"Collection-15");
  ASSERT_EQ(server.Server()->OpenItem(handle, item.out()), S_OK);
  SysFreeString(handle);
  ShortcutObject object(mapped.p, item.p);
  Ref<IVNMapiFolder> subtree;
  ASSERT_EQ(subtree_->QueryInterface(IID_IVNMapiFolder, subtree.out_void()), S_OK);
  Ref<IVNMapiFolder> added;
  ASSERT_EQ(subtree->AddShortcutFolder(&object, nullptr, 0, added.out()), S_OK);
  const Bytes id = EntryId(added.p);
  ASSERT_FALSE(id.empty());
  added.reset();

  vnclient::sim::ResetServerMapRecords();
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(subtree_->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, nullptr, nullptr, 1, nullptr,
                                 FOLDER_MOVE | FOLDER_DIALOG),
            S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 1u);
  EXPECT_NE(responder_->Boxes()[0].text.find(u"delete the shortcut?"), std::u16string::npos);
  EXPECT_EQ(vnclient::sim::ObjectMapLog(), (std::vector<std::string>{"Begin", "Prepare", "OpenEntry 1 3 0x80000020",
                                                                     "RemoveEntry 1", "Save", "End"}));
  ULONG type = 0;
  Ref<IUnknown> gone;
  EXPECT_NE(store_->OpenEntry(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, 0, &type, gone.out()), S_OK)
      << "the shortcut's folder left the store";
}

TEST_F(CopyMoveFoldersTest, CreateMessageIsRefusedWhenOnlyGroupsWithoutTheWriteRightNameTheUser) {
  // User-2 is in "All staff" (Group-6), which sits in "Finance team" (Group-4): neither entry
  // of the list carries the write right, and a list naming no one else grants nothing.
  ASSERT_TRUE(vnclient::sim::SetGroupMembers("Group-4", {"User-3", "Group-6"}));
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-14", {{"Group-4", 0x1}, {"User-3", 0x3}}));
  LogonAll();
  IMAPIFolder* archive = TopFolder(u"Mail archive");
  ASSERT_NE(archive, nullptr);
  Ref<IMessage> message;
  EXPECT_EQ(archive->CreateMessage(nullptr, 0, message.out()), E_ACCESSDENIED);
  EXPECT_EQ(message.p, nullptr);

  // With the write right on the outer group the user may create through the nesting.
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-14", {{"Group-4", 0x3}}));
  IMAPIFolder* again = TopFolder(u"Mail archive");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->CreateMessage(nullptr, 0, message.out()), S_OK);
}

}  // namespace

// IVNMapiFolder's own methods over the sample server: Refresh of contents and hierarchy,
// the home-page policy of the running Outlook, and the size check of message summaries.
#include <string>
#include <vector>

#include "folders/folder_changes.h"
#include "folders/load/failed_folder_loads.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "state/global_options.h"
#include "support/registry_keys.h"
#include "tests/folders/server_folder_fixture.h"

namespace vntest {
namespace {

// What the folder told the tables, as "kind path" lines.
std::vector<std::string> told;

// The notices the test's folders are made with, recorded instead of sent.
class ToldTables final : public FolderTableNotices {
 public:
  void NoteRefreshed(VNMAPIFolder& folder, ULONG kind) override { Tell("note", kind, folder); }
  void ReloadTables(VNMAPIFolder& folder, ULONG kind) override { Tell("reload", kind, folder); }
  // Not the folder's own telling: a message's notices reach the tables.
  void MessageNotice(VNMAPIFolder& folder, VNMAPIMessage* message, int kind) override {
    FolderTableNotices::OfTables().MessageNotice(folder, message, kind);
  }

 private:
  static void Tell(const char* what, ULONG kind, VNMAPIFolder& folder) {
    told.push_back(std::string(what) + " " + std::to_string(kind) + " " + folder.GetObjectPath());
  }
};

class FolderRefreshTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    told.clear();
    rootNotices_ = &tables_;
  }
  void TearDown() override {
    FailedFolderLoadList::Process().Clear();
    ResetGlobalOptions();
    ServerFolderTest::TearDown();
  }

  ToldTables tables_;  // what every folder of the test tells its tables

  void AddEntries(VNMAPIFolder* folder, ULONG objectType, std::initializer_list<const char*> names) {
    Held<MAPIDirectory> directory;
    ASSERT_EQ(folder->OpenChildDirectory(objectType, TRUE, directory.out()), S_OK);
    for (const char* name : names) ASSERT_EQ(directory->AddEntry(name, nullptr), S_OK);
    ASSERT_EQ(directory->Save(0), S_OK);
  }
  // A folder of the store below a server or special folder, where CreateFolder refuses one.
  VNMAPIFolder* StoreChild(VNMAPIFolder* parent, const char16_t* name) {
    VNMAPIFolder* child = nullptr;
    EXPECT_EQ(parent->CreateChildFolder(FOLDER_GENERIC, name, nullptr, kCreateChildWideTexts | kCreateChildNoContainerCheck,
                                        &child),
              S_OK);
    return child;
  }
  int EntryCount(VNMAPIFolder* folder, ULONG objectType) {
    LONG count = -1;
    return folder->CountCachedChildren(objectType, &count) == S_OK ? count : -1;
  }
};

TEST_F(FolderRefreshTest, ContentsAreDroppedOnlyInServerFoldersAndTheTablesAreToldEitherWay) {
  FolderRef server{Load(RootFolder(), u"Collection-15")};
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  for (VNMAPIFolder* folder : {server.p, local.p}) {
    AddEntries(folder, MAPI_MESSAGE, {"7.msg", "8.msg"});
    AddEntries(folder, kObjectTypeAssociatedMessage, {"9.ams"});
  }
  // Nothing asked, nothing done.
  EXPECT_EQ(server->Refresh(0), S_OK);
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(EntryCount(server.p, MAPI_MESSAGE), 2);

  EXPECT_EQ(local->Refresh(kRefreshContents), kRefreshNothingDropped);
  EXPECT_EQ(EntryCount(local.p, MAPI_MESSAGE), 2);
  EXPECT_EQ(told, std::vector<std::string>{"note 5 " + PathOf(local.p)});

  // A failed load of the folder is forgotten: the next read loads again.
  FailedFolderLoadList::Process().Add(server.p);
  told.clear();
  EXPECT_EQ(server->Refresh(kRefreshContents), S_OK);
  EXPECT_EQ(EntryCount(server.p, MAPI_MESSAGE), 0);
  // Associated messages live only here: they stay.
  EXPECT_EQ(EntryCount(server.p, kObjectTypeAssociatedMessage), 1);
  EXPECT_EQ(told, std::vector<std::string>{"note 5 " + PathOf(server.p)});
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(server.p), S_FALSE);
}

TEST_F(FolderRefreshTest, AHierarchyRefreshDropsSubfoldersRecursivelyButKeepsTheSpecialFolders) {
  FolderRef subtreeEntry{MakeChild(RootFolder(), u"IPM_SUBTREE")};
  FolderRef subtree{AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID, &tables_)};
  FolderRef inboxEntry{StoreChild(subtree.p, u"Inbox")};
  FolderRef inbox{AsSpecialFolder(*store_, inboxEntry.p, PROP_TAG(PT_BINARY, 0x660A), &tables_)};
  FolderRef projects{StoreChild(subtree.p, u"Projects")};
  FolderRef nested{MakeChild(projects.p, u"Nested")};
  const std::string nestedPath = PathOf(nested.p);
  FolderRef deeper{MakeChild(nested.p, u"Deeper")};
  deeper.Reset();
  nested.Reset();
  ASSERT_EQ(EntryCount(subtree.p, MAPI_FOLDER), 2);

  EXPECT_EQ(subtree->Refresh(kRefreshHierarchy | kRefreshContents), kRefreshNothingDropped);
  // Only the inbox is left; the folders below Projects went with it.
  EXPECT_EQ(EntryCount(subtree.p, MAPI_FOLDER), 1);
  FolderRef stillThere;
  EXPECT_EQ(subtree->OpenChildFolderFromEntry(inbox->Descriptor().EntryId(), stillThere.out()), S_OK);
  FolderRef gone;
  EXPECT_NE(Reopen(projects->Descriptor().EntryId(), gone.out()), S_OK);
  BYTE* nestedId = nullptr;
  ASSERT_EQ(projects->NewChildEntryId((nestedPath.substr(0, nestedPath.find('-')) + ".fld").c_str(), &nestedId), S_OK);
  EXPECT_NE(Reopen(nestedId, gone.out()), S_OK);
  MAPIFreeBuffer(nestedId);
  // The subtree's subfolders were not counted: the root's view is told.
  EXPECT_EQ(told, (std::vector<std::string>{"note 5 " + PathOf(subtree.p), "note 1 " + PathOf(subtree.p),
                                            "reload 1 0.fld"}));
}

TEST_F(FolderRefreshTest, AFolderWhoseSubfoldersWereNotCountedTellsItsParentsView) {
  FolderRef parent{MakeChild(RootFolder(), u"Parent")};
  FolderRef child{MakeChild(parent.p, u"Child", MAPI_UNICODE)};
  ASSERT_EQ(child->ItemData().GetSubfolderCount(), -1);
  store_->notices.clear();
  EXPECT_EQ(child->Refresh(kRefreshHierarchy), S_OK);
  EXPECT_EQ(told, (std::vector<std::string>{"note 1 " + PathOf(child.p), "reload 1 " + PathOf(parent.p)}));
  ASSERT_EQ(store_->notices.size(), 1u);
  EXPECT_EQ(store_->notices[0], PathOf(child.p) + " " + std::to_string(fnevObjectModified) + " " +
                                    std::to_string(PR_SUBFOLDERS) + " " + std::to_string(PR_DISPLAY_NAME_W));
}

TEST_F(FolderRefreshTest, HomePagesFollowThePolicyOfTheRunningOutlook) {
  FolderRef subtreeEntry{MakeChild(RootFolder(), u"IPM_SUBTREE")};
  FolderRef subtree{AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID, &tables_)};
  FolderRef workspace{Load(RootFolder(), u"Workspace-11")};
  FolderRef collection{Load(RootFolder(), u"Collection-15")};
  EXPECT_EQ(collection->IsHomePageDisabled(), MAPI_E_NO_SUPPORT);

  struct Case {
    DWORD outlookMajor;
    DWORD policyMajor;  // 0: no policy written
    bool pagesOff;      // home pages switched off (the store's setting's default)
    HRESULT expected;
  };
  const Case cases[] = {
      {11, 0, false, 0},   // no policy before version 12
      {16, 0, false, 1},   // the policy is missing
      {16, 12, false, 1},  // another version's policy does not count
      {16, 16, false, 0},
      {12, 12, false, 0},
      {16, 16, true, 1},   // home pages switched off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.outlookMajor) + " " + std::to_string(c.policyMajor));
    for (DWORD major : {12u, 16u}) {
      const std::u16string path = u"Software\\Policies\\Microsoft\\Office\\" +
                                  std::u16string(major == 12 ? u"12" : u"16") + u".0\\Outlook\\Security";
      RegistryKey policy(HKEY_CURRENT_USER, path.c_str());
      ASSERT_EQ(policy.Create(), ERROR_SUCCESS);
      ASSERT_EQ(policy.SetDword(u"NonDefaultStoreScript", major == c.policyMajor ? 1 : 0), ERROR_SUCCESS);
    }
    UpdateOptions([&](VNOptionSet& options) {
      options.OutlookVersion = c.outlookMajor << 16;
      if (c.pagesOff) options.OptionWord2 |= kOptions2HomePagesOff;
      else options.OptionWord2 &= ~kOptions2HomePagesOff;
    });
    EXPECT_EQ(subtree->IsHomePageDisabled(), c.expected);
    EXPECT_EQ(workspace->IsHomePageDisabled(), c.expected);
  }
}

TEST_F(FolderRefreshTest, MessageSummariesNeedAFullEntryIdentifier) {
  FolderRef collection{Load(RootFolder(), u"Collection-15")};
  BYTE shortId[64] = {};
  EXPECT_EQ(collection->DisplayMessageSummary(sizeof shortId, reinterpret_cast<LPENTRYID>(shortId), 0), E_INVALIDARG);
  EXPECT_EQ(collection->DisplayMessageSummary(kEntryIdBytes, nullptr, 0), E_INVALIDARG);
}

}  // namespace
}  // namespace vntest

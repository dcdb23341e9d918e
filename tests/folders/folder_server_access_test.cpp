// A folder's way to the server: its server items, the shortcut bound to a server object,
// the server session its tables need (and Word's refusal), the kinds of the children it
// opens, and a child directory that another user holds.
#include <cstring>

#include "storekit/directories/object_directory.h"
#include "state/global_options.h"
#include "server/object_handles.h"
#include "support/registry_keys.h"
#include "tests/common/shortcut_object.h"
#include "tests/folders/server_folder_fixture.h"

namespace vntest {
namespace {

std::u16string HandleOf(IItemObj* item, HRESULT (STDMETHODCALLTYPE IItemObj::*read)(BSTR*) = &IItemObj::GetHandle) {
  BSTR text = nullptr;
  (item->*read)(&text);
  std::u16string copy = text ? text : u"";
  SysFreeString(text);
  return copy;
}

class FolderServerAccessTest : public ServerFolderTest {
 protected:
  void TearDown() override {
    ResetGlobalOptions();
    ServerFolderTest::TearDown();
  }
};

TEST_F(FolderServerAccessTest, TheServerSessionGatesServerTablesAndReportsEachFailureItsOwnWay) {
  struct Case {
    const char* name;
    HRESULT login;
    HRESULT channel;
    HRESULT expected;
    UINT lastError;   // 0: none recorded
    const char* notice;  // nullptr: none
  };
  const Case cases[] = {
      {"logged in", S_FALSE, S_OK, S_OK, 0, nullptr},
      {"notices switched off", S_OK, S_FALSE, S_OK, 0, nullptr},
      {"internal failure", E_FAIL, S_OK, E_FAIL, IDS_INTERNAL_ERROR, nullptr},
      {"no authentication data", E_ACCESSDENIED, S_OK, E_ACCESSDENIED, IDS_AUTH_DATA_MISSING, nullptr},
      {"login cancelled", MAPI_E_USER_CANCEL, S_OK, MAPI_E_USER_CANCEL, IDS_LOGIN_REFUSED, nullptr},
      {"no subscription", S_FALSE, E_INVALIDARG, E_INVALIDARG, 0, "1184"},
      {"client library missing", S_FALSE, E_FAIL, E_FAIL, IDS_CLIENT_LIBRARY_NOT_LOADED, "1178"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->loginResult = c.login;
    store_->channelResult = c.channel;
    store_->statusNotices.clear();
    FolderRef collection{Load(RootFolder(), u"Collection-15")};
    ASSERT_NE(collection.p, nullptr);
    Held<IMAPITable> table;
    EXPECT_EQ(collection->GetHierarchyTable(0, table.out()), c.expected);
    // An admitted folder hands out its table, a refused one none.
    EXPECT_EQ(table.p != nullptr, SUCCEEDED(c.expected));
    const std::u16string error = ErrorText(static_cast<IVNMapiFolder*>(collection.p), c.expected);
    EXPECT_EQ(error, c.lastError ? StringText(c.lastError) : u"");
    if (c.notice) {
      ASSERT_EQ(store_->statusNotices.size(), 1u);
      EXPECT_EQ(store_->statusNotices[0], c.notice);
    } else {
      EXPECT_TRUE(store_->statusNotices.empty());
    }
  }
  // Folders of the store itself need no server; a search being stopped neither.
  store_->loginResult = E_FAIL;
  store_->logins = 0;
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  Held<IMAPITable> table;
  EXPECT_EQ(local->GetHierarchyTable(0, table.out()), S_OK);
  EXPECT_NE(table.p, nullptr);
  FolderRef collection{Load(RootFolder(), u"Collection-15")};
  EXPECT_EQ(collection->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(store_->logins, 0);
  EXPECT_EQ(collection->SetSearchCriteria(nullptr, nullptr, 0), E_FAIL);
  EXPECT_EQ(store_->logins, 1);
}

TEST_F(FolderServerAccessTest, WordListsNoServerHierarchyUnlessTheUserAllowsIt) {
  struct Case {
    bool word;
    DWORD setting;  // ~0: not written
    HRESULT expected;
  };
  for (const Case& c : {Case{true, ~0u, E_NOTIMPL}, Case{true, 1, E_NOTIMPL}, Case{true, 0, S_OK},
                        Case{false, ~0u, S_OK}}) {
    SCOPED_TRACE(std::to_string(c.word) + " " + std::to_string(c.setting));
    UpdateOptions([&](VNOptionSet& options) {
      if (c.word) options.OptionWord3 |= kOptions3HostIsWord;
      else options.OptionWord3 &= ~kOptions3HostIsWord;
    });
    // The cases run in this order: the setting is missing in the first one only.
    VNClientRegistryKey settings(u"VNCMS\\Settings");
    if (c.setting != ~0u) {
      ASSERT_EQ(settings.SetDword(u"MSWord.DisallowHiearchyLoad", c.setting), ERROR_SUCCESS);
    }
    store_->logins = 0;
    FolderRef collection{Load(RootFolder(), u"Collection-15")};
    Held<IMAPITable> table;
    EXPECT_EQ(collection->GetHierarchyTable(0, table.out()), c.expected);
    // A refused table asks nothing of the server.
    EXPECT_EQ(store_->logins, c.expected == S_OK ? 1 : 0);
  }
}

TEST_F(FolderServerAccessTest, ServerItemsOfFoldersAndOfNewContainers) {
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  Held<IItemObj> item;
  EXPECT_EQ(local->NewServerItem(item.out()), E_NOINTERFACE);

  FolderRef workspace{Load(RootFolder(), u"Workspace-11")};
  FolderRef aurora{Load(workspace.p, u"Collection-15")};
  ASSERT_NE(aurora.p, nullptr);
  ASSERT_EQ(aurora->NewServerItem(item.out()), S_OK);
  EXPECT_EQ(HandleOf(item.p), u"Collection-15");
  EXPECT_EQ(HandleOf(item.p, &IItemObj::GetParentHandle), u"Workspace-11");
  ULONG fetchFlags = 0;
  item->GetFetchFlags(&fetchFlags);
  EXPECT_EQ(fetchFlags, vnclient::kFetchDefaultNewItem);

  // A container made in a collection has no server object yet and takes its parent's class.
  FolderRef made{MakeChild(aurora.p, u"New container")};
  ASSERT_NE(made.p, nullptr);
  ASSERT_TRUE(made->GetFolderFlags() & kFolderFlagNewContainer);
  ASSERT_EQ(made->NewServerItem(item.out()), S_OK);
  LONG base = -1;
  item->GetBaseClassCode(&base);
  EXPECT_EQ(base, kTypeCollection);
  EXPECT_EQ(made->Descriptor().GetBaseTypeCode(), kTypeCollection);
  EXPECT_EQ(HandleOf(item.p, &IItemObj::GetParentHandle), u"Collection-15");
  // Its descriptor holds the collection's codes now (as the kind resolution of a saved new
  // folder gives them too): a later item still carries the class, never "none".
  Held<IItemObj> later;
  ASSERT_EQ(made->NewServerItem(later.out()), S_OK);
  base = -1;
  later->GetBaseClassCode(&base);
  EXPECT_EQ(base, kTypeCollection);

  // A new child item of the folder's item.
  Held<IItemObj> child;
  ASSERT_EQ(aurora->CreateServerChild(u"Document", child.out()), S_OK);
  LONG classCode = 0;
  child->GetClassCode(&classCode);
  EXPECT_EQ(classCode, kTypeDocument);
}

using vntest::ShortcutObject;

TEST_F(FolderServerAccessTest, ShortcutsAreAddedToTheSubtreeOnlyForServerObjectsTheServerStillHas) {
  FolderRef subtreeEntry{MakeChild(RootFolder(), u"IPM_SUBTREE")};
  FolderRef subtree{AsSpecialFolder(*store_, subtreeEntry.p, PR_IPM_SUBTREE_ENTRYID)};
  ASSERT_EQ(subtree->GetKind(), kFolderKindIpmSubtree);
  Held<IItemObj> present{Item(u"Collection-15")};
  Held<IItemObj> gone{Item(u"Collection-9999")};
  // The server's first mapped object, as the add-in takes it from the object map.
  Held<IServerMapStore> map;
  ASSERT_EQ(store_->serverObject->GetObjectMap(map.out()), S_OK);
  Held<IServerObject> mapped{MapEntry(map.p, 1)};
  ASSERT_NE(mapped.p, nullptr);
  ShortcutObject shortcut(mapped.p, present.p);

  // Only the IPM subtree takes shortcuts, and only of server objects.
  IVNMapiFolder* added = reinterpret_cast<IVNMapiFolder*>(this);
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  EXPECT_EQ(local->AddShortcutFolder(&shortcut, nullptr, 0, &added), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(added, nullptr);
  ShortcutObject itemOnly(nullptr, present.p);
  EXPECT_EQ(subtree->AddShortcutFolder(&itemOnly, nullptr, 0, &added), E_INVALIDARG);
  EXPECT_EQ(added, nullptr);

  // A server object the server no longer has: the removal notice of a shortcut.
  ShortcutObject removed(mapped.p, gone.p);
  EXPECT_EQ(subtree->AddShortcutFolder(&removed, nullptr, 0, &added), MAPI_E_NOT_FOUND);
  EXPECT_EQ(added, nullptr);
  ASSERT_EQ(store_->statusNotices.size(), 1u);
  EXPECT_EQ(store_->statusNotices[0].rfind("1075", 0), 0u);
  const size_t openBefore = store_->GetOpenFolders()->GetCount();

  store_->notices.clear();
  ASSERT_EQ(subtree->AddShortcutFolder(&shortcut, nullptr, 0, &added), S_OK);
  ASSERT_NE(added, nullptr);
  VNMAPIFolder* folder = GetProviderFolder(added);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetKind(), kFolderKindMapped);
  EXPECT_EQ(folder->Descriptor().GetObjectId(), 15u);
  EXPECT_EQ(folder->Descriptor().GetServerReference(), "Collection-15 [MAP-1]");
  // The subtree's view changes: its home page is named and it counts one more subfolder.
  ASSERT_EQ(store_->notices.size(), 1u);
  EXPECT_NE(store_->notices[0].find(std::to_string(PROP_TAG(PT_BINARY, 0x36DF))), std::string::npos);
  EXPECT_EQ(store_->GetOpenFolders()->GetCount(), openBefore + 1);
  folder->Release();
  added->Release();
  // With 0x4000 the home page is kept.
  store_->notices.clear();
  ASSERT_EQ(subtree->AddShortcutFolder(&shortcut, nullptr, kShortcutKeepHomePage, &added), S_OK);
  EXPECT_TRUE(store_->notices.empty());
  added->Release();
  // Binding alone: an ordinary folder's removal notice is 1076.
  store_->statusNotices.clear();
  FolderRef plain{new VNMAPIFolder(RootFolder())};
  EXPECT_EQ(plain->BindToServerObject(gone.p), MAPI_E_NOT_FOUND);
  ASSERT_EQ(store_->statusNotices.size(), 1u);
  EXPECT_EQ(store_->statusNotices[0].rfind("1076", 0), 0u);
}

TEST_F(FolderServerAccessTest, ChildrenOpenAsPersonalCollectionsAndSearchFoldersByKind) {
  FolderRef mine{MakeChild(RootFolder(), u"My collection")};
  SPropValue cls{};
  cls.ulPropTag = PR_CONTAINER_CLASS_A;
  cls.Value.lpszA = const_cast<char*>("IPF.Note.MyCollection");
  ASSERT_EQ(mine->SetPropsAndSave(1, &cls), S_OK);
  SPropValue handle{};
  handle.ulPropTag = kPropServerReference;
  handle.Value.lpszA = const_cast<char*>("Collection-30");
  ASSERT_EQ(mine->SetPropsAndSave(1, &handle), S_OK);
  FolderRef opened;
  ASSERT_EQ(RootFolder()->OpenChildFolderFromEntry(mine->Descriptor().EntryId(), opened.out()), S_OK);
  EXPECT_EQ(opened->GetKind(), kFolderKindMyCollection);
  EXPECT_NE(dynamic_cast<VNMAPIPersonalCollection*>(opened.p), nullptr);

  // Every child of the search-folder container is a search folder, which a plain folder
  // does not open.
  FolderRef finderEntry{MakeChild(RootFolder(), u"Finder")};
  FolderRef finder{AsSpecialFolder(*store_, finderEntry.p, PR_FINDER_ENTRYID)};
  ASSERT_EQ(finder->GetKind(), kFolderKindFinder);
  FolderRef search;
  ASSERT_EQ(finder->CreateChildFolder(FOLDER_SEARCH, u"Unread", nullptr, kCreateChildWideTexts, search.out()), S_OK);
  EXPECT_NE(dynamic_cast<VNMAPISearchFolder*>(search.p), nullptr);
  FolderRef reopened;
  ASSERT_EQ(finder->OpenChildFolderFromEntry(search->Descriptor().EntryId(), reopened.out()), S_OK);
  EXPECT_NE(dynamic_cast<VNMAPISearchFolder*>(reopened.p), nullptr);
  EXPECT_EQ(RootFolder()->OpenChildFolderFromEntry(search->Descriptor().EntryId(), opened.out()), E_FAIL);
}

// A folder whose child directories are denied the first `denials` times.
class DeniedFolder : public VNMAPIFolder {
 public:
  using VNMAPIFolder::VNMAPIFolder;
  int denials = 0;
  int attempts = 0;

 protected:
  HRESULT OpenDirectoryOnce(ULONG objectType, ULONG flags, MAPIDirectory** directory) override {
    ++attempts;
    if (denials-- > 0) return STG_E_ACCESSDENIED;
    return VNMAPIFolder::OpenDirectoryOnce(objectType, flags, directory);
  }
};

TEST_F(FolderServerAccessTest, ADeniedChildDirectoryIsAskedAgainAndNeverMadeAnew) {
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  {
    Held<MAPIDirectory> directory;
    ASSERT_EQ(local->OpenChildDirectory(MAPI_MESSAGE, TRUE, directory.out()), S_OK);
    for (const char* name : {"7.msg", "8.msg"}) ASSERT_EQ(directory->AddEntry(name, nullptr), S_OK);
    ASSERT_EQ(directory->Save(0), S_OK);
  }
  for (int denials : {2, 100}) {
    SCOPED_TRACE(denials);
    store_->statusNotices.clear();
    Held<DeniedFolder> folder{new DeniedFolder(RootFolder())};
    ASSERT_EQ(folder->OpenFromCacheEntry(local->Descriptor().EntryId()), S_OK);
    folder->denials = denials;
    Held<MAPIDirectory> directory;
    const HRESULT hr = folder->OpenChildDirectory(MAPI_MESSAGE, TRUE, directory.out());
    if (denials == 2) {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(folder->attempts, 3);
      EXPECT_TRUE(store_->statusNotices.empty());
    } else {
      EXPECT_EQ(hr, STG_E_ACCESSDENIED);
      EXPECT_EQ(directory.p, nullptr);
      ASSERT_EQ(store_->statusNotices.size(), 1u);
      EXPECT_EQ(store_->statusNotices[0], std::to_string(IDS_INTERNAL_ERROR));
    }
    // The index the other user held is whole.
    Held<MAPIDirectory> again;
    ASSERT_EQ(local->OpenChildDirectory(MAPI_MESSAGE, FALSE, again.out()), S_OK);
    EXPECT_EQ(again->Entries().GetCount(), 2);
  }
}

}  // namespace
}  // namespace vntest

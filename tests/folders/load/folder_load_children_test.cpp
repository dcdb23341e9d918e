// Loading a folder's children through the item interface: what the folder asks of its
// server item in each mode, how the server's answers become results, the failed-load list,
// the refreshes that need no server, and the folder's name following the server's.
#include <gtest/gtest.h>

#include <thread>

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/tables/contents_tables.h"
#include "folders/folder_changes.h"
#include "platform/testing/clock.h"
#include "tests/folders/folder_load_fixture.h"

namespace vntest {
namespace {

using vnclient::sim::Failure;
using vnclient::sim::Operation;

// The expected flags of an item before any mode takes some away; the rows below start from this
// sum and subtract what their mode clears.
constexpr ULONG kNewItemFetchFlags = vnclient::kFetchDefaultNewItem | kLoadFetchFlagsAdded;
constexpr ULONG kNewItemOptions = vnclient::kOptionKeepRendition | kLoadItemOptionMasked;

// ---- The request of each mode ----------------------------------------------------------

struct RequestCase {
  const char* name;
  const char* handle;
  ULONG selector;
  std::function<void(VNOptionSet&)> options;
  ULONG fetchFlags;   // FetchChildren's flags
  ULONG skipMask;
  ULONG skipMask2;
  long scope;
  const char* classFilter;
  std::map<std::string, std::string> parameters;
  std::vector<std::string> fetchProperties;
};

// Each row loads one folder through LoadChildrenFromServer and compares what the simulated server
// recorded for the fetch, then for the listing that follows it. Folder class, selector bits and
// options together decide the request: Collection-13 asked for contents alone gets another
// skipMask than when asked for contents and subfolders, and a board's contents get another than a
// calendar's.
TEST_F(FolderLoadTest, EachModeAsksTheServerItemForItsFlagsMasksAndScope) {
  const auto none = [](VNOptionSet&) {};
  const auto extendScope = [](VNOptionSet& o) { o.OptionWord3 |= kOptions3ExtendClassScope; };
  const auto noContentsOption = [](VNOptionSet& o) { o.OptionWord3 &= ~0x200000u; };
  // With this bit set the flags in kLoadFetchFlagsHierarchyCleared stay in the request, as the row
  // that expects the whole of kNewItemFetchFlags shows.
  const auto keepContainerFetch = [](VNOptionSet& o) { o.OptionWord2 |= 0x2; };
  const ULONG cleared = kNewItemFetchFlags & ~kLoadFetchFlagsHierarchyCleared;
  // Some masks are written as a complement or an exclusive or: ~0x10546 is 0xFFFEFAB9, 0x80001042
  // ^ 0x0FFFFFFF is 0x8FFFEFBD and 0x300001FE ^ 0x0FFFFFFF is 0x3FFFFE01.
  const RequestCase cases[] = {
      {"contents of a collection, by option", "Collection-13", kRefreshContents, none, cleared, ~0x10546u, 0x8FFFFFB9,
       0, "", {}, {}},
      {"hierarchy of a collection", "Collection-13", kRefreshSubfolders, none, cleared, 0xFFFEFA5D, 0x4FFFFFEF, 1,
       "Collection;Workspace", {}, {}},
      {"hierarchy with the extended class scope", "Collection-13", kRefreshSubfolders, extendScope, cleared,
       0xFFFEFA5D, 0x4FFFFFEF, 3, "", {}, {}},
      {"hierarchy of a board", "BulletinBoard-22", kRefreshSubfolders, none, cleared, 0xFFFEFA5D, 0xCFFFFFFD, 1,
       "Collection;Workspace", {}, {}},
      {"contents of a board", "BulletinBoard-22", kRefreshContents, none, cleared | kLoadChildrenFlag, ~0x1D07F6u,
       0x0FFFFFFF, 4, "", {{"VNLoadChildrenDepth", "8"}}, {}},
      {"contents of a calendar", "Calendar-21", kRefreshContents, none, cleared, ~0x1030Au, 0x300001FE ^ 0x0FFFFFFF, 4,
       "", {}, {}},
      {"contents of a weblog", "Weblog-24", kRefreshContents, none, cleared, ~0x1D07FEu, 0x0FFFFFFF, 4, "", {}, {}},
      {"contents of a workspace without the option", "Workspace-11", kRefreshContents, noContentsOption, cleared,
       ~0x1D07F6u, 0x80001042 ^ 0x0FFFFFFF, 4, "", {}, {}},
      {"both of a collection", "Collection-13", kRefreshSubfolders | kRefreshContents, none, cleared, ~0x1D07F6u,
       0x80001042 ^ 0x0FFFFFFF, 0, "", {}, {}},
      {"properties only of a collection", "Collection-13", kRefreshDefaultBit, none, cleared, ~0x1D07F7u,
       0x80001042 ^ 0x0FFFFFFF, 0, "", {}, {}},
      {"container fetch kept by option", "Collection-13", kRefreshContents | kRefreshSubfolders, keepContainerFetch,
       kNewItemFetchFlags, ~0x1D07F6u, 0x80001042 ^ 0x0FFFFFFF, 0, "", {}, {}},
      {"partial reload under that option", "Collection-13",
       kRefreshContents | kRefreshPartialReload | kRefreshSubfolders, keepContainerFetch,
       kNewItemFetchFlags & ~kLoadFetchFlagsPartialCleared, ~0x1D07F6u, 0x80001042 ^ 0x0FFFFFFF, 0, "", {}, {}},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A row's option change would otherwise carry into the next row, since the option set outlives
    // the loop pass.
    RestoreOptions();
    UpdateOptions(c.options);
    vnclient::sim::ClearItemRequests();
    FolderRef folder(ServerFolder(c.handle));
    IItemCollection* children = nullptr;
    ASSERT_EQ(folder->LoadChildrenFromServer(c.selector, nullptr, nullptr, &children), S_OK);
    ASSERT_TRUE(children);
    children->Release();
    const auto fetches = Requests("FetchChildren");
    ASSERT_EQ(fetches.size(), 1u);
    const auto& asked = fetches[0];
    EXPECT_EQ(asked.handle, c.handle);
    EXPECT_EQ(asked.flags, c.fetchFlags);
    // kLoadChildrenFlag belongs to the call, not to the item: the row for a board's contents
    // passes it to FetchChildren while the item's own fetch flags lack it.
    EXPECT_EQ(asked.fetchFlags, c.fetchFlags & ~kLoadChildrenFlag);
    EXPECT_EQ(asked.options, kNewItemOptions) << "option 0x400 is set around the fetch";
    EXPECT_EQ(asked.skipMask, c.skipMask);
    EXPECT_EQ(asked.skipMask2, c.skipMask2);
    EXPECT_EQ(asked.scope, c.scope);
    EXPECT_EQ(asked.classFilter, c.classFilter);
    EXPECT_EQ(asked.parameters, c.parameters);
    EXPECT_EQ(asked.fetchProperties, c.fetchProperties);
    // The listing is recorded after the fetch, so its options and masks show the state the load
    // leaves behind on the item.
    const auto lists = Requests("GetChildren");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].flags, kLoadChildrenFlag);
    EXPECT_EQ(lists[0].options, vnclient::kOptionKeepRendition) << "option 0x400 is cleared again";
    EXPECT_EQ(lists[0].skipMask, 0u) << "the masks are given back";
  }
}

// With a contents table the item asks for what the table's rows show: the mail fields and
// the columns of collections, a board's expiry, and the class's fetch flags.
TEST_F(FolderLoadTest, AContentsTableMakesTheItemAskForItsChildrensProperties) {
  // A property tag holds the id in its high half and the type in its low half, here id 0x8514 and
  // type 0x000B, a boolean. The server is asked for it under the prefix zpv_ followed by the tag
  // in hex.
  constexpr ULONG kCustomColumn = 0x8514000B;
  SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_INSTANCE_KEY, kCustomColumn}};
  struct Case {
    const char* name;
    const char* handle;
    ULONG selector;
    // Every bit here must be in the call's flags; bits the case does not name are left unchecked.
    ULONG flagsSet;
    ULONG flagsClear;
    std::vector<std::string> asked;
    // Names that must be absent, which is how the rows tell classes and modes apart: expire is
    // expected of a board and refused for a weblog, and the reduced retry drops the custom column.
    std::vector<std::string> notAsked;
  } const cases[] = {
      {"a collection by option", "Collection-13", kRefreshContents, 0x40001, 0, {"zpv_OLCPropTags", "zpv_0x8514000B", "isInteract", "from"}, {}},
      {"a collection after a reduced retry", "Collection-13", kRefreshContents | kRefreshRetryReduced, 0x40001, 0x4,
       {"zpv_OLCPropTags"}, {"zpv_0x8514000B", "isInteract"}},
      {"a board", "BulletinBoard-22", kRefreshContents, 0x40000, 0, {"expire"}, {"zpv_OLCPropTags"}},
      {"a calendar", "Calendar-21", kRefreshContents, 0x40000, 0, {}, {"zpv_OLCPropTags", "zpv_0x8514000B"}},
      {"a weblog", "Weblog-24", kRefreshContents, 0x40000, 0, {}, {"zpv_OLCPropTags", "expire"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRef folder(ServerFolder(c.handle));
    // The columns have to be set before the load, because the table goes in as its third argument
    // and the load derives requested names from them.
    Held<MAPITableContentsTable> table{new MAPITableContentsTable(folder.p, kNoticeOnlyTable)};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH), S_OK);
    vnclient::sim::ClearItemRequests();
    IItemCollection* children = nullptr;
    ASSERT_EQ(folder->LoadChildrenFromServer(c.selector, nullptr, table.p, &children), S_OK);
    if (children) children->Release();
    // A fetch that is done with the container children asked for is not sent again without them.
    const auto fetches = Requests("FetchChildren");
    ASSERT_EQ(fetches.size(), 1u);
    const auto& asked = fetches[0];
    EXPECT_EQ(asked.flags & c.flagsSet, c.flagsSet);
    EXPECT_EQ(asked.flags & c.flagsClear, 0u);
    for (const std::string& name : c.asked)
      EXPECT_NE(std::find(asked.fetchProperties.begin(), asked.fetchProperties.end(), name), asked.fetchProperties.end())
          << name;
    for (const std::string& name : c.notAsked)
      EXPECT_EQ(std::find(asked.fetchProperties.begin(), asked.fetchProperties.end(), name), asked.fetchProperties.end())
          << name;
  }
}

// Loads the same workspace with the class scope narrow and then extended. SavedQuery-25 and
// Wiki-23 appear only in the second list; the five collections and workspaces are in both.
TEST_F(FolderLoadTest, HierarchyOfAWorkspaceListsOnlyCollectionsAndWorkspaces) {
  FolderRef folder(ServerFolder("Workspace-10"));
  for (bool extend : {false, true}) {
    SCOPED_TRACE(extend ? "extended class scope" : "default");
    UpdateOptions([&](VNOptionSet& o) {
      if (extend) o.OptionWord3 |= kOptions3ExtendClassScope;
      else o.OptionWord3 &= ~kOptions3ExtendClassScope;
    });
    IItemCollection* children = nullptr;
    ASSERT_EQ(folder->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), S_OK);
    std::vector<std::string> handles;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    // A failed Next or a null child ends the loop. The release sits in the increment, so a child
    // is still held while its handle is read.
    for (IItemObj* child = nullptr; SUCCEEDED(children->Next(&atEnd, &child)) && child; child->Release()) {
      BSTR handle = nullptr;
      child->GetHandle(&handle);
      // The handle comes back as a BSTR that the caller owns, so it is copied into a string before
      // it is freed.
      handles.push_back(TestLoadStore::Narrow(handle));
      SysFreeString(handle);
    }
    children->Release();
    std::sort(handles.begin(), handles.end());
    if (extend) {
      EXPECT_EQ(handles, (std::vector<std::string>{"Collection-13", "Collection-14", "Collection-600", "SavedQuery-25",
                                                   "Wiki-23", "Workspace-11", "Workspace-12"}));
    } else {
      EXPECT_EQ(handles, (std::vector<std::string>{"Collection-13", "Collection-14", "Collection-600", "Workspace-11",
                                                   "Workspace-12"}));
    }
  }
}

// Loads one collection object three times: subfolders without the option, subfolders with it, and
// contents with it. Only the second adds workspaces, which shows that the option is read at load
// time and that the selector matters too.
TEST_F(FolderLoadTest, APersonalCollectionAddsTheWorkspacesOfTheUser) {
  FolderRef collection(ServerFolder<VNMAPIPersonalCollection>("Collection-600"));
  // Besides collecting the sorted handles this checks that each child names Collection-600 as its
  // parent, which matters for the workspaces, since without the option they are not among its
  // children.
  auto handlesOf = [](IItemCollection* children) {
    std::vector<std::string> handles;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    children->Reset(&atEnd);
    for (IItemObj* child = nullptr; SUCCEEDED(children->Next(&atEnd, &child)) && child; child->Release()) {
      BSTR handle = nullptr;
      child->GetHandle(&handle);
      handles.push_back(TestLoadStore::Narrow(handle));
      SysFreeString(handle);
      child->GetParentHandle(&handle);
      EXPECT_EQ(TestLoadStore::Narrow(handle), "Collection-600") << handles.back() << " shows below the collection";
      SysFreeString(handle);
    }
    std::sort(handles.begin(), handles.end());
    return handles;
  };
  IItemCollection* children = nullptr;
  ASSERT_EQ(collection->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), S_OK);
  EXPECT_EQ(handlesOf(children), std::vector<std::string>{}) << "without the option only its own children";
  children->Release();

  UpdateOptions([](VNOptionSet& o) { o.OptionWord3 |= kOptions3PcShowsWorkspace; });
  ASSERT_EQ(collection->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), S_OK);
  EXPECT_EQ(handlesOf(children), (std::vector<std::string>{"Workspace-10", "Workspace-11", "Workspace-12"}));
  children->Release();

  // Contents alone list no workspaces.
  ASSERT_EQ(collection->LoadChildrenFromServer(kRefreshContents, nullptr, nullptr, &children), S_OK);
  EXPECT_EQ(handlesOf(children), std::vector<std::string>{"Document-601"});
  children->Release();
}

// ---- The server's answers ----------------------------------------------------------------

struct AnswerCase {
  const char* name;
  // Status and Http take the server's answer; a second argument to Status says how many fetches
  // get it.
  Failure failure;
  HRESULT result;
  // Whether the folder must be on the failed-load list afterwards; busy answers that end in
  // success do not put it there.
  bool listed;
  const char* notice;  // the status notice that must be among the store's notices, or null
};

// Each row injects one failure ahead of the fetch and checks the result code, the children
// pointer, the list entry and the status notice. The statuses -1 and -201 get results of their
// own, 404 and 503 get known codes, while 500, -203 and a lasting -103 fall to E_FAIL.
TEST_F(FolderLoadTest, ServerAnswersBecomeResultsAndListTheFolder) {
  vnp::testing::ScopedTickClock clock(1000, vnp::testing::TickClockMode::kAdvancedBySleepers);
  const AnswerCase cases[] = {
      {"cancelled", Failure::Status(-1), kLoadCancelled, true, nullptr},
      {"not found", Failure::Http(404), MAPI_E_NOT_FOUND, true, nullptr},
      {"unavailable", Failure::Http(503), E_ABORT, true, nullptr},
      {"other HTTP failure", Failure::Http(500), E_FAIL, true, nullptr},
      {"not implemented", Failure::Status(-203), E_FAIL, true, nullptr},
      {"busy ten times, then done", Failure::Status(-103, 10), S_OK, false, nullptr},
      {"busy eleven times", Failure::Status(-103, 11), E_FAIL, true, nullptr},
      {"too much asked", Failure::Status(-201), kLoadRequestTooLarge, true, "1180"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same collection is used by every row, so a leftover entry would make the listed check
    // below answer for an earlier row.
    FailedFolderLoadList::Process().Clear();
    vnclient::sim::ClearItemRequests();
    LoadStore()->statusNotices.clear();
    vnclient::sim::InjectItemFailure("Collection-13", Operation::kFetchChildren, c.failure);
    // A failure aimed at another collection leaves this load alone.
    vnclient::sim::InjectItemFailure("Collection-14", Operation::kFetchChildren, Failure::Status(-1, -1));
    FolderRef folder(ServerFolder("Collection-13"));
    IItemCollection* children = nullptr;
    EXPECT_EQ(folder->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), c.result);
    if (children) children->Release();
    EXPECT_EQ(children != nullptr, c.result == S_OK);
    EXPECT_EQ(FailedFolderLoadList::Process().Contains(folder.p) == 0, c.listed);
    // The limit is eleven fetches: after ten busy answers the eleventh fetch gets through, after
    // eleven the load gives up without a twelfth, so the count is the same in both rows.
    if (c.failure.status == -103) {
      EXPECT_EQ(Requests("FetchChildren").size(), 11u) << "one try and ten repeats";
    }
    // The two special results are left out: nothing is asked of the notices after a cancel, and a
    // request that was too large is checked for its exact notice, 1180, below.
    if (c.result != S_OK && c.result != kLoadCancelled && c.result != kLoadRequestTooLarge) {
      ASSERT_FALSE(LoadStore()->statusNotices.empty()) << "a failed load tells the user";
    }
    if (c.notice) {
      const auto& notices = LoadStore()->statusNotices;
      EXPECT_NE(std::find(notices.begin(), notices.end(), c.notice), notices.end());
    }
    vnclient::sim::ClearItemRequests();
  }
}

// The host's clock comes back at the end of the scope.
struct FrozenClock {
  explicit FrozenClock(const SYSTEMTIME& now) { vnp::testing::SetSystemClock(now); }
  ~FrozenClock() { vnp::testing::UseHostClock(); }
};

TEST_F(FolderLoadTest, AnAbortedConnectionBlocksEveryChildrenFetchForAMinute) {
  FrozenClock clock(SYSTEMTIME{2024, 5, 1, 6, 12, 0, 0, 0});
  FolderRef first(ServerFolder("Collection-13"));
  FolderRef second(ServerFolder("Collection-14"));
  // Only the first folder's fetch meets the abort. The second folder gets E_ABORT without a
  // request, so the block is shared between folders rather than kept by one, and the second is
  // listed as failed all the same.
  vnclient::sim::InjectItemFailure("Collection-13", Operation::kFetchChildren, Failure::Status(-300));
  IItemCollection* children = nullptr;
  EXPECT_EQ(first->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), E_ABORT);
  EXPECT_EQ(second->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), E_ABORT);
  EXPECT_EQ(Requests("FetchChildren").size(), 1u) << "the latched answer needs no server";
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(second.p), 0);

  // The clock counts units of 100 nanoseconds: 61 * 10000000 is 61 seconds, one past the minute.
  vnp::testing::AdvanceSystemClock(61ULL * 10000000ULL);
  ASSERT_EQ(second->LoadChildrenFromServer(kRefreshSubfolders, nullptr, nullptr, &children), S_OK);
  children->Release();
  EXPECT_EQ(Requests("FetchChildren").size(), 2u);
}

// LoadChildrenFromServer alone answers kLoadRequestTooLarge to -201; RefreshFromServer is the
// level that turns this into a second fetch. The injected failure is used up by the first, so the
// retry succeeds and the refresh returns S_OK.
TEST_F(FolderLoadTest, ARequestAskingTooMuchIsRetriedOnceWithTheReducedSet) {
  vnclient::sim::InjectItemFailure("Collection-13", Operation::kFetchChildren, Failure::Status(-201));
  FolderRef folder(ServerFolder("Collection-13"));
  MAPIDirectory* messages = nullptr;
  EXPECT_EQ(folder->RefreshFromServer(kRefreshContents | kRefreshAlwaysProgress, nullptr, &messages, nullptr, nullptr),
            S_OK);
  if (messages) messages->Release();
  EXPECT_EQ(Requests("FetchChildren").size(), 2u);
  const auto log = vnclient::sim::ProgressLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "SetTitle Opening 'Policies'"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "SetTitle Retrying to open 'Policies'"), log.end());
}

// ---- Refreshes that need no server -----------------------------------------------------

TEST_F(FolderLoadTest, ContentsAreNotLoadedAgainWhileTheCountMatchesTheCache) {
  FolderRef folder(ServerFolder("Collection-13"));
  MAPIDirectory* directory = nullptr;
  ASSERT_EQ(folder->RefreshFromServer(kRefreshContents, nullptr, &directory, nullptr, nullptr), S_OK);
  ASSERT_TRUE(directory);
  const LONG cached = directory->Entries().GetCount();
  directory->Release();
  ASSERT_GT(cached, 0);
  EXPECT_EQ(folder->ItemData().GetContentCount(), cached);
  vnclient::sim::ClearItemRequests();

  // RefreshContents answers 1 when the cache was used and S_OK when the server was asked, so the
  // return value and the empty request log must agree.
  ASSERT_EQ(folder->RefreshContents(nullptr, &directory, 0), 1);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->Entries().GetCount(), cached);
  directory->Release();
  EXPECT_TRUE(Requests("FetchChildren").empty());

  // A count that disagrees with the cache loads again.
  folder->ItemData().SetContentCount(cached + 1);
  ASSERT_EQ(folder->RefreshContents(nullptr, &directory, 0), S_OK);
  if (directory) directory->Release();
  EXPECT_EQ(Requests("FetchChildren").size(), 1u);
}

TEST_F(FolderLoadTest, SubfoldersAreNotLoadedAgainWhileTheCountMatchesTheCache) {
  FolderRef folder(ServerFolder("Workspace-11"));
  MAPIDirectory* directory = nullptr;
  ASSERT_EQ(folder->RefreshHierarchy(nullptr, &directory), S_OK);
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->Entries().GetCount(), folder->ItemData().GetSubfolderCount());
  directory->Release();
  vnclient::sim::ClearItemRequests();
  // The stored subfolder count equals the cached entries after the first load, so this call ends
  // at the cache and returns 1.
  ASSERT_EQ(folder->RefreshHierarchy(nullptr, &directory), 1);
  if (directory) directory->Release();
  EXPECT_TRUE(Requests("FetchChildren").empty());
}

TEST_F(FolderLoadTest, AfterACancelTheCachedMessagesStayUntilAnExplicitRefresh) {
  FolderRef folder(ServerFolder("Collection-13"));
  MAPIDirectory* directory = nullptr;
  ASSERT_EQ(folder->RefreshFromServer(kRefreshContents, nullptr, &directory, nullptr, nullptr), S_OK);
  const std::vector<ULONG> cached = ObjectIdsIn(directory);
  directory->Release();
  const LONG count = folder->ItemData().GetContentCount();

  vnclient::sim::InjectItemFailure("Collection-13", Operation::kFetchChildren, Failure::Status(-1));
  // A count of -1 can match no cache, which forces RefreshContents to the server, where the
  // injected cancel waits.
  folder->ItemData().SetContentCount(-1);
  EXPECT_EQ(folder->RefreshContents(nullptr, &directory, 0), kLoadCancelled);
  if (directory) directory->Release();
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(folder.p), 0);

  vnclient::sim::ClearItemRequests();
  ASSERT_EQ(folder->RefreshContents(nullptr, &directory, 0), 1) << "a listed folder shows its cache";
  ASSERT_TRUE(directory);
  EXPECT_EQ(ObjectIdsIn(directory), cached);
  directory->Release();
  EXPECT_TRUE(Requests("FetchChildren").empty());

  // The user's explicit refresh drops the cached contents and takes the folder off the list.
  ASSERT_EQ(folder->Refresh(kRefreshContents), S_OK);
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(folder.p), 1);
  ASSERT_EQ(folder->RefreshContents(nullptr, &directory, 0), S_OK);
  // The fresh load gives the messages the object ids they had before the cancel.
  EXPECT_EQ(ObjectIdsIn(directory), cached);
  directory->Release();
  EXPECT_EQ(folder->ItemData().GetContentCount(), count);
  // One fetch covers the explicit Refresh and the RefreshContents after it.
  EXPECT_EQ(Requests("FetchChildren").size(), 1u);
}

// ---- The folder's name follows the server's --------------------------------------------

TEST_F(FolderLoadTest, ANewNameOnTheServerIsAnnouncedOnlyWhenItChanged) {
  FolderRef folder(ServerFolder("Collection-16"));
  // Notices carry the property tag as a decimal number, so a text search for it finds an
  // announcement of the display name.
  const std::string namedTag = std::to_string(PR_DISPLAY_NAME_W);
  auto announcedName = [&] {
    for (const auto& note : store_->notices)
      if (note.find(namedTag) != std::string::npos) return true;
    return false;
  };
  MAPIDirectory* directory = nullptr;
  ASSERT_EQ(folder->RefreshFromServer(kRefreshSubfolders, &directory, nullptr, nullptr, nullptr), S_OK);
  if (directory) directory->Release();
  // The first refresh finds the name the folder already has, so it must stay silent.
  EXPECT_FALSE(announcedName());
  EXPECT_EQ(folder->GetServerChange() & kServerChangeName, 0u);

  ASSERT_TRUE(vnclient::sim::RenameServerObject("Collection-16", "Project Bräunerhof (closed)"));
  ASSERT_EQ(folder->RefreshFromServer(kRefreshSubfolders, &directory, nullptr, nullptr, nullptr), S_OK);
  if (directory) directory->Release();
  EXPECT_TRUE(announcedName());
  EXPECT_EQ(folder->Descriptor().GetDisplayName(), u"Project Bräunerhof (closed)");
  EXPECT_EQ(folder->GetServerChange() & kServerChangeName, 0u) << "the change is consumed";

  // Without this the notice of the rename would still be found and the last check could not hold.
  store_->notices.clear();
  ASSERT_EQ(folder->RefreshFromServer(kRefreshSubfolders, &directory, nullptr, nullptr, nullptr), S_OK);
  if (directory) directory->Release();
  EXPECT_FALSE(announcedName()) << "the same name again is no news";
}

// ---- The request level after a malformed reply -----------------------------------------

TEST(ChildPropsLevel, TheBodyInAnyColumnAsksForTheReducedSet) {
  struct Case {
    std::vector<ULONG> columns;
    int level;
  };
  // The body counts in either string type and at any position: first as PR_BODY_W, last as
  // PR_BODY_A.
  const Case cases[] = {
      {{PR_BODY_W, PR_SUBJECT_W}, kChildPropsReduced},
      {{PR_SUBJECT_W, PR_MESSAGE_SIZE, PR_BODY_A}, kChildPropsReduced},
      {{PR_SUBJECT_W, PR_MESSAGE_SIZE}, kChildPropsAfterMalformed},
      {{}, kChildPropsAfterMalformed},
  };
  for (const Case& c : cases) {
    // The extra place gives the empty column list a capacity of one instead of zero.
    MAPIPropTagList tags(static_cast<ULONG>(c.columns.size()) + 1);
    for (ULONG tag : c.columns) tags.Append(tag);
    EXPECT_EQ(ChildPropsLevelAfterMalformedRetry(tags.Tags()), c.level);
  }
  // A null tag list is treated like one without a body.
  EXPECT_EQ(ChildPropsLevelAfterMalformedRetry(nullptr), kChildPropsAfterMalformed);
}

}  // namespace
}  // namespace vntest

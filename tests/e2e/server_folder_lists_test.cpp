// The server's folders as Outlook's views list them through the store (default options: a
// collection's or workspace's messages load by one PROPFIND request): a list opened again
// comes from the cache, an empty workspace lists nothing without an error, a list read
// without Advise lets its folder go, a load shows its progress window and a Cancel or a
// failure there leaves the folder listed as failed until the user refreshes it, a document
// deleted on the server leaves the list after a refresh, and the calendars and boards of a
// workspace (listed with "ExtendClassScope") list their events and posts; a second contents
// table on a folder answers with its own columns while the first is held.
#include "store_logon_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/clock.h"
#include "storekit/vncms_interfaces.h"
#include "tests/common/hex_text.h"
#include "tests/common/hex_text.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/item_requests.h"
#include "vnclient/server.h"
#include "vnoutlook/folder_view.h"

namespace {

using rttest::Ref;
using namespace storetest;
using vnclient::sim::Failure;
using vnclient::sim::Operation;
using vnoutlook::FolderViewKind;
using vnoutlook::ViewRow;

typedef LONG (*ItemObjFunction)(LPCWSTR, LPCWSTR, LONG, IUnknown**, IMAPISession*);
typedef LONG (*PostedItemFolderFunction)(LPCWSTR, LPCWSTR, BSTR*, IMAPISession*);
constexpr ULONG kRefreshContents = 4;  // IVNMapiFolder::Refresh: the cached messages
constexpr const char16_t* kFinance = u"Finance (Vantorial Workspace)";
constexpr const char16_t* kProjects = u"Projects (Vantorial Workspace)";
constexpr const char16_t* kCalendar = u"Team calendar (Vantorial Calendar)";
constexpr const char16_t* kDiscussions = u"Discussions (Vantorial BulletinBoard)";
constexpr const char16_t* kAnnouncements = u"Announcements (Vantorial BulletinBoard)";

std::vector<std::vector<BYTE>> EntryIds(const std::vector<ViewRow>& rows) {
  std::vector<std::vector<BYTE>> ids;
  for (const ViewRow& row : rows) ids.push_back(row.entryId);
  return ids;
}

std::set<std::u16string> Texts(const std::vector<ViewRow>& rows) {
  std::set<std::u16string> texts;
  for (const ViewRow& row : rows) texts.insert(row.text);
  return texts;
}

class FolderListsTest : public StoreLogonTest {
 protected:
  void SetUp() override {
    StoreLogonTest::SetUp();
    StartOutlook(host_, store_, subtree_);
    vnclient::sim::ClearRecordedRequests();
    vnclient::sim::ClearProgressLog();
  }
  void TearDown() override {
    subtree_.reset();
    store_.reset();
    host_.Stop();
    vnclient::sim::ClearFailures();
    vnclient::sim::ScriptProgressCancel(-1);
    vnclient::sim::ClearProgressLog();
    vnclient::sim::ClearRecordedRequests();
    vnclient::sim::ClearItemRequests();
    StoreLogonTest::TearDown();
  }

  // The folder's list as Outlook's view reads it: the open's or the read's result and the rows.
  HRESULT ReadList(IMAPIFolder* folder, std::vector<ViewRow>* rows, FolderViewKind kind = FolderViewKind::kMessages) {
    vnoutlook::FolderView view(host_);
    rows->clear();
    HRESULT hr = view.Open(folder, kind);
    if (SUCCEEDED(hr)) hr = view.Read(rows);
    return hr;
  }
  // The child folder of that display name, opened through the store.
  void OpenChild(IMAPIFolder* parent, const std::u16string& name, Ref<IMAPIFolder>& child) {
    const std::vector<BYTE> id = ChildId(parent, name);
    ASSERT_FALSE(id.empty()) << std::string(name.begin(), name.end()) << " is listed";
    OpenById(store_.p, id, child);
  }
  // A message by its entry identifier, through the store as Outlook opens it.
  HRESULT OpenMessage(const std::vector<BYTE>& id, ULONG flags, Ref<IMessage>& message) {
    ULONG type = 0;
    const HRESULT hr = store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                        nullptr, flags, &type, message.out_unknown());
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(type, ULONG{MAPI_MESSAGE});
    }
    return hr;
  }
  HRESULT Refresh(IMAPIFolder* folder, ULONG flags) {
    Ref<IVNMapiFolder> own;
    const HRESULT hr = folder->QueryInterface(IID_IVNMapiFolder, own.out_void());
    return FAILED(hr) ? hr : own->Refresh(flags);
  }
  // The server's item of the handle, through the desktop client as any program reaches it.
  void ServerItem(const char16_t* handle, Ref<IItemObj>& item) {
    Ref<IServerMapStore> map;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore, map.out_void()),
              S_OK);
    LONG status = -1;
    ASSERT_EQ(map->Load(&status), S_OK);
    ASSERT_EQ(status, 0);
    VARIANT key;
    VariantInit(&key);
    V_VT(&key) = VT_I4;
    V_I4(&key) = static_cast<LONG>(kSampleServerId);
    Ref<IServerObject> server;
    ASSERT_EQ(map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, server.out()), S_OK);
    BSTR text = SysAllocString(handle);
    const HRESULT opened = server->OpenItem(text, item.out());
    SysFreeString(text);
    ASSERT_EQ(opened, S_OK);
    ASSERT_NE(item.p, nullptr);
  }

  vnoutlook::Host host_;
  Ref<IMsgStore> store_;
  Ref<IMAPIFolder> subtree_;
};

TEST_F(FolderListsTest, ACollectionOpenedAgainListsItsMessagesFromTheCacheAndTheyOpenByTheirRows) {
  Ref<IMAPIFolder> policies;
  OpenChild(subtree_.p, kPolicies, policies);
  std::vector<ViewRow> first;
  ASSERT_EQ(ReadList(policies.p, &first), S_OK);
  ASSERT_EQ(first.size(), kPoliciesItems);
  ASSERT_EQ(vnclient::sim::RecordedRequests().size(), 1u);

  // Outlook closes the view and opens it again: the same rows, without asking the server.
  std::vector<ViewRow> again;
  ASSERT_EQ(ReadList(policies.p, &again), S_OK);
  EXPECT_EQ(EntryIds(again), EntryIds(first));
  EXPECT_EQ(vnclient::sim::RecordedRequests().size(), 1u) << "served from the cache";

  // With no view open, a row's message still opens by its entry identifier.
  for (const ViewRow& row : {first.front(), first.back()}) {
    Ref<IMessage> message;
    ASSERT_EQ(OpenMessage(row.entryId, MAPI_BEST_ACCESS, message), S_OK);
    LPSPropValue id = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ENTRYID, &id), S_OK);
    EXPECT_EQ(std::vector<BYTE>(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb), row.entryId);
    MAPIFreeBuffer(id);
  }
}

TEST_F(FolderListsTest, AWorkspaceListsWhatItHoldsItselfAnEmptyOneWithoutAnError) {
  Ref<IMAPIFolder> finance;
  OpenChild(subtree_.p, kFinance, finance);
  // Its collections are its subfolders (the audit papers are not the user's to read).
  std::vector<ViewRow> tree;
  ASSERT_EQ(ReadList(finance.p, &tree, FolderViewKind::kTree), S_OK);
  EXPECT_EQ(Texts(tree), (std::set<std::u16string>{u"Budgets 2024", u"Contracts", u"Invoices"}));

  // Nothing lies in the workspace itself: its list is empty, and reading it is no error.
  std::vector<ViewRow> rows;
  EXPECT_EQ(ReadList(finance.p, &rows), S_OK);
  EXPECT_TRUE(rows.empty());
  Ref<IMAPITable> table;
  ASSERT_EQ(finance->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_CLASS_W}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  LPSRowSet none = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &none), S_OK);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->cRows, 0u);
  FreeProws(none);
  table.reset();
  const auto requests = vnclient::sim::RecordedRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "PROPFIND/Workspace-12");

  // A document put into a workspace on the server (one the user may write to) is listed
  // once the folder is refreshed.
  Ref<IMAPIFolder> projects;
  OpenChild(subtree_.p, kProjects, projects);
  ASSERT_EQ(ReadList(projects.p, &rows), S_OK);
  EXPECT_TRUE(rows.empty());
  Ref<IItemObj> workspace, document;
  ServerItem(u"Workspace-11", workspace);
  BSTR className = SysAllocString(u"Document");
  ASSERT_EQ(workspace->CreateChild(className, document.out()), S_OK);
  SysFreeString(className);
  BSTR name = SysAllocString(u"Audit plan");
  document->SetDisplayName(name);
  SysFreeString(name);
  LONG status = -1;
  ASSERT_EQ(document->Create(&status), S_OK);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(SUCCEEDED(Refresh(projects.p, kRefreshContents)));
  vnclient::sim::ClearRecordedRequests();
  ASSERT_EQ(ReadList(projects.p, &rows), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].entryId.empty());
}

TEST_F(FolderListsTest, AListReadWithoutAdviseLetsItsFolderGo) {
  // A program other than Outlook reads a collection's list without advising the table. The
  // folder's held messages hold the folder: once the table and the folder are released
  // nothing may keep them (the sanitizer build fails the run on what is left behind).
  Ref<IMAPIFolder> finance, contracts;
  OpenChild(subtree_.p, kFinance, finance);
  OpenChild(finance.p, u"Contracts", contracts);
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_MESSAGE_DELIVERY_TIME}};
  std::vector<std::vector<BYTE>> listed;
  for (int read = 0; read < 2; ++read) {
    Ref<IMAPITable> table;
    ASSERT_EQ(contracts->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    std::vector<std::vector<BYTE>> ids;
    for (ULONG i = 0; i < rows->cRows; ++i) {
      const SPropValue& id = rows->aRow[i].lpProps[0];
      ASSERT_EQ(id.ulPropTag, ULONG{PR_ENTRYID});
      ids.emplace_back(id.Value.bin.lpb, id.Value.bin.lpb + id.Value.bin.cb);
    }
    FreeProws(rows);
    EXPECT_FALSE(ids.empty());
    if (read == 0) listed = ids;
    else EXPECT_EQ(ids, listed) << "the second table lists the same messages";
  }
  EXPECT_EQ(vnclient::sim::RecordedRequests().size(), 1u);
}

// What goes wrong with a collection's load, and how Outlook's list then looks.
struct BrokenLoadCase {
  const char* what;
  bool itemInterface;    // "LegacyDirQuery": the children load through the item interface
  bool hangingServer;    // the server does not answer until the user cancels
  bool cancelAtOnce;     // the progress window answers Cancel from its first question
  long status;           // a failure the server answers instead, 0 for none
  int httpStatus;        // beside -400
};

class BrokenLoadTest : public FolderListsTest, public ::testing::WithParamInterface<BrokenLoadCase> {
 protected:
  void WriteMachineOptions() override {
    if (GetParam().itemInterface) SetMachineOption(u"LegacyDirQuery", 1);
  }
  // The collection's loads the client saw: PROPFIND requests or item fetches of its children.
  size_t Loads() const {
    size_t loads = vnclient::sim::RecordedRequests().size();
    for (const auto& request : vnclient::sim::ItemRequests())
      if (request.call == "FetchChildren" && request.handle == "Collection-13") ++loads;
    return loads;
  }
  void ForgetLoads() const {
    vnclient::sim::ClearRecordedRequests();
    vnclient::sim::ClearItemRequests();
  }
};

TEST_P(BrokenLoadTest, TheFolderListsNothingUntilTheUserRefreshesItThenItsMessages) {
  const BrokenLoadCase& c = GetParam();
  constexpr int kHangMs = 3600 * 1000;  // longer than any wait of the caller
  constexpr ULONGLONG kStepMs = 1000;
  Ref<IMAPIFolder> policies;
  OpenChild(subtree_.p, kPolicies, policies);
  const Operation load = c.itemInterface ? Operation::kFetchChildren : Operation::kRequest;
  if (c.status != 0) vnclient::sim::InjectFailure(load, Failure{c.status, c.httpStatus, -1, 0});
  if (c.cancelAtOnce) vnclient::sim::ScriptProgressCancel(0);

  std::vector<ViewRow> rows;
  {
    // Test time: the server's hang and the caller's patience pass as the test says.
    vnp::testing::ScopedTickClock clock(0);
    std::atomic<bool> read{false};
    std::thread user;
    if (c.hangingServer) {
      vnclient::sim::InjectFailure(load, Failure::Slow(kHangMs));
      user = std::thread([&] {
        // The request hangs in the server: the user presses Cancel, then time passes.
        EXPECT_TRUE(vnp::testing::WaitForTestTimeSleepers(1, 120000));
        vnclient::sim::ScriptProgressCancel(0);
        while (!read) {
          vnp::testing::AdvanceTickClock(kStepMs);
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      });
    }
    EXPECT_EQ(ReadList(policies.p, &rows), S_OK);
    read = true;
    if (user.joinable()) user.join();
  }
  if (c.hangingServer) {
    // The request the load stopped waiting for ends by itself once the server's hang is
    // over (host time again); it is not the next view's.
    for (int i = 0; i < 1000 && Loads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Loads(), 1u);
  }
  EXPECT_TRUE(rows.empty());
  // The load asked for its window, titled with the folder.
  const auto progress = vnclient::sim::ProgressLog();
  EXPECT_NE(std::find(progress.begin(), progress.end(), "SetTitle Opening 'Policies'"), progress.end());

  // The folder is listed as failed: the next view shows the cache without a request.
  vnclient::sim::ClearFailures();
  vnclient::sim::ScriptProgressCancel(-1);
  ForgetLoads();
  ASSERT_EQ(ReadList(policies.p, &rows), S_OK);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(Loads(), 0u) << "a failed folder waits for the user's refresh";

  // The user refreshes the folder: the next view loads it.
  ASSERT_TRUE(SUCCEEDED(Refresh(policies.p, kRefreshContents)));
  ASSERT_EQ(ReadList(policies.p, &rows), S_OK);
  EXPECT_EQ(rows.size(), kPoliciesItems);
  EXPECT_EQ(Loads(), 1u);
}

const BrokenLoadCase kBrokenLoads[] = {
    {"cancel_reaches_the_request", false, false, true, 0, 0},
    {"cancel_while_the_server_hangs", false, true, false, 0, 0},
    {"the_server_cancels", false, false, false, -1, 0},
    {"the_request_fails", false, false, false, -400, 500},
    {"item_fetch_cancelled_in_the_window", true, false, true, 0, 0},
    {"item_fetch_fails", true, false, false, -400, 500},
};

INSTANTIATE_TEST_SUITE_P(Loads, BrokenLoadTest, ::testing::ValuesIn(kBrokenLoads),
                         [](const ::testing::TestParamInfo<BrokenLoadCase>& info) { return info.param.what; });

TEST_F(FolderListsTest, ADocumentDeletedOnTheServerLeavesTheListAfterARefresh) {
  Ref<IMAPIFolder> policies;
  OpenChild(subtree_.p, kPolicies, policies);
  std::vector<ViewRow> before;
  ASSERT_EQ(ReadList(policies.p, &before), S_OK);
  ASSERT_EQ(before.size(), kPoliciesItems);
  // The document's row: its message answers the server item of the row.
  std::vector<BYTE> deletedId;
  for (const ViewRow& row : before) {
    Ref<IMessage> message;
    ASSERT_EQ(OpenMessage(row.entryId, 0, message), S_OK);
    LPSPropValue handle = nullptr;
    const bool found = HrGetOneProp(message.p, kPropServerHandle, &handle) == S_OK &&
                       std::string(handle->Value.lpszA) == "Document-100";
    MAPIFreeBuffer(handle);
    if (found) deletedId = row.entryId;
  }
  ASSERT_FALSE(deletedId.empty()) << "Document-100 is listed";
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-100"));

  // Until the refresh the cache answers; the add-in's refresh reloads from the server.
  std::vector<ViewRow> rows;
  ASSERT_EQ(ReadList(policies.p, &rows), S_OK);
  EXPECT_EQ(rows.size(), kPoliciesItems);
  ASSERT_TRUE(SUCCEEDED(Refresh(policies.p, kRefreshAll)));
  ASSERT_EQ(ReadList(policies.p, &rows), S_OK);
  EXPECT_EQ(rows.size(), kPoliciesItems - 1);
  for (const ViewRow& row : rows) EXPECT_NE(row.entryId, deletedId);
  // Nor does its message open any more.
  Ref<IMessage> gone;
  EXPECT_TRUE(FAILED(OpenMessage(deletedId, 0, gone)));
}

TEST_F(FolderListsTest, TheExportsHandOutACollectionsItemAndFindTheFolderOfAPostedItem) {
  auto itemObj = reinterpret_cast<ItemObjFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_ItemObjFromEntryId")));
  auto postedItemFolder = reinterpret_cast<PostedItemFolderFunction>(
      reinterpret_cast<void*>(GetProcAddress(module_, "VNCMS_FolderEntryIdFromPostedItem")));
  ASSERT_TRUE(itemObj && postedItemFolder);
  const std::u16string storeHex = vntest::UpperHex(host_.Stores()[0].entryId);
  const std::vector<BYTE> policiesId = ChildId(subtree_.p, kPolicies);
  const std::u16string policiesHex = vntest::UpperHex(policiesId);
  Ref<IMAPIFolder> policies;
  OpenById(store_.p, policiesId, policies);
  std::vector<ViewRow> rows;
  ASSERT_EQ(ReadList(policies.p, &rows), S_OK);
  ASSERT_FALSE(rows.empty());
  const std::u16string messageHex = vntest::UpperHex(rows.front().entryId);

  // With the session of the program that calls them.
  IMAPISession* session = host_.Session();
  Ref<IUnknown> item;
  ASSERT_EQ(itemObj(storeHex.c_str(), policiesHex.c_str(), 1, item.out(), session), 0);
  Ref<IItemObj> typed;
  ASSERT_EQ(item->QueryInterface(IID_IItemObj, typed.out_void()), S_OK);
  BSTR handle = nullptr;
  ASSERT_EQ(typed->GetHandle(&handle), S_OK);
  EXPECT_EQ(std::u16string(handle ? handle : u""), u"Collection-13");
  SysFreeString(handle);
  Ref<IUnknown> none;
  EXPECT_EQ(itemObj(storeHex.c_str(), messageHex.c_str(), 1, none.out(), session), kExportCannotOpen)
      << "a message is no folder";

  // The folder that shows a posted item's server container is the collection.
  BSTR folderHex = nullptr;
  ASSERT_EQ(postedItemFolder(storeHex.c_str(), messageHex.c_str(), &folderHex, session), 0);
  EXPECT_EQ(std::u16string(folderHex ? folderHex : u""), policiesHex);
  SysFreeString(folderHex);

  // The IPM subtree keeps the server's handle text, while the item it stands for is what
  // the server opens for that handle: its root container.
  LPSPropValue subtreeHandle = nullptr;
  ASSERT_EQ(HrGetOneProp(subtree_.p, kPropServerHandle, &subtreeHandle), S_OK);
  EXPECT_EQ(std::string(subtreeHandle->Value.lpszA), "Server-1");
  MAPIFreeBuffer(subtreeHandle);
}

// The workspace's calendars, boards and weblogs are its subfolders too.
class ExtendedScopeListsTest : public FolderListsTest {
 protected:
  void WriteMachineOptions() override { SetMachineOption(u"ExtendClassScope", 1); }
};

TEST_F(FolderListsTest, AWorkspaceListsOnlyItsCollectionsAndWorkspacesByDefault) {
  Ref<IMAPIFolder> projects;
  OpenChild(subtree_.p, kProjects, projects);
  std::vector<ViewRow> tree;
  ASSERT_EQ(ReadList(projects.p, &tree, FolderViewKind::kTree), S_OK);
  EXPECT_EQ(Texts(tree), (std::set<std::u16string>{u"Project Aurora", u"Project Bräunerhof"}));
}

TEST_F(ExtendedScopeListsTest, AWorkspacesCalendarAndBoardsListTheirEventsAndTheirPostsThatStillLive) {
  Ref<IMAPIFolder> projects;
  OpenChild(subtree_.p, kProjects, projects);
  std::vector<ViewRow> tree;
  ASSERT_EQ(ReadList(projects.p, &tree, FolderViewKind::kTree), S_OK);
  const std::set<std::u16string> names = Texts(tree);
  for (const char16_t* name : {u"Project Aurora", kCalendar, kDiscussions, kAnnouncements})
    EXPECT_EQ(names.count(name), 1u) << std::string(name, name + std::char_traits<char16_t>::length(name));

  // A board's posts live as long as its "expire" code says: "Announcements" one day (code
  // 1), "Discussions" for ever (code 10). On the evening of 6 May 2024 only the morning's
  // announcement lives; every discussion post is months old and still listed.
  SYSTEMTIME evening{};
  evening.wYear = 2024;
  evening.wMonth = 5;
  evening.wDay = 6;
  evening.wHour = 20;
  vnp::testing::SetSystemClock(evening);
  struct ClockBack {
    ~ClockBack() { vnp::testing::UseHostClock(); }
  } clockBack;
  struct ListCase {
    const char16_t* folder;
    size_t rows;
    const char16_t* messageClass;
  } cases[] = {
      {kCalendar, 8, u"IPM.Appointment"},  // every event of Calendar-21
      {kAnnouncements, 1, u"IPM.Post"},    // the post of the last day, not the one of 2 May
      {kDiscussions, 7, u"IPM.Post"},      // all seven posts of March, topics and replies
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string(c.folder, c.folder + std::char_traits<char16_t>::length(c.folder)));
    Ref<IMAPIFolder> folder;
    OpenChild(projects.p, c.folder, folder);
    std::vector<ViewRow> rows;
    ASSERT_EQ(ReadList(folder.p, &rows), S_OK);
    EXPECT_EQ(rows.size(), c.rows);
    if (!c.messageClass) continue;
    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_MESSAGE_CLASS_W}};
    LPSRowSet all = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &all), S_OK);
    for (ULONG i = 0; i < all->cRows; ++i) {
      const SPropValue& value = all->aRow[i].lpProps[0];
      ASSERT_EQ(value.ulPropTag, ULONG{PR_MESSAGE_CLASS_W});
      EXPECT_EQ(std::u16string(value.Value.lpszW).rfind(c.messageClass, 0), 0u);
    }
    FreeProws(all);
  }
}

// A second contents table opened on a folder just loaded from the server, while the first is
// still held with other columns, answers with its own columns only: set before the read, or
// handed to HrQueryAllRows.
TEST_F(ExtendedScopeListsTest, ASecondContentsTableAnswersWithItsOwnColumnsWhileTheFirstIsHeld) {
  Ref<IMAPIFolder> projects;
  OpenChild(subtree_.p, kProjects, projects);
  SizedSPropTagArray(3, first) = {3, {PR_ENTRYID, PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME}};
  // As many columns as the first, so only their tags tell them apart.
  SizedSPropTagArray(3, second) = {3, {PR_INSTANCE_KEY, PR_MESSAGE_CLASS_W, PR_MESSAGE_FLAGS}};
  const auto secondColumns = reinterpret_cast<LPSPropTagArray>(&second);
  struct ColumnsCase {
    const char16_t* folder;
    bool readFirst;   // the held table read its rows before the second opened
    bool passToQuery; // the second's columns handed to HrQueryAllRows rather than set
  } cases[] = {
      {u"Project Bräunerhof", false, false}, {u"Project Bräunerhof", true, false},
      {u"Project Bräunerhof", false, true},  {u"Project Bräunerhof", true, true},
      {kCalendar, true, false},
  };
  std::vector<ViewRow> tree;
  ASSERT_EQ(ReadList(projects.p, &tree, FolderViewKind::kTree), S_OK);
  for (const ColumnsCase& c : cases) {
    const std::u16string prefix(c.folder);
    SCOPED_TRACE(std::string(prefix.begin(), prefix.end()) + (c.readFirst ? " read first" : "") +
                 (c.passToQuery ? " columns to query" : ""));
    std::u16string listed;
    for (const ViewRow& row : tree)
      if (row.text.rfind(prefix, 0) == 0) listed = row.text;
    ASSERT_FALSE(listed.empty());
    Ref<IMAPIFolder> folder;
    OpenChild(projects.p, listed, folder);
    ASSERT_TRUE(SUCCEEDED(Refresh(folder.p, kRefreshContents)));  // each case loads from the server
    Ref<IMAPITable> held;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, held.out()), S_OK);
    ASSERT_EQ(held->SetColumns(reinterpret_cast<LPSPropTagArray>(&first), 0), S_OK);
    ULONG heldCount = 0;
    if (c.readFirst) {
      LPSRowSet rows = nullptr;
      ASSERT_EQ(held->QueryRows(1000, 0, &rows), S_OK);
      heldCount = rows->cRows;
      FreeProws(rows);
    } else {
      ASSERT_EQ(held->GetRowCount(0, &heldCount), S_OK);
    }
    ASSERT_GT(heldCount, 0u);

    Ref<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(MAPI_UNICODE, table.out()), S_OK);
    if (!c.passToQuery) {
      ASSERT_EQ(table->SetColumns(secondColumns, 0), S_OK);
    }
    LPSRowSet all = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.p, c.passToQuery ? secondColumns : nullptr, nullptr, nullptr, 0, &all), S_OK);
    EXPECT_EQ(all->cRows, heldCount);
    for (ULONG i = 0; i < all->cRows; ++i) {
      ASSERT_EQ(all->aRow[i].cValues, second.cValues) << i;
      for (ULONG column = 0; column < second.cValues; ++column)
        EXPECT_EQ(PROP_ID(all->aRow[i].lpProps[column].ulPropTag), PROP_ID(second.aulPropTag[column])) << i;
    }
    FreeProws(all);
  }
}

}  // namespace

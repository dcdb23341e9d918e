// Search folders over the sample server: SetSearchCriteria's refusals with their texts, one
// worker and one exclusively created result file per scope folder, the queries the client
// received, the rows of the search contents table read on the table's own thread, one
// search-complete notice after the last worker, and a slow search stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "folders/search/folder_search.h"
#include "folders/search/folder_search_worker.h"
#include "folders/search/folder_search_state.h"
#include "folders/search/search_restriction.h"
#include "folders/search/search_worker_store.h"
#include "platform/testing/ui_responder.h"
#include "support/data_folders.h"
#include "tests/folders/search_restrictions.h"
#include "tests/folders/server_folder_fixture.h"
#include "vnclient/query.h"

namespace vntest {
namespace {

using SearchRef = Held<VNMAPISearchFolder>;

constexpr ULONG kSearchFlags = RESTART_SEARCH | RECURSIVE_SEARCH;
constexpr auto kWorkerWait = std::chrono::seconds(30);

// What the workers' stores did, for the test to read.
struct WorkerStoreRecord {
  std::mutex lock;
  IServerObject* server = nullptr;  // the sample server, not held
  HRESULT logonResult = S_OK;
  std::vector<std::string> completions;  // the search folder's path, per notice
  std::vector<DWORD> completionThreads;
  int opened = 0;
  int failOpensFrom = 0;                    // this and later logons fail (0: none)
  VNMAPISearchFolder* watched = nullptr;    // whose started files a logon counts
  std::vector<size_t> startedFilesAtLogon;  // per logon of a worker
};
WorkerStoreRecord* record = nullptr;

class RecordingWorkerStore final : public SearchWorkerStore {
 public:
  HRESULT GetServerObject(IServerObject** server) override {
    *server = record->server;
    record->server->AddRef();
    return S_OK;
  }
  HRESULT NotifySearchComplete(VNMAPICommon* searchFolder) override {
    std::lock_guard<std::mutex> hold(record->lock);
    record->completions.push_back(searchFolder->GetObjectPath());
    record->completionThreads.push_back(GetCurrentThreadId());
    return S_OK;
  }
};

HRESULT OpenRecordingStore(HINSTANCE, LPMAPISUP, std::unique_ptr<SearchWorkerStore>* store) {
  std::lock_guard<std::mutex> hold(record->lock);
  ++record->opened;
  if (record->watched) record->startedFilesAtLogon.push_back(record->watched->State().StartedFiles().size());
  if (record->failOpensFrom != 0 && record->opened >= record->failOpensFrom) return MAPI_E_LOGON_FAILED;
  if (FAILED(record->logonResult)) return record->logonResult;
  store->reset(new RecordingWorkerStore());
  return S_OK;
}

// The subjects (or display names) and parent names of every row of a table.
struct ResultRow {
  std::u16string name;
  std::u16string parent;
  bool operator==(const ResultRow&) const = default;
};
void PrintTo(const ResultRow& row, std::ostream* out) {
  *out << AnsiOfWide(row.name.c_str()) << " in " << AnsiOfWide(row.parent.c_str());
}

class SearchFolderTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    // MAPI delivers the wake-ups of the table's thread.
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ServerFolderTest::SetUp();
    record = &record_;
    record_.server = store_->serverObject;
    store_->searchWorkerStoreOpener = OpenRecordingStore;
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    vnclient::sim::ClearRecordedSearches();
    finderEntry_.p = MakeChild(RootFolder(), u"Finder");
    finder_.p = AsSpecialFolder(*store_, finderEntry_.p, PR_FINDER_ENTRYID);
    ASSERT_EQ(finder_->GetKind(), kFolderKindFinder);
  }
  void TearDown() override {
    finder_.Reset();
    finderEntry_.Reset();
    vnp::testing::InstallUiResponder(previousResponder_);
    vnclient::sim::ClearFailures();
    record = nullptr;
    ServerFolderTest::TearDown();
    MAPIUninitialize();
  }

  // A new search folder under the finder, as Outlook makes one.
  VNMAPISearchFolder* NewSearchFolder(const char16_t* name) {
    VNMAPIFolder* made = nullptr;
    EXPECT_EQ(finder_->CreateChildFolder(FOLDER_SEARCH, name, nullptr, kCreateChildWideTexts, &made), S_OK);
    auto* search = dynamic_cast<VNMAPISearchFolder*>(made);
    EXPECT_NE(search, nullptr);
    return search;
  }

  // Entry lists of folders.
  struct Scope {
    std::vector<std::vector<BYTE>> ids;
    std::vector<SBinary> entries;
    ENTRYLIST list{};
    explicit Scope(std::initializer_list<VNMAPIFolder*> folders) {
      for (VNMAPIFolder* folder : folders) {
        const BYTE* id = folder->Descriptor().EntryId();
        ids.emplace_back(id, id + kEntryIdBytes);
      }
      for (auto& id : ids) entries.push_back({static_cast<ULONG>(id.size()), id.data()});
      list.cValues = static_cast<ULONG>(entries.size());
      list.lpbin = entries.data();
    }
  };

  // The server's top folder, standing for the whole server.
  VNMAPIFolder* ServerTopFolder() {
    FolderRef entry{MakeChild(RootFolder(), u"IPM_SUBTREE")};
    SPropValue handle{};
    handle.ulPropTag = kPropServerReference;
    handle.Value.lpszA = const_cast<char*>("Server-1");
    EXPECT_EQ(entry->SetPropsAndSave(1, &handle), S_OK);
    return AsSpecialFolder(*store_, entry.p, PR_IPM_SUBTREE_ENTRYID);
  }

  // Delivers this thread's messages until the condition holds or the time is up.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kWorkerWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      Sleep(5);
    }
    return true;
  }
  // Stops the search: its workers have ended when it returns.
  static void Finish(VNMAPISearchFolder* search) {
    EXPECT_EQ(search->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH), S_OK);
  }
  size_t Completions() {
    std::lock_guard<std::mutex> hold(record_.lock);
    return record_.completions.size();
  }

  static std::vector<ResultRow> Rows(IMAPITable* table) {
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_PARENT_DISPLAY_W}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    std::vector<ResultRow> out;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      out.push_back({values[0].ulPropTag == PR_DISPLAY_NAME_W ? values[0].Value.lpszW : u"?",
                     values[1].ulPropTag == PR_PARENT_DISPLAY_W ? values[1].Value.lpszW : u"?"});
    }
    FreeProws(rows);
    std::sort(out.begin(), out.end(), [](const ResultRow& a, const ResultRow& b) { return a.name < b.name; });
    return out;
  }

  WorkerStoreRecord record_;
  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  FolderRef finderEntry_;
  FolderRef finder_;
  Restrictions r_;
};

TEST_F(SearchFolderTest, CriteriaTheSearchCannotRunAreRefusedWithTheirText) {
  FolderRef local{MakeChild(RootFolder(), u"Inbox-1")};
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  FolderRef top{ServerTopFolder()};
  ASSERT_EQ(top->GetServerTypeCode(), 1u);
  auto& r = r_;
  SRestriction subject = r.Content(PR_SUBJECT_W, u"policy");
  SRestriction bitmask = r.Of(RES_BITMASK);
  struct Case {
    const char* what;
    SRestriction* restriction;
    std::vector<VNMAPIFolder*> scope;
    ULONG flags;
    HRESULT result;
    UINT text;  // 0: no text of its own
  };
  const Case cases[] = {
      {"a folder of the store", &subject, {local.p}, kSearchFlags, E_INVALIDARG, IDS_SEARCH_NOT_ON_SERVER},
      {"the whole server and more", &subject, {top.p, policies.p}, kSearchFlags, E_INVALIDARG,
       IDS_SEARCH_REDUNDANT_SCOPE},
      {"a bit mask", &bitmask, {policies.p}, kSearchFlags, MAPI_E_TOO_COMPLEX, IDS_SEARCH_NOT_TRANSLATABLE},
      {"no restriction", nullptr, {policies.p}, kSearchFlags, E_INVALIDARG, 0},
      {"a foreground search", &subject, {policies.p}, FOREGROUND_SEARCH, MAPI_E_NO_SUPPORT, 0},
      {"a stop without a search", &subject, {policies.p}, STOP_SEARCH, E_UNEXPECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchRef search{NewSearchFolder(u"Refused")};
    std::vector<std::vector<BYTE>> ids;
    std::vector<SBinary> entries;
    for (VNMAPIFolder* folder : c.scope) {
      const BYTE* id = folder->Descriptor().EntryId();
      ids.emplace_back(id, id + kEntryIdBytes);
    }
    for (auto& id : ids) entries.push_back({static_cast<ULONG>(id.size()), id.data()});
    ENTRYLIST list{static_cast<ULONG>(entries.size()), entries.data()};
    EXPECT_EQ(search->SetSearchCriteria(c.restriction, &list, c.flags), c.result);
    if (c.text) {
      EXPECT_EQ(ErrorText(search.p, c.result), StringText(c.text));
    }
  }
  // Nothing started: no worker logged a store on, the client ran nothing.
  EXPECT_EQ(record_.opened, 0);
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());

  // A search folder lists no folders of its own and keeps no criteria to hand back.
  SearchRef search{NewSearchFolder(u"Plain")};
  LPMAPITABLE hierarchy = nullptr;
  EXPECT_EQ(search->GetHierarchyTable(0, &hierarchy), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(hierarchy, nullptr);
  LPSRestriction kept = nullptr;
  LPENTRYLIST keptScope = nullptr;
  ULONG state = 0;
  EXPECT_EQ(search->GetSearchCriteria(0, &kept, &keptScope, &state), MAPI_E_NO_SUPPORT);
}

TEST_F(SearchFolderTest, EachScopeFolderHasAWorkerAndAResultFileAndTheLastWorkerCompletesTheSearch) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  FolderRef invoices{Load(RootFolder(), u"Collection-20")};
  SearchRef search{NewSearchFolder(u"Policies and invoices")};
  auto& r = r_;
  // Outlook's search for documents by two words of their names.
  SRestriction restriction = r.And({r.Or({r.Class(u"IPM.Document")}),
                                    r.Or({r.Content(PR_SUBJECT_W, u"travel"), r.Content(PR_SUBJECT_W, u"1041")})});
  Scope scope({policies.p, invoices.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  // Both workers started, each with a file of its own, made before the worker ran.
  const std::vector<SearchResultFile> started = search->State().StartedFiles();
  const std::vector<SearchResultFile> waiting = search->State().WaitingFiles();
  std::vector<SearchResultFile> files = started;
  files.insert(files.end(), waiting.begin(), waiting.end());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0].filePath, files[1].filePath);
  for (const SearchResultFile& file : files) {
    EXPECT_TRUE(FileExists(file.filePath.c_str()));
    const std::string name = AnsiOfWide(file.filePath.substr(file.filePath.find_last_of(u'\\') + 1).c_str());
    EXPECT_EQ(name.rfind("Srch-" + std::to_string(GetCurrentProcessId()) + "-", 0), 0u) << name;
  }

  ASSERT_TRUE(PumpUntil([&] { return Completions() == 1 && search->State().WaitingFiles().size() == 2; }));
  // One notice, for this search folder, after both workers handed their files over.
  EXPECT_EQ(record_.completions, std::vector<std::string>{PathOf(search.p)});
  EXPECT_NE(record_.completionThreads[0], GetCurrentThreadId());
  // The client was asked once per scope: its handle, the limit, the documents alone.
  auto searches = vnclient::sim::RecordedSearches();
  ASSERT_EQ(searches.size(), 2u);
  std::sort(searches.begin(), searches.end(), [](const auto& a, const auto& b) { return a.scope < b.scope; });
  EXPECT_EQ(searches[0].scope, "Collection-13");
  EXPECT_EQ(searches[1].scope, "Collection-20");
  for (const auto& asked : searches) {
    EXPECT_EQ(asked.limit, static_cast<size_t>(kSearchResultLimit));
    EXPECT_EQ(asked.itemTypes, std::vector<std::string>{"Document"});
    EXPECT_EQ(asked.conditions,
              R"(and(and(or(entitytype contains "File"), or(displayname contains "travel", displayname contains "1041"))))");
  }

  // The table reads both files, shows where each item lies on the server and deletes them.
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(search->GetContentsTable(0, &table), S_OK);
  EXPECT_EQ(Rows(table), (std::vector<ResultRow>{{u"Invoice 1041", u"Invoices"}, {u"Travel policy", u"Policies"}}));
  for (const SearchResultFile& file : files) EXPECT_FALSE(FileExists(file.filePath.c_str()));
  EXPECT_TRUE(search->State().WaitingFiles().empty());
  EXPECT_EQ(search->ItemData().GetContentCount(), 2);
  table->Release();
  Finish(search.p);
}

TEST_F(SearchFolderTest, AResultFileNeverReplacesAFileOfTheSameName) {
  // Files another search of a process with this id left behind, under the names this
  // process's searches come to.
  std::filesystem::create_directories(StoreFolder());
  constexpr int kLeftBehind = 200;
  std::vector<std::string> others;
  for (int n = 1; n <= kLeftBehind; ++n) {
    others.push_back("Srch-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n) + ".dat");
    std::ofstream(StoreFolder() + "/" + others.back()) << "kept";
  }
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"Unique")};
  auto& r = r_;
  SRestriction restriction = r.Content(PR_SUBJECT_W, u"travel");
  Scope scope({policies.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  ASSERT_EQ(search->State().StartedFiles().size() + search->State().WaitingFiles().size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return Completions() == 1; }));
  const std::u16string made = search->State().WaitingFiles().at(0).filePath;
  const std::string madeName = AnsiOfWide(made.substr(made.find_last_of(u'\\') + 1).c_str());
  EXPECT_EQ(std::find(others.begin(), others.end(), madeName), others.end()) << madeName;
  for (const std::string& other : others) {
    std::ifstream kept(StoreFolder() + "/" + other);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "kept");
  }
  Finish(search.p);
}

TEST_F(SearchFolderTest, FilesReachAnOpenTableOnlyOnTheTablesOwnThread) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"Open first")};
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(search->GetContentsTable(0, &table), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  auto& r = r_;
  SRestriction restriction = r.Content(PR_SUBJECT_W, u"travel");
  Scope scope({policies.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  // The worker ends without this thread delivering a message: its file waits for the table's
  // thread.
  const auto end = std::chrono::steady_clock::now() + kWorkerWait;
  while (Completions() == 0 && std::chrono::steady_clock::now() < end) Sleep(5);
  ASSERT_EQ(Completions(), 1u);
  EXPECT_TRUE(Rows(table).empty());
  EXPECT_EQ(search->State().WaitingFiles().size(), 1u);
  // Delivered on this thread, the file becomes the table's rows.
  ASSERT_TRUE(PumpUntil([&] { return search->State().WaitingFiles().empty(); }));
  EXPECT_EQ(Rows(table), (std::vector<ResultRow>{{u"Travel policy", u"Policies"}}));
  table->Release();
  Finish(search.p);
}

TEST_F(SearchFolderTest, TheWholeServerIsSearchedFromItsTopFolder) {
  FolderRef top{ServerTopFolder()};
  SearchRef search{NewSearchFolder(u"Everywhere")};
  auto& r = r_;
  SRestriction restriction = r.Content(PR_SUBJECT_W, u"Invoice 1043");
  Scope scope({top.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Completions() == 1; }));
  const auto searches = vnclient::sim::RecordedSearches();
  ASSERT_EQ(searches.size(), 1u);
  // No scope was set: the client searches from the sample server's root.
  EXPECT_EQ(searches[0].scope, "Workspace-10");
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(search->GetContentsTable(0, &table), S_OK);
  EXPECT_EQ(Rows(table), (std::vector<ResultRow>{{u"Invoice 1043", u"Invoices"},
                                                 {u"Invoice 1043 \u2014 payment confirmation", u"Mail archive"}}));
  table->Release();
  Finish(search.p);
}

TEST_F(SearchFolderTest, StopSearchAbortsASlowQueryAndItsFileGoes) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"Slow")};
  auto& r = r_;
  SRestriction restriction = r.Content(PR_SUBJECT_W, u"policy");
  Scope scope({policies.p});
  constexpr int kSlowQueryMs = 60000;
  vnclient::sim::InjectFailure(vnclient::sim::Operation::kQuery, vnclient::sim::Failure::Slow(kSlowQueryMs));
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  ASSERT_EQ(search->State().StartedFiles().size(), 1u);
  const std::u16string file = search->State().StartedFiles()[0].filePath;
  Sleep(50);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(search->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kSlowQueryMs / 2));
  // The worker ended: its query was aborted before the server ran it, and nothing was saved.
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());
  EXPECT_EQ(Completions(), 1u);
  EXPECT_EQ(search->State().StartedFiles().size(), 0u);
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(search->GetContentsTable(0, &table), S_OK);
  EXPECT_TRUE(Rows(table).empty());
  EXPECT_FALSE(FileExists(file.c_str()));
  table->Release();
  // Stopped once; a second stop finds no search.
  EXPECT_EQ(search->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH), E_UNEXPECTED);
}

TEST_F(SearchFolderTest, AWorkerThatCannotLogOnFailsTheStartWithItsCode) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"No store")};
  record_.logonResult = MAPI_E_LOGON_FAILED;
  auto& r = r_;
  SRestriction restriction = r.Content(PR_SUBJECT_W, u"policy");
  Scope scope({policies.p});
  EXPECT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), E_UNEXPECTED);
  WString expected;
  expected.FormatResource(IDS_SEARCH_STORE_NOT_OPENED, static_cast<unsigned>(MAPI_E_LOGON_FAILED));
  EXPECT_EQ(ErrorText(search.p, E_UNEXPECTED), expected.GetText());
  EXPECT_NE(ErrorText(search.p, E_UNEXPECTED).find(u"0x80040111"), std::u16string::npos);
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());
  Finish(search.p);
}

TEST_F(SearchFolderTest, AStartThatFailsPartWayCompletesOnceTheWorkersThatRanHaveEnded) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  FolderRef invoices{Load(RootFolder(), u"Collection-20")};
  SearchRef search{NewSearchFolder(u"Half started")};
  record_.failOpensFrom = 2;  // the second worker cannot log on
  SRestriction restriction = r_.Content(PR_SUBJECT_W, u"policy");
  Scope scope({policies.p, invoices.p});
  EXPECT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), E_UNEXPECTED);
  // One notice, from the worker that ran or from the failed start, whichever ended last.
  const std::string complete = PathOf(search.p) + ' ' + std::to_string(fnevSearchComplete);
  const auto notices = [&] {
    return Completions() + static_cast<size_t>(std::count(store_->notices.begin(), store_->notices.end(), complete));
  };
  ASSERT_TRUE(PumpUntil([&] { return search->State().search->PendingWorkers() == 0 && notices() == 1; }));
  EXPECT_EQ(vnclient::sim::RecordedSearches().size(), 1u);
  Finish(search.p);
  EXPECT_EQ(notices(), 1u);
}

TEST_F(SearchFolderTest, AWorkersResultFileIsListedBeforeItsThreadRunsAndLeavesTheListAtItsEnd) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"Fast")};
  record_.watched = search.p;
  SRestriction restriction = r_.Content(PR_SUBJECT_W, u"policy");
  Scope scope({policies.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Completions() == 1 && search->State().WaitingFiles().size() == 1; }));
  EXPECT_EQ(record_.startedFilesAtLogon, std::vector<size_t>{1});
  EXPECT_TRUE(search->State().StartedFiles().empty());  // no stale entry once handed over
  Finish(search.p);
}

TEST_F(SearchFolderTest, AnUntranslatableConditionUnderNotWarnsAndSearchesNothing) {
  FolderRef policies{Load(RootFolder(), u"Collection-13")};
  SearchRef search{NewSearchFolder(u"Not")};
  auto& r = r_;
  // It builds, but the server has no name for the normalized subject, which lies under the
  // NOT: leaving it out would find what the user excluded.
  constexpr ULONG kNormalizedSubject = PROP_TAG(PT_UNICODE, 0x0E1D);
  SRestriction restriction = r.And({r.Content(PR_SUBJECT_W, u"policy"),
                                    r.Not(r.Or({r.Content(PR_BODY_W, u"x"), r.Content(kNormalizedSubject, u"y")}))});
  Scope scope({policies.p});
  ASSERT_EQ(search->SetSearchCriteria(&restriction, &scope.list, kSearchFlags), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return Completions() == 1; }));
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, StringText(IDS_SEARCH_NOT_SUPPORTED));
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_TRUE(vnclient::sim::RecordedSearches().empty());
  LPMAPITABLE table = nullptr;
  ASSERT_EQ(search->GetContentsTable(0, &table), S_OK);
  EXPECT_TRUE(Rows(table).empty());
  table->Release();
  Finish(search.p);
}

TEST(SearchItemTypes, ClassesAskedForOrNotExcludedBecomeServerClasses) {
  struct Case {
    ULONG classBits;
    ULONG excluded;
    std::u16string types;
  };
  const Case cases[] = {
      {0, 0, u""},
      {kSearchClassNote, 0, u"MailMessage"},
      {kSearchClassNote | kSearchClassPost | kSearchClassAppointment, 0, u"MailMessage;Bulletin;Event"},
      // Classes asked for win over exclusions.
      {kSearchClassDocument, kSearchClassDocument, u"Document"},
      // Outlook's "everything but notes": the other classes the server keeps.
      {0, kSearchClassNote, u"Bulletin;Document;Event"},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchItemTypes(c.classBits, c.excluded), c.types);
}

}  // namespace
}  // namespace vntest

// A search over a large server folder as Outlook runs it: a search folder under the finder,
// its contents table open, SetSearchCriteria with a subject condition, the worker's query on
// the server, its result file read on the table's thread, and the first screen of 50 rows.
// Warm: the client's model and the store are loaded once; each iteration is a new search.
// Counters: the results listed, and the heap the listed results took (the rise from before
// SetSearchCriteria to the first screen, the results still open), which grows with the
// results and not with the folder searched.
//
// The store is the folder tests' store in memory mode over the simulated client serving
// tools/vngen's generated sample; the worker logs on a store that hands it the same server.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/generated_sample_bench.h"
#include "bench/common/memory_cache_bench.h"
#include "folders/folder_object.h"
#include "folders/search/folder_search_worker.h"
#include "folders/search/folder_search_state.h"
#include "folders/search/search_worker_store.h"
#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace {

constexpr size_t kSizes[] = {10000, 100000};
constexpr LONG kFirstScreenRows = 50;
// Generated names hold one of ten words in turn: this one names a tenth of the folder.
constexpr const char16_t* kSubjectWord = u"Report";
constexpr DWORD kSearchWaitMs = 60000;

// The generated sample in a scratch folder, served as the store's server; handles by size.
const std::map<size_t, std::string>& GeneratedCollections() {
  static const std::map<size_t, std::string> handles = [] {
    auto made = ServeGeneratedCollections(std::vector<size_t>(std::begin(kSizes), std::end(kSizes)), "vnbench-search");
    BENCH_CHECK(MAPIInitialize(nullptr) == S_OK);
    return made;
  }();
  return handles;
}

// The worker's store: the server of the benchmark's store; the completion is counted.
IServerObject* benchServer = nullptr;
std::atomic<int> completions{0};

class BenchWorkerStore final : public SearchWorkerStore {
 public:
  HRESULT GetServerObject(IServerObject** server) override {
    benchServer->AddRef();
    *server = benchServer;
    return S_OK;
  }
  HRESULT NotifySearchComplete(VNMAPICommon*) override {
    ++completions;
    return S_OK;
  }
};

HRESULT OpenBenchWorkerStore(HINSTANCE, LPMAPISUP, std::unique_ptr<SearchWorkerStore>* store) {
  store->reset(new BenchWorkerStore());
  return S_OK;
}

// The heap's bytes in use now.
double HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The store with the finder and a folder standing for the collection.
class SearchCache {
 public:
  explicit SearchCache(const std::string& handle) {
    benchServer = cache_.Store()->serverObject;
    cache_.Store()->searchWorkerStoreOpener = OpenBenchWorkerStore;
    collection_ = new VNMAPIFolder(cache_.Root());
    BENCH_CHECK(collection_->CreateLocal(FOLDER_GENERIC, u"Generated", nullptr, 0) == S_OK);
    VNObjectDescriptor::SetServerHandle(collection_->Descriptor(), handle.c_str(), cache_.Store());
    // The scope is checked by kind: the collection's entry is reopened as the server's.
    SPropValue reference{};
    reference.ulPropTag = kPropServerReference;
    reference.Value.lpszA = const_cast<char*>(handle.c_str());
    BENCH_CHECK(collection_->SetPropsAndSave(1, &reference) == S_OK);
    VNMAPIFolder* finderEntry = nullptr;
    BENCH_CHECK(cache_.Root()->CreateChildFolder(FOLDER_GENERIC, u"Finder", nullptr, kCreateChildWideTexts,
                                                 &finderEntry) == S_OK);
    const BYTE* id = finderEntry->Descriptor().EntryId();
    cache_.Store()->special[PR_FINDER_ENTRYID] = std::vector<BYTE>(id, id + kEntryIdBytes);
    cache_.Store()->specialLoaded = true;
    finder_ = new VNMAPIFolder(static_cast<VNFolderStore*>(cache_.Store()));
    BENCH_CHECK(finder_->OpenFromCacheEntry(id) == S_OK);
    static_cast<IVNMapiFolder*>(finderEntry)->Release();
  }
  ~SearchCache() {
    static_cast<IVNMapiFolder*>(finder_)->Release();
    static_cast<IVNMapiFolder*>(collection_)->Release();
  }
  SearchCache(const SearchCache&) = delete;
  SearchCache& operator=(const SearchCache&) = delete;

  VNMAPIFolder* Collection() { return collection_; }
  VNMAPIFolder* Finder() { return finder_; }

 private:
  BenchMemoryCache cache_;
  VNMAPIFolder* collection_ = nullptr;
  VNMAPIFolder* finder_ = nullptr;
};

// One search as Outlook runs it; the results listed, and the heap they took.
void Search(SearchCache& cache, double& firstScreenMs, double& heapRise, LONG& listed) {
  VNMAPIFolder* made = nullptr;
  BENCH_CHECK(cache.Finder()->CreateChildFolder(FOLDER_SEARCH, u"Reports", nullptr, kCreateChildWideTexts, &made) ==
              S_OK);
  auto* search = dynamic_cast<VNMAPISearchFolder*>(made);
  BENCH_CHECK(search != nullptr);
  const double heapBefore = HeapInUse();
  const auto start = Clock::now();
  IMAPITable* table = nullptr;
  BENCH_CHECK(search->GetContentsTable(0, &table) == S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_SUBJECT_W, PR_PARENT_DISPLAY_W}};
  BENCH_CHECK(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0) == S_OK);
  SPropValue word{};
  word.ulPropTag = PR_SUBJECT_W;
  word.Value.lpszW = const_cast<char16_t*>(kSubjectWord);
  SRestriction restriction{};
  restriction.rt = RES_CONTENT;
  restriction.res.resContent.ulFuzzyLevel = FL_SUBSTRING | FL_IGNORECASE;
  restriction.res.resContent.ulPropTag = PR_SUBJECT_W;
  restriction.res.resContent.lpProp = &word;
  const BYTE* id = cache.Collection()->Descriptor().EntryId();
  SBinary entry{kEntryIdBytes, const_cast<BYTE*>(id)};
  ENTRYLIST scope{1, &entry};
  const int completedBefore = completions.load();
  BENCH_CHECK(search->SetSearchCriteria(&restriction, &scope, RESTART_SEARCH | RECURSIVE_SEARCH) == S_OK);
  // Outlook's thread delivers its messages until the search is complete and listed.
  const ULONGLONG end = GetTickCount64() + kSearchWaitMs;
  ULONG rowCount = 0;
  while (completions.load() == completedBefore || !search->State().WaitingFiles().empty() || rowCount == 0) {
    BENCH_CHECK(GetTickCount64() < end);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    table->GetRowCount(0, &rowCount);
    if (rowCount == 0) Sleep(1);
  }
  LPSRowSet rows = nullptr;
  BENCH_CHECK(table->QueryRows(kFirstScreenRows, 0, &rows) == S_OK);
  BENCH_CHECK(rows != nullptr && rows->cRows == static_cast<ULONG>(kFirstScreenRows));
  FreeProws(rows);
  firstScreenMs += MsSince(start);
  heapRise = std::max(heapRise, HeapInUse() - heapBefore);
  listed = static_cast<LONG>(rowCount);
  BENCH_CHECK(search->SetSearchCriteria(nullptr, nullptr, STOP_SEARCH) == S_OK);
  table->Release();
  static_cast<IVNMapiFolder*>(made)->Release();
}

void BM_SearchLargeFolderWarm(benchmark::State& state) {
  const std::string& handle = GeneratedCollections().at(static_cast<size_t>(state.range(0)));
  SearchCache cache(handle);
  double ms = 0, rise = 0;
  LONG listed = 0;
  Search(cache, ms, rise, listed);  // warms the client's model and the store
  ms = 0;
  rise = 0;
  for (auto _ : state) Search(cache, ms, rise, listed);
  const double n = static_cast<double>(state.iterations());
  state.counters["to_first_screen_ms"] = ms / n;
  state.counters["results"] = listed;
  state.counters["heap_rise_MB"] = rise / 1e6;
  state.counters["heap_KB_per_result"] = listed ? rise / 1e3 / listed : 0;
}

BENCHMARK(BM_SearchLargeFolderWarm)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

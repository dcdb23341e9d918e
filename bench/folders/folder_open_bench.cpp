// Opening a large server folder as Outlook does, through the provider: the contents table
// with Outlook's columns, the PROPFIND load of the collection and its sync into the cache,
// the table sorted by delivery time (newest first) and the first screen of 50 rows. Cold:
// a new cache every iteration. Warm: the cache and the folder's row cache kept, the counts
// unchanged, so a new contents table lists the cached messages without a request.
//
// The store is the folder tests' store (tests/folders/folder_fixture.h) over the simulated
// client serving tools/vngen's generated sample.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/collection_folder_bench.h"
#include "bench/common/generated_sample_bench.h"
#include "bench/common/memory_cache_bench.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_support.h"
#include "folders/folder_object.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_engine.h"
#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "tests/folders/folder_fixture.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/server.h"
#include "vnclient/simulation.h"

namespace {

constexpr size_t kSizes[] = {10000, 100000};
constexpr LONG kFirstScreenRows = 50;

// The generated sample in a scratch folder, served as the store's server; handles by size.
const std::map<size_t, std::string>& GeneratedCollections() {
  static const std::map<size_t, std::string> handles = [] {
    auto made = ServeGeneratedCollections(std::vector<size_t>(std::begin(kSizes), std::end(kSizes)), "vnbench-sample");
    return made;
  }();
  return handles;
}

using Cache = CollectionFolderCache;

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on this system
}

struct StepTimes {
  double tableOpen = 0, loadAndSync = 0, sort = 0, firstRows = 0, release = 0;
};

// The table opened and given Outlook's columns, which loads its rows as Outlook's first
// SetColumns does (from the server by one PROPFIND request when the cache does not answer),
// sorted, and the first screen read; the table is released afterwards (timed apart: it lets
// the rows and whatever messages they made go).
void OpenFolder(VNMAPIFolder* folder, StepTimes& times) {
  auto start = Clock::now();
  IMAPITable* table = nullptr;
  BENCH_CHECK(folder->GetContentsTable(0, &table) == S_OK);
  times.tableOpen += MsSince(start);
  start = Clock::now();
  BENCH_CHECK(table->SetColumns(OutlookColumns(), 0) == S_OK);
  times.loadAndSync += MsSince(start);
  start = Clock::now();
  BENCH_CHECK(table->SortTable(SortSetOf(kByDeliveryTimeNewestFirst), 0) == S_OK);
  times.sort += MsSince(start);
  start = Clock::now();
  LPSRowSet rows = nullptr;
  BENCH_CHECK(table->QueryRows(kFirstScreenRows, 0, &rows) == S_OK);
  BENCH_CHECK(rows != nullptr && rows->cRows == static_cast<ULONG>(kFirstScreenRows));
  FreeProws(rows);
  times.firstRows += MsSince(start);
  start = Clock::now();
  table->Release();
  times.release += MsSince(start);
}

// The requests the client recorded since they were last cleared, and the time it took to
// answer them (the generation of the replies, apart from the provider's work).
double RecordedRequestMs(size_t* requests) {
  double ms = 0;
  const auto recorded = vnclient::sim::RecordedRequests();
  for (const auto& request : recorded) ms += request.executionMs;
  *requests += recorded.size();
  return ms;
}

void Report(benchmark::State& state, const StepTimes& times, double peakRise, size_t requests, double replyMs) {
  const double n = static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["table_open_ms"] = times.tableOpen / n;
  state.counters["load_sync_ms"] = times.loadAndSync / n;
  // Of the load: the client's generation of the reply, and what is left for the provider.
  state.counters["reply_gen_ms"] = replyMs / n;
  state.counters["provider_load_ms"] = (times.loadAndSync - replyMs) / n;
  state.counters["sort_ms"] = times.sort / n;
  state.counters["first50_ms"] = times.firstRows / n;
  state.counters["release_ms"] = times.release / n;
  state.counters["peak_rise_MB"] = peakRise / 1e6;
  state.counters["requests"] = static_cast<double>(requests) / n;
}

// New cache each time: the folder loaded from the server and listed.
void BM_OpenFolderCold(benchmark::State& state) {
  const std::string& handle = GeneratedCollections().at(static_cast<size_t>(state.range(0)));
  StepTimes times;
  double peakRise = 0;
  size_t requests = 0;
  double replyMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<Cache>();
    VNMAPIFolder* folder = cache->Collection(handle);
    vnclient::sim::ClearRecordedRequests();
    const double peakBefore = PeakResidentBytes();
    state.ResumeTiming();
    OpenFolder(folder, times);
    state.PauseTiming();
    peakRise = std::max(peakRise, PeakResidentBytes() - peakBefore);
    replyMs += RecordedRequestMs(&requests);
    LONG count = 0;
    BENCH_CHECK(folder->CountCachedChildren(kChildMessages, &count) == S_OK && count == state.range(0));
    cache.reset();
    state.ResumeTiming();
  }
  Report(state, times, peakRise, requests, replyMs);
}

// The cache kept from one load: each iteration opens a new contents table of the folder.
void BM_OpenFolderWarm(benchmark::State& state) {
  const std::string& handle = GeneratedCollections().at(static_cast<size_t>(state.range(0)));
  Cache cache;
  VNMAPIFolder* folder = cache.Collection(handle);
  StepTimes loadTimes;
  OpenFolder(folder, loadTimes);
  vnclient::sim::ClearRecordedRequests();
  StepTimes times;
  const double peakBefore = PeakResidentBytes();
  for (auto _ : state) OpenFolder(folder, times);
  size_t requests = 0;
  const double replyMs = RecordedRequestMs(&requests);
  Report(state, times, PeakResidentBytes() - peakBefore, requests, replyMs);
}

BENCHMARK(BM_OpenFolderCold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_OpenFolderWarm)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

// The reply scanner on the multistatus reply of a 100,000-item folder, and pugixml parsing
// the same bytes into its DOM, with the peak heap each takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "model/bulk_generator.h"
#include "model/propfind_reply.h"
#include "model/sample_loader.h"
#include "platform/win32.h"
#include "server/reply_objects.h"

namespace {

constexpr size_t kFolderItems = 100000;

// Heap in use and its peak, counted by the allocation functions below.
std::atomic<size_t> g_inUse{0};
std::atomic<size_t> g_peak{0};

// Adds a block to the count and raises the peak if needed, passing null through uncounted. The
// usable size is counted, not the requested one, because it can be asked again when the block is
// freed, so both sides move g_inUse by the same amount.
void* Counted(void* block) {
  if (!block) return nullptr;
  const size_t now = g_inUse += malloc_usable_size(block);
  size_t peak = g_peak.load();
  // A failed exchange reloads `peak`, so the loop ends once another thread has stored a higher
  // value: with now at 120 and peak at 100, a rival's 130 makes the exchange fail and the test
  // then stops.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}
// The replaced operator delete frees what the replaced operator new took from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void Uncounted(void* block) {
  if (!block) return;
  // The size must be read before the free, as the block may not be touched afterwards.
  g_inUse -= malloc_usable_size(block);
  std::free(block);
}

// The peak heap taken beyond what was in use when the measure began.
class HeapMeasure {
 public:
  // Starting a measure resets the one global peak, so two measures must not overlap. With 50 MB in
  // use at the start and a peak of 170 MB, PeakBeyondStart gives 120 MB.
  HeapMeasure() : base_(g_inUse.load()) { g_peak = base_; }
  size_t PeakBeyondStart() const { return g_peak.load() - base_; }

 private:
  size_t base_;
};

// Built once, at the first call, and kept until the program ends. The benchmarks call it before
// their loops, so neither the time nor the heap spent generating the folder enters their results.
const std::string& FolderReply() {
  static const std::string reply = [] {
    using namespace vnclient::model;
    ModelContents contents;
    FormatError error;
    if (!LoadSampleFolder(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", contents, error)) std::abort();
    const uint32_t folder = AddGeneratedFolder(contents, contents.info.root, "Generated", kFolderItems);
    ServerModel model;
    model.Reset(std::move(contents));
    // The default property set, as a folder load asks for it.
    PropfindRequest request{model.HandleOf(folder), 1, {}, {}};
    return BuildPropfindReply(model, request).body;
  }();
  return reply;
}

// `peak` is the value of the last iteration, and MB means 1,000,000 bytes: a reply of 50,000,000
// bytes with a peak of 120,000,000 shows 50, 120 and 2.4.
void ReportMemory(benchmark::State& state, size_t peak, size_t replyBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * replyBytes));
  state.counters["reply_MB"] = static_cast<double>(replyBytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_reply"] = static_cast<double>(peak) / static_cast<double>(replyBytes);
}

const VnxClassMaps kMaps = {{"WeblogEntry", 33, 3}, {"Contract", 34, 3}};

void BM_ScanReply(benchmark::State& state) {
  const std::string& reply = FolderReply();
  size_t peak = 0;
  for (auto _ : state) {
    HeapMeasure measure;
    VnXmlObjectCollection objects;
    // The reply must yield one object more than the generated items, 100,001 in all; a partial
    // parse would look fast, so it ends the program instead of being reported.
    if (ParseMultistatusReply(reply, &kMaps, objects) != S_OK || objects.size() != kFolderItems + 1) std::abort();
    benchmark::DoNotOptimize(objects.data());
    peak = measure.PeakBeyondStart();
  }
  ReportMemory(state, peak, reply.size());
}
BENCHMARK(BM_ScanReply)->Unit(benchmark::kMillisecond);

void BM_ScanReplyToRecords(benchmark::State& state) {
  const std::string& reply = FolderReply();
  for (auto _ : state) {
    VnXmlObjectCollection objects;
    if (ParseMultistatusReply(reply, &kMaps, objects) != S_OK) std::abort();
    for (const VnXmlObject& object : objects) {
      // The record belongs to the caller and is freed with GlobalFree in the same pass, so the
      // timing covers both its making and its release.
      BYTE* block = object.ToPropRecord(1);
      if (!block) std::abort();
      GlobalFree(block);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ScanReplyToRecords)->Unit(benchmark::kMillisecond);

void BM_PugixmlDom(benchmark::State& state) {
  const std::string& reply = FolderReply();
  // Allocated before any measure starts, so this copy of the reply is not part of pugixml's peak.
  // It also has to outlive each document, whose strings point into it.
  std::vector<char> bytes(reply.size());
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Parsing in place overwrites the buffer, so every iteration needs the original bytes again;
    // the copy is made with the clock stopped.
    std::memcpy(bytes.data(), reply.data(), reply.size());  // parsed in place: pugixml's fastest form
    state.ResumeTiming();
    HeapMeasure measure;
    pugi::xml_document document;
    if (!document.load_buffer_inplace(bytes.data(), bytes.size())) std::abort();
    benchmark::DoNotOptimize(document.first_child());
    peak = measure.PeakBeyondStart();
  }
  ReportMemory(state, peak, reply.size());
}
BENCHMARK(BM_PugixmlDom)->Unit(benchmark::kMillisecond);

}  // namespace

// Every heap allocation of the program is counted, pugixml's through its hooks.
void* operator new(size_t size) {
  // malloc(0) may return null, which would be taken for exhausted memory, while operator new must
  // give a valid pointer for size zero; hence at least one byte.
  void* block = Counted(std::malloc(size ? size : 1));
  if (!block) throw std::bad_alloc();
  return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Counted(std::malloc(size ? size : 1)); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Counted(std::malloc(size ? size : 1)); }
void operator delete(void* block) noexcept { Uncounted(block); }
void operator delete[](void* block) noexcept { Uncounted(block); }
void operator delete(void* block, size_t) noexcept { Uncounted(block); }
void operator delete[](void* block, size_t) noexcept { Uncounted(block); }

int main(int argc, char** argv) {
  // pugixml takes its memory from malloc by default, past the operators above. The hooks must be
  // set before its first allocation, so that no block is freed through a function that never
  // counted it.
  pugi::set_memory_management_functions([](size_t size) { return Counted(std::malloc(size)); }, Uncounted);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

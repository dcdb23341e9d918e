// The simulated server with large folders: PROPFIND replies (throughput, and the peak memory
// one reply takes above the loaded model) and searches over 10,000 and 100,000 documents,
// and the loading of the stored text form.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "model/bulk_generator.h"
#include "model/propfind_reply.h"
#include "model/queries.h"
#include "model/sample_loader.h"

namespace {

using namespace vnclient::model;

// The sample server with one generated folder of the given size (built once per size).
ServerModel& ModelWith(size_t count, uint32_t& folder) {
  static std::map<size_t, std::pair<std::unique_ptr<ServerModel>, uint32_t>> models;
  auto& slot = models[count];
  if (!slot.first) {
    ModelContents contents;
    FormatError error;
    if (!LoadSampleFolder(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", contents, error)) std::abort();
    slot.second = AddGeneratedFolder(contents, contents.info.root, "Generated", count);
    slot.first = std::make_unique<ServerModel>();
    slot.first->Reset(std::move(contents));
  }
  folder = slot.second;
  return *slot.first;
}

// A line "VmRSS:" or "VmHWM:" of /proc/self/status, in bytes (0 when unreadable).
double StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) * 1024;
  return 0;
}

// How far the process's peak resident memory rises above the loaded model while one reply
// is built (the peak is reset first; -1 where the system cannot reset it).
double PeakAboveModel(const ServerModel& model, const PropfindRequest& request) {
  std::ofstream reset("/proc/self/clear_refs");
  if (!(reset << "5" << std::flush)) return -1;
  const double loaded = StatusBytes("VmRSS:");
  benchmark::DoNotOptimize(BuildPropfindReply(model, request).body.data());
  return StatusBytes("VmHWM:") - loaded;
}

void BM_PropfindFolder(benchmark::State& state) {
  uint32_t folder = 0;
  ServerModel& model = ModelWith(static_cast<size_t>(state.range(0)), folder);
  PropfindRequest request{model.HandleOf(folder), 1, {"MailMessage", "Document"},
                          {"displayname", "getcontentlength", "getlastmodified", "entityowner", "parents"}};
  const double peak = PeakAboveModel(model, request);
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = BuildPropfindReply(model, request);
    bytes = reply.body.size();
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  // The goal: no more than the reply's own size.
  state.counters["peak_above_model_bytes"] = peak;
}
BENCHMARK(BM_PropfindFolder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SearchFolder(benchmark::State& state) {
  uint32_t folder = 0;
  ServerModel& model = ModelWith(static_cast<size_t>(state.range(0)), folder);
  SearchSpec spec;
  spec.scopeHandle = model.HandleOf(folder);
  spec.root.kind = Condition::Kind::kCompare;
  spec.root.property = "displayname";
  spec.root.op = "contains";
  spec.root.value = PropertyValue::Text("legal memo");
  spec.limit = 1000000;
  for (auto _ : state) {
    ResultSet results;
    benchmark::DoNotOptimize(RunSearch(model, spec, results));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchFolder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

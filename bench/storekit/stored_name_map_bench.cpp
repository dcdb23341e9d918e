// The stored name map of one object: 10,000 names added one by one to an empty map, as an
// object that keeps that many named properties builds it; the counter `time_per_name` is the
// cost of one name. A quadratic map shows as a cost per name that grows with the count.
#include <benchmark/benchmark.h>

#include <string>

#include "storekit/properties/stored_name_map.h"

namespace {

constexpr GUID kBenchSet = {0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr ULONG kFirstId = 0x8000;

void BM_AddNames(benchmark::State& state) {
  const auto names = static_cast<ULONG>(state.range(0));
  for (auto _ : state) {
    MAPINameIdStorageProp holder;
    if (FAILED(holder.CreateEmpty())) state.SkipWithError("no map");
    for (ULONG i = 0; i < names; ++i) {
      MAPINAMEID name{};
      name.lpguid = const_cast<GUID*>(&kBenchSet);
      name.ulKind = MNID_ID;
      name.Kind.lID = static_cast<LONG>(i);
      if (FAILED(holder.AddName(name, kFirstId + i))) state.SkipWithError("AddName failed");
    }
    benchmark::DoNotOptimize(holder.Entries());
  }
  state.counters["time_per_name"] = benchmark::Counter(
      static_cast<double>(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AddNames)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

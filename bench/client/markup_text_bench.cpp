// The converter's markup to text on 1 MB of '&' without a ';'.
#include <benchmark/benchmark.h>

#include <string>

#include "com/ui_objects.h"

namespace {

constexpr size_t kHostileBytes = 1 << 20;

void BM_MarkupToTextAmpersands(benchmark::State& state) {
  const std::string markup(kHostileBytes, '&');
  for (auto _ : state) benchmark::DoNotOptimize(vnclient::com::MarkupToText(markup).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * markup.size()));
}
BENCHMARK(BM_MarkupToTextAmpersands)->Unit(benchmark::kMillisecond);

}  // namespace

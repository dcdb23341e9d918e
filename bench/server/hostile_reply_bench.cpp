// The reply scanner on a 1 MB reply an attacker can send: one element whose value is nothing
// but unterminated CDATA openings, then its closing tag.
#include <benchmark/benchmark.h>

#include <string>

#include "server/reply_scanner.h"

namespace {

constexpr size_t kHostileBytes = 1 << 20;

void BM_UnterminatedCdataOpenings(benchmark::State& state) {
  std::string reply = "<v>";
  while (reply.size() < kHostileBytes) reply += "<![CDATA[";
  reply += "</v>";
  for (auto _ : state) {
    VnXmlScanner scanner(reply);
    VnXmlElement element;
    if (!scanner.NextElement(&element)) state.SkipWithError("the element was not read");
    benchmark::DoNotOptimize(element.Value().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_UnterminatedCdataOpenings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

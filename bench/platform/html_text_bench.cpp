// HTML to plain text (the RTF synchronisation's reader) on 1 MB of '&' without a ';'.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/mapi/rtf/rtf_text.h"

namespace {

constexpr size_t kHostileChars = 1 << 20;

void BM_PlainTextFromHtmlAmpersands(benchmark::State& state) {
  const std::u16string html(kHostileChars, u'&');
  for (auto _ : state) benchmark::DoNotOptimize(vnp::mapi::PlainTextFromHtml(html).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PlainTextFromHtmlAmpersands)->Unit(benchmark::kMillisecond);

}  // namespace

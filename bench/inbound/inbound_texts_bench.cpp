// Texts of a mail from outside, each 1 MB and built to be hostile: HTML of '&' without a ';'
// wrapped into RTF, and an HTML head of '<' without a '>' searched for its content-type tag.
#include <benchmark/benchmark.h>

#include <string>

#include "inbound/body_formats.h"
#include "inbound/mail_file_message.h"

namespace {

constexpr size_t kHostileChars = 1 << 20;

void BM_EncapsulateHtmlAmpersands(benchmark::State& state) {
  const std::u16string html(kHostileChars, u'&');
  for (auto _ : state) benchmark::DoNotOptimize(EncapsulateHtmlInRtf(html).size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_EncapsulateHtmlAmpersands)->Unit(benchmark::kMillisecond);

void BM_HtmlHeadMetaOpenings(benchmark::State& state) {
  const std::u16string html = u"<head>" + std::u16string(kHostileChars, u'<') + u"></head>";
  for (auto _ : state) {
    size_t start = 0, end = 0;
    if (FindHtmlHeadMeta(html, &start, &end) != E_FAIL) state.SkipWithError("a tag was found");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlHeadMetaOpenings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

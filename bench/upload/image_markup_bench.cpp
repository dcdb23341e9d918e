// The image rewriting of an uploaded body: an extracted HTML body of 1, 5 and 10 MB with 100
// cid images, each made a reference to its attachment (the lookup answered from a table in
// memory, so that only the walk over the text is measured). Goal: under 100 ms at 10 MB, and
// the time linear in the size.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <string>
#include <vector>

#include "bench/common/bench_check.h"
#include "bench/upload/image_table_attachments.h"
#include "upload/upload_image_markup.h"

namespace {

using vnbench::kImages;
using vnbench::TableAttachments;

// Paragraphs of text with the images spread evenly.
std::string Body(size_t bytes) {
  const std::string paragraph = "<p class=MsoNormal><span style='font-size:11pt'>Quarterly figures, "
                                "<b>see the chart</b> and the notes below &amp; the appendix.</span></p>\r\n";
  std::string html = "<html><body>\r\n";
  html.reserve(bytes + 64 * kImages);
  const size_t between = bytes / kImages;
  for (int i = 0; i < kImages; ++i) {
    const size_t until = html.size() + between;
    while (html.size() < until) html += paragraph;
    char number[4];
    std::snprintf(number, sizeof number, "%03d", i);
    html += std::string("<img width=\"120\" height=\"80\" id=\"Pic") + number + "\" src=\"cid:image" + number +
            ".png@01D0\" alt=\"Chart\">";
  }
  html += "\r\n</body></html>\r\n";
  return html;
}

void BM_RewriteImagesForUpload(benchmark::State& state) {
  const std::string html = Body(static_cast<size_t>(state.range(0)) << 20);
  ImageRewriteMode mode;
  mode.extracted = true;
  TableAttachments attachments;
  std::string out;
  std::vector<ContentIdProp> cids;
  for (auto _ : state) {
    cids.clear();
    BENCH_CHECK(RewriteImagesForUpload(html, mode, attachments, &out, &cids) == S_OK);
    BENCH_CHECK(cids.size() == kImages);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_RewriteImagesForUpload)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

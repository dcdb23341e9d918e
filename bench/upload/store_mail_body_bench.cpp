// A new mail's body stored as its server item's content: HTML encapsulated in the mail's RTF
// (1, 5 and 10 MB, in code page 1252) with 100 cid images, taken out of the RTF, re-encoded
// as UTF-8, its images made references to their attachments (the lookup answered from a
// table in memory) and handed to the client's item as its content. The RTF's decompression
// (Prepare) runs outside the timing. Goal: under 100 ms at 10 MB, and the time linear in
// the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/common/bench_check.h"
#include "bench/upload/image_table_attachments.h"
#include "platform/mapi/rtf/rtf.h"
#include "platform/ole/com.h"
#include "storekit/cache/standalone_messages.h"
#include "support/interface_refs.h"
#include "upload/outbound_body.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

using vnbench::kImages;
using vnbench::TableAttachments;

// HTML in RTF as Outlook writes it: tags as "\htmltag" groups, text between "\htmlrtf"
// marks (an accented letter as \'e9), the images spread evenly.
std::string EncapsulatedRtf(size_t bytes) {
  const std::string paragraph =
      "{\\*\\htmltag64 <p class=MsoNormal>}\\htmlrtf {\\htmlrtf0 Quarterly figures, caf\\'e9 and the notes "
      "below \\{see the appendix\\}.\\htmlrtf }\\htmlrtf0 {\\*\\htmltag72 </p>}\r\n";
  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\r\n"
                    "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}\r\n";
  rtf.reserve(bytes + 128 * kImages);
  const size_t between = bytes / kImages;
  for (int i = 0; i < kImages; ++i) {
    const size_t until = rtf.size() + between;
    while (rtf.size() < until) rtf += paragraph;
    char number[4];
    std::snprintf(number, sizeof number, "%03d", i);
    rtf += std::string("{\\*\\htmltag84 <img width=\"120\" height=\"80\" src=\"cid:image") + number +
           ".png@01D0\" alt=\"Chart\">}";
  }
  rtf += "{\\*\\htmltag35 </body>}{\\*\\htmltag27 </html>}}";
  return rtf;
}

void WriteRtf(IMessage* message, const std::string& rtf) {
  IStream* property = nullptr;
  BENCH_CHECK(SUCCEEDED(message->OpenProperty(PR_RTF_COMPRESSED, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                              reinterpret_cast<LPUNKNOWN*>(&property))));
  IStream* plain = nullptr;
  BENCH_CHECK(SUCCEEDED(WrapCompressedRTFStream(property, MAPI_MODIFY, &plain)));
  ULONG written = 0;
  BENCH_CHECK(SUCCEEDED(plain->Write(rtf.data(), static_cast<ULONG>(rtf.size()), &written)));
  BENCH_CHECK(SUCCEEDED(plain->Commit(0)));
  plain->Release();
  BENCH_CHECK(SUCCEEDED(property->Commit(0)));
  property->Release();
}

void BM_StoreMailBody(benchmark::State& state) {
  static const bool ready = SUCCEEDED(CoInitializeEx(nullptr, 0)) && vnclient::RegisterClientClasses() == S_OK;
  BENCH_CHECK(ready);
  MAPIMsgSession session;
  BENCH_CHECK(SUCCEEDED(session.Open(nullptr)));
  HeldRef<IMessage> message;
  BENCH_CHECK(SUCCEEDED(session.CreateMessageOnMemory(message.out())));
  const std::string rtf = EncapsulatedRtf(static_cast<size_t>(state.range(0)) << 20);
  WriteRtf(message.get(), rtf);
  TableAttachments attachments;
  size_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HeldRef<IItemObj> item;
    BENCH_CHECK(SUCCEEDED(CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                           reinterpret_cast<void**>(item.out()))));
    MessageBodyExtractor extractor;
    extractor.SetImageAttachments(&attachments);
    BENCH_CHECK(extractor.Prepare(message.get(), 0, 0) == S_OK);
    state.ResumeTiming();
    BENCH_CHECK(extractor.StoreMailBody(item.get()) == S_OK);
    BENCH_CHECK(extractor.Extracted() && extractor.ContentIds().size() == kImages);
    stored = extractor.BodySize();
    state.PauseTiming();
    item.out();  // the item and its content go outside the timing
    state.ResumeTiming();
  }
  state.counters["stored_mb"] = static_cast<double>(stored) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(rtf.size()));
}
BENCHMARK(BM_StoreMailBody)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

// A message with 200 attachments whose directory exists: its attachment table read whole,
// then each attachment opened and asked for its file tags, as Outlook lists attachments.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/memory_cache_bench.h"
#include "messages/attachments/mapi_attachment.h"
#include "messages/message_object.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

// The fixture's loop, the row request and the items counter all use this count, so a change here
// keeps them in step.
constexpr int kAttachments = 200;

// The leading 12 has to match the number of tags listed. The sized array shares SPropTagArray's
// layout, which is what lets the GetProps call below cast it.
const SizedSPropTagArray(12, kFileTags) = {
    12,
    {PR_ATTACH_PATHNAME_W, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_FILENAME_W, PR_ATTACH_EXTENSION_W, PR_ATTACH_MIME_TAG_W,
     PR_ATTACH_TAG, PR_ATTACH_SIZE, PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME, PR_ATTACH_ENCODING, PR_COMMENT_W,
     PR_ATTACH_CONTENT_ID_W}};

// The simulated client over the sample server, which the store's server object comes from.
struct SampleClient {
  // Runs again whenever the benchmark function is called anew, so COM may already be initialized
  // on this thread. CoInitializeEx then returns S_FALSE, which SUCCEEDED accepts.
  SampleClient() {
    BENCH_CHECK(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    BENCH_CHECK(vnclient::RegisterClientClasses() == S_OK);
    std::string error;
    BENCH_CHECK(vnclient::sim::Configure(std::string(VN_BENCH_SOURCE_DIR) + "/samples/server", "", &error));
  }
};

// A local folder's message with its attachments, made once.
class AttachedMessage {
 public:
  AttachedMessage() {
    IMAPIFolder* made = nullptr;
    BENCH_CHECK(cache_.Root()->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(u"Inbox")),
                                            nullptr, nullptr, MAPI_UNICODE, &made) == S_OK);
    // The destructor releases folder_, so this pointer is kept after the reference in made is
    // given up.
    folder_ = GetProviderFolder(made);
    made->Release();
    message_ = new VNMAPIMessage(folder_);
    BENCH_CHECK(message_->CreateCacheEntry() == S_OK);
    for (int i = 0; i < kAttachments; ++i) {
      ULONG number = 0;
      LPATTACH attach = nullptr;
      BENCH_CHECK(message_->CreateAttach(nullptr, 0, &number, &attach) == S_OK);
      // Names repeat after 26 attachments: i = 0 and i = 26 both give "Report A.pdf", and i = 199
      // gives "Report R.pdf". Only the attachment number tells them all apart.
      const std::u16string name = u"Report " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u".pdf";
      SPropValue values[4] = {};
      values[0].ulPropTag = PR_ATTACH_METHOD;
      values[0].Value.l = ATTACH_BY_VALUE;
      values[1].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
      values[1].Value.lpszW = const_cast<char16_t*>(name.c_str());
      values[2].ulPropTag = PR_ATTACH_MIME_TAG_W;
      values[2].Value.lpszW = const_cast<char16_t*>(u"application/pdf");
      values[3].ulPropTag = PR_ATTACH_SIZE;
      // Sizes run from 1000 to 1199. No data property is set, so the attachments carry just these
      // four values.
      values[3].Value.l = 1000 + i;
      BENCH_CHECK(attach->SetProps(4, values, nullptr) == S_OK);
      // Each attachment is saved, but the message itself is not; the benchmark reads them back
      // through this same open message object.
      BENCH_CHECK(attach->SaveChanges(0) == S_OK);
      attach->Release();
    }
  }
  // The message goes before its folder, and both before cache_, since members are destroyed only
  // after this body has run.
  ~AttachedMessage() {
    message_->Release();
    static_cast<IVNMapiFolder*>(folder_)->Release();
  }
  AttachedMessage(const AttachedMessage&) = delete;
  AttachedMessage& operator=(const AttachedMessage&) = delete;

  VNMAPIMessage* Message() { return message_; }

 private:
  // Members are constructed in declaration order, so the client is configured before the cache
  // opens its store. Swapping these two would break that.
  SampleClient client_;
  BenchMemoryCache cache_;
  VNMAPIFolder* folder_ = nullptr;
  VNMAPIMessage* message_ = nullptr;
};

void BM_AttachmentTableAndFileTags(benchmark::State& state) {
  AttachedMessage attached;
  VNMAPIMessage* message = attached.Message();
  for (auto _ : state) {
    LPMAPITABLE table = nullptr;
    BENCH_CHECK(message->GetAttachmentTable(0, &table) == S_OK);
    LPSRowSet rows = nullptr;
    // One row more than expected is asked for, so a surplus attachment would show up as 201 rows
    // and fail the next check.
    BENCH_CHECK(table->QueryRows(kAttachments + 1, 0, &rows) == S_OK);
    BENCH_CHECK(rows->cRows == static_cast<ULONG>(kAttachments));
    for (ULONG r = 0; r < rows->cRows; ++r) {
      LPATTACH attach = nullptr;
      // Takes the table's first column to be the attachment number; a different column order would
      // open the wrong attachments.
      BENCH_CHECK(message->OpenAttach(static_cast<ULONG>(rows->aRow[r].lpProps[0].Value.l), nullptr, 0, &attach) == S_OK);
      ULONG count = 0;
      LPSPropValue values = nullptr;
      // The fixture sets only some of these tags. GetProps reports absent ones with a warning,
      // which is a success code, so comparing with S_OK would be too strict.
      BENCH_CHECK(SUCCEEDED(attach->GetProps(reinterpret_cast<LPSPropTagArray>(const_cast<SPropTagArray*>(
                                                 reinterpret_cast<const SPropTagArray*>(&kFileTags))),
                                             MAPI_UNICODE, &count, &values)));
      benchmark::DoNotOptimize(values);
      MAPIFreeBuffer(values);
      attach->Release();
    }
    // Frees the row set together with each row's property array, so it has to come after the last
    // use of rows.
    FreeProws(rows);
    table->Release();
  }
  state.SetItemsProcessed(state.iterations() * kAttachments);
}
BENCHMARK(BM_AttachmentTableAndFileTags)->Unit(benchmark::kMillisecond);

}  // namespace

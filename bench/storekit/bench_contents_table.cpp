// The contents table of a 100,000-item folder made by the sample generator (as tools/vngen
// makes it): opened with a warm row cache, 12 columns set, sorted by delivery time and the
// first screen of 50 rows read; and one server change reaching an advised table without a
// reload. The folder is the contents tables' test folder of tests/mapi, whose messages hold
// their properties in memory; its row cache is warmed by one open before the measurement.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "model/bulk_generator.h"
#include "model/sample_loader.h"
#include "tests/storekit/contents_table_fixture.h"

namespace {

constexpr size_t kItemCount = 100000;
constexpr LONG kScreenful = 50;
// Seconds from 1601 to 1970 and FILETIME ticks per second.
constexpr ULONGLONG kUnixEpochSeconds = 11644473600ull;
constexpr ULONGLONG kTicksPerSecond = 10000000ull;

// Outlook's columns of a mail view.
SizedSPropTagArray(12, kViewColumns) = {
    12,
    {PR_INSTANCE_KEY, PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, PR_SENDER_NAME_W, PR_MESSAGE_CLASS_W, PR_MESSAGE_SIZE,
     PR_HASATTACH, PR_IMPORTANCE, PR_MESSAGE_FLAGS, PR_DISPLAY_TO_W, PR_ICON_INDEX, PR_ENTRYID}};
SizedSSortOrderSet(1, kNewestFirst) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};

size_t HeapInUse() { return mallinfo2().uordblks; }

// MAPI, a support object and the generated folder, made once for the program.
class GeneratedFolder {
 public:
  GeneratedFolder() {
    MAPIInitialize(nullptr);
    vnp::testing::NewProviderSupport(&support_);
    folder_ = std::make_unique<vntest::TestContentsFolder>(support_, "Collection-900");
    folder_->UseRowCache();
    const char* source = std::getenv("VN_SOURCE_DIR");
    const std::string samples = std::string(source ? source : VN_BENCH_SOURCE_DIR) + "/samples/server";
    vnclient::model::ModelContents contents;
    vnclient::model::FormatError error;
    if (!vnclient::model::LoadSampleFolder(samples, contents, error)) return;
    const uint32_t generated = vnclient::model::AddGeneratedFolder(contents, contents.info.root, "Generated", kItemCount);
    for (const vnclient::model::ServerItem& item : contents.items) {
      if (item.HomeContainer() != generated) continue;
      const std::u16string name(item.name.begin(), item.name.end());
      const ULONGLONG ticks = (static_cast<ULONGLONG>(item.modified) + kUnixEpochSeconds) * kTicksPerSecond;
      vntest::TestRow* message = folder_->AddMessage(item.id, name, ticks);
      message->Put(vntest::TextValue(PR_MESSAGE_CLASS_W, u"IPM.Document"));
      message->Put(vntest::LongValue(PR_MESSAGE_SIZE, static_cast<LONG>(item.ContentSize())));
      message->Put(vntest::TextValue(PR_SENDER_NAME_W, u"Vantorial"));
    }
    folder_->knownCount = static_cast<LONG>(folder_->messages.size());
    ready_ = folder_->messages.size() == kItemCount;
  }
  ~GeneratedFolder() {
    folder_.reset();
    if (support_) support_->Release();
    MAPIUninitialize();
  }
  bool ready() const { return ready_; }
  vntest::TestContentsFolder& folder() { return *folder_; }

  // Open, 12 columns, newest first, the first screen: the table (the caller releases it).
  MAPITableContentsTable* OpenFirstScreen(HRESULT* answer) {
    auto* table = new MAPITableContentsTable(folder_.get(), 0);
    folder_->table = table;
    *answer = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&kViewColumns), 0);
    if (SUCCEEDED(*answer)) *answer = table->SortTable(reinterpret_cast<LPSSortOrderSet>(&kNewestFirst), 0);
    LPSRowSet rows = nullptr;
    if (SUCCEEDED(*answer)) *answer = table->QueryRows(kScreenful, 0, &rows);
    if (SUCCEEDED(*answer) && (!rows || rows->cRows != static_cast<ULONG>(kScreenful))) *answer = E_FAIL;
    FreeProws(rows);
    return table;
  }

 private:
  IMAPISupport* support_ = nullptr;
  std::unique_ptr<vntest::TestContentsFolder> folder_;
  bool ready_ = false;
};

GeneratedFolder& Shared() {
  static GeneratedFolder folder;
  return folder;
}

// The first screen of the folder with a warm row cache; the table's own memory per row (the
// heap it holds beyond the messages and their cached values) as a counter.
void BM_FirstScreenWarmCache(benchmark::State& state) {
  GeneratedFolder& generated = Shared();
  if (!generated.ready()) return state.SkipWithError("the generated folder could not be made");
  HRESULT answer = S_OK;
  generated.OpenFirstScreen(&answer)->Release();  // warms the row cache
  if (FAILED(answer)) return state.SkipWithError("the warming open failed");
  double bytesPerRow = 0;
  for (auto _ : state) {
    const size_t before = HeapInUse();
    MAPITableContentsTable* table = generated.OpenFirstScreen(&answer);
    state.PauseTiming();
    bytesPerRow = static_cast<double>(HeapInUse() - before) / kItemCount;
    state.ResumeTiming();
    table->Release();
    if (FAILED(answer)) return state.SkipWithError("the first screen failed");
  }
  state.counters["bytes_per_row"] = bytesPerRow;
  state.counters["messages_read"] = generated.folder().columnReads;
}
BENCHMARK(BM_FirstScreenWarmCache)->Unit(benchmark::kMillisecond)->Iterations(5);

// One message changed on the server reaches the open, advised table in its next idle pass as
// a row notification; the counters say how many reloads and full refreshes it took (0).
void BM_OneServerChangeReachesAdvisedTable(benchmark::State& state) {
  GeneratedFolder& generated = Shared();
  if (!generated.ready()) return state.SkipWithError("the generated folder could not be made");
  HRESULT answer = S_OK;
  MAPITableContentsTable* table = generated.OpenFirstScreen(&answer);
  vntest::RecordingSink sink;
  ULONG connection = 0;
  if (FAILED(answer) || FAILED(table->Advise(fnevTableModified, &sink, &connection))) {
    table->Release();
    return state.SkipWithError("the table could not be advised");
  }
  vntest::TestContentsFolder& folder = generated.folder();
  const int refreshesBefore = folder.refreshes + folder.fullRefreshes;
  const std::string changed = folder.messages.begin()->second->serverHandle;
  size_t modified = 0, reloads = 0;
  for (auto _ : state) {
    vntest::AddNote(6, folder.storeServerId, folder.handleW.c_str(), changed.c_str(), 0);
    vntest::IdlePass();
    vntest::DeliverNotifications();
    for (const vntest::SeenNotification& seen : sink.Take()) {
      if (seen.tableEvent == TABLE_ROW_MODIFIED) ++modified;
      if (seen.tableEvent == TABLE_RELOAD) ++reloads;
    }
  }
  // Per change: one modified row and no reload.
  state.counters["rows_modified"] = benchmark::Counter(static_cast<double>(modified), benchmark::Counter::kAvgIterations);
  state.counters["reloads"] = static_cast<double>(reloads + folder.refreshes + folder.fullRefreshes - refreshesBefore);
  if (modified != static_cast<size_t>(state.iterations())) state.SkipWithError("a change did not arrive as a modified row");
  table->Unadvise(connection);
  table->Release();
}
BENCHMARK(BM_OneServerChangeReachesAdvisedTable)->Unit(benchmark::kMicrosecond);

}  // namespace

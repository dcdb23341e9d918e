// A large folder through the provider against a database of the same rows, in one run: SQLite
// over a table of the 100,000 rows the provider's contents table answers (Outlook's columns,
// in a database file of the run's scratch folder) is the yardstick, and every figure of the
// provider is printed beside it as a ratio.
//
// The provider's side, on the folder tests' store over tools/vngen's generated collection:
// - cold open: a new cache; the contents table, Outlook's columns (which load the rows by one
//   PROPFIND request and sync them into the cache), sorted newest first, the first 50 rows;
// - reopen: the same on the kept cache (rows from the cache, no request);
// - re-sort: SortTable by subject on a reopened table, then the first 50 rows; the first
//   re-sort of a newly loaded folder (a later one is answered by the row cache's order);
// - page-through: every row of a reopened table read 50 at a time from the first, again on
//   a newly loaded folder;
// - close: the release of those two tables.
// SQLite's side: ORDER BY subject LIMIT 50, ORDER BY delivery DESC LIMIT 50, and every row
// read, each on a new connection to the file.
//
// Each figure is the median of the repetitions (VN_REFERENCE_REPETITIONS, 3 when unset);
// the program ends with a table of the medians, the ratios and the goals.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/collection_folder_bench.h"
#include "bench/common/generated_sample_bench.h"
#include "bench/common/memory_cache_bench.h"

namespace {

constexpr size_t kFolderRows = 100000;
constexpr ULONG kScreenRows = 50;
constexpr int kDefaultRepetitions = 3;

const SizedSSortOrderSet(1, kBySubject) = {1, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}};

// The database's columns, one per column of Outlook's list, in its order.
constexpr const char* kSqlColumns[] = {"entry_id", "instance_key", "record_key", "message_class", "subject",
                                       "sender_name", "display_to", "delivery_time", "submit_time",
                                       "message_size", "message_flags", "importance", "sensitivity",
                                       "flag_status", "icon_index", "last_verb", "has_attach"};
static_assert(std::size(kSqlColumns) == 17, "one database column per list column");

constexpr char kSqlSubjectTop[] = "SELECT * FROM contents ORDER BY subject LIMIT 50";
constexpr char kSqlDeliveryTop[] = "SELECT * FROM contents ORDER BY delivery_time DESC LIMIT 50";
constexpr char kSqlReadAll[] = "SELECT * FROM contents";

int Repetitions() {
  const char* text = std::getenv("VN_REFERENCE_REPETITIONS");
  const int asked = text ? std::atoi(text) : 0;
  return asked > 0 ? asked : kDefaultRepetitions;
}

using Clock = std::chrono::steady_clock;

// The CPU time of the calling thread: on a shared machine the real time of a close follows
// the other programs on its core more than the code.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
// The CPU time of every thread of the process: the cold open's reply is written on the load's
// worker thread while the table's thread waits.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The measured seconds of each figure, by name, over the repetitions.
std::map<std::string, std::vector<double>>& Figures() {
  static std::map<std::string, std::vector<double>> figures;
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Record(benchmark::State& state, const std::string& name, double seconds) {
  state.SetIterationTime(seconds);
  Figures()[name].push_back(seconds);
}

const std::string& CollectionHandle() {
  static const std::string handle = ServeGeneratedCollections({kFolderRows}, "vnbench-reference").at(kFolderRows);
  return handle;
}

// The cache every warm figure shares, loaded once.
VNMAPIFolder* WarmFolder() {
  const std::string& handle = CollectionHandle();  // the client serves the sample first
  static CollectionFolderCache* cache = new CollectionFolderCache;  // lives for the run
  return cache->Collection(handle);
}

// ---- The provider's table ------------------------------------------------------------------

IMAPITable* OpenTable(VNMAPIFolder* folder) {
  IMAPITable* table = nullptr;
  BENCH_CHECK(folder->GetContentsTable(0, &table) == S_OK);
  BENCH_CHECK(table->SetColumns(OutlookColumns(), 0) == S_OK);
  return table;
}

void ReadScreen(IMAPITable* table) {
  LPSRowSet rows = nullptr;
  BENCH_CHECK(table->QueryRows(kScreenRows, 0, &rows) == S_OK);
  BENCH_CHECK(rows != nullptr && rows->cRows == kScreenRows);
  FreeProws(rows);
}

// Opened, sorted newest first and the first screen read, as Outlook shows a folder.
IMAPITable* ShowFolder(VNMAPIFolder* folder) {
  IMAPITable* table = OpenTable(folder);
  BENCH_CHECK(table->SortTable(SortSetOf(kByDeliveryTimeNewestFirst), 0) == S_OK);
  ReadScreen(table);
  return table;
}

// Every row from the first, a screen at a time; calls `each` on every row set.
template <typename Each>
size_t PageThrough(IMAPITable* table, Each each) {
  BENCH_CHECK(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) == S_OK);
  size_t read = 0;
  for (;;) {
    LPSRowSet rows = nullptr;
    BENCH_CHECK(table->QueryRows(kScreenRows, 0, &rows) == S_OK && rows);
    const ULONG got = rows->cRows;
    each(*rows);
    read += got;
    FreeProws(rows);
    if (got == 0) return read;
  }
}

// ---- The database of the same rows --------------------------------------------------------

class ReferenceDatabase {
 public:
  static ReferenceDatabase& Get() {
    static ReferenceDatabase database;
    return database;
  }
  const std::string& Path() const { return path_; }
  ~ReferenceDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }

 private:
  // The rows the provider's table answers, written into a database file.
  ReferenceDatabase() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vnbench-sqlite-XXXXXX").string();
    scratch_ = mkdtemp(pattern.data());
    path_ = scratch_ + "/contents.db";
    sqlite3* db = nullptr;
    BENCH_CHECK(sqlite3_open(path_.c_str(), &db) == SQLITE_OK);
    std::string create = "CREATE TABLE contents (";
    std::string insert = "INSERT INTO contents VALUES (";
    for (size_t c = 0; c < std::size(kSqlColumns); ++c) {
      create += std::string(c ? ", " : "") + kSqlColumns[c];
      insert += c ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    BENCH_CHECK(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    BENCH_CHECK(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    BENCH_CHECK(sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) == SQLITE_OK);
    IMAPITable* table = ShowFolder(WarmFolder());
    const size_t written = PageThrough(table, [&](const SRowSet& rows) {
      for (ULONG r = 0; r < rows.cRows; ++r) {
        const SRow& row = rows.aRow[r];
        BENCH_CHECK(row.cValues == std::size(kSqlColumns));
        for (ULONG c = 0; c < row.cValues; ++c) Bind(statement, static_cast<int>(c + 1), row.lpProps[c]);
        BENCH_CHECK(sqlite3_step(statement) == SQLITE_DONE);
        sqlite3_reset(statement);
      }
    });
    table->Release();
    BENCH_CHECK(written == kFolderRows);
    sqlite3_finalize(statement);
    BENCH_CHECK(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(db);
  }

  static void Bind(sqlite3_stmt* statement, int index, const SPropValue& value) {
    switch (PROP_TYPE(value.ulPropTag)) {
      case PT_BINARY:
        sqlite3_bind_blob(statement, index, value.Value.bin.lpb, static_cast<int>(value.Value.bin.cb),
                          SQLITE_TRANSIENT);
        break;
      case PT_UNICODE:
        sqlite3_bind_text16(statement, index, value.Value.lpszW, -1, SQLITE_TRANSIENT);
        break;
      case PT_SYSTIME:
        sqlite3_bind_int64(statement, index,
                           static_cast<sqlite3_int64>((static_cast<uint64_t>(value.Value.ft.dwHighDateTime) << 32) |
                                                      value.Value.ft.dwLowDateTime));
        break;
      case PT_LONG:
        sqlite3_bind_int64(statement, index, value.Value.l);
        break;
      case PT_BOOLEAN:
        sqlite3_bind_int(statement, index, value.Value.b ? 1 : 0);
        break;
      default:  // an error value: the row has no such column
        sqlite3_bind_null(statement, index);
        break;
    }
  }

  std::string scratch_;
  std::string path_;
};

// The query on a new connection, every row stepped and every column read; the rows.
size_t RunQuery(const char* sql) {
  sqlite3* db = nullptr;
  BENCH_CHECK(sqlite3_open_v2(ReferenceDatabase::Get().Path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
              SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  BENCH_CHECK(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK);
  size_t rows = 0;
  size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_TEXT:
          bytes += static_cast<size_t>(sqlite3_column_bytes16(statement, c));
          benchmark::DoNotOptimize(sqlite3_column_text16(statement, c));
          break;
        case SQLITE_BLOB:
          bytes += static_cast<size_t>(sqlite3_column_bytes(statement, c));
          benchmark::DoNotOptimize(sqlite3_column_blob(statement, c));
          break;
        default:
          benchmark::DoNotOptimize(sqlite3_column_int64(statement, c));
          break;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

void SqliteFigure(benchmark::State& state, const char* name, const char* sql, size_t expectedRows) {
  ReferenceDatabase::Get();
  for (auto _ : state) {
    const auto start = Clock::now();
    const double startCpu = ThreadCpuSeconds();
    const size_t rows = RunQuery(sql);
    Record(state, name, SecondsSince(start));
    Figures()[std::string(name) + "_cpu"].push_back(ThreadCpuSeconds() - startCpu);
    BENCH_CHECK(rows == expectedRows);
  }
}

void BM_SqliteSubjectTop50(benchmark::State& state) {
  SqliteFigure(state, "sqlite_subject_top50", kSqlSubjectTop, kScreenRows);
}
void BM_SqliteDeliveryTop50(benchmark::State& state) {
  SqliteFigure(state, "sqlite_delivery_top50", kSqlDeliveryTop, kScreenRows);
}
void BM_SqliteReadAll(benchmark::State& state) { SqliteFigure(state, "sqlite_read_all", kSqlReadAll, kFolderRows); }

// ---- The provider's figures ---------------------------------------------------------------

void BM_StoreColdOpen(benchmark::State& state) {
  const std::string& handle = CollectionHandle();
  for (auto _ : state) {
    auto cache = std::make_unique<CollectionFolderCache>();
    VNMAPIFolder* folder = cache->Collection(handle);
    const size_t heapBefore = HeapInUse();
    const auto start = Clock::now();
    const double startCpu = ProcessCpuSeconds();
    IMAPITable* table = ShowFolder(folder);
    Record(state, "store_cold_open", SecondsSince(start));
    Figures()["store_cold_open_cpu"].push_back(ProcessCpuSeconds() - startCpu);
    Figures()["heap_bytes_per_row_cold"].push_back(static_cast<double>(HeapInUse() - heapBefore) / kFolderRows);
    table->Release();
    cache.reset();
  }
}

// The item records the folder's message directory holds: what is kept of the reply, which
// the heap figures' goal leaves out.
size_t ItemRecordBytes(VNMAPIFolder* folder) {
  MAPIDirectory* directory = nullptr;
  BENCH_CHECK(folder->OpenChildDirectory(MAPI_MESSAGE, FALSE, &directory) == S_OK && directory);
  size_t bytes = 0;
  const MAPIEntryList& entries = directory->Entries();
  for (int i = 0; i < entries.GetCount(); ++i) {
    if (const MAPIEntry* entry = entries.GetAt(i)) bytes += entry->GetRecord().itemRecordLength;
  }
  directory->Release();
  return bytes;
}

void BM_StoreReopen(benchmark::State& state) {
  VNMAPIFolder* folder = WarmFolder();
  for (auto _ : state) {
    const size_t heapBefore = HeapInUse();
    const auto start = Clock::now();
    IMAPITable* table = ShowFolder(folder);
    Record(state, "store_reopen", SecondsSince(start));
    Figures()["heap_bytes_per_row_warm"].push_back(static_cast<double>(HeapInUse() - heapBefore) / kFolderRows);
    Figures()["item_record_bytes_per_row"].push_back(static_cast<double>(ItemRecordBytes(folder)) / kFolderRows);
    table->Release();
  }
}

// A folder the store loaded once (untimed): the figures that follow are the first of their
// kind on it, which the row cache's remembered order and values cannot answer.
struct LoadedFolder {
  const std::string& handle = CollectionHandle();  // the client serves the sample first
  std::unique_ptr<CollectionFolderCache> cache = std::make_unique<CollectionFolderCache>();
  VNMAPIFolder* folder = cache->Collection(handle);
  LoadedFolder() { ShowFolder(folder)->Release(); }
};

void BM_StoreResort(benchmark::State& state) {
  for (auto _ : state) {
    LoadedFolder loaded;
    IMAPITable* table = ShowFolder(loaded.folder);
    const auto start = Clock::now();
    const double startCpu = ThreadCpuSeconds();
    BENCH_CHECK(table->SortTable(SortSetOf(kBySubject), 0) == S_OK);
    BENCH_CHECK(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr) == S_OK);
    ReadScreen(table);
    Record(state, "store_resort", SecondsSince(start));
    Figures()["store_resort_cpu"].push_back(ThreadCpuSeconds() - startCpu);
    const auto closing = Clock::now();
    const double closingCpu = ThreadCpuSeconds();
    table->Release();
    Figures()["store_close_after_resort"].push_back(SecondsSince(closing));
    Figures()["store_close_after_resort_cpu"].push_back(ThreadCpuSeconds() - closingCpu);
  }
}

void BM_StorePageThrough(benchmark::State& state) {
  for (auto _ : state) {
    LoadedFolder loaded;
    IMAPITable* table = ShowFolder(loaded.folder);
    const auto start = Clock::now();
    const double startCpu = ThreadCpuSeconds();
    const size_t read = PageThrough(table, [](const SRowSet&) {});
    Record(state, "store_page_through", SecondsSince(start));
    Figures()["store_page_through_cpu"].push_back(ThreadCpuSeconds() - startCpu);
    BENCH_CHECK(read == kFolderRows);
    const auto closing = Clock::now();
    const double closingCpu = ThreadCpuSeconds();
    table->Release();
    Figures()["store_close"].push_back(SecondsSince(closing));
    Figures()["store_close_cpu"].push_back(ThreadCpuSeconds() - closingCpu);
  }
}

#define REFERENCE_BENCHMARK(fn) \
  BENCHMARK(fn)->Iterations(1)->Repetitions(Repetitions())->UseManualTime()->Unit(benchmark::kMillisecond)

// The yardstick first: the provider's figures are divided by it.
REFERENCE_BENCHMARK(BM_SqliteSubjectTop50);
REFERENCE_BENCHMARK(BM_SqliteDeliveryTop50);
REFERENCE_BENCHMARK(BM_SqliteReadAll);
REFERENCE_BENCHMARK(BM_StoreColdOpen);
REFERENCE_BENCHMARK(BM_StoreReopen);
REFERENCE_BENCHMARK(BM_StoreResort);
REFERENCE_BENCHMARK(BM_StorePageThrough);

// One line per figure: the provider's median, the reference's, their ratio and the goal.
void PrintSummary() {
  struct Line {
    const char* what;
    const char* figure;
    const char* reference;  // null: an absolute goal
    const char* goal;
  };
  const Line lines[] = {
      {"re-sort by subject, first screen", "store_resort", "sqlite_subject_top50", "<= 1x"},
      {"  (CPU time, each on its thread)", "store_resort_cpu", "sqlite_subject_top50_cpu", ""},
      {"page through every row", "store_page_through", "sqlite_read_all", "<= 2x"},
      {"  (CPU time, each on its thread)", "store_page_through_cpu", "sqlite_read_all_cpu", ""},
      {"close after the page-through", "store_close", nullptr, "<= 0.1 s"},
      {"  (its CPU time)", "store_close_cpu", nullptr, ""},
      {"close after the re-sort", "store_close_after_resort", nullptr, "<= 0.1 s"},
      {"  (its CPU time)", "store_close_after_resort_cpu", nullptr, ""},
      {"cold open, first sorted screen", "store_cold_open", "sqlite_delivery_top50", "<= 4x"},
      {"  (CPU time, all threads)", "store_cold_open_cpu", "sqlite_delivery_top50_cpu", ""},
      {"reopen, first sorted screen", "store_reopen", "sqlite_delivery_top50", "<= 1x"},
  };
  std::printf("\n%-36s %10s %10s %8s  %s   (%zu rows, medians)\n", "", "store s", "sqlite s", "ratio", "goal",
              kFolderRows);
  for (const Line& line : lines) {
    const double store = Median(Figures()[line.figure]);
    if (!line.reference) {
      std::printf("%-36s %10.3f %10s %8s  %s\n", line.what, store, "", "", line.goal);
      continue;
    }
    const double reference = Median(Figures()[line.reference]);
    std::printf("%-36s %10.3f %10.3f %7.1fx  %s\n", line.what, store, reference,
                reference > 0 ? store / reference : 0.0, line.goal);
  }
  std::printf("%-36s %10.0f (cold, with the synced records) %10.0f (reopen)\n", "heap bytes per row, table open",
              Median(Figures()["heap_bytes_per_row_cold"]), Median(Figures()["heap_bytes_per_row_warm"]));
  const double records = Median(Figures()["item_record_bytes_per_row"]);
  std::printf("%-36s %10.0f (the reply's item records) %10.0f (reopen, beyond them)   goal <= 600 beyond the reply\n",
              "", records, Median(Figures()["heap_bytes_per_row_warm"]) - records);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}

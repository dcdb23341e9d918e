// The provider's table engine over a 100,000-row folder: a re-sort on two keys, a two-level
// restriction tested on every row, a screenful of QueryRows from the middle, and FindRow on a
// string column. Rows are the test rows of the table tests (properties held in memory).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_restriction.h"
#include "tests/storekit/table_test_rows.h"

namespace {

constexpr int kRowCount = 100000;
constexpr LONG kScreenful = 50;
constexpr ULONG kRankTag = PROP_TAG(PT_LONG, 0x6701);

// A table of `count` rows with a delivery time, a subject and a rank, in random order.
class Folder {
 public:
  explicit Folder(int count) : fixture_() {
    std::mt19937 random(7);
    for (int i = 0; i < count; ++i) {
      vntest::TestRow* row = fixture_.AddRow(static_cast<ULONG>(i + 1));
      row->Put(vntest::TimeValue(PR_MESSAGE_DELIVERY_TIME, 130000000000000000ull + random() % 100000000ull));
      const std::u16string subject = u"Report " + Number(random() % 5000) + u" on server " + Number(i);
      row->Put(vntest::TextValue(PR_SUBJECT_W, subject.c_str()));
      row->Put(vntest::LongValue(kRankTag, static_cast<LONG>(random() % 10)));
    }
    SizedSPropTagArray(4, columns) = {4, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, kRankTag, PR_INSTANCE_KEY}};
    table()->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  }
  MAPITable* table() { return fixture_.table; }

  static std::u16string Number(unsigned value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
  }

 private:
  vntest::TableFixture fixture_;
};

Folder& Shared() {
  static Folder folder(kRowCount);
  return folder;
}

// Two keys, the first alternating in direction so that every iteration sorts for real.
void BM_SortTableTwoKeys(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  SizedSSortOrderSet(2, newest) = {2, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}, {PR_SUBJECT_W, 0}}};
  SizedSSortOrderSet(2, oldest) = {2, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}, {PR_SUBJECT_W, 0}}};
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    const HRESULT sorted = folder.table()->SortTable(
        reinterpret_cast<LPSSortOrderSet>(flip ? static_cast<void*>(&newest) : static_cast<void*>(&oldest)), 0);
    if (sorted != S_OK) state.SkipWithError("sort failed");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SortTableTwoKeys)->Arg(10000)->Arg(kRowCount)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);

// AND(OR(rank = 3, subject contains "server 99"), NOT(rank >= 8)) on every row.
void BM_TwoLevelRestrictionEveryRow(benchmark::State& state) {
  MAPITable* table = Shared().table();
  SPropValue three = vntest::LongValue(kRankTag, 3);
  SPropValue eight = vntest::LongValue(kRankTag, 8);
  SPropValue needle = vntest::TextValue(PR_SUBJECT_W, u"server 99");
  SRestriction leaves[4] = {};
  leaves[0].rt = RES_PROPERTY;
  leaves[0].res.resProperty = {RELOP_EQ, kRankTag, &three};
  leaves[1].rt = RES_CONTENT;
  leaves[1].res.resContent = {FL_SUBSTRING | FL_IGNORECASE, PR_SUBJECT_W, &needle};
  leaves[2].rt = RES_PROPERTY;
  leaves[2].res.resProperty = {RELOP_GE, kRankTag, &eight};
  SRestriction either{};
  either.rt = RES_OR;
  either.res.resOr = {2, leaves};
  SRestriction notHigh{};
  notHigh.rt = RES_NOT;
  notHigh.res.resNot.lpRes = &leaves[2];
  SRestriction parts[2] = {either, notHigh};
  SRestriction both{};
  both.rt = RES_AND;
  both.res.resAnd = {2, parts};
  for (auto _ : state) {
    int matched = 0;
    for (int i = 0; i < kRowCount; ++i) matched += MAPIRowMatch(table, i).Matches(both) == S_OK;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_TwoLevelRestrictionEveryRow)->Unit(benchmark::kMillisecond);

void BM_QueryRowsScreenfulFromTheMiddle(benchmark::State& state) {
  MAPITable* table = Shared().table();
  for (auto _ : state) {
    table->SeekRow(BOOKMARK_BEGINNING, kRowCount / 2, nullptr);
    LPSRowSet rows = nullptr;
    if (table->QueryRows(kScreenful, 0, &rows) != S_OK || rows->cRows != kScreenful) state.SkipWithError("query");
    FreeProws(rows);
  }
}
BENCHMARK(BM_QueryRowsScreenfulFromTheMiddle)->Unit(benchmark::kMicrosecond);

// The subject of the last row: every row is tested.
void BM_FindRowOnAStringColumn(benchmark::State& state) {
  MAPITable* table = Shared().table();
  SizedSPropTagArray(1, subjectOnly) = {1, {PR_SUBJECT_W}};
  table->SeekRow(BOOKMARK_END, -1, nullptr);
  LPSRowSet last = nullptr;
  table->SetColumns(reinterpret_cast<LPSPropTagArray>(&subjectOnly), 0);
  table->QueryRows(1, 0, &last);
  SPropValue wanted = last->aRow[0].lpProps[0];
  SRestriction bySubject{};
  bySubject.rt = RES_PROPERTY;
  bySubject.res.resProperty = {RELOP_EQ, PR_SUBJECT_W, &wanted};
  for (auto _ : state) {
    if (table->FindRow(&bySubject, BOOKMARK_BEGINNING, 0) != S_OK) state.SkipWithError("not found");
  }
  FreeProws(last);
}
BENCHMARK(BM_FindRowOnAStringColumn)->Unit(benchmark::kMillisecond);

}  // namespace

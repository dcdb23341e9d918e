// A large contents table sorted only as far as its first screen: whatever the table is asked
// next (a read past the screen, a seek, a find, a bookmark, a row added or removed, another
// sort), every answer is the one the whole sort gives, in both directions and with two keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "storekit/tables/table_row_cache.h"
#include "storekit/tables/table_sort_order.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::LongValue;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::TextValue;
using vntest::kRankTag;

using Order = std::vector<ULONG>;

// Enough rows for the sort to leave buckets pending.
constexpr ULONG kRows = 6000;
// Each row's number, a value no other row has.
constexpr ULONG kNumberTag = PROP_TAG(PT_LONG, 0x6703);

struct Key {
  ULONG tag;
  ULONG order;
};

// Rows numbered 1..kRows with subjects from a small set (long runs of ties, every bucket
// crossing many screens; a few rows without one) and ranks with ties of their own.
struct LargeTable {
  TableFixture f;
  vntest::TestOwnerFolder folder;
  MAPITableRowCache cache;
  std::vector<std::u16string> subjects;
  std::vector<LONG> ranks;

  LargeTable() {
    folder.rowCache = &cache;
    f.table->SetOwnerFolder(&folder);
    static const char16_t* const kWords[] = {u"alpha", u"Beta", u"beta", u"RE: alpha", u"gamma", u"Gamma ray",
                                             u"delta", u"a",    u"zeta", u"Zeta",      u"",      u"omega"};
    unsigned seed = 7;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (ULONG i = 1; i <= kRows; ++i) {
      const size_t word = next() % std::size(kWords);
      std::u16string subject = kWords[word];
      if (!subject.empty()) subject += u" " + std::u16string(1, static_cast<char16_t>(u'a' + next() % 3));
      subjects.push_back(subject);
      ranks.push_back(static_cast<LONG>(next() % 50));
      TestRow* row = f.AddRow(i);
      row->Put(LongValue(kRankTag, ranks.back()));
      row->Put(LongValue(kNumberTag, static_cast<LONG>(i)));
      if (!subject.empty()) {
        row->subject = subject;
        row->Put(TextValue(PR_SUBJECT_W, subjects.back().c_str()));
      }
    }
    SizedSPropTagArray(1, rank) = {1, {kRankTag}};
    EXPECT_EQ(f.table->SetColumns(reinterpret_cast<LPSPropTagArray>(&rank), 0), S_OK);
  }
  ~LargeTable() { f.table->SetOwnerFolder(nullptr); }

  // The order of rows a and b (numbers) by one key, -1, 0 or 1; a missing subject ranks
  // below every present one.
  int KeyOrder(ULONG tag, ULONG a, ULONG b) const {
    if (tag == kRankTag) return (ranks[a - 1] > ranks[b - 1]) - (ranks[a - 1] < ranks[b - 1]);
    const std::u16string& x = subjects[a - 1];
    const std::u16string& y = subjects[b - 1];
    if (x.empty() || y.empty()) return static_cast<int>(!x.empty()) - static_cast<int>(!y.empty());
    SPropValue vx{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(x.c_str())}};
    SPropValue vy{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(y.c_str())}};
    const LONG order = LPropCompareProp(&vx, &vy);
    return (order > 0) - (order < 0);
  }
  // Whether row a ranks before row b by the keys.
  bool Before(const std::vector<Key>& keys, ULONG a, ULONG b) const {
    for (const Key& key : keys) {
      const int order = KeyOrder(key.tag, a, b);
      if (order != 0) return (key.order == TABLE_SORT_ASCEND ? order : -order) < 0;
    }
    return false;
  }
  // The whole sort of `from` by the keys, stable.
  Order FullSort(Order from, const std::vector<Key>& keys) const {
    std::stable_sort(from.begin(), from.end(), [&](ULONG a, ULONG b) { return Before(keys, a, b); });
    return from;
  }
  // Sorts through the row cache as a contents table does.
  HRESULT Sort(const std::vector<Key>& keys) {
    std::vector<BYTE> block(CbNewSSortOrderSet(static_cast<ULONG>(keys.size())));
    auto* set = reinterpret_cast<SSortOrderSet*>(block.data());
    set->cSorts = static_cast<ULONG>(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) set->aSort[i] = {keys[i].tag, keys[i].order};
    MAPITableSortOrder& order = f.table->SortOrder();
    const HRESULT kept = order.Set(set);
    return FAILED(kept) ? kept : order.SortContentsTable(*f.table, &cache);
  }
  // The rows as they stand, a pending sort left as it is.
  Order AsTheyStand() const {
    Order numbers;
    MAPITableRows& rows = f.table->RowsAsTheyStand();
    for (int i = 0; i < rows.GetCount(); ++i)
      numbers.push_back(static_cast<TestRow*>(static_cast<VNMapiMessageRow*>(rows.GetAt(i)))->objectNumber);
    return numbers;
  }
  // The ranks of `count` rows read from the current row on.
  std::vector<LONG> ReadRanks(LONG count) {
    LPSRowSet read = nullptr;
    std::vector<LONG> answer;
    EXPECT_EQ(f.table->QueryRows(count, 0, &read), S_OK);
    if (!read) return answer;
    for (ULONG r = 0; r < read->cRows; ++r) answer.push_back(read->aRow[r].lpProps[0].Value.l);
    FreeProws(read);
    return answer;
  }
  std::vector<LONG> RanksOf(const Order& order, size_t begin, size_t count) const {
    std::vector<LONG> answer;
    for (size_t i = begin; i < begin + count && i < order.size(); ++i) answer.push_back(ranks[order[i] - 1]);
    return answer;
  }
  ULONG Position() {
    ULONG row = 0, numerator = 0, denominator = 0;
    EXPECT_EQ(f.table->QueryPosition(&row, &numerator, &denominator), S_OK);
    return row;
  }
};

Order Numbers() {
  Order order(kRows);
  for (ULONG i = 0; i < kRows; ++i) order[i] = i + 1;
  return order;
}

const std::vector<std::vector<Key>> kOrders = {
    {{PR_SUBJECT_W, TABLE_SORT_ASCEND}},
    {{PR_SUBJECT_W, TABLE_SORT_DESCEND}},
    {{PR_SUBJECT_W, TABLE_SORT_ASCEND}, {kRankTag, TABLE_SORT_DESCEND}},
    {{PR_SUBJECT_W, TABLE_SORT_DESCEND}, {kRankTag, TABLE_SORT_ASCEND}},
    {{kRankTag, TABLE_SORT_DESCEND}},
};

// What a case does to the table after the partial sort, given the whole order; it checks its
// own answers and returns the order the table must then hold.
struct Case {
  const char* what;
  std::function<Order(LargeTable&, const Order&, size_t prefix, const std::vector<Key>&)> act;
};

const Case kCases[] = {
    {"a read past the first screen",
     [](LargeTable& t, const Order& whole, size_t prefix, const std::vector<Key>&) {
       EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_BEGINNING, static_cast<LONG>(prefix - 10), nullptr), S_OK);
       EXPECT_EQ(t.ReadRanks(50), t.RanksOf(whole, prefix - 10, 50));
       return whole;
     }},
    {"a seek into the buckets, then a read",
     [](LargeTable& t, const Order& whole, size_t prefix, const std::vector<Key>&) {
       EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_BEGINNING, static_cast<LONG>(prefix + 100), nullptr), S_OK);
       EXPECT_EQ(t.ReadRanks(20), t.RanksOf(whole, prefix + 100, 20));
       return whole;
     }},
    {"a seek by fraction",
     [](LargeTable& t, const Order& whole, size_t, const std::vector<Key>&) {
       EXPECT_EQ(t.f.table->SeekRowApprox(3, 4), S_OK);
       EXPECT_EQ(t.ReadRanks(5), t.RanksOf(whole, kRows * 3 / 4, 5));
       return whole;
     }},
    {"a find of a row in the buckets",
     [](LargeTable& t, const Order& whole, size_t prefix, const std::vector<Key>&) {
       SPropValue value = LongValue(kNumberTag, static_cast<LONG>(whole[prefix + 50]));
       SRestriction equal{};
       equal.rt = RES_PROPERTY;
       equal.res.resProperty = {RELOP_EQ, kNumberTag, &value};
       EXPECT_EQ(t.f.table->FindRow(&equal, BOOKMARK_BEGINNING, 0), S_OK);
       EXPECT_EQ(t.Position(), static_cast<ULONG>(prefix + 50));
       return whole;
     }},
    {"a bookmark on the first screen, read after the buckets were sorted",
     [](LargeTable& t, const Order& whole, size_t, const std::vector<Key>&) {
       EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_BEGINNING, 10, nullptr), S_OK);
       BOOKMARK mark = 0;
       EXPECT_EQ(t.f.table->CreateBookmark(&mark), S_OK);
       EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_END, -3, nullptr), S_OK);
       EXPECT_EQ(t.ReadRanks(3), t.RanksOf(whole, kRows - 3, 3));
       EXPECT_EQ(t.f.table->SeekRow(mark, 0, nullptr), S_OK);
       EXPECT_EQ(t.ReadRanks(4), t.RanksOf(whole, 10, 4));
       EXPECT_EQ(t.f.table->FreeBookmark(mark), S_OK);
       return whole;
     }},
    {"a row added",
     [](LargeTable& t, const Order& whole, size_t, const std::vector<Key>& keys) {
       // Rank 25, and the subject of the row in the middle: equal to many rows by either key.
       const ULONG number = kRows + 1;
       t.subjects.push_back(t.subjects[whole[whole.size() / 2] - 1]);
       t.ranks.push_back(25);
       TestRow* added = TestRow::Make(number);
       added->Put(LongValue(kRankTag, 25));
       if (!t.subjects.back().empty()) {
         added->subject = t.subjects.back();
         added->Put(TextValue(PR_SUBJECT_W, t.subjects.back().c_str()));
       }
       const int index = t.f.table->SortOrder().FindInsertIndex(added, *t.f.table);
       // After every row it does not rank before.
       const auto place = std::find_if(whole.begin(), whole.end(), [&](ULONG n) { return t.Before(keys, number, n); });
       EXPECT_EQ(index, static_cast<int>(place - whole.begin()));
       EXPECT_EQ(t.f.table->Rows().InsertAt(added, index), S_OK);
       added->Release();
       Order expected = whole;
       expected.insert(expected.begin() + index, number);
       return expected;
     }},
    {"a row removed from the buckets",
     [](LargeTable& t, const Order& whole, size_t prefix, const std::vector<Key>&) {
       EXPECT_EQ(t.f.table->RemoveRowAt(static_cast<int>(prefix + 7), nullptr), S_OK);
       Order expected = whole;
       expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(prefix + 7));
       return expected;
     }},
};

// The first screen is ordered as the whole sort orders it, the rest pending; then each case
// finds the whole order in place.
TEST(TablePartialSort, EveryAnswerIsTheWholeSorts) {
  for (const std::vector<Key>& keys : kOrders) {
    for (const Case& c : kCases) {
      LargeTable t;
      const std::string what = std::string(c.what) + ", keys " + std::to_string(keys.size()) + " first order " +
                               std::to_string(keys[0].order) + " tag " + std::to_string(keys[0].tag);
      const Order whole = t.FullSort(Numbers(), keys);
      ASSERT_EQ(t.Sort(keys), S_OK) << what;
      MAPITableSortOrder& order = t.f.table->SortOrder();
      ASSERT_TRUE(order.HasPending()) << what;
      EXPECT_FALSE(t.f.table->RowsAsTheyStand().inSortOrder) << what;
      const size_t prefix = order.SortedPrefix();
      ASSERT_GE(prefix, 128u) << what;
      ASSERT_LT(prefix + 200, static_cast<size_t>(kRows)) << what;
      const Order standing = t.AsTheyStand();
      EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(prefix), standing.begin()))
          << what;
      // The first screen is read without sorting the rest.
      EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
      EXPECT_EQ(t.ReadRanks(50), t.RanksOf(whole, 0, 50)) << what;
      EXPECT_TRUE(order.HasPending()) << what;

      const Order expected = c.act(t, whole, prefix, keys);
      EXPECT_FALSE(order.HasPending()) << what;
      EXPECT_EQ(t.f.Order(), expected) << what;
      EXPECT_TRUE(t.f.table->RowsAsTheyStand().inSortOrder) << what;
    }
  }
}

// A second sort while the first is pending keeps the first's order among its ties, as if the
// first had been whole; so does a third; the row cache takes the order once it is whole.
TEST(TablePartialSort, ASortOverAPendingSortKeepsItsOrderAmongTies) {
  LargeTable t;
  const std::vector<std::vector<Key>> sorts = {{{kRankTag, TABLE_SORT_DESCEND}},
                                               {{PR_SUBJECT_W, TABLE_SORT_ASCEND}},
                                               {{kRankTag, TABLE_SORT_ASCEND}}};
  Order whole = Numbers();
  for (const std::vector<Key>& keys : sorts) {
    whole = t.FullSort(whole, keys);
    ASSERT_EQ(t.Sort(keys), S_OK);
    ASSERT_TRUE(t.f.table->SortOrder().HasPending());
    EXPECT_EQ(t.f.table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(t.ReadRanks(20), t.RanksOf(whole, 0, 20));
  }
  SizedSSortOrderSet(1, byRank) = {1, 0, 0, {{kRankTag, TABLE_SORT_ASCEND}}};
  EXPECT_FALSE(t.cache.SameSortOrder(reinterpret_cast<SSortOrderSet*>(&byRank)));
  EXPECT_EQ(t.f.Order(), whole);
  EXPECT_TRUE(t.cache.SameSortOrder(reinterpret_cast<SSortOrderSet*>(&byRank)));
  EXPECT_EQ(t.cache.OrderList().GetCount(), static_cast<int>(kRows));
}

// Released rows take their pending buckets with them: rows loaded again are not reordered.
TEST(TablePartialSort, ClearedRowsForgetThePendingBuckets) {
  LargeTable t;
  ASSERT_EQ(t.Sort({{PR_SUBJECT_W, TABLE_SORT_ASCEND}}), S_OK);
  ASSERT_TRUE(t.f.table->SortOrder().HasPending());
  t.f.table->ClearRows();
  EXPECT_FALSE(t.f.table->SortOrder().HasPending());
  for (ULONG i = 0; i < 3; ++i) t.f.table->Rows().Add(t.f.rows[i]);
  EXPECT_EQ(t.f.Order(), (Order{1, 2, 3}));
}

}  // namespace

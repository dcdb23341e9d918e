// Sorting provider tables: multi-key orders with mixed directions, booleans, missing values,
// stability, the default order, named keys in contents tables, the row cache's remembered
// order and the place of a new row.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "storekit/tables/table_row_cache.h"
#include "storekit/tables/table_sort_order.h"
#include "tests/storekit/table_test_rows.h"

namespace {

using vntest::BoolValue;
using vntest::LongValue;
using vntest::TableFixture;
using vntest::TestRow;
using vntest::TextValue;
using vntest::TimeValue;
using vntest::kRankTag;

constexpr ULONG kDoneTag = PROP_TAG(PT_BOOLEAN, 0x6702);
constexpr ULONG kAppointmentStart = 0x820D0040;
constexpr ULONG kOtherNamedTag = PROP_TAG(PT_LONG, 0x8500);

struct Key {
  ULONG tag;
  ULONG order;
};

HRESULT Sort(MAPITable* table, std::vector<Key> keys) {
  std::vector<BYTE> block(CbNewSSortOrderSet(static_cast<ULONG>(keys.size())));
  auto* set = reinterpret_cast<SSortOrderSet*>(block.data());
  set->cSorts = static_cast<ULONG>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) set->aSort[i] = {keys[i].tag, keys[i].order};
  return table->SortTable(set, 0);
}

using Order = std::vector<ULONG>;

// Sorts by the keys and expects the stable order of `less` over the row numbers (row i has
// number i + 1): rows equal by it keep the order they had before.
template <typename Less>
void ExpectStableSort(TableFixture& f, std::vector<Key> keys, Less less, const std::string& what) {
  Order expected = f.Order();
  std::stable_sort(expected.begin(), expected.end(), less);
  ASSERT_EQ(Sort(f.table, std::move(keys)), S_OK);
  EXPECT_EQ(f.Order(), expected) << what;
}

TEST(TableSort, TwoKeysInMixedDirectionsAreOneLexicographicOrder) {
  TableFixture f;
  // number: rank, subject
  const struct {
    ULONG number;
    LONG rank;
    const char16_t* subject;
  } rows[] = {{1, 2, u"b"}, {2, 1, u"c"}, {3, 2, u"a"}, {4, 1, u"a"}, {5, 3, u"b"}, {6, 2, u"c"}};
  for (const auto& r : rows) f.AddRow(r.number)->Put(LongValue(kRankTag, r.rank)).Put(TextValue(PR_SUBJECT_W, r.subject));
  ASSERT_EQ(Sort(f.table, {{kRankTag, TABLE_SORT_DESCEND}, {PR_SUBJECT_W, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{5, 3, 1, 6, 4, 2}));
  ASSERT_EQ(Sort(f.table, {{kRankTag, TABLE_SORT_ASCEND}, {PR_SUBJECT_W, TABLE_SORT_DESCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 4, 6, 1, 3, 5}));
}

// Texts sort as MAPI compares them: without regard to case, each unit upper-cased (so '_'
// comes after the letters, unlike a lower-casing compare), texts equal but for case keeping
// their order, a text before every longer text it begins; and the texts read back unchanged.
TEST(TableSort, TextsSortWithoutRegardToCase) {
  TableFixture f;
  const char16_t* subjects[] = {u"beta", u"_note", u"Alpha", u"ALPHA", u"alp", u"Beta"};
  for (ULONG i = 0; i < std::size(subjects); ++i) f.AddRow(i + 1)->Put(TextValue(PR_SUBJECT_W, subjects[i]));
  ASSERT_EQ(Sort(f.table, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{5, 3, 4, 1, 6, 2}));
  ASSERT_EQ(Sort(f.table, {{PR_SUBJECT_W, TABLE_SORT_DESCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 1, 6, 3, 4, 5}));
  for (ULONG i = 0; i < std::size(subjects); ++i) {
    const SPropValue& kept = f.rows[i]->props[PROP_ID(PR_SUBJECT_W)].value();
    EXPECT_EQ(std::u16string(kept.Value.lpszW), subjects[i]) << "row " << i + 1;
  }
}

TEST(TableSort, BooleansSortFalseBeforeTrue) {
  TableFixture f;
  const bool done[] = {true, false, true, false};
  for (ULONG i = 0; i < 4; ++i) f.AddRow(i + 1)->Put(BoolValue(kDoneTag, done[i]));
  f.rows[2]->props[PROP_ID(kDoneTag)] = vntest::HeldValue(SPropValue{kDoneTag, 0, {.b = 7}});  // any non-zero is TRUE
  ASSERT_EQ(Sort(f.table, {{kDoneTag, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 4, 1, 3}));
  ASSERT_EQ(Sort(f.table, {{kDoneTag, TABLE_SORT_DESCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{1, 3, 2, 4}));
}

TEST(TableSort, RowsWithoutTheKeyRankBelowEveryOther) {
  TableFixture f;
  f.AddRow(1)->Put(TextValue(PR_SUBJECT_W, u"m"));
  f.AddRow(2);
  f.AddRow(3)->Put(TextValue(PR_SUBJECT_W, u"a"));
  f.AddRow(4);
  ASSERT_EQ(Sort(f.table, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 4, 3, 1}));
  ASSERT_EQ(Sort(f.table, {{PR_SUBJECT_W, TABLE_SORT_DESCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{1, 3, 2, 4}));
}

TEST(TableSort, EqualKeysKeepTheirOrder) {
  TableFixture f;
  for (ULONG i = 1; i <= 40; ++i) f.AddRow(i)->Put(LongValue(kRankTag, static_cast<LONG>(i % 3)));
  ASSERT_EQ(Sort(f.table, {{kRankTag, TABLE_SORT_DESCEND}}), S_OK);
  const Order order = f.Order();
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i] % 3 == order[i - 1] % 3) EXPECT_LT(order[i - 1], order[i]) << "at " << i;
    else EXPECT_GT(order[i - 1] % 3, order[i] % 3);
  }
}

// Rows numbered 1..count, each with a rank and (where present) a subject, as `make` draws them
// from a seeded sequence: make(next, i, &subject, &rank, &present).
struct SubjectRows {
  std::vector<std::u16string> subjects;
  std::vector<LONG> ranks;
  std::vector<bool> present;
};
template <typename Make>
SubjectRows AddSubjectRows(TableFixture& f, size_t count, unsigned seed, Make make) {
  SubjectRows made{std::vector<std::u16string>(count), std::vector<LONG>(count), std::vector<bool>(count)};
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (size_t i = 0; i < count; ++i) {
    bool present = true;
    make(next, i, &made.subjects[i], &made.ranks[i], &present);
    made.present[i] = present;
    TestRow* row = f.AddRow(static_cast<ULONG>(i + 1));
    row->Put(LongValue(kRankTag, made.ranks[i]));
    if (present) row->Put(TextValue(PR_SUBJECT_W, made.subjects[i].c_str()));
  }
  return made;
}

// MAPI's own order of two rows' subjects (-1, 0 or 1); a missing subject ranks below every
// present one.
int SubjectOrder(const SubjectRows& rows, size_t a, size_t b) {
  if (!rows.present[a] || !rows.present[b]) return static_cast<int>(rows.present[a]) - static_cast<int>(rows.present[b]);
  SPropValue x{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(rows.subjects[a].c_str())}};
  SPropValue y{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(rows.subjects[b].c_str())}};
  const LONG order = LPropCompareProp(&x, &y);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Sorts by subject alone, then by subject before rank (ranks in `rankDirection`), both ways:
// each order is the stable order of MAPI's own comparison.
void ExpectSubjectSorts(TableFixture& f, const SubjectRows& made, ULONG rankDirection) {
  const int rankSign = rankDirection == TABLE_SORT_ASCEND ? 1 : -1;
  for (const ULONG direction : {TABLE_SORT_ASCEND, TABLE_SORT_DESCEND}) {
    const int sign = direction == TABLE_SORT_ASCEND ? 1 : -1;
    ExpectStableSort(
        f, {{PR_SUBJECT_W, direction}}, [&](ULONG a, ULONG b) { return sign * SubjectOrder(made, a - 1, b - 1) < 0; },
        "subjects, order " + std::to_string(direction));
    ExpectStableSort(
        f, {{PR_SUBJECT_W, direction}, {kRankTag, rankDirection}},
        [&](ULONG a, ULONG b) {
          const int order = SubjectOrder(made, a - 1, b - 1);
          if (order != 0) return sign * order < 0;
          const LONG x = made.ranks[a - 1];
          const LONG y = made.ranks[b - 1];
          return rankSign * ((x > y) - (x < y)) < 0;
        },
        "subjects, then ranks, order " + std::to_string(direction));
  }
}

// Many rows whose keys agree in their first units and differ later, in case only, in length,
// in sign, or not at all: the order is the stable order of MAPI's comparison, both ways.
TEST(TableSort, KeysAlikeInTheirFirstUnitsSortAsAStableCaseBlindCompare) {
  constexpr char16_t kUnits[] = u"aAbB_z";
  constexpr size_t kRows = 300;
  TableFixture f;
  const auto [subjects, ranks, present] =
      AddSubjectRows(f, kRows, 12345, [&](auto& next, size_t, std::u16string* subject, LONG* rank, bool* has) {
        // A shared stem of four or five units, then up to four more.
        *subject = next() % 2 ? u"StEm" : u"stemA";
        for (unsigned n = next() % 5; n > 0; --n) *subject += kUnits[next() % 6];
        *rank = static_cast<LONG>(next() % 7) - 3;
        *has = next() % 10 != 0;
      });
  const auto folded = [&](size_t i) {
    std::u16string text = subjects[i];
    for (char16_t& unit : text) unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
    return text;
  };
  // A missing text ranks below every present one.
  const auto textOrder = [&](size_t a, size_t b) {
    if (!present[a] || !present[b]) return static_cast<int>(present[a]) - static_cast<int>(present[b]);
    return folded(a).compare(folded(b));
  };
  for (const ULONG direction : {TABLE_SORT_ASCEND, TABLE_SORT_DESCEND}) {
    const int sign = direction == TABLE_SORT_ASCEND ? 1 : -1;
    ExpectStableSort(
        f, {{PR_SUBJECT_W, direction}}, [&](ULONG a, ULONG b) { return sign * textOrder(a - 1, b - 1) < 0; },
        "subjects, order " + std::to_string(direction));
    ExpectStableSort(
        f, {{kRankTag, direction}, {PR_SUBJECT_W, TABLE_SORT_ASCEND}},
        [&](ULONG a, ULONG b) {
          if (ranks[a - 1] != ranks[b - 1]) return sign * (ranks[a - 1] < ranks[b - 1] ? -1 : 1) < 0;
          return textOrder(a - 1, b - 1) < 0;
        },
        "signed ranks, then subjects, order " + std::to_string(direction));
  }
}

// Texts alike over many units (a stem cut to 3 to 13 units, or to 28 to 38, ending on and
// beside every multiple of four, past the units a sort keeps per row), with units outside
// ASCII, in case only, and missing in the first row: each order is the stable order of MAPI's
// own comparison, alone and before a second key, both ways.
TEST(TableSort, TextsAlikeOverManyUnitsSortAsMapiComparesThem) {
  constexpr char16_t kUnits[] = {u'a', u'A', u'z', u'_', u'\u00E4', u'\u00C4', u'\u00E9', u'\u8000', u'\uFF21'};
  constexpr char16_t kStem[] = u"Window cleaning status of the northern wing ";
  constexpr size_t kRows = 400;
  constexpr size_t kStemSpread = 11;
  for (const size_t shortestStem : {size_t{3}, size_t{28}}) {
    SCOPED_TRACE("stems from " + std::to_string(shortestStem) + " units");
    TableFixture f;
    const SubjectRows made =
        AddSubjectRows(f, kRows, 4711, [&](auto& next, size_t i, std::u16string* subject, LONG* rank, bool* has) {
          subject->assign(kStem, shortestStem + next() % kStemSpread);
          for (unsigned n = next() % 4; n > 0; --n) *subject += kUnits[next() % std::size(kUnits)];
          *rank = static_cast<LONG>(next() % 3);
          *has = i != 0 && next() % 8 != 0;
        });
    ExpectSubjectSorts(f, made, TABLE_SORT_DESCEND);
  }
}

// Texts of every printable ASCII unit, the ones beside the letters ('@', '[', '`', '{') above
// all, upper-cased several units at a time where the mapping upper-cases only the letters:
// lengths around every multiple of four, some ending in a unit beyond ASCII, in tables small
// and large enough for the byte passes. Each order is the stable order of MAPI's own
// comparison, alone and before a second key, both ways.
TEST(TableSort, AsciiTextsFoldAsMapiComparesThem) {
  constexpr char16_t kBesideLetters[] = u"@AZ[`az{";
  constexpr char16_t kFirstPrintable = u' ';
  constexpr char16_t kLastAscii = u'\u007F';
  constexpr char16_t kBeyondAscii[] = {u'\u00E4', u'\u00FF', u'\u0131'};
  constexpr size_t kLongest = 13;
  for (const size_t rows : {size_t{60}, size_t{700}}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    TableFixture f;
    const SubjectRows made =
        AddSubjectRows(f, rows, 2024, [&](auto& next, size_t, std::u16string* subject, LONG* rank, bool* has) {
          for (size_t n = 1 + next() % kLongest; n > 0; --n) {
            const unsigned draw = next() % 4;
            *subject += draw == 0 ? static_cast<char16_t>(kFirstPrintable + next() % (kLastAscii - kFirstPrintable + 1))
                                  : kBesideLetters[next() % (std::size(kBesideLetters) - 1)];
          }
          if (next() % 9 == 0) *subject += kBeyondAscii[next() % std::size(kBeyondAscii)];
          *rank = static_cast<LONG>(next() % 3);
          *has = true;
        });
    ExpectSubjectSorts(f, made, TABLE_SORT_ASCEND);
  }
}

// Tables large enough that their runs are ordered by the bytes of their pieces: texts alike
// in long stems, empty, missing, equal, in case only, beyond ASCII; signed numbers spread over
// every byte and often equal. Each order is the stable order of MAPI's own comparison, alone
// and before a second key, both ways.
TEST(TableSort, LargeTablesSortAsMapiComparesThem) {
  constexpr char16_t kUnits[] = {u'a', u'A', u'q', u'_', u' ', u'\u00E4', u'\u00C4', u'\u8000', u'\uFF21', u'\u0100'};
  constexpr char16_t kStem[] = u"Quarterly report of the eastern region, draft ";
  constexpr size_t kRows = 3000;
  constexpr size_t kStemUnits = std::size(kStem) - 1;
  TableFixture f;
  const SubjectRows made =
      AddSubjectRows(f, kRows, 2024, [&](auto& next, size_t, std::u16string* subject, LONG* rank, bool* has) {
        switch (next() % 6) {
          case 0: break;  // empty
          case 1: subject->assign(kStem); break;  // the whole stem, many times over
          default: subject->assign(kStem, next() % (kStemUnits + 1)); break;
        }
        for (unsigned n = next() % 6; n > 0; --n) *subject += kUnits[next() % std::size(kUnits)];
        // Every byte of the number varies; a quarter of the rows share a few small values.
        *rank = next() % 4 == 0 ? static_cast<LONG>(next() % 5) - 2
                                : static_cast<LONG>((static_cast<ULONG>(next()) << 16) | next());
        *has = next() % 16 != 0;
      });
  ExpectSubjectSorts(f, made, TABLE_SORT_ASCEND);
  const std::vector<LONG>& ranks = made.ranks;
  for (const ULONG direction : {TABLE_SORT_ASCEND, TABLE_SORT_DESCEND}) {
    const int sign = direction == TABLE_SORT_ASCEND ? 1 : -1;
    ExpectStableSort(
        f, {{kRankTag, direction}},
        [&](ULONG a, ULONG b) { return sign * ((ranks[a - 1] > ranks[b - 1]) - (ranks[a - 1] < ranks[b - 1])) < 0; },
        "ranks, order " + std::to_string(direction));
  }
}

// Texts whose folded units all fit a byte are ordered eight units at a time, and every text
// four at a time once one folded unit does not. Stems alike up to and beside every multiple
// of eight (and to 150 units), empty, equal and in case only, in tables small and large
// enough for the byte passes: each order is the stable order of MAPI's own comparison, alone
// and before a second key, both ways.
TEST(TableSort, TextsOfByteWideUnitsSortAsMapiComparesThem) {
  constexpr char16_t kStem[] =
      u"Br\u00E4unerhof schedule of the fa\u00E7ade works, \u00C9lys\u00E9e wing, second floor, "
      u"windows and doors; the long draft of the plans as the architects sent them in the spring ";
  constexpr size_t kStemUnits = std::size(kStem) - 1;
  constexpr size_t kStemSpread = 20;
  struct Case {
    const char* what;
    size_t rows;
    std::u16string tails;  // units drawn after a stem
  };
  const Case cases[] = {
      {"byte-wide units, a few rows", 150, u"aAz_ \u00E9\u00C9\u00F7"},
      {"byte-wide units, many rows", 2500, u"aAz_ \u00E9\u00C9\u00F7"},
      {"some units beyond a byte", 2500, u"aAz\u00E9\u00FF\u0100\u0141\u0101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f;
    const SubjectRows made =
        AddSubjectRows(f, c.rows, 1789, [&](auto& next, size_t, std::u16string* subject, LONG* rank, bool* has) {
          switch (next() % 8) {
            case 0: break;  // empty
            case 1: subject->assign(kStem); break;  // the whole stem, many times over
            case 2: subject->assign(kStem, next() % kStemUnits); break;
            default: subject->assign(kStem, (next() % 3) * 8 + next() % kStemSpread); break;
          }
          for (unsigned n = next() % 4; n > 0; --n) *subject += c.tails[next() % c.tails.size()];
          *rank = static_cast<LONG>(next() % 3);
          *has = next() % 16 != 0;
        });
    ExpectSubjectSorts(f, made, TABLE_SORT_DESCEND);
  }
}

// A contents sort takes a key the row answers itself (subject, class, delivery time, size)
// from the row; where the row has no such answer (an empty subject, an unknown size, no
// time) the key is read from the row's properties, and the order is the same either way.
TEST(TableSort, ContentsSortTakesKeysTheRowAnswersAndReadsTheRest) {
  TableFixture f;
  const struct {
    const char16_t* messageClass;
    const char16_t* subject;
    ULONGLONG delivery;
    LONG size;
  } rows[] = {
      {u"IPM.Note", u"beta", 30, 500},    {u"IPM.Document", u"", 20, -1},  {u"ipm.note", u"Alpha", 0, 700},
      {u"IPM.Document", u"alpha", 20, 100}, {u"IPM.Note", u"BETA", 40, 500},
  };
  for (ULONG i = 0; i < std::size(rows); ++i) {
    TestRow* row = f.AddRow(i + 1);
    row->messageClass = rows[i].messageClass;
    row->subject = rows[i].subject;
    row->deliveryTime = FILETIME{static_cast<DWORD>(rows[i].delivery), 0};
    row->size = rows[i].size;
  }
  // What the rows lacking an answer of their own give as properties.
  f.rows[1]->Put(TextValue(PR_SUBJECT_W, u"gamma")).Put(LongValue(PR_MESSAGE_SIZE, 900));
  f.rows[2]->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 10));
  struct Case {
    const char* what;
    std::vector<Key> keys;
    Order expected;
  };
  const Case cases[] = {
      {"subject", {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}, {3, 4, 1, 5, 2}},
      {"subject, last first", {{PR_SUBJECT_W, TABLE_SORT_DESCEND}}, {2, 1, 5, 3, 4}},
      {"class, then newest", {{PR_MESSAGE_CLASS_W, TABLE_SORT_ASCEND}, {PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}},
       {2, 4, 5, 1, 3}},
      {"size, then subject", {{PR_MESSAGE_SIZE, TABLE_SORT_DESCEND}, {PR_SUBJECT_W, TABLE_SORT_ASCEND}},
       {2, 3, 5, 1, 4}},  // 5 and 1 tie, in the order the sort before left them
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BYTE> block(CbNewSSortOrderSet(static_cast<ULONG>(c.keys.size())));
    auto* set = reinterpret_cast<SSortOrderSet*>(block.data());
    set->cSorts = static_cast<ULONG>(c.keys.size());
    for (size_t k = 0; k < c.keys.size(); ++k) set->aSort[k] = {c.keys[k].tag, c.keys[k].order};
    ASSERT_EQ(f.table->SortOrder().Set(set), S_OK);
    ASSERT_EQ(f.table->SortOrder().SortContentsTable(*f.table, nullptr), S_OK);
    EXPECT_EQ(f.Order(), c.expected);
  }
  EXPECT_EQ(f.rows[0]->getPropsCalls, 0) << "a row answering every key is not asked for properties";
  EXPECT_GT(f.rows[1]->getPropsCalls, 0);
}

TEST(TableSort, WithoutAnOrderTheNewestComeFirstAndTheOrderIsKept) {
  TableFixture f;
  f.AddRow(1)->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 10));
  f.AddRow(2)->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 30));
  f.AddRow(3)->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 20));
  ASSERT_EQ(f.table->SortOrder().SortTable(*f.table), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 3, 1}));
  LPSSortOrderSet held = nullptr;
  ASSERT_EQ(f.table->QuerySortOrder(&held), S_OK);
  ASSERT_EQ(held->cSorts, 1u);
  EXPECT_EQ(held->aSort[0].ulPropTag, PR_MESSAGE_DELIVERY_TIME);
  EXPECT_EQ(held->aSort[0].ulOrder, TABLE_SORT_DESCEND);
  MAPIFreeBuffer(held);
}

TEST(TableSort, OneRowIsMarkedSortedWithoutAnyRead) {
  TableFixture f;
  TestRow* only = f.AddRow(1);
  ASSERT_EQ(Sort(f.table, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_TRUE(f.table->Rows().inSortOrder);
  EXPECT_EQ(only->getPropsCalls, 0);
}

TEST(TableSort, AReadFailureLeavesTheRowsAsTheyWere) {
  TableFixture f;
  for (ULONG i = 1; i <= 4; ++i) f.AddRow(i)->Put(LongValue(kRankTag, static_cast<LONG>(i)));
  f.rows[2]->failGetProps = MAPI_E_CALL_FAILED;
  EXPECT_EQ(Sort(f.table, {{kRankTag, TABLE_SORT_DESCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{1, 2, 3, 4}));
  EXPECT_FALSE(f.table->Rows().inSortOrder);
}

TEST(TableSort, ContentsSortSkipsNamedKeysOtherThanTheAppointmentOnes) {
  TableFixture f;
  const LONG other[] = {3, 1, 2};
  const ULONGLONG start[] = {30, 10, 20};
  for (ULONG i = 0; i < 3; ++i)
    f.AddRow(i + 1)->Put(LongValue(kOtherNamedTag, other[i])).Put(TimeValue(kAppointmentStart, start[i]));
  MAPITableSortOrder& order = f.table->SortOrder();
  SizedSSortOrderSet(1, named) = {1, 0, 0, {{kOtherNamedTag, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(order.Set(reinterpret_cast<SSortOrderSet*>(&named)), S_OK);
  ASSERT_EQ(order.SortContentsTable(*f.table, nullptr), S_OK);
  EXPECT_EQ(f.Order(), (Order{1, 2, 3}));
  SizedSSortOrderSet(1, appointment) = {1, 0, 0, {{kAppointmentStart, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(order.Set(reinterpret_cast<SSortOrderSet*>(&appointment)), S_OK);
  ASSERT_EQ(order.SortContentsTable(*f.table, nullptr), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 3, 1}));
  // Outside a contents sort the same named key is sorted on.
  ASSERT_EQ(Sort(f.table, {{kOtherNamedTag, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.Order(), (Order{2, 3, 1}));
}

TEST(TableSort, ContentsSortReadsComputedValuesFirst) {
  TableFixture f;
  const char16_t* subjects[] = {u"b", u"c", u"a"};
  for (ULONG i = 0; i < 3; ++i) f.AddRow(i + 1)->subject = subjects[i];
  SizedSSortOrderSet(1, bySubject) = {1, 0, 0, {{PR_SUBJECT_W, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(f.table->SortOrder().Set(reinterpret_cast<SSortOrderSet*>(&bySubject)), S_OK);
  ASSERT_EQ(f.table->SortOrder().SortContentsTable(*f.table, nullptr), S_OK);
  EXPECT_EQ(f.Order(), (Order{3, 1, 2}));
  for (TestRow* row : f.rows) EXPECT_EQ(row->getPropsCalls, 0);
}

// A second sort with the same order restores the row cache's remembered order without reading
// a property; a remembered order that does not cover the rows sorts in full.
TEST(TableSort, ContentsSortThroughTheRowCache) {
  TableFixture f;
  vntest::TestOwnerFolder folder;
  MAPITableRowCache cache;
  folder.rowCache = &cache;
  f.table->SetOwnerFolder(&folder);
  for (ULONG i = 1; i <= 4; ++i) f.AddRow(i)->Put(LongValue(kRankTag, static_cast<LONG>(i * 7 % 5)));
  SizedSSortOrderSet(1, byRank) = {1, 0, 0, {{kRankTag, TABLE_SORT_ASCEND}}};
  MAPITableSortOrder& order = f.table->SortOrder();
  ASSERT_EQ(order.Set(reinterpret_cast<SSortOrderSet*>(&byRank)), S_OK);
  ASSERT_EQ(order.SortContentsTable(*f.table, &cache), S_OK);  // ranks 2, 4, 1, 3
  const Order sorted = f.Order();
  EXPECT_EQ(sorted, (Order{3, 1, 4, 2}));
  EXPECT_EQ(cache.SortChecksum(), SortOrderChecksum(reinterpret_cast<SSortOrderSet*>(&byRank)));

  // Shuffle the rows as a reload would, then sort again: restored without reading.
  f.table->Rows().SetOrder(std::vector<IMAPIProp*>{f.rows[0], f.rows[1], f.rows[2], f.rows[3]}.data(), 4);
  std::vector<int> reads;
  for (TestRow* row : f.rows) reads.push_back(row->getPropsCalls);
  ASSERT_EQ(order.SortContentsTable(*f.table, &cache), S_OK);
  EXPECT_EQ(f.Order(), sorted);
  for (size_t i = 0; i < f.rows.size(); ++i) EXPECT_EQ(f.rows[i]->getPropsCalls, reads[i]);
  EXPECT_EQ(f.rows[0]->cacheSlot, 1);

  // One more row than the remembered order covers: a full sort, which the cache then takes.
  f.AddRow(5)->Put(LongValue(kRankTag, 0));
  ASSERT_EQ(order.SortContentsTable(*f.table, &cache), S_OK);
  EXPECT_EQ(f.Order(), (Order{5, 3, 1, 4, 2}));
  EXPECT_EQ(cache.OrderList().GetCount(), 5);
  // The folder dropped its cache meanwhile: the sort still runs, the answer says so.
  folder.rowCache = nullptr;
  SizedSSortOrderSet(1, byRankDown) = {1, 0, 0, {{kRankTag, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(order.Set(reinterpret_cast<SSortOrderSet*>(&byRankDown)), S_OK);
  EXPECT_EQ(order.SortContentsTable(*f.table, &cache), E_UNEXPECTED);
  EXPECT_EQ(f.Order(), (Order{2, 4, 1, 3, 5}));
  f.table->SetOwnerFolder(nullptr);
}

TEST(TableSort, FindInsertIndexPlacesANewRowInTheSortedRows) {
  TableFixture f;
  for (ULONG i = 1; i <= 3; ++i) f.AddRow(i)->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, i * 10));
  ASSERT_EQ(Sort(f.table, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}), S_OK);  // 30, 20, 10
  TestRow* newer = TestRow::Make(8);
  newer->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 25));
  TestRow* oldest = TestRow::Make(9);
  oldest->Put(TimeValue(PR_MESSAGE_DELIVERY_TIME, 1));
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(newer, *f.table), 1);
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(oldest, *f.table), 3);
  // Equal first keys: the second key decides, ascending.
  ASSERT_EQ(Sort(f.table, {{kDoneTag, TABLE_SORT_ASCEND}, {PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}}), S_OK);
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(newer, *f.table), 2);
  newer->Release();
  oldest->Release();
}

// The place of a new row is found by reading it beside each sorted row in turn, forgetting the
// sorted row after each comparison: over texts of several lengths and a key whose value stays in
// the row's answer (a double), every new row goes where a full sort would put it, before the
// first row it ranks before, and the new row's own values outlast every row forgotten.
TEST(TableSort, FindInsertIndexForgetsEachSortedRowItReadsAndKeepsTheNewOne) {
  constexpr ULONG kWeightTag = PROP_TAG(PT_DOUBLE, 0x6710);
  struct Made {
    const char16_t* subject;
    double weight;
  };
  const Made sorted[] = {{u"alpha", 2.5}, {u"Alpha", 1.0}, {u"beta gamma delta", 9.0},
                         {u"beta", 3.0},  {u"Omega", 7.5}, {u"omega and more units", 0.5}};
  const Made added[] = {{u"ALPHA", 3.0}, {u"alpha", 1.0},  {u"Beta Gamma Delta", 10.0}, {u"a", 0.0},
                        {u"zz", 1.0},    {u"omega", 7.5},  {u"OMEGA AND MORE UNITS", 0.25}};
  const auto value = [](ULONG tag, double weight) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.dbl = weight;
    return v;
  };
  TableFixture f;
  for (size_t i = 0; i < std::size(sorted); ++i) {
    TestRow* row = f.AddRow(static_cast<ULONG>(i + 1));
    row->Put(TextValue(PR_SUBJECT_W, sorted[i].subject));
    row->Put(value(kWeightTag, sorted[i].weight));
  }
  const std::vector<Key> keys = {{PR_SUBJECT_W, TABLE_SORT_ASCEND}, {kWeightTag, TABLE_SORT_DESCEND}};
  ASSERT_EQ(Sort(f.table, keys), S_OK);
  // Negative when a ranks before b: subjects without regard to case, then the heavier first.
  const auto rank = [](const Made& a, const Made& b) {
    SPropValue x{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(a.subject)}};
    SPropValue y{PR_SUBJECT_W, 0, {.lpszW = const_cast<WCHAR*>(b.subject)}};
    const LONG order = LPropCompareProp(&x, &y);
    if (order != 0) return order < 0 ? -1 : 1;
    return a.weight > b.weight ? -1 : (a.weight < b.weight ? 1 : 0);
  };
  for (const Made& one : added) {
    int expected = static_cast<int>(std::size(sorted));
    for (int i = 0; i < f.table->Rows().GetCount(); ++i) {
      const ULONG number = f.Order()[static_cast<size_t>(i)];
      if (rank(one, sorted[number - 1]) < 0) {
        expected = i;
        break;
      }
    }
    TestRow* row = TestRow::Make(99);
    row->Put(TextValue(PR_SUBJECT_W, one.subject));
    row->Put(value(kWeightTag, one.weight));
    EXPECT_EQ(f.table->SortOrder().FindInsertIndex(row, *f.table), expected)
        << "subject " << std::string(one.subject, one.subject + std::char_traits<char16_t>::length(one.subject))
        << ", weight " << one.weight;
    row->Release();
  }
}

TEST(TableSort, FindInsertIndexOnABooleanKey) {
  TableFixture f;
  const bool done[] = {false, true, false};
  for (ULONG i = 0; i < 3; ++i) f.AddRow(i + 1)->Put(BoolValue(kDoneTag, done[i]));
  ASSERT_EQ(Sort(f.table, {{kDoneTag, TABLE_SORT_ASCEND}}), S_OK);  // FALSE, FALSE, TRUE
  TestRow* yes = TestRow::Make(8);
  yes->Put(BoolValue(kDoneTag, true));
  TestRow* no = TestRow::Make(9);
  no->Put(BoolValue(kDoneTag, false));
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(yes, *f.table), 3);
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(no, *f.table), 2);
  ASSERT_EQ(Sort(f.table, {{kDoneTag, TABLE_SORT_DESCEND}}), S_OK);  // TRUE, FALSE, FALSE
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(yes, *f.table), 1);
  EXPECT_EQ(f.table->SortOrder().FindInsertIndex(no, *f.table), 3);
  yes->Release();
  no->Release();
}

TEST(TableSort, CompareRowsOnTheCurrentKey) {
  TableFixture f;
  TestRow* a = f.AddRow(1);
  a->Put(LongValue(kRankTag, 1));
  TestRow* b = f.AddRow(2);
  TestRow* c = f.AddRow(3);
  c->Put(LongValue(kRankTag, 5));
  ASSERT_EQ(Sort(f.table, {{kRankTag, TABLE_SORT_ASCEND}}), S_OK);
  MAPITableSortOrder& order = f.table->SortOrder();
  HRESULT error = S_OK;
  EXPECT_TRUE(order.CompareRows(a, RELOP_LT, c, &error));
  EXPECT_TRUE(order.CompareRows(b, RELOP_LT, a, &error));  // missing ranks below
  EXPECT_FALSE(order.CompareRows(a, RELOP_EQ, b, &error));
  EXPECT_TRUE(order.CompareRows(b, RELOP_EQ, b, &error));
  a->failGetProps = MAPI_E_CALL_FAILED;
  EXPECT_FALSE(order.CompareRows(a, RELOP_NE, c, &error));
  EXPECT_EQ(error, MAPI_E_CALL_FAILED);
}

}  // namespace

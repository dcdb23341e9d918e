// Restrict on a folder's contents table: each kind of restriction filters the rows by the
// values of each row's own message, the count follows the filtered rows while the folder's
// stays, a later restriction replaces the one in force, a batched one waits for the next
// read, rebuilt rows and new messages are filtered too, and the row cache (whose slots are
// not the filtered rows' indexes) never lends one row's values to another. And Restrict on the
// associated-contents table, as a view or rule lookup by message class uses it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/storekit/contents_table_fixture.h"
#include "tests/storekit/restriction_builder.h"
#include "storekit/tables/contents_tables.h"

namespace vntest {
namespace {

using Builder = RestrictionBuilder;

class ContentsRestrictionTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    folder = std::make_unique<TestContentsFolder>(support, "Collection-15");
    folder->UseRowCache();
    // Directory order is not delivery order, so cache slots are not table indexes.
    Message(3, u"gamma report", 3).Put(LongValue(PR_MESSAGE_FLAGS, MSGFLAG_READ | MSGFLAG_HASATTACH))
        .Put(TextValue(PR_DISPLAY_CC_W, u"Cy"))
        .Put(TextValue(PR_DISPLAY_BCC_W, u"Cy"));
    Message(1, u"alpha notes", 1).Put(LongValue(PR_MESSAGE_FLAGS, MSGFLAG_READ))
        .Put(TextValue(PR_DISPLAY_CC_W, u"Ann"))
        .Put(TextValue(PR_DISPLAY_BCC_W, u"Bob"));
    Message(4, u"delta", 4).Put(TextValue(PR_DISPLAY_CC_W, u"a much longer list of names"));
    Message(2, u"Beta Report", 2).Put(LongValue(PR_MESSAGE_FLAGS, 0))
        .Put(TextValue(PR_DISPLAY_CC_W, u"Dee"))
        .Put(TextValue(PR_DISPLAY_BCC_W, u"Dee"));
    table = new MAPITableContentsTable(folder.get(), 0);
    folder->table = table;
    SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_DISPLAY_CC_W, PR_INSTANCE_KEY}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    SizedSSortOrderSet(1, oldestFirst) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&oldestFirst), 0), S_OK);
  }
  void TearDown() override {
    if (table) table->Release();
    folder.reset();
    NotifyingTest::TearDown();
  }
  TestRow& Message(ULONG number, const std::u16string& subject, ULONGLONG day) {
    return *folder->AddMessage(number, subject, kMonday + day * kDay);
  }
  std::string Read() {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(50, 0, &rows), S_OK);
    return Subjects(rows);
  }
  // The subject and the CC text of every row, as QueryRows hands them out.
  std::vector<std::pair<std::u16string, std::u16string>> ReadPairs() {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(50, 0, &rows), S_OK);
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      const auto text = [](const SPropValue& v) {
        return PROP_TYPE(v.ulPropTag) == PT_UNICODE ? std::u16string(v.Value.lpszW) : std::u16string(u"-");
      };
      pairs.emplace_back(text(values[0]), text(values[1]));
    }
    FreeProws(rows);
    return pairs;
  }
  ULONG Count() {
    ULONG count = 0;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    return count;
  }

  std::unique_ptr<TestContentsFolder> folder;
  MAPITableContentsTable* table = nullptr;
};

// Every kind the engine keeps, each deciding from the row's own values; rows in delivery order.
TEST_F(ContentsRestrictionTest, EachKindKeepsTheRowsItMatches) {
  ASSERT_EQ(Read(), "alpha notes Beta Report gamma report delta ");
  Builder b;
  const SPropValue unread = LongValue(PR_MESSAGE_FLAGS, 0);
  const SPropValue report = TextValue(PR_SUBJECT_W, u"report");
  const SPropValue ann = TextValue(PR_DISPLAY_CC_W, u"Ann");
  const struct {
    const char* name;
    SRestriction* restriction;
    const char* expected;
    ULONG count;
  } cases[] = {
      {"property equal", b.Property(RELOP_EQ, unread), "Beta Report ", 1},
      {"property on a text", b.Property(RELOP_EQ, ann), "alpha notes ", 1},
      {"property greater, a missing value never matches", b.Property(RELOP_GT, unread), "alpha notes gamma report ", 2},
      {"content, substring ignoring case", b.Content(FL_SUBSTRING | FL_IGNORECASE, report), "Beta Report gamma report ", 2},
      {"content, substring with case", b.Content(FL_SUBSTRING, report), "gamma report ", 1},
      {"content, whole text", b.Content(FL_FULLSTRING | FL_IGNORECASE, report), "", 0},
      {"exist", b.Exist(PR_DISPLAY_BCC_W), "alpha notes Beta Report gamma report ", 3},
      {"not exist", b.Not(b.Exist(PR_MESSAGE_FLAGS)), "delta ", 1},
      {"bitmask set", b.Bitmask(BMR_NEZ, PR_MESSAGE_FLAGS, MSGFLAG_HASATTACH), "gamma report ", 1},
      {"bitmask clear", b.Bitmask(BMR_EQZ, PR_MESSAGE_FLAGS, MSGFLAG_READ), "Beta Report ", 1},
      {"compare props equal", b.CompareProps(RELOP_EQ, PR_DISPLAY_CC_W, PR_DISPLAY_BCC_W), "Beta Report gamma report ", 2},
      {"compare props differ", b.CompareProps(RELOP_NE, PR_DISPLAY_CC_W, PR_DISPLAY_BCC_W), "alpha notes ", 1},
      {"size", b.Size(RELOP_GT, PR_DISPLAY_CC_W, 20), "delta ", 1},
      {"and", b.And({b.Bitmask(BMR_NEZ, PR_MESSAGE_FLAGS, MSGFLAG_READ), b.Content(FL_SUBSTRING, report)}),
       "gamma report ", 1},
      {"or", b.Or({b.Property(RELOP_EQ, ann), b.Not(b.Exist(PR_MESSAGE_FLAGS))}), "alpha notes delta ", 2},
      {"not of and", b.Not(b.And({b.Exist(PR_MESSAGE_FLAGS), b.Bitmask(BMR_NEZ, PR_MESSAGE_FLAGS, MSGFLAG_READ)})),
       "Beta Report delta ", 2},
      {"empty and keeps all", b.And({}), "alpha notes Beta Report gamma report delta ", 4},
      {"empty or keeps none", b.Or({}), "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(table->Restrict(c.restriction, 0), S_OK);
    EXPECT_EQ(Read(), c.expected);
    EXPECT_EQ(Count(), c.count);
  }
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(Read(), "alpha notes Beta Report gamma report delta ");
  EXPECT_EQ(Count(), 4u);
  EXPECT_EQ(folder->knownCount, 4);  // the folder's count is never the filtered one
}

// With the cache's values read once in one order and the rows filtered and sorted another
// way, each row keeps its own message's values: nothing is taken by index from the cache.
TEST_F(ContentsRestrictionTest, ARowNeverShowsAnotherRowsValues) {
  ASSERT_EQ(Read(), "alpha notes Beta Report gamma report delta ");  // fills the cache
  Builder b;
  ASSERT_EQ(table->Restrict(b.Exist(PR_DISPLAY_BCC_W), 0), S_OK);
  SizedSSortOrderSet(1, newestFirst) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&newestFirst), 0), S_OK);
  using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(ReadPairs(), (Pairs{{u"gamma report", u"Cy"}, {u"Beta Report", u"Dee"}, {u"alpha notes", u"Ann"}}));
  // FindRow in the filtered rows lands on the row that has the value.
  const SPropValue dee = TextValue(PR_DISPLAY_CC_W, u"Dee");
  ASSERT_EQ(table->FindRow(b.Property(RELOP_EQ, dee), BOOKMARK_BEGINNING, 0), S_OK);
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 1u);
  // Lifted, the rows and their values are whole again, the cache undamaged.
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(ReadPairs(), (Pairs{{u"delta", u"a much longer list of names"},
                                {u"gamma report", u"Cy"},
                                {u"Beta Report", u"Dee"},
                                {u"alpha notes", u"Ann"}}));
}

TEST_F(ContentsRestrictionTest, ALaterRestrictionReplacesTheOneInForce) {
  Builder b;
  ASSERT_EQ(table->Restrict(b.Content(FL_SUBSTRING | FL_IGNORECASE, TextValue(PR_SUBJECT_W, u"report")), 0), S_OK);
  EXPECT_EQ(Read(), "Beta Report gamma report ");
  // A second restriction is tested against every row, not the ones the first kept.
  ASSERT_EQ(table->Restrict(b.Not(b.Exist(PR_MESSAGE_FLAGS)), 0), S_OK);
  EXPECT_EQ(Read(), "delta ");
  // A restriction the engine cannot keep is refused and leaves the one in force.
  SRestriction comment{};
  comment.rt = RES_COMMENT;
  EXPECT_EQ(table->Restrict(&comment, 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(Read(), "delta ");
}

TEST_F(ContentsRestrictionTest, ABatchedRestrictionWaitsForTheNextRead) {
  Builder b;
  ASSERT_EQ(table->Restrict(b.Bitmask(BMR_NEZ, PR_MESSAGE_FLAGS, MSGFLAG_READ), TBL_BATCH), S_OK);
  ULONG status = 0, type = 0;
  ASSERT_EQ(table->GetStatus(&status, &type), S_OK);
  EXPECT_EQ(status, static_cast<ULONG>(TBLSTAT_RESTRICTING));
  EXPECT_EQ(Count(), 2u);
  ASSERT_EQ(table->GetStatus(&status, &type), S_OK);
  EXPECT_EQ(status, static_cast<ULONG>(TBLSTAT_COMPLETE));
  EXPECT_EQ(Read(), "alpha notes gamma report ");
}

// The rows built again after the folder changed, and a message the server adds, pass the
// restriction in force before they are listed.
TEST_F(ContentsRestrictionTest, RebuiltRowsAndNewMessagesAreFilteredToo) {
  Builder b;
  ASSERT_EQ(table->Restrict(b.Content(FL_SUBSTRING | FL_IGNORECASE, TextValue(PR_SUBJECT_W, u"report")), 0), S_OK);
  ASSERT_EQ(Read(), "Beta Report gamma report ");
  Message(5, u"epsilon report", 5);
  Message(6, u"zeta", 6);
  folder->marks |= folder_marks::kContentsChanged;
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(Read(), "Beta Report gamma report epsilon report ");

  // New messages arriving through the idle pass's events.
  folder->makeMessage = [](TestContentsFolder& f, const std::string& handle) {
    TestRow* made = f.AddMessage(f.nextNumber++, std::u16string(handle.begin(), handle.end()), kMonday + 9 * kDay);
    made->serverHandle = handle;
    return made;
  };
  EXPECT_EQ(table->AddRowByName("Weekly-Report-7", 0), S_OK);
  EXPECT_EQ(table->AddRowByName("Minutes-8", 0), S_OK);
  EXPECT_EQ(Read(), "Beta Report gamma report epsilon report Weekly-Report-7 ");
}

class AssociatedRestrictionTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    folder = std::make_unique<TestContentsFolder>(support, "Collection-15");
    folder->AddAssociated(7, u"IPM.Microsoft.FolderDesign.NamedView", u"By date");
    folder->AddAssociated(8, u"IPM.Rule.Version2.Message", u"Move invoices");
    folder->AddAssociated(9, u"IPM.Microsoft.FolderDesign.NamedView", u"By sender");
    table = new MAPITableAssocContentsTable(folder.get(), 0);
  }
  void TearDown() override {
    if (table) table->Release();
    folder.reset();
    NotifyingTest::TearDown();
  }
  std::string Read() {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(50, 0, &rows), S_OK);
    return Subjects(rows);
  }
  void SetSubjectColumn() {
    SizedSPropTagArray(1, columns) = {1, {PR_SUBJECT_W}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  }

  std::unique_ptr<TestContentsFolder> folder;
  MAPITableAssocContentsTable* table = nullptr;
};

TEST_F(AssociatedRestrictionTest, RestrictByMessageClassListsOnlyThoseMessages) {
  SetSubjectColumn();
  ASSERT_EQ(Read(), "By date Move invoices By sender ");
  Builder b;
  const SPropValue view = TextValue(PR_MESSAGE_CLASS_W, u"IPM.Microsoft.FolderDesign.NamedView");
  const SPropValue rulePrefix = TextValue(PR_MESSAGE_CLASS_W, u"ipm.rule.");
  const struct {
    const char* name;
    SRestriction* restriction;
    const char* expected;
  } cases[] = {
      {"class equal", b.Property(RELOP_EQ, view), "By date By sender "},
      {"class prefix, ignoring case", b.Content(FL_PREFIX | FL_IGNORECASE, rulePrefix), "Move invoices "},
      {"not the class", b.Not(b.Property(RELOP_EQ, view)), "Move invoices "},
      {"and a subject", b.And({b.Property(RELOP_EQ, view), b.Content(FL_SUBSTRING, TextValue(PR_SUBJECT_W, u"sender"))}),
       "By sender "},
      {"no such property", b.Exist(PR_MESSAGE_FLAGS), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(table->Restrict(c.restriction, 0), S_OK);
    EXPECT_EQ(Read(), c.expected);
  }
  SRestriction comment{};
  comment.rt = RES_COMMENT;
  EXPECT_EQ(table->Restrict(&comment, 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(Read(), "");
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(Read(), "By date Move invoices By sender ");
}

// As MAPI's own all-rows helper calls it: the restriction comes before any column is set, with
// TBL_BATCH, and the rows the columns load are the filtered ones.
TEST_F(AssociatedRestrictionTest, ARestrictionBeforeTheColumnsFiltersTheirLoad) {
  Builder b;
  ASSERT_EQ(table->Restrict(b.Property(RELOP_EQ, TextValue(PR_MESSAGE_CLASS_W, u"IPM.Rule.Version2.Message")),
                            TBL_BATCH),
            S_OK);
  SetSubjectColumn();
  EXPECT_EQ(Read(), "Move invoices ");
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace vntest

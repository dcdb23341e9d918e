// The calendar contents table: a week's restriction over recurring, all-day and ordinary
// events, replaced by a later one and lifted again; a batched restriction applied before the
// next read; the fast FindRow forms read from item data, never from the messages' cached
// objects; a cancelled load answered to the position calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/storekit/contents_table_fixture.h"
#include "storekit/tables/calendar_contents_table.h"

namespace vntest {
namespace {

constexpr ULONGLONG kHour = 36000000000ull;

// A restriction and the values and children it points to.
struct WeekRestriction {
  // OR(AND(start < next Monday, end > Monday), recurring = TRUE): what a calendar view asks.
  explicit WeekRestriction(ULONGLONG monday) {
    weekEnd = TimeValue(kAppointmentStartTag, monday + 7 * kDay);
    weekStart = TimeValue(kAppointmentEndTag, monday);
    recurring = BoolValue(kAppointmentRecurringTag, true);
    inWeek[0].rt = RES_PROPERTY;
    inWeek[0].res.resProperty = {RELOP_LT, kAppointmentStartTag, &weekEnd};
    inWeek[1].rt = RES_PROPERTY;
    inWeek[1].res.resProperty = {RELOP_GT, kAppointmentEndTag, &weekStart};
    either[0].rt = RES_AND;
    either[0].res.resAnd = {2, inWeek};
    either[1].rt = RES_PROPERTY;
    either[1].res.resProperty = {RELOP_EQ, kAppointmentRecurringTag, &recurring};
    top.rt = RES_OR;
    top.res.resOr = {2, either};
  }
  SPropValue weekEnd, weekStart, recurring;
  SRestriction inWeek[2] = {};
  SRestriction either[2] = {};
  SRestriction top{};
};

class CalendarTableTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    folder = std::make_unique<TestContentsFolder>(support, "Calendar-32");
    folder->UseRowCache();
    folder->baseClass = kServerBaseClassCalendar;
    Event(1, u"lastweek", kMonday - 3 * kDay, kHour, false, false);
    Event(2, u"standup", kMonday - 60 * kDay, kHour / 4, true, false);  // a series begun long ago
    Event(3, u"review", kMonday + 1 * kDay + 10 * kHour, kHour, false, false);
    Event(4, u"holiday", kMonday + 2 * kDay, kDay, false, true);  // all day on Wednesday
    Event(5, u"nextweek", kMonday + 8 * kDay, kHour, false, false);
    table = new MAPITableContentsCalendarTable(folder.get(), 0);
    SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_INSTANCE_KEY}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    SizedSSortOrderSet(1, byStart) = {1, 0, 0, {{kAppointmentStartTag, TABLE_SORT_ASCEND}}};
    EXPECT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&byStart), 0), S_OK);
  }
  void TearDown() override {
    table->Release();
    folder.reset();
    NotifyingTest::TearDown();
  }
  void Event(ULONG number, const std::u16string& subject, ULONGLONG start, ULONGLONG length, bool recurring,
             bool allDay) {
    TestRow* row = folder->AddMessage(number, subject, start);
    row->messageClass = u"IPM.Appointment";
    row->itemData[kAppointmentStartTag] = HeldValue(TimeValue(kAppointmentStartTag, start));
    row->itemData[kAppointmentEndTag] = HeldValue(TimeValue(kAppointmentEndTag, start + length));
    if (recurring) row->itemData[kAppointmentRecurringTag] = HeldValue(BoolValue(kAppointmentRecurringTag, true));
    row->itemData[kAllDayTag] = HeldValue(BoolValue(kAllDayTag, allDay));
  }
  std::string Read() {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table->QueryRows(50, 0, &rows), S_OK);
    return Subjects(rows);
  }
  ULONG Status() {
    ULONG status = 99, type = 99;
    EXPECT_EQ(table->GetStatus(&status, &type), S_OK);
    return status;
  }
  int MessageReads() {
    int reads = 0;
    for (auto& [n, message] : folder->messages) reads += message->getPropsCalls;
    return reads;
  }

  std::unique_ptr<TestContentsFolder> folder;
  MAPITable* table = nullptr;
};

TEST_F(CalendarTableTest, AWeekIsRestrictedAndALaterRestrictionReplacesIt) {
  EXPECT_EQ(Read(), "standup lastweek review holiday nextweek ");
  WeekRestriction first(kMonday);
  ASSERT_EQ(table->Restrict(&first.top, 0), S_OK);
  EXPECT_EQ(Read(), "standup review holiday ");
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(folder->knownCount, 5);  // the folder still holds five
  // The next week: the restriction in force is replaced, not kept.
  WeekRestriction second(kMonday + 7 * kDay);
  ASSERT_EQ(table->Restrict(&second.top, 0), S_OK);
  EXPECT_EQ(Read(), "standup nextweek ");
  // Lifted: every row is back at the next use.
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(Read(), "standup lastweek review holiday nextweek ");
  // A restriction the table cannot keep is refused and the rows stay as they were.
  SRestriction comment{};
  comment.rt = RES_COMMENT;
  EXPECT_EQ(table->Restrict(&comment, 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(Read(), "standup lastweek review holiday nextweek ");
}

TEST_F(CalendarTableTest, ARestrictionHoldsWhenTheRowsAreBuiltAgain) {
  WeekRestriction week(kMonday);
  ASSERT_EQ(table->Restrict(&week.top, 0), S_OK);
  folder->marks |= folder_marks::kContentsChanged;  // the folder's contents changed meanwhile
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);  // which builds the rows again
  EXPECT_EQ(folder->marks, 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(Read(), "standup review holiday ");
}

TEST_F(CalendarTableTest, ABatchedRestrictionIsAppliedBeforeTheNextRead) {
  WeekRestriction week(kMonday);
  ASSERT_EQ(table->Restrict(&week.top, TBL_BATCH), S_OK);
  EXPECT_EQ(Status(), static_cast<ULONG>(TBLSTAT_RESTRICTING));
  EXPECT_EQ(Read(), "standup review holiday ");
  EXPECT_EQ(Status(), static_cast<ULONG>(TBLSTAT_COMPLETE));
  // The all-rows form keeps every row.
  SPropValue zero = LongValue(0x85780003, 0);
  SRestriction parts[2] = {};
  parts[0].rt = RES_EXIST;
  parts[0].res.resExist.ulPropTag = 0x85780003;
  parts[1].rt = RES_PROPERTY;
  parts[1].res.resProperty = {RELOP_NE, 0x85780003, &zero};
  SRestriction allRows{};
  allRows.rt = RES_AND;
  allRows.res.resAnd = {2, parts};
  ASSERT_EQ(table->Restrict(&allRows, 0), S_OK);
  EXPECT_EQ(Read(), "standup lastweek review holiday nextweek ");
}

TEST_F(CalendarTableTest, FindRowFromItemDataWithoutOpeningMessages) {
  EXPECT_EQ(Read(), "standup lastweek review holiday nextweek ");
  const int reads = MessageReads();
  // AND(start >= Monday, OR(NOT EXIST recurring, recurring = FALSE)).
  SPropValue monday = TimeValue(kAppointmentStartTag, kMonday);
  SPropValue notRecurring = BoolValue(kAppointmentRecurringTag, false);
  SRestriction exists{};
  exists.rt = RES_EXIST;
  exists.res.resExist.ulPropTag = kAppointmentRecurringTag;
  SRestriction either[2] = {};
  either[0].rt = RES_NOT;
  either[0].res.resNot.lpRes = &exists;
  either[1].rt = RES_PROPERTY;
  either[1].res.resProperty = {RELOP_EQ, kAppointmentRecurringTag, &notRecurring};
  SRestriction parts[2] = {};
  parts[0].rt = RES_PROPERTY;
  parts[0].res.resProperty = {RELOP_GE, kAppointmentStartTag, &monday};
  parts[1].rt = RES_OR;
  parts[1].res.resOr = {2, either};
  SRestriction search{};
  search.rt = RES_AND;
  search.res.resAnd = {2, parts};
  ASSERT_EQ(table->FindRow(&search, BOOKMARK_BEGINNING, 0), S_OK);
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 2u);  // review: the standup series is recurring, last week is before Monday
  // By instance key, backwards from the end.
  SPropValue key{};
  key.ulPropTag = PR_INSTANCE_KEY;
  key.Value.bin = {16, folder->Message(1)->instanceKey};
  SRestriction byKey{};
  byKey.rt = RES_PROPERTY;
  byKey.res.resProperty = {RELOP_EQ, PR_INSTANCE_KEY, &key};
  ASSERT_EQ(table->FindRow(&byKey, BOOKMARK_END, DIR_BACKWARD), S_OK);
  ASSERT_EQ(table->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 1u);
  // A start no event reaches finds nothing.
  monday = TimeValue(kAppointmentStartTag, kMonday + 99 * kDay);
  EXPECT_EQ(table->FindRow(&search, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(MessageReads(), reads);
}

TEST_F(CalendarTableTest, ACancelledLoadIsReportedToThePositionCalls) {
  folder->refreshResult = kContentsLoadCancelledPartWay;
  folder->knownCount = -1;
  table->SetFlags(0, table_flags::kRowsLoaded);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(50, 0, &rows), S_OK);  // the rows read so far
  EXPECT_EQ(rows->cRows, 5u);
  FreeProws(rows);
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), MAPI_E_USER_CANCEL);
  ULONG row = 0, numerator = 0, denominator = 0, count = 0;
  EXPECT_EQ(table->QueryPosition(&row, &numerator, &denominator), MAPI_E_USER_CANCEL);
  EXPECT_EQ(table->GetRowCount(0, &count), MAPI_E_USER_CANCEL);
  WeekRestriction week(kMonday);
  EXPECT_EQ(table->Restrict(&week.top, 0), MAPI_E_USER_CANCEL);
  // The next complete load ends it.
  folder->refreshResult = S_OK;
  table->SetFlags(0, table_flags::kRowsLoaded);
  ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
  FreeProws(rows);
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
}

}  // namespace
}  // namespace vntest

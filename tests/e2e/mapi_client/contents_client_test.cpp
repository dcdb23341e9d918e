// The 10,000-item folder as a list view reads it: Outlook's columns, sorted both ways, paged
// with QueryRows, positioned with SeekRow and bookmarks, searched with FindRow; every row's identifier opens
// its message and names the same object as the message's own.
#include "outside_client_fixture.h"

#include <set>

namespace {

using namespace mapiclient;

constexpr ULONG kPageRows = 1000;
constexpr ULONG kColumnEntryId = 0;
constexpr ULONG kColumnInstanceKey = 1;
constexpr ULONG kColumnSubject = 4;
constexpr ULONG kColumnDeliveryTime = 7;

// The row whose instance key is the given one, as FindRow is handed it.
struct KeyRestriction {
  explicit KeyRestriction(const Bytes& key) {
    value.ulPropTag = PR_INSTANCE_KEY;
    value.Value.bin.cb = static_cast<ULONG>(key.size());
    value.Value.bin.lpb = const_cast<BYTE*>(key.data());
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_EQ;
    restriction.res.resProperty.ulPropTag = PR_INSTANCE_KEY;
    restriction.res.resProperty.lpProp = &value;
  }
  KeyRestriction(const KeyRestriction&) = delete;
  KeyRestriction& operator=(const KeyRestriction&) = delete;
  SPropValue value{};
  SRestriction restriction{};
};

class ContentsClientTest : public OutsideClientTest {
 protected:
  void SetUp() override {
    OutsideClientTest::SetUp();
    if (HasFatalFailure()) return;
    OpenGenerated(folder_);
    if (HasFatalFailure()) return;
    ASSERT_EQ(folder_->GetContentsTable(MAPI_UNICODE, table_.out()), S_OK);
    ASSERT_EQ(table_->SetColumns(Columns(&kListViewColumns), 0), S_OK);
  }
  void TearDown() override {
    table_.reset();
    folder_.reset();
    OutsideClientTest::TearDown();
  }
  void Sort(ULONG order) {
    SizedSSortOrderSet(1, sort) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, order}}};
    ASSERT_EQ(table_->SortTable(reinterpret_cast<LPSSortOrderSet>(&sort), 0), S_OK);
  }
  static ULONGLONG Time(const SPropValue& value) {
    if (value.ulPropTag != PR_MESSAGE_DELIVERY_TIME) return 0;
    return (ULONGLONG{value.Value.ft.dwHighDateTime} << 32) | value.Value.ft.dwLowDateTime;
  }
  // Every row, read in pages of the list view's screen.
  void ReadAllInPages(std::vector<Bytes>* keys, std::vector<ULONGLONG>* times) {
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    for (;;) {
      Rows page;
      ASSERT_EQ(table_->QueryRows(kPageRows, 0, page.out()), S_OK);
      if (page.size() == 0) break;
      ASSERT_LE(page.size(), kPageRows);
      for (ULONG i = 0; i < page.size(); ++i) {
        ASSERT_EQ(page[i][kColumnInstanceKey].ulPropTag, PR_INSTANCE_KEY);
        keys->push_back(BytesOf(page[i][kColumnInstanceKey].Value.bin));
        times->push_back(Time(page[i][kColumnDeliveryTime]));
      }
    }
  }

  Ref<IMAPIFolder> folder_;
  Ref<IMAPITable> table_;
};

// Both sort orders list every item once, in order, and the folder's count is the table's.
TEST_F(ContentsClientTest, PagedRowsListEveryItemOnceInEitherSortOrder) {
  ULONG count = 0;
  ASSERT_EQ(table_->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, kGeneratedItems);
  Buffer<SPropValue> contentCount;
  ASSERT_EQ(HrGetOneProp(folder_.p, PR_CONTENT_COUNT, contentCount.out()), S_OK);
  EXPECT_EQ(static_cast<ULONG>(contentCount->Value.l), count);

  for (ULONG order : {ULONG{TABLE_SORT_ASCEND}, ULONG{TABLE_SORT_DESCEND}}) {
    SCOPED_TRACE(order);
    Sort(order);
    std::vector<Bytes> keys;
    std::vector<ULONGLONG> times;
    ReadAllInPages(&keys, &times);
    ASSERT_EQ(keys.size(), size_t{kGeneratedItems});
    EXPECT_EQ(std::set<Bytes>(keys.begin(), keys.end()).size(), keys.size());
    for (size_t i = 1; i < times.size(); ++i) {
      ASSERT_NE(times[i], 0u) << i;
      if (order == TABLE_SORT_ASCEND) {
        ASSERT_LE(times[i - 1], times[i]) << i;
      } else {
        ASSERT_GE(times[i - 1], times[i]) << i;
      }
    }
  }
}

// SeekRow moves by rows from either end and QueryPosition follows; FindRow finds a subject
// from the start and, backwards, from the end.
TEST_F(ContentsClientTest, SeekRowAndFindRowPositionTheTable) {
  Sort(TABLE_SORT_ASCEND);
  LONG moved = 0;
  ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 1234, &moved), S_OK);
  EXPECT_EQ(moved, 1234);
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(table_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 1234u);
  Rows at;
  ASSERT_EQ(table_->QueryRows(1, TBL_NOADVANCE, at.out()), S_OK);
  ASSERT_EQ(at.size(), 1u);
  ASSERT_EQ(at[0][kColumnSubject].ulPropTag, PR_SUBJECT_W);
  const std::u16string subject = at[0][kColumnSubject].Value.lpszW;
  const Bytes key = BytesOf(at[0][kColumnInstanceKey].Value.bin);

  ASSERT_EQ(table_->SeekRow(BOOKMARK_END, -10, &moved), S_OK);
  EXPECT_EQ(moved, -10);
  ASSERT_EQ(table_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, kGeneratedItems - 10);
  // Past the end moves as far as there are rows.
  ASSERT_EQ(table_->SeekRow(BOOKMARK_CURRENT, 100, &moved), S_OK);
  EXPECT_EQ(moved, 10);

  // The row's own instance key finds it from the start.
  KeyRestriction byKey(key);
  ASSERT_EQ(table_->FindRow(&byKey.restriction, BOOKMARK_BEGINNING, 0), S_OK);
  ASSERT_EQ(table_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, 1234u);

  // A subject searched for as a user types it, from the start.
  SPropValue subjectValue{};
  subjectValue.ulPropTag = PR_SUBJECT_W;
  subjectValue.Value.lpszW = const_cast<LPWSTR>(subject.c_str());
  SRestriction bySubject{};
  bySubject.rt = RES_CONTENT;
  bySubject.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
  bySubject.res.resContent.ulPropTag = PR_SUBJECT_W;
  bySubject.res.resContent.lpProp = &subjectValue;
  ASSERT_EQ(table_->FindRow(&bySubject, BOOKMARK_BEGINNING, 0), S_OK);
  Rows found;
  ASSERT_EQ(table_->QueryRows(1, 0, found.out()), S_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::u16string(found[0][kColumnSubject].Value.lpszW), subject);
  // A subject no row has is not found.
  subjectValue.Value.lpszW = const_cast<LPWSTR>(u"no item has this subject");
  EXPECT_EQ(table_->FindRow(&bySubject, BOOKMARK_BEGINNING, 0), MAPI_E_NOT_FOUND);
}

// A bookmark brings a client back to the row it marked, after the table was sorted the other
// way round, and FindRow searches on from it; freed, it is refused.
TEST_F(ContentsClientTest, BookmarksReturnToTheirRowAcrossASort) {
  Sort(TABLE_SORT_ASCEND);
  ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 1234, nullptr), S_OK);
  BOOKMARK mark = 0;
  ASSERT_EQ(table_->CreateBookmark(&mark), S_OK);
  Rows at;
  ASSERT_EQ(table_->QueryRows(1, TBL_NOADVANCE, at.out()), S_OK);
  ASSERT_EQ(at.size(), 1u);
  const Bytes key = BytesOf(at[0][kColumnInstanceKey].Value.bin);

  Sort(TABLE_SORT_DESCEND);
  ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LONG moved = 0;
  EXPECT_TRUE(SUCCEEDED(table_->SeekRow(mark, 1, &moved)));
  EXPECT_EQ(moved, 1);
  ULONG row = 0, numerator = 0, denominator = 0;
  ASSERT_EQ(table_->QueryPosition(&row, &numerator, &denominator), S_OK);
  EXPECT_EQ(row, kGeneratedItems - 1234);  // the row after the marked one, in the new order
  ASSERT_EQ(table_->SeekRow(mark, 0, nullptr), S_OK);
  Rows back;
  ASSERT_EQ(table_->QueryRows(1, 0, back.out()), S_OK);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(BytesOf(back[0][kColumnInstanceKey].Value.bin), key);

  // The marked row's own key is found from the bookmark, and not after it.
  KeyRestriction byKey(key);
  EXPECT_EQ(table_->FindRow(&byKey.restriction, mark, 0), S_OK);
  ASSERT_EQ(table_->SeekRow(BOOKMARK_CURRENT, 1, nullptr), S_OK);
  BOOKMARK after = 0;
  ASSERT_EQ(table_->CreateBookmark(&after), S_OK);
  EXPECT_EQ(table_->FindRow(&byKey.restriction, after, 0), MAPI_E_NOT_FOUND);

  EXPECT_EQ(table_->FreeBookmark(mark), S_OK);
  EXPECT_EQ(table_->FreeBookmark(after), S_OK);
  EXPECT_EQ(table_->SeekRow(mark, 0, nullptr), MAPI_E_INVALID_BOOKMARK);
}

// Every row's identifier opens its message, whose own identifier names the same object.
TEST_F(ContentsClientTest, EveryRowsEntryIdOpensItsMessage) {
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  Rows rows;
  ASSERT_EQ(HrQueryAllRows(table_.p, Columns(&columns), nullptr, nullptr, 0, rows.out()), S_OK);
  ASSERT_EQ(rows.size(), ULONG{kGeneratedItems});
  for (ULONG i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i][0].ulPropTag, PR_ENTRYID) << i;
    const SBinary& id = rows[i][0].Value.bin;
    ULONG type = 0;
    Ref<IMessage> message;
    ASSERT_EQ(store_->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, &type, message.out_unknown()),
              S_OK)
        << i;
    ASSERT_EQ(type, ULONG{MAPI_MESSAGE});
    Buffer<SPropValue> own;
    ASSERT_EQ(HrGetOneProp(message.p, PR_ENTRYID, own.out()), S_OK) << i;
    ULONG equal = FALSE;
    ASSERT_EQ(store_->CompareEntryIDs(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), own->Value.bin.cb,
                                      reinterpret_cast<LPENTRYID>(own->Value.bin.lpb), 0, &equal),
              S_OK);
    ASSERT_TRUE(equal) << i;
  }
}

}  // namespace

// Contents tables over folders of the sample server, through the simulated desktop client:
// the rows of a collection loaded through the row cache; documents added, renamed and
// removed by another program of the user arriving, through the store's change notices and
// the table's idle pass, as row notifications on the advised table, and a flood of additions
// as one reload; the sample calendar restricted to weeks with a recurring and an all-day
// event. The server's objects live in a data folder that this program and the other one
// share; the folder stand-in lists a container's children as the folder load would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "tests/storekit/contents_table_fixture.h"
#include "storekit/tables/calendar_contents_table.h"
#include "storekit/tables/contents_tables.h"
#include "tests/server/server_link_fixture.h"

namespace vntest {
namespace {

constexpr uint32_t kAurora = 15;    // a collection of documents
constexpr uint32_t kCalendar = 21;  // the sample calendar
constexpr ULONGLONG kUnixEpochSeconds = 11644473600ull;
constexpr ULONGLONG kTicksPerSecond = 10000000ull;
constexpr ULONGLONG kTicksPerMinute = 60 * kTicksPerSecond;
constexpr ULONGLONG kTicksPerDay = 24 * 60 * kTicksPerMinute;

vnclient::model::ServerModel& Model() { return vnclient::com::ClientRuntime::Get().Model(); }

ULONGLONG TicksOf(vnclient::model::UnixTime time) {
  return (static_cast<ULONGLONG>(time) + kUnixEpochSeconds) * kTicksPerSecond;
}

// Days from 1970-01-01 to a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
ULONGLONG DayTicks(int year, unsigned month, unsigned day) {
  return (static_cast<ULONGLONG>(DaysFromCivil(year, month, day)) * 86400 + kUnixEpochSeconds) * kTicksPerSecond;
}

LONG IntProperty(const vnclient::model::ServerItem& item, const char* name) {
  const auto found = item.properties.find(name);
  return found == item.properties.end() ? 0 : static_cast<LONG>(found->second.number);
}

// A store whose open folder is the test's.
class SampleStore : public FakeStore {
 public:
  HRESULT FindFolderByHandle(const char* handle, ServerChangeFolder** found) override {
    if (folder && handle && folder->handle == handle) {
      folder->AddRef();
      *found = folder;
      return S_OK;
    }
    return FakeStore::FindFolderByHandle(handle, found);
  }
  TestContentsFolder* folder = nullptr;
};

class SampleServerContents : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    dataFolder_ = scratch_.hostPath("server");
    // The other program opens the same server objects.
    setenv("VN_CLIENT_DATA", dataFolder_.c_str(), 1);
    ReloadServer();
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(vnp::testing::NewProviderSupport(&support_), S_OK);
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    store_.serverId = 1;
    ASSERT_EQ(store_.link.Attach(&store_), S_OK);
    ASSERT_EQ(store_.channel.Open(), S_OK);
  }
  void TearDown() override {
    if (table_ && connection_) table_->Unadvise(connection_);
    if (table_) table_->Release();
    store_.folder = nullptr;
    folder_.reset();
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    if (support_) support_->Release();
    DeliverNotifications();
    MAPIUninitialize();
    unsetenv("VN_CLIENT_DATA");
    ServerLinkTest::TearDown();
  }

  // The server's objects as the data folder has them now.
  void ReloadServer() {
    std::string error;
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", dataFolder_, &error)) << error;
  }

  // A folder over a container of the server: its load lists the container's items, keeps
  // the messages of those it had and lets go of those the server no longer lists.
  void OpenFolder(uint32_t container, const std::string& handle) {
    folder_ = std::make_unique<TestContentsFolder>(support_, handle);
    folder_->UseRowCache();
    store_.folder = folder_.get();
    folder_->refreshHook = [container](TestContentsFolder& folder) { Sync(folder, container); };
    folder_->makeMessage = [](TestContentsFolder& folder, const std::string& child) -> TestRow* {
      const auto item = Model().GetByHandle(child);
      return item ? AddItem(folder, *item) : nullptr;
    };
    folder_->serverChanges = [](TestRow& message) {
      if (const auto item = Model().Get(message.serverObjectId)) SetSubject(message, *item);
    };
  }
  static void SetSubject(TestRow& message, const vnclient::model::ServerItem& item) {
    message.subject.assign(item.name.begin(), item.name.end());
    message.Put(TextValue(PR_SUBJECT_W, message.subject.c_str()));
  }
  static TestRow* AddItem(TestContentsFolder& folder, const vnclient::model::ServerItem& item) {
    TestRow* message = folder.AddMessage(item.id, std::u16string(item.name.begin(), item.name.end()),
                                         TicksOf(item.modified ? item.modified : item.created));
    message->serverHandle = Model().HandleOf(item);
    if (item.classCode == vnclient::model::kClassEvent) DescribeEvent(*message, item);
    return message;
  }
  // A calendar event's appointment values from its server properties (what the message's
  // item data computes): a day, minutes from midnight, no time for an all-day event, and a
  // repeat count above 1 for a series.
  static void DescribeEvent(TestRow& message, const vnclient::model::ServerItem& item) {
    message.messageClass = u"IPM.Appointment";
    const ULONGLONG day = DayTicks(IntProperty(item, "year"), static_cast<unsigned>(IntProperty(item, "month")),
                                   static_cast<unsigned>(IntProperty(item, "day")));
    const bool allDay = item.properties.count("has_time") && item.properties.at("has_time").number == 0;
    const ULONGLONG start = allDay ? day : day + static_cast<ULONGLONG>(IntProperty(item, "start")) * kTicksPerMinute;
    const ULONGLONG end = allDay ? day + kTicksPerDay : day + static_cast<ULONGLONG>(IntProperty(item, "end")) * kTicksPerMinute;
    message.itemData[kAppointmentStartTag] = HeldValue(TimeValue(kAppointmentStartTag, start));
    message.itemData[kAppointmentEndTag] = HeldValue(TimeValue(kAppointmentEndTag, end));
    message.itemData[kAllDayTag] = HeldValue(BoolValue(kAllDayTag, allDay));
    if (IntProperty(item, "num_repeat") > 1)
      message.itemData[kAppointmentRecurringTag] = HeldValue(BoolValue(kAppointmentRecurringTag, true));
  }
  static void Sync(TestContentsFolder& folder, uint32_t container) {
    std::vector<ULONG> listed;
    for (uint32_t id : Model().Children(container)) {
      const auto item = Model().Get(id);
      if (!item || (item->classCode != vnclient::model::kClassDocument && item->classCode != vnclient::model::kClassEvent))
        continue;
      listed.push_back(id);
      if (TestRow* known = folder.Message(id)) SetSubject(*known, *item);
      else AddItem(folder, *item);
    }
    std::vector<ULONG> gone;
    for (auto& [number, message] : folder.messages)
      if (std::find(listed.begin(), listed.end(), number) == listed.end()) gone.push_back(number);
    for (ULONG number : gone) folder.DropMessageObject(number);
  }

  size_t DocumentsIn(uint32_t container) {
    size_t count = 0;
    for (uint32_t id : Model().Children(container))
      if (const auto item = Model().Get(id); item && item->classCode == vnclient::model::kClassDocument) ++count;
    return count;
  }
  // Every row, newest first: the subjects.
  std::string ReadAll() {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    EXPECT_EQ(table_->QueryRows(1000, 0, &rows), S_OK);
    return Subjects(rows);
  }
  ULONG RowCount() {
    ULONG count = 0;
    EXPECT_EQ(table_->GetRowCount(0, &count), S_OK);
    return count;
  }
  std::string Subject(LONG row) {
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, row, nullptr), S_OK);
    EXPECT_EQ(table_->QueryRows(1, TBL_NOADVANCE, &rows), S_OK);
    const std::string text = Subjects(rows);
    return text.empty() ? text : text.substr(0, text.size() - 1);
  }
  // The other program changes the server; this store's channel drains the notices; one idle
  // pass of the table; what the table announced.
  std::vector<SeenNotification> ChangeInAnotherProgram(const std::u16string& arguments) {
    EXPECT_EQ(RunPeer(arguments), 0u);
    ReloadServer();
    EXPECT_EQ(store_.channel.ProcessChanges(), S_OK);
    IdlePass();
    DeliverNotifications();
    return sink_.Take();
  }
  static std::vector<ULONG> Events(const std::vector<SeenNotification>& seen) {
    std::vector<ULONG> events;
    for (const SeenNotification& one : seen) events.push_back(one.tableEvent);
    return events;
  }

  SampleStore store_;
  std::string dataFolder_;
  IMAPISupport* support_ = nullptr;
  std::unique_ptr<TestContentsFolder> folder_;
  MAPITable* table_ = nullptr;
  RecordingSink sink_;
  ULONG connection_ = 0;
};

TEST_F(SampleServerContents, ChangesInAnotherProgramReachTheAdvisedTable) {
  OpenFolder(kAurora, "Collection-15");
  table_ = new MAPITableContentsTable(folder_.get(), 0);
  folder_->table = table_;
  SizedSPropTagArray(3, columns) = {3, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, PR_INSTANCE_KEY}};
  ASSERT_EQ(table_->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  SizedSSortOrderSet(1, newest) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(table_->SortTable(reinterpret_cast<LPSSortOrderSet>(&newest), 0), S_OK);
  const size_t documents = DocumentsIn(kAurora);
  ASSERT_GT(documents, 2u);
  EXPECT_EQ(RowCount(), documents);
  // Read through the row cache: every message once, the second reading from the cache.
  const std::string all = ReadAll();
  EXPECT_EQ(folder_->columnReads, static_cast<int>(documents));
  ASSERT_NE(folder_->rowCache->RowSet(), nullptr);
  EXPECT_EQ(folder_->rowCache->RowSet()->cRows, documents);
  EXPECT_EQ(ReadAll(), all);
  EXPECT_EQ(folder_->columnReads, static_cast<int>(documents));
  ASSERT_EQ(table_->Advise(fnevTableModified, &sink_, &connection_), S_OK);

  // Added: the newest document, first under the sort.
  EXPECT_EQ(Events(ChangeInAnotherProgram(u"add 15 Minutes")), (std::vector<ULONG>{TABLE_ROW_ADDED}));
  EXPECT_EQ(RowCount(), documents + 1);
  EXPECT_EQ(Subject(0), "Minutes");
  uint32_t minutes = 0;
  for (uint32_t id : Model().Children(kAurora))
    if (Model().Get(id)->name == "Minutes") minutes = id;
  ASSERT_NE(minutes, 0u);
  // Renamed: the row's fresh columns.
  const std::u16string id = [&] {
    const std::string text = std::to_string(minutes);
    return std::u16string(text.begin(), text.end());
  }();
  EXPECT_EQ(Events(ChangeInAnotherProgram(u"rename " + id + u" Minutes-v2")), (std::vector<ULONG>{TABLE_ROW_MODIFIED}));
  EXPECT_EQ(Subject(0), "Minutes-v2");
  // Removed.
  EXPECT_EQ(Events(ChangeInAnotherProgram(u"remove " + id)), (std::vector<ULONG>{TABLE_ROW_DELETED}));
  EXPECT_EQ(RowCount(), documents);
  EXPECT_EQ(folder_->fullRefreshes, 0);
  // A flood of twelve additions: one reload, after which the table lists them all.
  EXPECT_EQ(Events(ChangeInAnotherProgram(u"add-many 15 12 Note")), (std::vector<ULONG>{TABLE_RELOAD}));
  EXPECT_EQ(folder_->fullRefreshes, 1);
  EXPECT_EQ(NoteKinds(), std::vector<int>{});
  EXPECT_EQ(RowCount(), documents + 12);
}

TEST_F(SampleServerContents, TheSampleCalendarRestrictedToAWeek) {
  OpenFolder(kCalendar, "Calendar-21");
  folder_->baseClass = kServerBaseClassCalendar;
  table_ = new MAPITableContentsCalendarTable(folder_.get(), 0);
  folder_->table = table_;
  SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_INSTANCE_KEY}};
  ASSERT_EQ(table_->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  SizedSSortOrderSet(1, byStart) = {1, 0, 0, {{kAppointmentStartTag, TABLE_SORT_ASCEND}}};
  ASSERT_EQ(table_->SortTable(reinterpret_cast<LPSSortOrderSet>(&byStart), 0), S_OK);
  const ULONG events = RowCount();
  ASSERT_GT(events, 3u);
  // OR(AND(start < week end, end > week start), recurring): a calendar view's week.
  struct Week {
    ULONGLONG monday;
    std::string rows;
  };
  const Week weeks[] = {
      // The series begun before, and the kickoff on Monday.
      {DayTicks(2024, 2, 5), "Sprint planning Weekly status Monthly all-hands Aurora kickoff Daily stand-up "},
      // The series, and the holiday all day on 1 May; not the review of March.
      {DayTicks(2024, 4, 29), "Sprint planning Weekly status Monthly all-hands Daily stand-up Company holiday "},
  };
  for (const Week& week : weeks) {
    SPropValue weekEnd = TimeValue(kAppointmentStartTag, week.monday + 7 * kTicksPerDay);
    SPropValue weekStart = TimeValue(kAppointmentEndTag, week.monday);
    SPropValue recurring = BoolValue(kAppointmentRecurringTag, true);
    SRestriction inWeek[2] = {};
    inWeek[0].rt = RES_PROPERTY;
    inWeek[0].res.resProperty = {RELOP_LT, kAppointmentStartTag, &weekEnd};
    inWeek[1].rt = RES_PROPERTY;
    inWeek[1].res.resProperty = {RELOP_GT, kAppointmentEndTag, &weekStart};
    SRestriction either[2] = {};
    either[0].rt = RES_AND;
    either[0].res.resAnd = {2, inWeek};
    either[1].rt = RES_PROPERTY;
    either[1].res.resProperty = {RELOP_EQ, kAppointmentRecurringTag, &recurring};
    SRestriction restriction{};
    restriction.rt = RES_OR;
    restriction.res.resOr = {2, either};
    ASSERT_EQ(table_->Restrict(&restriction, 0), S_OK);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table_->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    ASSERT_EQ(table_->QueryRows(50, 0, &rows), S_OK);
    EXPECT_EQ(Subjects(rows), week.rows);
  }
  ASSERT_EQ(table_->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(RowCount(), events);
}

}  // namespace
}  // namespace vntest

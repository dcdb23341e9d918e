// Hierarchy tables over the sample server's tree: rows from the folder's child directory, the
// child-folder notes the idle pass applies (added, removed, changed, announce only), the
// heartbeat of the IPM subtree's table, the folder record of a table Outlook has read, and
// Restrict, which lists only the children that pass it, and CONVENIENT_DEPTH, which lists every
// level below the folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/storekit/folder_table_fixture.h"
#include "tests/storekit/restriction_builder.h"
#include "storekit/tables/hierarchy_tables.h"
#include "storekit/tables/table_notifications.h"
#include "state/global_options.h"
#include "server/server_event_channel.h"

namespace vntest {
namespace {

constexpr ULONG kHandleTextTag = PROP_TAG(PT_STRING8, 0x6612);
constexpr ULONG kServerId = 1;

SPropValue NarrowValue(ULONG tag, const char* text) {
  SPropValue v{};
  v.ulPropTag = tag;
  v.Value.lpszA = const_cast<char*>(text);
  return v;
}

class HierarchyTableTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    sample.Open();
    SetOutlookMajor(16);
    // The top of the tree: the server's root workspace, whose subfolders the folder loads
    // from the server when its table first asks.
    top = TestFolder::Make(support, 1, "Workspace-10", u"Enterprise");
    top->baseClass = kServerBaseClassServer;
    top->storeServerId = kServerId;
    top->refreshHook = [this](TestFolder& folder) {
      ULONG number = 20;
      for (const auto& [handle, name] : sample.Containers(folder.handle.c_str())) {
        bool known = false;
        for (const auto& [n, child] : folder.children) known = known || child->handle == handle;
        if (!known) folder.AddChild(number, handle, name);
        ++number;
      }
    };
    top->itemSource = [this](const char* handle, IItemObj** item) { return sample.OpenItem(handle, item); };
  }
  void TearDown() override {
    if (table) {
      if (connection) table->Unadvise(connection);
      table->Release();
    }
    top->Release();
    GlobalOptions.FolderRecordState = 0;
    ResetGlobalOptions();
    NotifyingTest::TearDown();
  }
  static void SetOutlookMajor(DWORD major) {
    UpdateOptions([major](VNOptionSet& options) { options.OutlookVersion = major << 16; });
  }
  template <class Table = MAPITableHierarchyTable>
  Table* Open() {
    auto* opened = new Table(top, 0);
    table = opened;
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, kHandleTextTag, PR_INSTANCE_KEY}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    return opened;
  }
  void Advise() { ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK); }
  // Every row from the first, read as Outlook reads them, each told as `describe` tells it.
  template <class Describe>
  std::vector<std::string> ReadRows(Describe describe) {
    std::vector<std::string> read;
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    if (!rows) return read;
    for (ULONG r = 0; r < rows->cRows; ++r) read.push_back(describe(rows->aRow[r].lpProps));
    FreeProws(rows);
    return read;
  }
  static std::string NameOf(const SPropValue& value) {
    const std::u16string name = value.ulPropTag == PR_DISPLAY_NAME_W ? value.Value.lpszW : u"?";
    return std::string(name.begin(), name.end());
  }
  // The rows' names and handles.
  std::vector<std::string> Read() {
    return ReadRows(
        [](const SPropValue* values) { return std::string(values[1].Value.lpszA) + " " + NameOf(values[0]); });
  }
  TestFolder* Child(const std::string& handle) {
    for (const auto& [n, child] : top->children)
      if (child->handle == handle) return child;
    return nullptr;
  }
  std::vector<SeenNotification> Delivered() {
    DeliverNotifications();
    return sink.Take();
  }

  SampleServer sample;
  TestFolder* top = nullptr;
  MAPITableHierarchyTable* table = nullptr;
  RecordingSink sink;
  ULONG connection = 0;
};

TEST_F(HierarchyTableTest, TheRowsAreTheSubfoldersTheFolderLoadedFromTheServer) {
  Open();
  // Finance is a shortcut mapped into the store: while the table reads it, it says so.
  top->children.at(21)->mapped = true;
  const std::vector<std::string> rows = Read();
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0], "Workspace-11 Projects");
  EXPECT_EQ(rows[1], "Workspace-12 Shortcut to 'Finance'");
  EXPECT_EQ(rows[2], "Collection-13 Policies");
  EXPECT_EQ(top->refreshes, 1);
  EXPECT_FALSE(top->children.at(21)->tableRead);  // only while the table reads it
  EXPECT_EQ(top->notices.front().first, client_notify::kHierarchyColumns);
  EXPECT_EQ(top->notices[1].first, client_notify::kHierarchyColumnsDone);
}

TEST_F(HierarchyTableTest, AChildWhoseCachedObjectIsGoneLosesItsEntry) {
  Open();
  const size_t listed = Read().size();
  top->DropChildObject(21);  // Finance
  top->marks |= folder_marks::kSubfoldersChanged;
  const std::vector<std::string> rows = Read();
  EXPECT_EQ(rows.size(), listed - 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Workspace-12 Finance"), 0);
  const std::vector<std::string> entries = top->EntryNames();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "21.fld"), 0);
  EXPECT_EQ(top->marks, 0u);
}

TEST_F(HierarchyTableTest, ACancelledRefreshAbortsAndAFailedOneLeavesAnEmptyLoadedTable) {
  Open();
  table->NotifyReload(1);
  top->refreshResult = E_ABORT;
  LPSRowSet rows = reinterpret_cast<LPSRowSet>(0x1);
  EXPECT_EQ(table->QueryRows(10, 0, &rows), E_ABORT);
  EXPECT_EQ(rows, nullptr);
  top->refreshResult = MAPI_E_NETWORK_ERROR;
  table->NotifyReload(1);
  ULONG count = 9;
  EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, 0u);
  top->refreshResult = S_OK;
  EXPECT_EQ(table->GetRowCount(0, &count), S_OK);  // loaded (empty) until told otherwise
  EXPECT_EQ(count, 0u);
}

TEST_F(HierarchyTableTest, AReloadMakesEveryListedChildReadItsIdentityAgain) {
  Open();
  Read();
  TestFolder* projects = Child("Workspace-11");
  const int reads = projects->rereads;
  ASSERT_EQ(table->NotifyReload(0), S_OK);
  EXPECT_TRUE(projects->rereadMark);
  Read();
  EXPECT_EQ(projects->rereads, reads + 1);
}

TEST_F(HierarchyTableTest, SortingShowsMappedFoldersUnderTheirShortcutNames) {
  Open();
  Read();
  Child("Workspace-12")->mapped = true;
  SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME_W, TABLE_SORT_DESCEND}}};
  ASSERT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
  EXPECT_FALSE(top->hierarchySort);  // only for the sort's duration
  const std::vector<std::string> rows = Read();
  // "Shortcut to 'Finance'" sorts after "Projects" and before "Policies" once descending.
  const auto at = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), row) - rows.begin(); };
  EXPECT_LT(at("Workspace-12 Shortcut to 'Finance'"), at("Workspace-11 Projects"));
  EXPECT_GT(at("Collection-13 Policies"), at("Workspace-11 Projects"));
}

// A folder made through the store is in the directory before its "added" note comes: the
// note announces its row once and makes no second folder of the same server object.
TEST_F(HierarchyTableTest, AnAddedChildAlreadyInTheDirectoryIsAnnouncedNotMadeAgain) {
  Open();
  const size_t listed = Read().size();
  Advise();
  top->AddChild(40, "Collection-17", u"Design");
  const int counted = top->subfolderCount;
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-10", "Collection-17", kNoteHierarchy);
  top->calls.clear();
  IdlePass();
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  const std::vector<std::string> rows = Read();
  EXPECT_EQ(rows.size(), listed + 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Collection-17 Design"), 1);
  EXPECT_EQ(top->subfolderCount, counted);  // counted by whoever made it
  for (const std::string& call : top->calls) EXPECT_EQ(call.rfind("CreateS", 0), std::string::npos) << call;
}

TEST_F(HierarchyTableTest, TheHeartbeatDoesOneKindOfWorkPerPass) {
  auto* heart = Open<MAPITableHierarchyIPMTopTable>();
  Read();
  Advise();
  // A new server folder of the root, announced by a note; a note of another folder and one
  // of another store stay.
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-10", "Collection-13", kNoteHierarchy);
  top->DropChildObject(22);  // Policies is not listed until the note brings it back
  top->marks |= folder_marks::kSubfoldersChanged;
  Read();
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-11", "Collection-15", kNoteHierarchy);
  AddNote(kNoteFolderAdded, kServerId + 1, u"Workspace-10", "Collection-13", kNoteHierarchy);
  top->uploadAnswers = {S_OK, 1, 1};  // the queue works once, then has nothing to do
  top->changeAnswers = {S_OK, 1};     // one batch of server notices, then none

  top->calls.clear();
  IdlePass();
  EXPECT_EQ(top->calls, (std::vector<std::string>{"PumpUploadQueue"}));
  EXPECT_EQ(NoteKinds().size(), 3u);
  IdlePass();
  EXPECT_EQ(top->calls, (std::vector<std::string>{"PumpUploadQueue", "PumpUploadQueue", "ProcessServerChanges"}));
  EXPECT_EQ(NoteKinds().size(), 3u);
  top->calls.clear();
  IdlePass();
  ASSERT_GE(top->calls.size(), 4u);
  EXPECT_EQ(top->calls[2], "CreateServerChild Collection-13");
  EXPECT_EQ(NoteKinds(), (std::vector<int>{kNoteFolderAdded, kNoteFolderAdded}));  // the others' notes
  EXPECT_EQ(heart->PassCount(), 3);
  EXPECT_EQ(top->notices.back(), (std::pair<ULONG, LONG>{client_notify::kHeartbeat, 3}));

  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  EXPECT_EQ(seen[0].rowDisplayName, u"Policies");
  EXPECT_EQ(top->subfolderCount, 1);
  EXPECT_NE(std::find(top->calls.begin(), top->calls.end(), "BroadcastChange 2"), top->calls.end());
}

TEST_F(HierarchyTableTest, ChangedAndRemovedChildNotesChangeTheCacheAndTheRows) {
  Open();
  Child("Workspace-12")->displayName = u"Finance (old name)";
  Read();
  Advise();
  AddNote(kNoteFolderChanged, kServerId, u"Workspace-10", "Workspace-12", kNoteHierarchy);
  AddNote(kNoteFolderRemoved, kServerId, u"Workspace-10", "Collection-13", kNoteHierarchy);
  AddNote(kNoteFolderRemoved, kServerId, u"Workspace-10", "Collection-99", kNoteHierarchy);  // no such row
  IdlePass();
  EXPECT_TRUE(NoteKinds().empty());
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_MODIFIED);
  EXPECT_EQ(seen[0].rowDisplayName, u"Finance");  // read from the server
  EXPECT_EQ(seen[1].tableEvent, TABLE_ROW_DELETED);
  EXPECT_EQ(top->subfolderCount, -1);
  const std::vector<std::string> rows = Read();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Collection-13 Policies"), 0);
}

TEST_F(HierarchyTableTest, AnnouncedRowsAreSentAgainOnlyToOutlooksBeforeVersion12) {
  Open();
  Read();
  Advise();
  struct Case {
    DWORD major;
    int kind;
    size_t sent;
  };
  for (const Case& c : {Case{12, kNoteFolderAdded, 0}, Case{11, kNoteFolderAdded, 1}, Case{12, kNoteFolderChanged, 0},
                        Case{11, kNoteFolderChanged, 1}}) {
    SetOutlookMajor(c.major);
    AddNote(c.kind, kServerId, u"Workspace-10", "Workspace-11", kNoteHierarchy | kNoteAnnounceOnly);
    IdlePass();
    EXPECT_TRUE(NoteKinds().empty());
    EXPECT_EQ(Delivered().size(), c.sent) << "Outlook " << c.major << " kind " << c.kind;
  }
  // An announced removal is sent whatever the version, and the row goes.
  AddNote(kNoteFolderRemoved, kServerId, u"Workspace-10", "Workspace-11", kNoteHierarchy | kNoteAnnounceOnly);
  IdlePass();
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_DELETED);
  EXPECT_EQ(table->FindRowByName("Workspace-11"), -1);
}

TEST_F(HierarchyTableTest, AnAnnouncedNewRowIsRefusedUnlessAMappedObjectOfTheServerFolderOnOutlook14) {
  Open();
  Read();
  struct Case {
    const char* handle;
    int baseClass;
    DWORD major;
    HRESULT answer;
  };
  for (const Case& c : {Case{"Collection-77", kServerBaseClassServer, 16, E_INVALIDARG},
                        Case{"[MAP-3]Collection-15", kServerBaseClassServer, 12, E_INVALIDARG},
                        Case{"[MAP-3]Collection-15", 0, 16, E_INVALIDARG},
                        Case{"[MAP-3]Collection-15", kServerBaseClassServer, 14, E_NOTIMPL}}) {
    top->baseClass = c.baseClass;
    SetOutlookMajor(c.major);
    top->itemSource = nullptr;  // past the refusal the folder is asked for a server item
    top->calls.clear();
    EXPECT_EQ(table->AddRowByName(c.handle, kNoteAnnounceOnly), c.answer) << c.handle << " " << c.major;
    EXPECT_EQ(top->calls.empty(), c.answer == E_INVALIDARG);
  }
  // Through the pass the note goes either way.
  top->baseClass = kServerBaseClassServer;
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-10", "Collection-77", kNoteHierarchy | kNoteAnnounceOnly);
  IdlePass();
  EXPECT_EQ(table->Flags() & table_flags::kIdleStateMask, 0u);  // never advised: no pass ran
  EXPECT_EQ(NoteKinds().size(), 1u);
  Advise();
  IdlePass();
  EXPECT_TRUE(NoteKinds().empty());
}

TEST_F(HierarchyTableTest, ABurstOfChildFolderNotesIsAppliedOneByOneWithoutAReload) {
  Open();
  Read();
  Advise();
  SetOutlookMajor(11);
  for (const int notes : {10, 11}) {
    for (int i = 0; i < notes; ++i)
      AddNote(kNoteFolderChanged, kServerId, u"Workspace-10", "Workspace-11", kNoteHierarchy | kNoteAnnounceOnly);
    IdlePass();
    EXPECT_TRUE(NoteKinds().empty());
    const auto seen = Delivered();
    ASSERT_EQ(seen.size(), static_cast<size_t>(notes));
    for (const SeenNotification& one : seen) EXPECT_EQ(one.tableEvent, TABLE_ROW_MODIFIED);
  }
}

TEST_F(HierarchyTableTest, OutlookReadingAnAdvisedTableMakesOneFolderRecord) {
  Open();
  GlobalOptions.FolderRecordState = kFolderRecordsHeld;
  Advise();
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(2, 0, &rows), S_OK);  // all it asked for
  FreeProws(rows);
  EXPECT_EQ(top->postedRecords, 1);
  Read();
  EXPECT_EQ(top->postedRecords, 1);
}

// A folder search by name, and the other kinds, each deciding from the child folder's own
// values; the folder's subfolder count is never the filtered one.
TEST_F(HierarchyTableTest, RestrictListsOnlyTheChildrenThatPass) {
  Open();
  const std::vector<std::string> all = Read();
  ASSERT_EQ(all, (std::vector<std::string>{"Workspace-11 Projects", "Workspace-12 Finance", "Collection-13 Policies",
                                           "Collection-14 Mail archive", "Collection-600 My documents"}));
  RestrictionBuilder b;
  const SPropValue projects = TextValue(PR_DISPLAY_NAME_W, u"Projects");
  const SPropValue ts = TextValue(PR_DISPLAY_NAME_W, u"TS");
  const SPropValue collection = NarrowValue(kHandleTextTag, "Collection-13");
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    SRestriction* restriction;
    Names expected;
  } cases[] = {
      {"name equal", b.Property(RELOP_EQ, projects), {"Workspace-11 Projects"}},
      {"name after", b.Property(RELOP_GT, projects), {}},
      {"name before", b.Property(RELOP_LT, projects), {all.begin() + 1, all.end()}},
      {"name contains, ignoring case", b.Content(FL_SUBSTRING | FL_IGNORECASE, ts),
       {"Workspace-11 Projects", "Collection-600 My documents"}},
      {"name contains, with case", b.Content(FL_SUBSTRING, ts), {}},
      {"name is whole", b.Content(FL_FULLSTRING, projects), {"Workspace-11 Projects"}},
      {"narrow handle text", b.Property(RELOP_EQ, collection), {"Collection-13 Policies"}},
      {"exist", b.Exist(kHandleTextTag), all},
      {"a property no folder has", b.Exist(PR_CONTENT_COUNT), {}},
      {"size", b.Size(RELOP_LE, PR_DISPLAY_NAME_W, 16), {"Workspace-12 Finance"}},
      {"not", b.Not(b.Property(RELOP_EQ, projects)), {all.begin() + 1, all.end()}},
      {"or", b.Or({b.Property(RELOP_EQ, projects), b.Property(RELOP_EQ, collection)}),
       {"Workspace-11 Projects", "Collection-13 Policies"}},
      {"and", b.And({b.Content(FL_SUBSTRING | FL_IGNORECASE, ts), b.Not(b.Property(RELOP_EQ, projects))}),
       {"Collection-600 My documents"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(table->Restrict(c.restriction, 0), S_OK);
    EXPECT_EQ(Read(), c.expected);
    ULONG count = 99;
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, c.expected.size());
  }
  // A restriction the engine cannot keep is refused and leaves the one in force.
  SRestriction comment{};
  comment.rt = RES_COMMENT;
  EXPECT_EQ(table->Restrict(&comment, 0), MAPI_E_TOO_COMPLEX);
  EXPECT_EQ(Read(), (Names{"Collection-600 My documents"}));
  ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
  EXPECT_EQ(Read(), all);
  EXPECT_EQ(top->refreshes, 1);  // filtering asks the server nothing
}

// Given before the first read, with TBL_BATCH, the restriction filters the load; rows built
// again and a child the server adds pass it before they are listed.
TEST_F(HierarchyTableTest, RestrictedRowsStayFilteredThroughReloadsAndNewChildren) {
  auto* opened = new MAPITableHierarchyTable(top, 0);
  table = opened;
  RestrictionBuilder b;
  ASSERT_EQ(table->Restrict(b.Content(FL_PREFIX, NarrowValue(kHandleTextTag, "Collection-")), TBL_BATCH), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, kHandleTextTag, PR_INSTANCE_KEY}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  const std::vector<std::string> collections{"Collection-13 Policies", "Collection-14 Mail archive",
                                             "Collection-600 My documents"};
  EXPECT_EQ(Read(), collections);

  top->AddChild(40, "Workspace-40", u"Archive");
  top->AddChild(41, "Collection-41", u"Minutes");
  top->marks |= folder_marks::kSubfoldersChanged;
  std::vector<std::string> expected = collections;
  expected.push_back("Collection-41 Minutes");
  EXPECT_EQ(Read(), expected);

  // New children the server announces: only the one that passes becomes a row and is
  // announced, while the folder counts both.
  Advise();
  const int counted = top->subfolderCount;
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-10", "Wiki-23", kNoteHierarchy);
  AddNote(kNoteFolderAdded, kServerId, u"Workspace-10", "Collection-17", kNoteHierarchy);
  IdlePass();
  const auto seen = Delivered();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, TABLE_ROW_ADDED);
  EXPECT_EQ(top->subfolderCount, counted + 2);
  expected.push_back("Collection-17 Design");
  EXPECT_EQ(Read(), expected);
}

// A small tree of cached folders below the top, none of them from the server:
//   Projects (Plans (Drafts), Budgets), Minutes
class ConvenientDepthTest : public HierarchyTableTest {
 protected:
  void SetUp() override {
    HierarchyTableTest::SetUp();
    top->refreshHook = nullptr;
    projects = top->AddChild(30, "Workspace-30", u"Projects");
    plans = projects->AddChild(31, "Collection-31", u"Plans");
    drafts = plans->AddChild(32, "Collection-32", u"Drafts");
    budgets = projects->AddChild(33, "Collection-33", u"Budgets");
    minutes = top->AddChild(34, "Collection-34", u"Minutes");
  }
  void OpenWith(ULONG flags) {
    table = new MAPITableHierarchyTable(top, flags);
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_DEPTH}};
    ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  }
  // Each row as "name depth" ("name -" when the row has no PR_DEPTH).
  std::vector<std::string> ReadDepths() {
    return ReadRows([](const SPropValue* values) {
      return NameOf(values[0]) + " " + (values[1].ulPropTag == PR_DEPTH ? std::to_string(values[1].Value.l) : "-");
    });
  }

  TestFolder* projects = nullptr;
  TestFolder* plans = nullptr;
  TestFolder* drafts = nullptr;
  TestFolder* budgets = nullptr;
  TestFolder* minutes = nullptr;
};

TEST_F(ConvenientDepthTest, EveryLevelIsListedInTreeOrderWithItsDepth) {
  OpenWith(CONVENIENT_DEPTH | MAPI_UNICODE);
  // The caller's flag is no idle state of the table.
  EXPECT_EQ(table->IdleState(), 0u);
  const std::vector<std::string> expected{"Projects 0", "Plans 1", "Drafts 2", "Budgets 1", "Minutes 0"};
  EXPECT_EQ(ReadDepths(), expected);
  ULONG count = 0;
  ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
  EXPECT_EQ(count, expected.size());
  // Every folder's children were asked for once, through the folder's own refresh.
  for (TestFolder* folder : {top, projects, plans, drafts, budgets, minutes}) EXPECT_EQ(folder->refreshes, 1);

  // A reload builds the same tree again, depths included.
  top->marks |= folder_marks::kSubfoldersChanged;
  EXPECT_EQ(ReadDepths(), expected);
}

TEST_F(ConvenientDepthTest, APlainTableListsOneLevelAndAsksNoChildForItsChildren) {
  OpenWith(MAPI_UNICODE);
  EXPECT_EQ(ReadDepths(), (std::vector<std::string>{"Projects -", "Minutes -"}));
  EXPECT_EQ(projects->refreshes, 0);
  EXPECT_EQ(minutes->refreshes, 0);
}

TEST_F(ConvenientDepthTest, AFolderWhoseChildrenCannotBeLoadedShowsNoneAndTheRestStays) {
  plans->refreshResult = E_FAIL;
  OpenWith(CONVENIENT_DEPTH);
  EXPECT_EQ(ReadDepths(), (std::vector<std::string>{"Projects 0", "Plans 1", "Budgets 1", "Minutes 0"}));
}

// A sort of a table that lists every level sorts each folder's children among themselves and
// keeps every folder followed by its own subtree, through a reload too.
TEST_F(ConvenientDepthTest, ASortOrdersEachLevelAndKeepsTreeOrder) {
  plans->AddChild(35, "Collection-35", u"Archive");
  struct Case {
    const char* name;
    ULONG order;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"ascending", TABLE_SORT_ASCEND,
       {"Minutes 0", "Projects 0", "Budgets 1", "Plans 1", "Archive 2", "Drafts 2"}},
      {"descending", TABLE_SORT_DESCEND,
       {"Projects 0", "Plans 1", "Drafts 2", "Archive 2", "Budgets 1", "Minutes 0"}},
  };
  OpenWith(CONVENIENT_DEPTH);
  ASSERT_EQ(ReadDepths().size(), 6u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizedSSortOrderSet(1, byName) = {1, 0, 0, {{PR_DISPLAY_NAME_W, c.order}}};
    ASSERT_EQ(table->SortTable(reinterpret_cast<LPSSortOrderSet>(&byName), 0), S_OK);
    EXPECT_EQ(ReadDepths(), c.expected);
    top->marks |= folder_marks::kSubfoldersChanged;  // built again, sorted the same way
    EXPECT_EQ(ReadDepths(), c.expected);
  }
}

// The server's notes about the children of any listed folder reach a table that lists every
// level: a child added below a listed folder closes that folder's subtree, a renamed one is
// announced where it stands, and a removed one takes its subtree along.
TEST_F(ConvenientDepthTest, ChildNotesOfEveryListedLevelReachTheTable) {
  budgets->AddChild(36, "Collection-13", u"Old name");
  OpenWith(CONVENIENT_DEPTH);
  ASSERT_EQ(ReadDepths(), (std::vector<std::string>{"Projects 0", "Plans 1", "Drafts 2", "Budgets 1", "Old name 2",
                                                    "Minutes 0"}));
  ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  const int plansCount = plans->subfolderCount;
  const int projectsCount = projects->subfolderCount;
  struct Step {
    const char* name;
    int kind;
    const char16_t* folder;
    const char* child;
    std::vector<ULONG> events;
    std::vector<std::string> rows;
  };
  const Step steps[] = {
      {"added below a second level", kNoteFolderAdded, u"Collection-31", "Collection-17",
       {TABLE_ROW_ADDED},
       {"Projects 0", "Plans 1", "Drafts 2", "Design 2", "Budgets 1", "Old name 2", "Minutes 0"}},
      {"renamed on the third level", kNoteFolderChanged, u"Collection-33", "Collection-13",
       {TABLE_ROW_MODIFIED},
       {"Projects 0", "Plans 1", "Drafts 2", "Design 2", "Budgets 1", "Policies 2", "Minutes 0"}},
      {"removed with its subtree", kNoteFolderRemoved, u"Workspace-30", "Collection-31",
       {TABLE_ROW_DELETED, TABLE_ROW_DELETED, TABLE_ROW_DELETED},
       {"Projects 0", "Budgets 1", "Policies 2", "Minutes 0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    AddNote(step.kind, kServerId, step.folder, step.child, kNoteHierarchy);
    IdlePass();
    std::vector<ULONG> events;
    for (const SeenNotification& seen : Delivered()) events.push_back(seen.tableEvent);
    EXPECT_EQ(events, step.events);
    EXPECT_TRUE(NoteKinds().empty());
    EXPECT_EQ(ReadDepths(), step.rows);
  }
  // Each change is counted by the folder that holds the child.
  EXPECT_EQ(plans->subfolderCount, plansCount + 1);
  EXPECT_EQ(projects->subfolderCount, projectsCount - 1);
}

TEST_F(ConvenientDepthTest, ARestrictionKeepsTheMatchingRowsOfEveryLevel) {
  OpenWith(CONVENIENT_DEPTH);
  SPropValue name{};
  name.ulPropTag = PR_DISPLAY_NAME_W;
  name.Value.lpszW = const_cast<WCHAR*>(u"Drafts");
  SRestriction keep{};
  keep.rt = RES_PROPERTY;
  keep.res.resProperty.relop = RELOP_NE;
  keep.res.resProperty.ulPropTag = PR_DISPLAY_NAME_W;
  keep.res.resProperty.lpProp = &name;
  ASSERT_EQ(table->Restrict(&keep, 0), S_OK);
  EXPECT_EQ(ReadDepths(), (std::vector<std::string>{"Projects 0", "Plans 1", "Budgets 1", "Minutes 0"}));
}

}  // namespace
}  // namespace vntest

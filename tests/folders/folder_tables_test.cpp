// The tables a folder hands out: the class each kind of folder gets (and which of them log
// on to the server first), the stale marks that make a server collection's first read load
// again (file mode only), and the column sets the folder keeps for its tables.
#include <string>
#include <vector>

#include "folders/folder_changes.h"
#include "storekit/tables/calendar_contents_table.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/hierarchy_tables.h"
#include "tests/folders/folder_tables_fixture.h"

namespace vntest {
namespace {

enum class TableClass { Contents, Calendar, Associated, Hierarchy, IpmTop };

TableClass ClassOf(IMAPITable* table) {
  if (dynamic_cast<MAPITableHierarchyIPMTopTable*>(table)) return TableClass::IpmTop;
  if (dynamic_cast<MAPITableHierarchyTable*>(table)) return TableClass::Hierarchy;
  if (dynamic_cast<MAPITableContentsCalendarTable*>(table)) return TableClass::Calendar;
  if (dynamic_cast<MAPITableContentsTable*>(table)) return TableClass::Contents;
  if (dynamic_cast<MAPITableAssocContentsTable*>(table)) return TableClass::Associated;
  ADD_FAILURE() << "a table of another class";
  return TableClass::Contents;
}

TEST_F(FolderTablesTest, EveryFolderGetsTheTableClassOfItsKindAndOnlyServerHierarchiesLogOn) {
  FolderRef collection{ServerFolder("Collection-42", u"Projects")};
  FolderRef calendar{ServerFolder("Calendar-7", u"Dates")};
  FolderRef top{IpmSubtree()};
  FolderRef local{MakeChild(RootFolder(), u"Local")};
  ASSERT_EQ(collection->GetKind(), kFolderKindCollection);
  ASSERT_EQ(calendar->GetKind(), kFolderKindCalendar);
  ASSERT_EQ(top->GetKind(), kFolderKindIpmSubtree);
  struct Case {
    const char* name;
    VNMAPIFolder* folder;
    bool hierarchy;
    ULONG flags;
    TableClass expected;
    int logins;
  };
  const std::vector<Case> cases = {
      {"collection contents", collection.p, false, 0, TableClass::Contents, 0},
      {"calendar contents", calendar.p, false, 0, TableClass::Calendar, 0},
      {"associated contents of a server folder", calendar.p, false, MAPI_ASSOCIATED, TableClass::Associated, 0},
      {"collection hierarchy", collection.p, true, 0, TableClass::Hierarchy, 1},
      {"IPM subtree hierarchy", top.p, true, 0, TableClass::IpmTop, 1},
      {"local hierarchy", local.p, true, 0, TableClass::Hierarchy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tables_->logins = 0;
    TableRef table;
    const HRESULT made = c.hierarchy ? c.folder->GetHierarchyTable(c.flags, table.out())
                                     : c.folder->GetContentsTable(c.flags, table.out());
    ASSERT_EQ(made, S_OK);
    ASSERT_NE(table.p, nullptr);
    EXPECT_EQ(ClassOf(table.p), c.expected);
    EXPECT_EQ(tables_->logins, c.logins);
  }
}

// A hierarchy table knows its rows' folders through the folder's table face, which only a
// folder of this module hands out.
TEST_F(FolderTablesTest, AFolderRowHandsOutItsTableFace) {
  FolderRef folder{MakeChild(RootFolder(), u"Local")};
  FolderRef child{MakeChild(folder.p, u"Child")};
  IMAPIFolder* row = child.p;
  MAPITableVNFolder* face = GetTableFolder(row);
  ASSERT_NE(face, nullptr);
  EXPECT_STREQ(face->GetObjectPath(), child->GetObjectPath());
  face->Release();
  TableRef table;
  ASSERT_EQ(folder->GetHierarchyTable(0, table.out()), S_OK);
  EXPECT_EQ(GetTableFolder(table.p), nullptr) << "a table is no folder";

  // The hierarchy table lists the child and finds its row by the child's handle text.
  SPropValue handle{};
  handle.ulPropTag = kPropServerReference;
  handle.Value.lpszA = const_cast<char*>("Collection-77");
  ASSERT_EQ(child->SetPropsAndSave(1, &handle), S_OK);
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  auto* hierarchy = dynamic_cast<MAPITableHierarchyTable*>(table.p);
  ASSERT_NE(hierarchy, nullptr);
  ASSERT_EQ(hierarchy->Rows().GetCount(), 1);
  EXPECT_EQ(hierarchy->FindRowByName("Collection-77"), 0);
  EXPECT_EQ(hierarchy->FindRowByName("Collection-78"), -1);
}

// In file mode the cache may be older than the server: a server collection whose count is
// known loads its children again at the first read of a new table. The memory cache holds
// only what this process loaded, and a local folder has nothing to load.
TEST_F(FolderTablesTest, NewTablesMarkKnownCountsOfServerCollectionsStaleInFileModeOnly) {
  FolderRef collection{ServerFolder("Collection-42", u"Projects")};
  FolderRef mapped{MakeChild(RootFolder(), u"Local")};
  struct Case {
    const char* name;
    VNMAPIFolder* folder;
    bool memoryMode;
    LONG count;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"file mode, known counts", collection.p, false, 3, true},
      {"file mode, counts of 0", collection.p, false, 0, true},
      {"memory mode", collection.p, true, 3, false},
      {"unknown counts", collection.p, false, -1, false},
      {"a local folder", mapped.p, false, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.folder->ClearTableMarks(~0u);
    c.folder->ItemData().SetContentCount(c.count);
    c.folder->ItemData().SetSubfolderCount(c.count);
    vncache::UseCacheMode(c.memoryMode);
    TableRef contents;
    TableRef hierarchy;
    ASSERT_EQ(c.folder->GetContentsTable(0, contents.out()), S_OK);
    EXPECT_EQ((c.folder->GetTableMarks() & folder_marks::kContentsChanged) != 0, c.stale) << "contents";
    EXPECT_EQ(c.folder->GetTableMarks() & folder_marks::kSubfoldersChanged, 0u) << "a contents table only";
    ASSERT_EQ(c.folder->GetHierarchyTable(0, hierarchy.out()), S_OK);
    EXPECT_EQ((c.folder->GetTableMarks() & folder_marks::kSubfoldersChanged) != 0, c.stale) << "hierarchy";
    vncache::UseCacheMode(false);
  }
}

// The folder keeps one column set per kind of table; a new contents table without columns of
// its own reads with the kept ones.
TEST_F(FolderTablesTest, TheFolderKeepsTheLastColumnsOfEachKindOfTable) {
  FolderRef folder{MakeChild(RootFolder(), u"Local")};
  TableRef contents;
  TableRef hierarchy;
  ASSERT_EQ(folder->GetContentsTable(0, contents.out()), S_OK);
  ASSERT_EQ(folder->GetHierarchyTable(0, hierarchy.out()), S_OK);
  LPSPropTagArray kept = nullptr;
  EXPECT_EQ(folder->GetContentsColumns(&kept), E_FAIL) << "nothing kept before SetColumns";
  EXPECT_EQ(kept, nullptr);

  SizedSPropTagArray(2, contentsColumns) = {2, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME}};
  SizedSPropTagArray(1, hierarchyColumns) = {1, {PR_DISPLAY_NAME_W}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&contentsColumns), 0), S_OK);
  ASSERT_EQ(hierarchy->SetColumns(reinterpret_cast<LPSPropTagArray>(&hierarchyColumns), 0), S_OK);
  auto* hierarchyTable = dynamic_cast<MAPITable*>(hierarchy.p);
  ASSERT_NE(hierarchyTable, nullptr);
  ASSERT_EQ(folder->GetTableColumns(&kept, hierarchyTable), S_OK);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::vector<ULONG>(kept->aulPropTag, kept->aulPropTag + kept->cValues), std::vector<ULONG>{PR_DISPLAY_NAME_W});
  MAPIFreeBuffer(kept);
  ASSERT_EQ(folder->GetContentsColumns(&kept), S_OK);
  EXPECT_EQ(std::vector<ULONG>(kept->aulPropTag, kept->aulPropTag + kept->cValues),
            (std::vector<ULONG>{PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME}));
  MAPIFreeBuffer(kept);
}

}  // namespace
}  // namespace vntest

// The flags a caller opens a folder table with are no state of the table: whatever the mix,
// the table starts without idle state and loaded mark, reports a complete status, and its
// first Advise registers the idle routine.
#include <gtest/gtest.h>

#include <memory>

#include "tests/storekit/contents_table_fixture.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/hierarchy_tables.h"

namespace vntest {
namespace {

// MAPI's flag asking for soft-deleted rows too; the platform layer does not define it.
constexpr ULONG kShowSoftDeletes = 0x00000002;

// Every open flag MAPI callers hand a folder's table calls.
constexpr ULONG kOpenFlagSets[] = {
    MAPI_DEFERRED_ERRORS,
    MAPI_UNICODE,
    kShowSoftDeletes,
    MAPI_ASSOCIATED | MAPI_DEFERRED_ERRORS,
    CONVENIENT_DEPTH | MAPI_DEFERRED_ERRORS | MAPI_UNICODE,
    MAPI_DEFERRED_ERRORS | MAPI_UNICODE | kShowSoftDeletes | MAPI_ASSOCIATED,
};

class TableOpenFlagsTest : public NotifyingTest {
 protected:
  void SetUp() override {
    NotifyingTest::SetUp();
    contentsFolder = std::make_unique<TestContentsFolder>(support, "Collection-15");
    contentsFolder->AddMessage(1, u"alpha", 0);
    contentsFolder->AddAssociated(7, u"IPM.Microsoft.FolderDesign.NamedView", u"By date");
    hierarchyFolder = TestFolder::Make(support, 1, "Workspace-10", u"Enterprise");
    hierarchyFolder->AddChild(30, "Collection-30", u"Plans");
  }
  void TearDown() override {
    hierarchyFolder->Release();
    contentsFolder.reset();
    NotifyingTest::TearDown();
  }
  static void ExpectCompleteStatus(MAPITable* table) {
    ULONG status = 99;
    ULONG type = 0;
    ASSERT_EQ(table->GetStatus(&status, &type), S_OK);
    EXPECT_EQ(status, TBLSTAT_COMPLETE);
  }
  // A folder table as its first Advise leaves it: no state before, a registered routine after.
  void ExpectIdleStateFromAdviseOnly(MAPITableOfVNFolder* table) {
    EXPECT_EQ(table->IdleState(), 0u);
    EXPECT_EQ(table->Flags() & table_flags::kRowsLoaded, 0u);
    ExpectCompleteStatus(table);
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
    EXPECT_EQ(table->IdleState(), idle_state::kRegistered);
    EXPECT_EQ(table->Unadvise(connection), S_OK);
  }

  std::unique_ptr<TestContentsFolder> contentsFolder;
  TestFolder* hierarchyFolder = nullptr;
};

TEST_F(TableOpenFlagsTest, NoOpenFlagBecomesTableState) {
  for (const ULONG flags : kOpenFlagSets) {
    SCOPED_TRACE(flags);
    {
      auto* table = new MAPITableContentsTable(contentsFolder.get(), flags);
      contentsFolder->table = table;
      ExpectIdleStateFromAdviseOnly(table);
      contentsFolder->table = nullptr;
      table->Release();
    }
    {
      auto* table = new MAPITableHierarchyTable(hierarchyFolder, flags);
      ExpectIdleStateFromAdviseOnly(table);
      table->Release();
    }
    {
      // The associated table keeps its own kind and nothing of the caller's.
      auto* table = new MAPITableAssocContentsTable(contentsFolder.get(), flags);
      EXPECT_EQ(table->Flags(), table_flags::kAssociatedContents);
      ExpectCompleteStatus(table);
      table->Release();
    }
  }
}

}  // namespace
}  // namespace vntest

// The server's folder tree as Outlook's open hierarchy tables hear of its changes: a child
// the server announces is made over the server's new object on the table's idle pass, its
// row announced and its entry kept in the cache for the next read; a deleted child folder
// leaves its parent's table by notification.
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "server/server_event_channel.h"
#include "state/lib_control_data.h"
#include "tests/folders/folder_tables_fixture.h"
#include "tests/folders/server_folder_fixture.h"

namespace vntest {
namespace {

constexpr uint32_t kWorkspace = 10;  // the sample's workspace "Projects"
constexpr ULONG kServerNoteFlag = 1;

vnclient::model::ServerModel& Model() { return vnclient::com::ClientRuntime::Get().Model(); }

// The sample server's folders with tables that advise and announce through MAPI's runtime.
class ServerTreeNoticesTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(vnp::testing::NewProviderSupport(&support_), S_OK);
    ServerFolderTest::SetUp();
    GetLibControlData().refreshedFolderNotes.DeleteAll();
  }
  std::unique_ptr<TestFolderStore> NewStore() override { return std::make_unique<TablesStore>(support_); }
  void TearDown() override {
    ServerFolderTest::TearDown();
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    if (support_) support_->Release();
    support_ = nullptr;
    DeliverNotifications();
    MAPIUninitialize();
  }

  // A new collection in the container, made on the server behind the store's back.
  static std::string NewCollection(uint32_t container, const std::string& name) {
    vnclient::model::ServerItem draft;
    draft.classCode = vnclient::model::kClassCollection;
    draft.name = name;
    const vnclient::model::OpResult made = Model().Create(draft, container);
    EXPECT_TRUE(made.ok());
    return Model().HandleOf(made.id);
  }
  // The entry identifier of the row with that display name (the table keeps the columns).
  static std::vector<BYTE> RowEntryId(IMAPITable* table, const std::u16string& name) {
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
    EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    EXPECT_EQ(table->SetColumns(AdvisedTable::RowColumns(), 0), S_OK);
    std::vector<BYTE> id;
    for (ULONG i = 0; rows && i < rows->cRows; ++i) {
      const SPropValue* values = rows->aRow[i].lpProps;
      if (values[0].ulPropTag == PR_DISPLAY_NAME_W && std::u16string(values[0].Value.lpszW).rfind(name, 0) == 0 &&
          values[1].ulPropTag == PR_ENTRYID)
        id.assign(values[1].Value.bin.lpb, values[1].Value.bin.lpb + values[1].Value.bin.cb);
    }
    FreeProws(rows);
    return id;
  }
  // The sample's workspace with its hierarchy table open and advised, as the folder list
  // shows it, its rows read once.
  VNMAPIFolder* OpenWorkspace(AdvisedTable& tree) {
    VNMAPIFolder* workspace = Load(RootFolder(), u"Workspace-10");
    EXPECT_NE(workspace, nullptr);
    if (workspace) tree.Open(workspace, true);
    return workspace;
  }

  IMAPISupport* support_ = nullptr;
};

TEST_F(ServerTreeNoticesTest, ACollectionTheServerAnnouncesJoinsTheOpenTreeAndStaysInTheCache) {
  AdvisedTable tree;
  FolderRef workspace{OpenWorkspace(tree)};
  ASSERT_NE(workspace.p, nullptr);
  const ULONG listed = tree.RowCount();
  LONG cachedBefore = -1;
  ASSERT_EQ(workspace->CountCachedChildren(MAPI_FOLDER, &cachedBefore), S_OK);
  DeliverNotifications();
  tree.sink.Take();

  const std::string handle = NewCollection(kWorkspace, "Minutes");
  ASSERT_EQ(workspace->AddRefreshedFolderNote(handle.c_str(), kServerNoteFlag, kNoteFolderAdded), S_OK);
  IdlePass();
  DeliverNotifications();

  const std::vector<SeenNotification> seen = tree.sink.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tableEvent, ULONG{TABLE_ROW_ADDED});
  EXPECT_EQ(seen[0].rowDisplayName.rfind(u"Minutes", 0), 0u) << "the new collection's row";
  EXPECT_EQ(tree.RowCount(), listed + 1);
  EXPECT_EQ(GetLibControlData().refreshedFolderNotes.GetCount(), 0) << "the note is consumed";
  LONG cachedAfter = -1;
  ASSERT_EQ(workspace->CountCachedChildren(MAPI_FOLDER, &cachedAfter), S_OK);
  EXPECT_EQ(cachedAfter, cachedBefore + 1) << "the child's entry is kept for the next read";
  EXPECT_EQ(workspace->ItemData().GetSubfolderCount(), static_cast<LONG>(listed + 1));
}

TEST_F(ServerTreeNoticesTest, AnAnnouncedChildTheServerDoesNotKnowAddsNoRow) {
  AdvisedTable tree;
  FolderRef workspace{OpenWorkspace(tree)};
  ASSERT_NE(workspace.p, nullptr);
  const ULONG listed = tree.RowCount();
  DeliverNotifications();
  tree.sink.Take();

  ASSERT_EQ(workspace->AddRefreshedFolderNote("Collection-98765", kServerNoteFlag, kNoteFolderAdded), S_OK);
  IdlePass();
  DeliverNotifications();
  EXPECT_TRUE(tree.sink.Take().empty());
  EXPECT_EQ(tree.RowCount(), listed);
  EXPECT_EQ(GetLibControlData().refreshedFolderNotes.GetCount(), 0) << "the note is consumed all the same";
}

TEST_F(ServerTreeNoticesTest, ADeletedChildFolderLeavesItsParentsTableByNotification) {
  AdvisedTable tree;
  FolderRef workspace{OpenWorkspace(tree)};
  ASSERT_NE(workspace.p, nullptr);
  std::vector<BYTE> undated = RowEntryId(tree.table.p, u"Undated");
  ASSERT_FALSE(undated.empty()) << "the sample's collection is listed";
  const ULONG listed = tree.RowCount();
  DeliverNotifications();
  tree.sink.Take();

  ASSERT_EQ(workspace->DeleteFolder(static_cast<ULONG>(undated.size()), reinterpret_cast<LPENTRYID>(undated.data()), 0,
                                    nullptr, DEL_FOLDERS | DEL_MESSAGES),
            S_OK);
  IdlePass();
  DeliverNotifications();
  EXPECT_EQ(tree.sink.Events(), std::vector<ULONG>{TABLE_ROW_DELETED});
  EXPECT_EQ(tree.RowCount(), listed - 1);
  EXPECT_FALSE(Model().GetByHandle("Collection-900")) << "gone from the server";
}

}  // namespace
}  // namespace vntest

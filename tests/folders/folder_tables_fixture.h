// The folder table and change tests' store: the folder tests' store with a support object
// of the MAPI runtime (so that tables advise and announce through its notification engine)
// and the store's side of the tables, recording what folders asked of it; and server folders made from
// local ones by giving their cache entries a server handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "folders/folder_tables_store.h"
#include "platform/testing/mapi_runtime.h"
#include "state/lib_control_data.h"
#include "server/object_descriptor.h"
#include "tests/folders/folder_fixture.h"
#include "tests/storekit/folder_table_fixture.h"

namespace vntest {

class TablesStore final : public TestFolderStore, public FolderTablesStore {
 public:
  explicit TablesStore(IMAPISupport* support) : support_(support) {}

  LPMAPISUP GetSupport() override { return support_; }

  HRESULT ProcessServerChanges() override { return S_FALSE; }
  bool StatusShownRecently() override { return false; }
  HWND GetClientNotifyWindow(ULONG settingBit) override {
    askedSettingBits.push_back(settingBit);
    return window;
  }
  void SetHierarchySort(bool) override {}

  std::vector<ULONG> askedSettingBits;
  HWND window = nullptr;

 private:
  IMAPISupport* support_;
};

using TableRef = Held<IMAPITable>;

// A table of the folder with its columns set (its rows loaded) and a sink advised on it, as
// one of Outlook's views holds it.
struct AdvisedTable {
  TableRef table;
  RecordingSink sink;
  ULONG connection = 0;

  // The columns Outlook's folder views read of a row.
  static LPSPropTagArray RowColumns() {
    static SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_INSTANCE_KEY}};
    return reinterpret_cast<LPSPropTagArray>(&columns);
  }
  void Open(VNMAPIFolder* folder, bool hierarchy) {
    ASSERT_EQ(hierarchy ? folder->GetHierarchyTable(0, table.out()) : folder->GetContentsTable(0, table.out()), S_OK);
    ASSERT_EQ(table->SetColumns(RowColumns(), 0), S_OK);
    ASSERT_EQ(table->Advise(fnevTableModified, &sink, &connection), S_OK);
  }
  // The rows as Outlook counts them when it reads the table again from the top.
  ULONG RowCount() {
    EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
    ULONG count = 0;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    return count;
  }
  void Close() {
    if (table.p && connection) table->Unadvise(connection);
    connection = 0;
    table.Reset();
  }
  ~AdvisedTable() { Close(); }
};

class FolderTablesTest : public FolderTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(vnp::testing::NewProviderSupport(&support_), S_OK);
    FolderTest::SetUp();
    GetLibControlData().refreshedFolderNotes.DeleteAll();
  }
  std::unique_ptr<TestFolderStore> NewStore() override {
    auto store = std::make_unique<TablesStore>(support_);
    tables_ = store.get();
    return store;
  }
  void TearDown() override {
    FolderTest::TearDown();
    tables_ = nullptr;
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    if (support_) support_->Release();
    support_ = nullptr;
    DeliverNotifications();
    MAPIUninitialize();
  }

  // A folder below the root whose cache entry shows the server object of the handle.
  VNMAPIFolder* ServerFolder(const char* handle, const char16_t* name) {
    FolderRef made{MakeChild(RootFolder(), name)};
    if (!made.p) return nullptr;
    SPropValue value{};
    value.ulPropTag = kPropServerReference;
    value.Value.lpszA = const_cast<char*>(handle);
    EXPECT_EQ(made->SetPropsAndSave(1, &value), S_OK);
    return Another(made.p);
  }
  // Another folder object over the same cache entry.
  VNMAPIFolder* Another(VNMAPIFolder* folder) {
    VNMAPIFolder* other = nullptr;
    EXPECT_EQ(Reopen(folder->Descriptor().EntryId(), &other), S_OK);
    return other;
  }
  // The store's IPM subtree: a local folder the store names as its special folder.
  VNMAPIFolder* IpmSubtree() {
    FolderRef made{MakeChild(RootFolder(), u"Top of Information Store")};
    const BYTE* id = made->Descriptor().EntryId();
    tables_->special[PR_IPM_SUBTREE_ENTRYID] = std::vector<BYTE>(id, id + kEntryIdBytes);
    tables_->specialLoaded = true;
    return Another(made.p);
  }

  // The kinds of the notes in the process-wide list, in their order.
  static std::vector<int> NoteKinds() {
    std::vector<int> kinds;
    CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
    for (int i = 0; i < notes.GetCapacity(); ++i)
      if (notes.GetAt(i)) kinds.push_back(notes.GetAt(i)->kind);
    return kinds;
  }

  IMAPISupport* support_ = nullptr;
  TablesStore* tables_ = nullptr;
};

}  // namespace vntest

// Change propagation between open objects of one server folder: the row event that reaches
// one contents table while the other objects go stale, which notice a combined broadcast
// sends, the notification keys shared by every table of a folder, the refreshed-folder
// notes (who names the child, which kinds a table read consumes, other stores' notes), and
// the folder load notices to the desktop client's window.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "folders/folder_changes.h"
#include "storekit/tables/table_engine.h"
#include "state/global_options.h"
#include "tests/folders/folder_tables_fixture.h"

namespace vntest {
namespace {

constexpr ULONG kAnyFolderTypeCode = 2;  // "Collection-..." handles

MAPITable* AsTable(IMAPITable* table) { return dynamic_cast<MAPITable*>(table); }

class FolderChangesTest : public FolderTablesTest {
 protected:
  void TearDown() override {
    GlobalOptions.FolderRecordState = 0;
    DeleteFolderRecords();
    FolderTablesTest::TearDown();
  }
};

TEST_F(FolderChangesTest, ARowEventReachesTheFirstFoldersTableOnlyAndTheOtherObjectsGoStale) {
  FolderRef first{ServerFolder("Collection-42", u"Projects")};
  FolderRef second{Another(first.p)};
  FolderRef child{ServerFolder("Collection-77", u"Child")};
  AdvisedTable firstTable;
  firstTable.Open(first.p, false);
  AdvisedTable secondTable;
  secondTable.Open(second.p, false);
  first->ClearTableMarks(~0u);
  second->ClearTableMarks(~0u);

  // Made through the second object, the row lands in the first object's table: the first
  // object collected gets the event and every later one goes stale.
  first->BroadcastChange(folder_change::kContentsRowAdded, child.p, nullptr, nullptr);
  EXPECT_EQ(AsTable(firstTable.table.p)->Rows().GetCount(), 1);
  EXPECT_EQ(AsTable(secondTable.table.p)->Rows().GetCount(), 0) << "announced only, rows read again later";
  EXPECT_EQ(first->GetTableMarks() & folder_marks::kContentsChanged, 0u);
  EXPECT_NE(second->GetTableMarks() & folder_marks::kContentsChanged, 0u);
  EXPECT_EQ(NoteKinds(), std::vector<int>{}) << "a row event sent is no note";
  DeliverNotifications();
  EXPECT_EQ(firstTable.sink.Events(), std::vector<ULONG>{TABLE_ROW_ADDED});
  EXPECT_EQ(secondTable.sink.Events(), std::vector<ULONG>{TABLE_ROW_ADDED}) << "one key for every table of the folder";

  // An object without a contents table of its own: every object goes stale and the row
  // waits as a note for the tables' idle pass.
  FolderRef third{Another(first.p)};
  first->ClearTableMarks(~0u);
  second->ClearTableMarks(~0u);
  third->BroadcastChange(folder_change::kContentsRowAdded, child.p, nullptr, nullptr);
  for (VNMAPIFolder* folder : {first.p, second.p, third.p})
    EXPECT_NE(folder->GetTableMarks() & folder_marks::kContentsChanged, 0u);
  EXPECT_EQ(NoteKinds(), std::vector<int>{kNoteItemAdded});
  EXPECT_EQ(AsTable(firstTable.table.p)->Rows().GetCount(), 1);
}

TEST_F(FolderChangesTest, ACombinedBroadcastSendsOneChildNoticeByPrecedence) {
  FolderRef folder{ServerFolder("Collection-42", u"Projects")};
  FolderRef child{ServerFolder("Collection-77", u"Child")};
  using namespace folder_change;
  struct Case {
    ULONG flags;
    std::vector<int> notes;
  };
  const std::vector<Case> cases = {
      {kContentsRowAdded, {kNoteItemAdded}},
      {kContentsRowDeleted, {kNoteItemRemoved}},
      {kSubfolderAdded, {kNoteFolderAdded}},
      {kSubfolderRowGone, {}},
      {kSubfolderRowGone | kContentsRowDeleted | kSubfolderAdded | kContentsRowAdded, {}},
      {kContentsRowDeleted | kSubfolderAdded | kContentsRowAdded, {kNoteItemRemoved}},
      {kSubfolderAdded | kContentsRowAdded, {kNoteFolderAdded}},
      {kReloadHierarchy | kReloadContents | kSubfolderCounts | kContentCounts, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    GetLibControlData().refreshedFolderNotes.DeleteAll();
    folder->BroadcastChange(c.flags, child.p, nullptr, nullptr);
    ASSERT_EQ(NoteKinds(), c.notes);
    if (c.notes.empty()) continue;
    const LibControlData::RefreshedFolderDesc* note = GetLibControlData().refreshedFolderNotes.GetAt(0);
    EXPECT_EQ(std::string(note->childHandle.GetTextOrEmpty()), "Collection-77");
    EXPECT_EQ(std::u16string(note->folderHandle.GetText()), u"Collection-42");
    EXPECT_EQ(note->serverId, vncache::kServerId);
    EXPECT_EQ(note->flags, c.notes[0] < 5 ? kNoteHierarchy : 0u) << "the broadcast's notices are not announce-only";
  }

  // A new subfolder is recorded for the add-in only while the folder-record channel is open.
  MyBinaryData recordedStore;
  MyBinaryData recorded;
  GlobalOptions.FolderRecordState = 0;
  folder->BroadcastChange(kSubfolderAdded, child.p, nullptr, nullptr);
  EXPECT_EQ(TakeFolderRecord(0, &recordedStore, &recorded), MAPI_E_NOT_FOUND);
  GlobalOptions.FolderRecordState = kFolderRecordsHeld;
  folder->BroadcastChange(kSubfolderAdded, child.p, nullptr, nullptr);
  ASSERT_EQ(TakeFolderRecord(0, &recordedStore, &recorded), S_OK);
  ASSERT_EQ(recorded.GetOwnedSize(), kEntryIdBytes);
  EXPECT_EQ(std::memcmp(recorded.GetOwnedBytes(), folder->Descriptor().EntryId(), kEntryIdBytes), 0);
  EXPECT_EQ(TakeFolderRecord(0, &recordedStore, &recorded), MAPI_E_NOT_FOUND) << "one record per broadcast";
}

// Counts and names travel to every open object of the folder, never to another folder.
TEST_F(FolderChangesTest, CountsAndTheNameReachEveryObjectOfTheFolderOnly) {
  FolderRef first{ServerFolder("Collection-42", u"Projects")};
  FolderRef second{Another(first.p)};
  FolderRef other{ServerFolder("Collection-43", u"Other")};
  first->ItemData().SetSubfolderCount(4);
  first->ItemData().SetHasSubfolders(1);
  first->ItemData().SetContentCount(9);
  first->ItemData().SetUnreadCount(2);
  first->ItemData().SetAssocContentCount(1);
  first->BroadcastChange(folder_change::kSubfolderCounts | folder_change::kContentCounts | folder_change::kDisplayName,
                         nullptr, u"Renamed", nullptr);
  for (VNMAPIFolder* folder : {first.p, second.p}) {
    EXPECT_EQ(folder->ItemData().GetSubfolderCount(), 4);
    EXPECT_EQ(folder->ItemData().GetContentCount(), 9);
    EXPECT_EQ(folder->ItemData().GetUnreadCount(), 2);
    EXPECT_EQ(folder->ItemData().GetAssocContentCount(), 1);
    EXPECT_EQ(folder->Descriptor().GetDisplayName(), u"Renamed");
    EXPECT_EQ(folder->GetTableMarks() & (folder_marks::kSubfoldersChanged | folder_marks::kContentsChanged),
              folder_marks::kSubfoldersChanged | folder_marks::kContentsChanged);
  }
  EXPECT_EQ(other->ItemData().GetContentCount(), -1);
  EXPECT_EQ(other->Descriptor().GetDisplayName(), u"Other");
  EXPECT_EQ(other->GetTableMarks(), 0u);
}

// Notices go by the table's key, the kind of table and the folder's object path: every table
// of that kind on every object of the folder hears them, no other table does.
TEST_F(FolderChangesTest, ReloadNoticesReachTheTablesOfTheirKindOnTheSameFolder) {
  FolderRef first{ServerFolder("Collection-42", u"Projects")};
  FolderRef second{Another(first.p)};
  FolderRef other{ServerFolder("Collection-43", u"Other")};
  AdvisedTable contents[3];
  AdvisedTable hierarchy[3];
  VNMAPIFolder* folders[3] = {first.p, second.p, other.p};
  for (int i = 0; i < 3; ++i) {
    contents[i].Open(folders[i], false);
    hierarchy[i].Open(folders[i], true);
  }
  DeliverNotifications();
  for (int i = 0; i < 3; ++i) contents[i].sink.Take(), hierarchy[i].sink.Take();

  second->BroadcastChange(folder_change::kReloadContents, nullptr, nullptr, nullptr);
  DeliverNotifications();
  const std::vector<ULONG> reload{TABLE_RELOAD};
  const std::vector<ULONG> none;
  EXPECT_EQ(contents[0].sink.Events(), reload);
  EXPECT_EQ(contents[1].sink.Events(), reload);
  EXPECT_EQ(contents[2].sink.Events(), none);
  for (auto& table : hierarchy) EXPECT_EQ(table.sink.Events(), none);
  for (auto& table : contents) table.sink.Take();

  first->BroadcastChange(folder_change::kReloadHierarchy, nullptr, nullptr, nullptr);
  DeliverNotifications();
  EXPECT_EQ(hierarchy[0].sink.Events(), reload);
  EXPECT_EQ(hierarchy[1].sink.Events(), reload);
  EXPECT_EQ(hierarchy[2].sink.Events(), none);
  for (auto& table : contents) EXPECT_EQ(table.sink.Events(), none);
}

// A note names its child by the given handle text; without one by the child object, whose
// announce-only flag it then keeps. The server change channel names children by text, so
// its value never makes a note announce-only: the child is not in the cache yet.
TEST_F(FolderChangesTest, NotesNameTheirChildAndOnlyAChildObjectMakesThemAnnounceOnly) {
  FolderRef folder{ServerFolder("Collection-42", u"Projects")};
  FolderRef child{ServerFolder("Collection-77", u"Child")};
  folder->AddRefreshedFolderNote(kNoteFolderAdded, child.p, nullptr, kNoteAnnounceOnly);
  static_cast<ServerChangeFolder*>(folder.p)->AddRefreshedFolderNote("Document-5", 1, kNoteItemChanged);
  folder->AddRefreshedFolderNote(kNoteItemAdded, child.p, "Document-6", kNoteAnnounceOnly);
  folder->AddRefreshedFolderNote(folder_note::kHierarchyChanged, child.p, "Document-7", 0);
  folder->AddRefreshedFolderNote(0, child.p, nullptr, 0);
  folder->AddRefreshedFolderNote(9, child.p, nullptr, 0);
  EXPECT_EQ(static_cast<ServerChangeFolder*>(folder.p)->AddRefreshedFolderNote("x", 1, 9), E_INVALIDARG);

  struct Expected {
    int kind;
    const char* child;
    ULONG flags;
  };
  const std::vector<Expected> expected = {
      {kNoteFolderAdded, "Collection-77", kNoteHierarchy | kNoteAnnounceOnly},
      {kNoteItemChanged, "Document-5", 0},
      {kNoteItemAdded, "Document-6", 0},
      {folder_note::kHierarchyChanged, "", kNoteHierarchy},
  };
  CppObjList<LibControlData::RefreshedFolderDesc>& notes = GetLibControlData().refreshedFolderNotes;
  ASSERT_EQ(NoteKinds().size(), expected.size()) << "kinds outside 1 to 8 are no notes";
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const LibControlData::RefreshedFolderDesc* note = notes.GetAt(static_cast<int>(i));
    EXPECT_EQ(note->kind, expected[i].kind);
    EXPECT_EQ(std::string(note->childHandle.GetTextOrEmpty()), expected[i].child);
    EXPECT_EQ(note->flags, expected[i].flags);
  }
}

// A table read consumes its folder's reload notes (kind 1 by hierarchy tables, 5 by contents
// tables) and forgets the counts; the child notes wait for the tables' idle pass, and the
// notes of another store with the same handle text stay.
TEST_F(FolderChangesTest, ATableReadConsumesOnlyItsFoldersReloadNotesOfItsStore) {
  FolderRef folder{ServerFolder("Collection-42", u"Projects")};
  FolderRef neighbour{ServerFolder("Collection-43", u"Other")};
  AdvisedTable contents;
  contents.Open(folder.p, false);
  AdvisedTable hierarchy;
  hierarchy.Open(folder.p, true);
  auto addOtherStoreNote = [](int kind) {
    auto* note = new LibControlData::RefreshedFolderDesc;
    note->kind = kind;
    note->serverId = vncache::kServerId + 1;
    note->flags = kind < 5 ? kNoteHierarchy : 0;
    note->folderHandle.Assign(u"Collection-42");
    GetLibControlData().refreshedFolderNotes.Add(note);
  };
  folder->AddRefreshedFolderNote(folder_note::kContentsChanged, nullptr, nullptr, 0);
  addOtherStoreNote(folder_note::kContentsChanged);
  folder->AddRefreshedFolderNote(kNoteItemAdded, nullptr, "Document-6", 0);
  neighbour->AddRefreshedFolderNote(folder_note::kContentsChanged, nullptr, nullptr, 0);
  folder->AddRefreshedFolderNote(folder_note::kHierarchyChanged, nullptr, nullptr, 0);
  addOtherStoreNote(folder_note::kHierarchyChanged);

  folder->ItemData().SetContentCount(3);
  folder->ItemData().SetUnreadCount(1);
  folder->ItemData().SetSubfolderCount(2);
  MAPITable* contentsTable = AsTable(contents.table.p);
  ASSERT_NE(contentsTable->Flags() & table_flags::kRowsLoaded, 0u);
  ASSERT_EQ(folder->ApplyRefreshedFolderNotes(contentsTable), S_OK);
  EXPECT_EQ(NoteKinds(), (std::vector<int>{5, 7, 5, 1, 1})) << "the store's own kind 5 of this folder only";
  EXPECT_EQ(folder->ItemData().GetContentCount(), -1);
  EXPECT_EQ(folder->ItemData().GetUnreadCount(), -1);
  EXPECT_EQ(folder->ItemData().GetSubfolderCount(), 2);
  EXPECT_EQ(folder->GetTableMarks() & folder_marks::kContentsChanged, 0u) << "the table loads again anyway";
  EXPECT_EQ(contentsTable->Flags() & (table_flags::kRowsLoaded | table_flags::kSortDeferred), table_flags::kSortDeferred);

  ASSERT_EQ(folder->ApplyRefreshedFolderNotes(AsTable(hierarchy.table.p)), S_OK);
  EXPECT_EQ(NoteKinds(), (std::vector<int>{5, 7, 5, 1}));
  EXPECT_EQ(folder->ItemData().GetSubfolderCount(), -1);
  EXPECT_EQ(folder->ItemData().GetHasSubfolders(), 1u);

  // A loaded table whose row count differs from a known count marks the folder stale.
  ASSERT_EQ(contents.table->SetColumns(AdvisedTable::RowColumns(), 0), S_OK);
  folder->ItemData().SetContentCount(5);
  folder->ClearTableMarks(~0u);
  ASSERT_EQ(folder->ApplyRefreshedFolderNotes(contentsTable), S_OK);
  EXPECT_NE(folder->GetTableMarks() & folder_marks::kContentsChanged, 0u);

  // A reload discards every note of the folder of the table's kind, child notes included.
  folder->DiscardRefreshedFolderNotes(contentsTable);
  EXPECT_EQ(NoteKinds(), (std::vector<int>{5, 5, 1}));
  EXPECT_EQ(folder->GetTableMarks() & folder_marks::kContentsChanged, 0u);
}

// Broadcasts add notes on the caller's thread, upload and search workers included, while
// Outlook's thread reads and compacts the list: under the sanitizers an unguarded list shows
// up as a use of freed memory.
TEST_F(FolderChangesTest, NotesAddedByAWorkerWhileATableConsumesItsOwn) {
  FolderRef folder{ServerFolder("Collection-42", u"Projects")};
  FolderRef neighbour{ServerFolder("Collection-43", u"Other")};
  AdvisedTable contents;
  contents.Open(folder.p, false);
  MAPITable* table = AsTable(contents.table.p);
  constexpr int kRounds = 1000;
  std::thread worker([&] {
    for (int i = 0; i < kRounds; ++i) neighbour->AddRefreshedFolderNote(kNoteItemAdded, nullptr, "Document-1", 0);
  });
  for (int i = 0; i < kRounds; ++i) {
    folder->AddRefreshedFolderNote(folder_note::kContentsChanged, nullptr, nullptr, 0);
    folder->ApplyRefreshedFolderNotes(table);
    IdlePass();
  }
  worker.join();
  EXPECT_EQ(NoteKinds(), std::vector<int>(kRounds, kNoteItemAdded)) << "every note of the worker kept, in order";
}

TEST_F(FolderChangesTest, FolderLoadNoticesPackTheirParametersForTheClientWindow) {
  FolderRef folder{ServerFolder("Collection-305419896", u"Projects")};  // object id 0x12345678
  HWND window = CreateWindowExW(0, u"Message", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  tables_->window = window;
  struct Case {
    ULONG flags;
    LONG value;
    ULONG code;
    ULONG settingBit;
  };
  const std::vector<Case> cases = {
      {0x1, 0x00440000, 0x2001, 0x10000},   {0x300, 7, 0x2001, 0x10000},     {0x1000, 12, 0x2002, 0x20000},
      {0x40, -1, 0x2004, 0x40000},          {0x80, -5, 0x2008, 0x80000},     {0x1080, 1, 0x2002, 0x20000},
      {0x12345, 3, 0x2001, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    tables_->askedSettingBits.clear();
    ASSERT_EQ(folder->PostClientWindowNotify(c.flags, c.value), S_OK);
    EXPECT_EQ(tables_->askedSettingBits, std::vector<ULONG>{c.settingBit});
    MSG notice{};
    ASSERT_TRUE(PeekMessageW(&notice, window, 0x541, 0x541, PM_REMOVE));
    EXPECT_EQ(notice.wParam, static_cast<WPARAM>(((c.flags & 0xFFFF) << 16) | c.code));
    EXPECT_EQ(notice.lParam, static_cast<LPARAM>((kAnyFolderTypeCode << 24) | 0x345678));
    MSG store{};
    ASSERT_TRUE(PeekMessageW(&store, window, 0x542, 0x542, PM_REMOVE));
    EXPECT_EQ(store.wParam, static_cast<WPARAM>(static_cast<LONG_PTR>(c.value))) << "widened with its sign";
    EXPECT_EQ(store.lParam, static_cast<LPARAM>(vncache::kServerId));
  }
  // A flag word without a notice, or no window for the setting: nothing is posted.
  tables_->askedSettingBits.clear();
  EXPECT_EQ(folder->PostClientWindowNotify(0x400, 1), E_NOTIMPL);
  EXPECT_EQ(tables_->askedSettingBits, std::vector<ULONG>{});
  tables_->window = nullptr;
  EXPECT_EQ(folder->PostClientWindowNotify(0x1, 1), E_NOTIMPL);
  MSG left{};
  EXPECT_FALSE(PeekMessageW(&left, window, 0, 0, PM_REMOVE));
  DestroyWindow(window);
}

}  // namespace
}  // namespace vntest

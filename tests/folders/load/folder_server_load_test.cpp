// Server folders made from the items of the sample server: what their cache entries hold by
// class, their dates, the folder that would show its own parent, and the item record kept
// in the parent's directory.
#include <cstring>

#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "server/item_prop_record.h"
#include "tests/folders/server_folder_fixture.h"

namespace vntest {
namespace {

ULONGLONG Ticks(const FILETIME& time) { return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

FILETIME Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now;
}

TEST_F(ServerFolderTest, AFolderLoadedFromItsItemKeepsItsKindSubfoldersAndDates) {
  struct Case {
    const char16_t* handle;
    int kind;
    bool subfolders;
  };
  const Case cases[] = {
      {u"Collection-15", kFolderKindCollection, true},
      {u"Workspace-11", kFolderKindWorkspace, true},
      {u"Calendar-21", kFolderKindCalendar, false},
      {u"BulletinBoard-22", kFolderKindBulletinBoard, false},
      {u"Weblog-24", kFolderKindWeblog, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.handle, c.handle + std::char_traits<char16_t>::length(c.handle)));
    FolderRef loaded{Load(RootFolder(), c.handle)};
    ASSERT_NE(loaded.p, nullptr);
    EXPECT_EQ(loaded->GetKind(), c.kind);
    EXPECT_EQ(loaded->GetDescriptorState(), kFolderStateBound);
    // The entry was saved: a fresh object reads it back.
    FolderRef reopened;
    ASSERT_EQ(Reopen(loaded->Descriptor().EntryId(), reopened.out()), S_OK);
    EXPECT_EQ(reopened->GetKind(), c.kind);
    SPropValue* subfolders = Prop(static_cast<IVNMapiFolder*>(reopened.p), PR_SUBFOLDERS);
    ASSERT_NE(subfolders, nullptr);
    EXPECT_EQ(subfolders->Value.b != 0, c.subfolders);
    MAPIFreeBuffer(subfolders);
    SPropValue* created = Prop(static_cast<IVNMapiFolder*>(reopened.p), PR_CREATION_TIME);
    ASSERT_NE(created, nullptr);
    // Every sample container was made in January 2024.
    SYSTEMTIME when{};
    ASSERT_TRUE(FileTimeToSystemTime(&created->Value.ft, &when));
    EXPECT_EQ(when.wYear, 2024);
    EXPECT_EQ(when.wMonth, 1);
    MAPIFreeBuffer(created);
  }
  // A bulletin board keeps how long its posts live ("expire" code 10: never, as -1).
  FolderRef board{Load(RootFolder(), u"BulletinBoard-22")};
  ASSERT_NE(board.p, nullptr);
  EXPECT_EQ(board->ItemData().GetExpirySeconds(), -1);
}

TEST_F(ServerFolderTest, AnItemWithoutDatesIsCreatedNowAndHasNoModificationTime) {
  const FILETIME before = Now();
  FolderRef undated{Load(RootFolder(), u"Collection-900")};
  const FILETIME after = Now();
  ASSERT_NE(undated.p, nullptr);
  IMAPIProp* props = static_cast<IVNMapiFolder*>(undated.p);
  SPropValue* created = Prop(props, PR_CREATION_TIME);
  ASSERT_NE(created, nullptr);
  EXPECT_GE(Ticks(created->Value.ft), Ticks(before));
  EXPECT_LE(Ticks(created->Value.ft), Ticks(after));
  MAPIFreeBuffer(created);
  EXPECT_EQ(Prop(props, PR_LAST_MODIFICATION_TIME), nullptr);
  SPropValue* comment = Prop(props, PR_COMMENT_A);
  ASSERT_NE(comment, nullptr);
  EXPECT_STREQ(comment->Value.lpszA, "Notes kept by hand");
  MAPIFreeBuffer(comment);

  // A dated one has both.
  FolderRef dated{Load(RootFolder(), u"Collection-13")};
  ASSERT_NE(dated.p, nullptr);
  SPropValue* modified = Prop(static_cast<IVNMapiFolder*>(dated.p), PR_LAST_MODIFICATION_TIME);
  ASSERT_NE(modified, nullptr);
  SYSTEMTIME when{};
  ASSERT_TRUE(FileTimeToSystemTime(&modified->Value.ft, &when));
  EXPECT_EQ(when.wMonth, 1);
  EXPECT_EQ(when.wDay, 20);
  MAPIFreeBuffer(modified);
}

TEST_F(ServerFolderTest, AFolderShowingItsOwnParentIsRefusedAndLeavesNoEntry) {
  FolderRef aurora{Load(RootFolder(), u"Collection-15")};
  ASSERT_NE(aurora.p, nullptr);
  Held<IItemObj> same{Item(u"Collection-15")};
  Held<MAPIDirectory> directory;
  ASSERT_EQ(aurora->OpenChildDirectory(MAPI_FOLDER, TRUE, directory.out()), S_OK);
  FolderRef looped{new VNMAPIFolder(aurora.p)};
  EXPECT_EQ(looped->LoadFromServerItem(same.p, directory.p, 0), E_HANDLE);
  EXPECT_NE(ErrorText(static_cast<IVNMapiFolder*>(looped.p), E_HANDLE).find(u"CIRCULAR-REFERENCE"), std::u16string::npos);
  EXPECT_EQ(looped->GetDescriptorState(), 0u);
  EXPECT_EQ(directory->Entries().GetCount(), 0);
  FolderRef reopened;
  EXPECT_NE(Reopen(looped->Descriptor().EntryId(), reopened.out()), S_OK);
  // Without a parent there is nothing to load into.
  FolderRef orphan{new VNMAPIFolder(Store())};
  EXPECT_EQ(orphan->LoadFromServerItem(same.p, nullptr, 0), E_UNEXPECTED);
}

TEST_F(ServerFolderTest, TheItemRecordLivesInTheParentsDirectoryEntry) {
  FolderRef workspace{Load(RootFolder(), u"Workspace-11")};
  ASSERT_NE(workspace.p, nullptr);
  Held<MAPIDirectory> directory;
  ASSERT_EQ(workspace->OpenChildDirectory(MAPI_FOLDER, TRUE, directory.out()), S_OK);
  Held<IItemObj> item{Item(u"Collection-15")};
  FolderRef child{new VNMAPIFolder(workspace.p)};
  ASSERT_EQ(child->LoadFromServerItem(item.p, directory.p, 0), S_OK);
  ASSERT_EQ(directory->Entries().GetCount(), 1);
  ASSERT_NE(directory->Entries().GetAt(0)->GetItemRecord(), nullptr);
  ASSERT_EQ(directory->Save(0), S_OK);
  directory.Reset();

  // The record answers for the item: the server sent no number of children and no
  // expiration date, so there is no count to compare with a threshold (a load then shows its
  // progress window). A folder whose entry has no record has no count at all.
  LONG children = -1;
  EXPECT_EQ(child->GetChildItemCount(&children), MAPI_E_NOT_FOUND);
  EXPECT_FALSE(child->HasExpirationDate());
  FolderRef local{MakeChild(workspace.p, u"Local")};
  EXPECT_EQ(local->GetChildItemCount(&children), E_UNEXPECTED);

  // An item made from the record alone is the same server object.
  Held<IItemObj> blank;
  ASSERT_EQ(store_->serverObject->NewItem(nullptr, blank.out()), S_OK);
  ASSERT_EQ(child->CopyItemRecordToServerItem(blank.p), S_OK);
  BSTR handle = nullptr;
  ASSERT_EQ(blank->GetHandle(&handle), S_OK);
  EXPECT_EQ(std::u16string(handle ? handle : u""), u"Collection-15");
  SysFreeString(handle);

  // Storing a record again replaces it; a folder without parent has no entry.
  Held<IItemObj> other{Item(u"Collection-16")};
  EXPECT_EQ(child->StoreItemRecord(other.p), S_OK);
  ASSERT_EQ(child->CopyItemRecordToServerItem(blank.p), S_OK);
  handle = nullptr;
  blank->GetHandle(&handle);
  EXPECT_EQ(std::u16string(handle ? handle : u""), u"Collection-16");
  SysFreeString(handle);
  FolderRef top{new VNMAPIFolder(Store())};
  EXPECT_EQ(top->StoreItemRecord(other.p), E_POINTER);
}

}  // namespace
}  // namespace vntest

// A folder an outside client makes in a server collection: it becomes a server container when
// it is saved (after the check-in dialog), and then the parent lists it, in a hierarchy table
// opened after the save and, announced, in the one the client already holds.
#include "outside_client_fixture.h"
#include "tests/e2e/message_save_fixture.h"

namespace {

using namespace mapiclient;

using FolderCreateClientTest = OutsideClientTest;

// How many of the table's rows carry the display name.
size_t RowsNamed(IMAPITable* table, const std::u16string& name) {
  SizedSPropTagArray(1, columns) = {1, {PR_DISPLAY_NAME_W}};
  EXPECT_EQ(table->SetColumns(Columns(&columns), 0), S_OK);
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  Rows rows;
  EXPECT_EQ(table->QueryRows(1000, 0, rows.out()), S_OK);
  size_t named = 0;
  for (ULONG i = 0; i < rows.size(); ++i)
    named += rows[i][0].ulPropTag == PR_DISPLAY_NAME_W && rows[i][0].Value.lpszW == name ? 1 : 0;
  return named;
}

TEST_F(FolderCreateClientTest, ASavedNewFolderIsAnnouncedToTheParentsOpenTable) {
  Ref<IMAPIFolder> archive;
  OpenChild(subtree_.p, kMailArchive, archive);
  ASSERT_NE(archive.p, nullptr);
  Ref<IMAPITable> held;
  ASSERT_EQ(archive->GetHierarchyTable(MAPI_UNICODE, held.out()), S_OK);
  savetest::TableEvents events;
  ULONG connection = 0;
  ASSERT_EQ(held->Advise(fnevTableModified, &events, &connection), S_OK);
  const ULONG before = savetest::RowCount(held.p);
  const std::u16string name = u"Made by a client";
  ASSERT_EQ(RowsNamed(held.p, name), 0u);

  Ref<IMAPIFolder> made;
  ASSERT_EQ(archive->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name.c_str())),
                                  nullptr, nullptr, MAPI_UNICODE, made.out()),
            S_OK);
  ASSERT_NE(made.p, nullptr);
  ASSERT_EQ(made->SaveChanges(0), S_OK);
  savetest::DeliverMessages();

  // The table the client holds learns of the row by one row event and lists it once.
  EXPECT_EQ(savetest::EventsOf(events.events, TABLE_ROW_ADDED), 1u);
  EXPECT_EQ(savetest::RowCount(held.p), before + 1);
  EXPECT_EQ(RowsNamed(held.p, name), 1u);
  EXPECT_EQ(held->Unadvise(connection), S_OK);

  // A table opened now lists it too, and the parent says it has subfolders.
  Ref<IMAPITable> fresh;
  ASSERT_EQ(archive->GetHierarchyTable(MAPI_UNICODE, fresh.out()), S_OK);
  EXPECT_EQ(RowsNamed(fresh.p, name), 1u);
  Buffer<SPropValue> subfolders;
  ASSERT_EQ(HrGetOneProp(archive.p, PR_SUBFOLDERS, subfolders.out()), S_OK);
  EXPECT_TRUE(subfolders->Value.b);
}

}  // namespace

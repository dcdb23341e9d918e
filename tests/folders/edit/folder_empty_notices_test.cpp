// What Outlook's open tables hear when a folder is emptied: each message's row and each
// subfolder's row leaves by notification, so that the views redraw without being read again.
#include <vector>

#include "messages/message_object.h"
#include "tests/folders/folder_tables_fixture.h"

namespace vntest {
namespace {

class FolderEmptyNoticesTest : public FolderTablesTest {
 protected:
  // A message of the folder with its own cache entry.
  void AddMessage(VNMAPIFolder* folder) {
    Held<VNMAPIMessage> message{new VNMAPIMessage(folder)};
    ASSERT_EQ(message->CreateCacheEntry(), S_OK);
  }
};

TEST_F(FolderEmptyNoticesTest, EmptyFolderTakesEveryRowOutOfTheOpenTablesByNotification) {
  FolderRef folder{MakeChild(RootFolder(), u"Archive")};
  for (int i = 0; i < 3; ++i) AddMessage(folder.p);
  FolderRef first{MakeChild(folder.p, u"First")};
  FolderRef second{MakeChild(folder.p, u"Second")};
  first.Reset();
  second.Reset();

  AdvisedTable contents;
  contents.Open(folder.p, false);
  AdvisedTable hierarchy;
  hierarchy.Open(folder.p, true);
  ASSERT_EQ(contents.RowCount(), 3u);
  ASSERT_EQ(hierarchy.RowCount(), 2u);
  DeliverNotifications();
  contents.sink.Take();
  hierarchy.sink.Take();

  ASSERT_EQ(folder->EmptyFolder(0, nullptr, 0), S_OK);
  IdlePass();
  DeliverNotifications();
  EXPECT_EQ(contents.sink.Events(), std::vector<ULONG>(3, TABLE_ROW_DELETED));
  EXPECT_EQ(hierarchy.sink.Events(), std::vector<ULONG>(2, TABLE_ROW_DELETED));
  EXPECT_EQ(contents.RowCount(), 0u);
  EXPECT_EQ(hierarchy.RowCount(), 0u);
}

}  // namespace
}  // namespace vntest

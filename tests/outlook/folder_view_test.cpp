// Outlook's folder tree and message list as the simulated Outlook reads them: the tables
// opened, sorted and advised on its user-interface thread, read from the top in pages.
#include <algorithm>
#include <string>
#include <vector>

#include "outlook_fixture.h"
#include "vnoutlook/folder_view.h"

namespace outlooktest {
namespace {

class FolderViewTest : public OutlookTest {};

TEST_F(FolderViewTest, TheTreeAndTheMessageListReadEveryRowInPages) {
  StartHost();
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> documentsId;
  OpenDocuments(store, documents, &documentsId);
  // More messages than one page of the list.
  constexpr int kMessages = 120;
  for (int i = 0; i < kMessages; ++i) {
    Ref<IMessage> message;
    ASSERT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  Ref<IMAPIFolder> subtree;
  OpenFolder(store.p, testprov::kSubtreeNumber, subtree);

  vnoutlook::FolderView tree(host_);
  ASSERT_EQ(tree.Open(subtree.p, vnoutlook::FolderViewKind::kTree), S_OK);
  std::vector<vnoutlook::ViewRow> folders;
  ASSERT_EQ(tree.Read(&folders), S_OK);
  // The host's standard folders and Documents, by display name.
  ASSERT_GT(folders.size(), 1u);
  bool found = false;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(folders[i - 1].text, folders[i].text) << "sorted by name";
    }
    if (folders[i].text == u"Documents") {
      found = true;
      EXPECT_EQ(folders[i].entryId, documentsId);
    }
  }
  EXPECT_TRUE(found);

  vnoutlook::FolderView list(host_);
  ASSERT_EQ(list.Open(documents.p, vnoutlook::FolderViewKind::kMessages), S_OK);
  std::vector<vnoutlook::ViewRow> messages;
  ASSERT_EQ(list.Read(&messages), S_OK);
  EXPECT_EQ(messages.size(), static_cast<size_t>(kMessages)) << "every page read";
  for (const auto& row : messages) EXPECT_FALSE(row.instanceKey.empty());
  ASSERT_EQ(list.Read(&messages), S_OK);
  EXPECT_EQ(messages.size(), static_cast<size_t>(kMessages)) << "read again from the top";
  EXPECT_TRUE(list.EventsOnUiThread());
  list.Close();
  EXPECT_EQ(list.Read(&messages), E_UNEXPECTED) << "a closed view reads nothing";
}

TEST_F(FolderViewTest, AViewNeedsARunningHostAndAFolder) {
  vnoutlook::FolderView view(host_);
  Ref<IMAPIFolder> none;
  EXPECT_EQ(view.Open(none.p, vnoutlook::FolderViewKind::kTree), E_INVALIDARG);
  std::vector<vnoutlook::ViewRow> rows;
  EXPECT_EQ(view.Read(&rows), E_UNEXPECTED);
}

}  // namespace
}  // namespace outlooktest

// A new message saved into a server folder whose messages were never listed: the folder's
// directory then holds the saved message alone, so its count stays unknown (and no row is
// announced), and the folder's next listing loads the server's messages with the new one.
#include "tests/messages/commit_fixture.h"

namespace vntest {
namespace {

using MessageRef = Held<VNMAPIMessage>;

TEST_F(CommitTest, ANewMessageSavedIntoANeverListedServerFolderLeavesItsCountUnknown) {
  VNMAPIFolder* policies = ServerFolder(u"Collection-13");
  ASSERT_EQ(policies->ItemData().GetContentCount(), -1) << "never listed";
  MessageRef note{NewMessage(policies, u"IPM.Note", u"Expenses", nullptr, Kind::kPlain)};
  ASSERT_EQ(static_cast<IMessage*>(note.p)->SaveChanges(0), S_OK) << AnsiOfWide(ErrorText(note.p, MAPI_E_NO_SUPPORT));
  ASSERT_FALSE(Stores().empty());
  EXPECT_TRUE(Stores().back().succeeded) << "the server has the message";
  EXPECT_EQ(policies->ItemData().GetContentCount(), -1) << "one cached message is not the folder's count";
  EXPECT_TRUE(Broadcasts().empty());

  // Listed once, the folder counts the server's documents and the saved message among them.
  LONG cached = -1;
  MAPIDirectory* directory = nullptr;
  ASSERT_GE(policies->RefreshContents(nullptr, &directory, 0), 0);
  if (directory) directory->Release();
  ASSERT_EQ(policies->CountCachedChildren(MAPI_MESSAGE, &cached), S_OK);
  EXPECT_GE(cached, 3) << "the two sample documents and the saved message";
  EXPECT_EQ(policies->ItemData().GetContentCount(), cached);
}

}  // namespace
}  // namespace vntest

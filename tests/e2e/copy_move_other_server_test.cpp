// A document moved to a collection of a second mapped server that lets the user store there,
// as Outlook moves it through the MAPI runtime: the user confirms the move (1060), MAPI's
// support object copies the document into the other server's collection, where it is stored
// as a new item with its title and content, and the move ends as that copy: it answers
// E_ACCESSDENIED with 1063 and the original stays on its server and in its folder.
#include "copy_move_fixture.h"

#include <string>
#include <vector>

#include "vnclient/object_creation.h"
#include "vnclient/simulation.h"

namespace {

using rttest::Ref;
using namespace storetest;

TEST_F(CopyMoveTest, AConfirmedMoveToAnotherServerStoresTheDocumentThereAndKeepsTheOriginal) {
  constexpr ULONG kOtherServerId = 3;
  MapOtherServer(kOtherServerId);
  // The user may store in the other server's "Mail archive".
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-14", {{"User-2", 0x3}}));
  LogonAll();
  ASSERT_NE(other_, nullptr);
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  IMAPITable* source = Contents(policies);
  IMAPIFolder* otherSubtree = OpenFolder(other_, StoreBinary(other_, PR_IPM_SUBTREE_ENTRYID));
  ASSERT_NE(otherSubtree, nullptr);
  IMAPIFolder* otherArchive = OpenFolder(other_, ChildId(otherSubtree, u"Mail archive"));
  ASSERT_NE(otherArchive, nullptr);
  Bytes id;
  ASSERT_EQ(CountSubject(source, u"Travel policy", &id), 1);
  SBinary entry{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &entry};
  const ServerView server;

  vnclient::sim::ClearStoreRecords();
  vnclient::sim::ScriptCheckinDialog({true, vnclient::kCheckinAccepted, ""});
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, otherArchive, 0, nullptr, MESSAGE_MOVE | MESSAGE_DIALOG),
            E_ACCESSDENIED);
  ASSERT_EQ(responder_->Boxes().size(), 1u);
  EXPECT_NE(responder_->Boxes()[0].text.find(u"move the object(s) to another Vantorial server"), std::u16string::npos);
  EXPECT_NE(ErrorText(policies, E_ACCESSDENIED).find(u"were not deleted from the originating Vantorial server"),
            std::u16string::npos);

  // The other server stored the document as a new item of its collection, with its content.
  std::vector<vnclient::sim::StoreRecord> creates;
  for (const auto& record : vnclient::sim::StoreRecords()) {
    EXPECT_NE(record.call, "MoveInto") << "no server moves an item across servers";
    if (record.call.rfind("Create", 0) == 0 && record.call != "CreateChild") creates.push_back(record);
  }
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].parentHandle, "Collection-14");
  EXPECT_EQ(creates[0].title, "Travel policy");
  EXPECT_TRUE(creates[0].succeeded);
  EXPECT_TRUE(creates[0].contentSent);
  EXPECT_NE(creates[0].handle, "Document-101");

  // The original stays on its server and in its folder; the other server's folder lists the copy.
  EXPECT_TRUE(server.Has("Document-101"));
  DeliverPendingNotices();
  EXPECT_EQ(CountSubject(source, u"Travel policy"), 1);
  EXPECT_EQ(CountSubject(Contents(otherArchive), u"Travel policy"), 1);
}

}  // namespace

// A document moved to a collection of a second mapped server that lets the user store there,
// as Outlook moves it through the MAPI runtime: the user confirms the move (1060), MAPI's
// support object copies the document into the other server's collection, where it is stored
// as a new item with its title and content, and the move ends as that copy: it answers
// E_ACCESSDENIED with 1063 and the original stays on its server and in its folder. A folder
// copied or moved to the other server is confirmed first when "WarnCopy" or "WarnMove" asks.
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

// "WarnCopy" and "WarnMove" set: a folder copied or moved to the other server with
// FOLDER_DIALOG is confirmed first (1061, 1060); declined, nothing reaches the other server
// and the call answers MAPI_W_PARTIAL_COMPLETION with 1062 or 1056.
TEST_F(CopyMoveTest, AFolderCopiedOrMovedToAnotherServerIsConfirmedWhenTheSettingsAsk) {
  constexpr ULONG kOtherServerId = 3;
  MapOtherServer(kOtherServerId);
  ASSERT_TRUE(vnclient::sim::SetAccessList("Collection-14", {{"User-2", 0x3}}));
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::u16string(kClientKey) + u"\\VNCMS\\Settings").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueExW(key, u"WarnCopy", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, u"WarnMove", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on),
            ERROR_SUCCESS);
  // The copy's new collection has no access list naming the user: the store's check is off.
  const DWORD off = 0;
  ASSERT_EQ(RegSetValueExW(key, u"CreateMessage.CheckAcl", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off),
            ERROR_SUCCESS);
  RegCloseKey(key);
  LogonAll();
  ASSERT_NE(other_, nullptr);
  IMAPIFolder* policies = TopFolder(u"Policies");
  ASSERT_NE(policies, nullptr);
  IMAPIFolder* otherSubtree = OpenFolder(other_, StoreBinary(other_, PR_IPM_SUBTREE_ENTRYID));
  ASSERT_NE(otherSubtree, nullptr);
  IMAPIFolder* otherArchive = OpenFolder(other_, ChildId(otherSubtree, u"Mail archive"));
  ASSERT_NE(otherArchive, nullptr);
  const Bytes id = ChildId(policies, u"Shared templates");
  ASSERT_FALSE(id.empty());

  struct Case {
    ULONG flags;
    const char16_t* question;
    const char16_t* cancelled;
  };
  const Case cases[] = {
      {FOLDER_DIALOG, u"copy the object(s) to another Vantorial server", u"Copying of Vantorial object(s) was canceled."},
      {FOLDER_DIALOG | FOLDER_MOVE, u"move the object(s) to another Vantorial server",
       u"Moving of Vantorial object(s) was canceled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // A folder object keeps its first error: each case asks its own.
    policies = TopFolder(u"Policies");
    ASSERT_NE(policies, nullptr);
    vnclient::sim::ClearStoreRecords();
    const size_t asked = responder_->Boxes().size();
    responder_->AnswerNextBox(IDNO);
    EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, otherArchive, nullptr, 0,
                                   nullptr, c.flags),
              MAPI_W_PARTIAL_COMPLETION);
    ASSERT_EQ(responder_->Boxes().size(), asked + 1);
    EXPECT_NE(responder_->Boxes()[asked].text.find(c.question), std::u16string::npos);
    EXPECT_EQ(ErrorText(policies, MAPI_W_PARTIAL_COMPLETION), c.cancelled);
    EXPECT_TRUE(vnclient::sim::StoreRecords().empty()) << "nothing reached either server";
  }

  // Without the dialog flag nothing is asked: the copy goes ahead.
  const size_t asked = responder_->Boxes().size();
  vnclient::sim::ClearStoreRecords();
  EXPECT_EQ(policies->CopyFolder(static_cast<ULONG>(id.size()), AsEntryId(id), nullptr, otherArchive, nullptr, 0,
                                 nullptr, 0),
            S_OK);
  EXPECT_EQ(responder_->Boxes().size(), asked);
  bool created = false;
  for (const auto& record : vnclient::sim::StoreRecords())
    created |= record.call.rfind("Create", 0) == 0 && record.parentHandle == "Collection-14" && record.succeeded;
  EXPECT_TRUE(created) << "the copy made a collection on the other server";
}

}  // namespace

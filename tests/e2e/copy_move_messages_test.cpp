// Messages of the mapped server copied and moved as Outlook moves them, through the MAPI
// runtime: a document moved into the store's Deleted Items is deleted on the server after
// the user's yes (and stays after a no), a copy into Deleted Items deletes nothing, the server
// copies and moves a document between two collections, another provider's store receives
// copies through MAPI's support object while a move leaves the original on the server (1063),
// and a move to a collection of another server is confirmed (1060) and, when the other server
// refuses the copy, answers that it was not complete.
#include "copy_move_fixture.h"
#include "vnclient/simulation.h"

#include <string>
#include <vector>


namespace {

using rttest::Ref;
using namespace storetest;

// The subjects of a folder's contents table and the entry identifier of each.
struct Row {
  std::u16string subject;
  Bytes id;
};
std::vector<Row> ContentsRows(IMAPITable* table) {
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  EXPECT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  EXPECT_EQ(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr), S_OK);
  std::vector<Row> rows;
  LPSRowSet set = nullptr;
  EXPECT_EQ(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &set), S_OK);
  for (ULONG i = 0; set && i < set->cRows; ++i) {
    const SPropValue* values = set->aRow[i].lpProps;
    Row row;
    if (values[1].ulPropTag == PR_SUBJECT_W) row.subject = values[1].Value.lpszW;
    if (values[0].ulPropTag == PR_ENTRYID) row.id.assign(values[0].Value.bin.lpb, values[0].Value.bin.lpb + values[0].Value.bin.cb);
    rows.push_back(row);
  }
  FreeProws(set);
  return rows;
}
Bytes IdOf(const std::vector<Row>& rows, const std::u16string& subject) {
  for (const Row& row : rows)
    if (row.subject == subject) return row.id;
  return {};
}
bool Lists(const std::vector<Row>& rows, const std::u16string& subject) { return !IdOf(rows, subject).empty(); }

class CopyMoveMessagesTest : public CopyMoveTest {
 protected:
  // Logs on and opens the mapped server's "Policies" with its contents table.
  void OpenPolicies() {
    LogonAll();
    policies_ = TopFolder(u"Policies");
    ASSERT_NE(policies_, nullptr);
    policiesContents_ = Contents(policies_);
  }
  // A list of one: the row of "Policies" with the subject.
  ENTRYLIST& ListOf(const std::u16string& subject) {
    listed_ = IdOf(ContentsRows(policiesContents_), subject);
    EXPECT_FALSE(listed_.empty()) << "listed";
    entry_ = SBinary{static_cast<ULONG>(listed_.size()), listed_.data()};
    list_ = ENTRYLIST{1, &entry_};
    return list_;
  }

  IMAPIFolder* policies_ = nullptr;
  IMAPITable* policiesContents_ = nullptr;
  Bytes listed_;
  SBinary entry_{};
  ENTRYLIST list_{};
};

TEST_F(CopyMoveMessagesTest, AMoveIntoDeletedItemsDeletesTheDocumentOnTheServerAfterTheUsersYes) {
  OpenPolicies();
  IMAPIFolder* policies = policies_;
  IMAPITable* contents = policiesContents_;
  IMAPIFolder* waste = OpenFolder(store_, StoreBinary(store_, PR_IPM_WASTEBASKET_ENTRYID));
  ASSERT_NE(waste, nullptr);
  ENTRYLIST& list = ListOf(u"Employee handbook");
  const ServerView server;

  // A copy into Deleted Items deletes nothing (it answered MAPI_E_NOT_FOUND before: the
  // message of a loaded collection could not be opened for the copy).
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, waste, 0, nullptr, 0), S_OK);
  EXPECT_TRUE(server.Has("Document-100"));
  EXPECT_TRUE(responder_->Boxes().empty());

  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, waste, 0, nullptr, MESSAGE_MOVE), MAPI_W_PARTIAL_COMPLETION);
  EXPECT_NE(ErrorText(policies, MAPI_W_PARTIAL_COMPLETION).find(u"Moving of Vantorial object(s) was canceled"),
            std::u16string::npos);
  EXPECT_TRUE(server.Has("Document-100"));
  DeliverPendingNotices();
  EXPECT_TRUE(Lists(ContentsRows(contents), u"Employee handbook"));

  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, waste, 0, nullptr, MESSAGE_MOVE), S_OK);
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  EXPECT_NE(responder_->Boxes()[1].text.find(u"Are you sure you want to delete the item(s)?"), std::u16string::npos);
  EXPECT_FALSE(server.Has("Document-100"));
  EXPECT_TRUE(server.Has("Document-101")) << "only the listed document goes";
  DeliverPendingNotices();
  const std::vector<Row> after = ContentsRows(contents);
  EXPECT_FALSE(Lists(after, u"Employee handbook")) << "the row left the advised table";
  EXPECT_TRUE(Lists(after, u"Travel policy"));
}

TEST_F(CopyMoveMessagesTest, TheServerCopiesAndMovesADocumentBetweenCollections) {
  OpenPolicies();
  IMAPIFolder* policies = policies_;
  IMAPITable* source = policiesContents_;
  IMAPIFolder* archive = TopFolder(u"Mail archive");
  ASSERT_NE(archive, nullptr);
  ENTRYLIST& list = ListOf(u"Travel policy");

  EXPECT_EQ(policies->CopyMessages(&list, nullptr, archive, 0, nullptr, 0), S_OK);
  const auto records = vnclient::sim::StoreRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].call, "CopyInto");
  EXPECT_EQ(records[0].handle, "Document-101");
  EXPECT_EQ(records[0].targetHandle, "Collection-14");
  EXPECT_TRUE(records[0].succeeded);
  DeliverPendingNotices();
  EXPECT_TRUE(Lists(ContentsRows(source), u"Travel policy")) << "a copy keeps the original";

  EXPECT_EQ(policies->CopyMessages(&list, nullptr, archive, 0, nullptr, MESSAGE_MOVE), S_OK);
  DeliverPendingNotices();
  EXPECT_FALSE(Lists(ContentsRows(source), u"Travel policy")) << "the moved row left the source";
  // The archive, read for the first time, lists the moved document and the server's copy.
  int listed = 0;
  for (const Row& row : ContentsRows(Contents(archive))) listed += row.subject == u"Travel policy";
  EXPECT_EQ(listed, 2);
}

TEST_F(CopyMoveMessagesTest, AnotherProvidersStoreReceivesCopiesAndAMoveLeavesTheOriginalOnTheServer) {
  AddStore(u"Personal Folders");
  OpenPolicies();
  IMAPIFolder* policies = policies_;
  IMAPITable* source = policiesContents_;
  IMsgStore* personal = other_;
  ASSERT_NE(personal, nullptr);
  IMAPIFolder* documents = OtherFolder(3);  // the test store's "Documents"
  ASSERT_NE(documents, nullptr);
  ENTRYLIST& list = ListOf(u"Employee handbook");
  const ServerView server;

  EXPECT_EQ(policies->CopyMessages(&list, nullptr, documents, 0, nullptr, 0), S_OK);
  EXPECT_EQ(policies->CopyMessages(&list, nullptr, documents, 0, nullptr, MESSAGE_MOVE), E_ACCESSDENIED);
  EXPECT_NE(ErrorText(policies, E_ACCESSDENIED).find(u"successfully copied to the destination folder"),
            std::u16string::npos);
  // That store's rows carry no subjects: each message is opened.
  int copies = 0;
  for (const Row& row : ContentsRows(Contents(documents))) {
    ULONG type = 0;
    Ref<IMessage> copy;
    ASSERT_EQ(personal->OpenEntry(static_cast<ULONG>(row.id.size()), AsEntryId(row.id), nullptr, 0, &type,
                                  copy.out_unknown()),
              S_OK);
    LPSPropValue subject = nullptr;
    if (HrGetOneProp(copy.p, PR_SUBJECT_W, &subject) == S_OK) copies += std::u16string(subject->Value.lpszW) == u"Employee handbook";
    MAPIFreeBuffer(subject);
  }
  EXPECT_EQ(copies, 2) << "the copy and the move each left a copy in the other store";
  EXPECT_TRUE(server.Has("Document-100")) << "the original stays on the server";
  DeliverPendingNotices();
  EXPECT_TRUE(Lists(ContentsRows(source), u"Employee handbook")) << "and in its collection";
}

TEST_F(CopyMoveMessagesTest, AMoveToAnotherServerIsConfirmedAndACopyTheOtherServerRefusedIsNotClaimed) {
  // A server of another version in the client's map, mapped as a second store of the profile.
  MapOtherServer(3);
  OpenPolicies();
  ASSERT_NE(other_, nullptr);
  IMAPIFolder* otherSubtree = OpenFolder(other_, StoreBinary(other_, PR_IPM_SUBTREE_ENTRYID));
  ASSERT_NE(otherSubtree, nullptr);
  IMAPIFolder* otherArchive = OpenFolder(other_, ChildId(otherSubtree, u"Mail archive"));
  ASSERT_NE(otherArchive, nullptr) << "the other server's store lists its collections";
  ENTRYLIST& list = ListOf(u"Travel policy");
  const ServerView server;

  // Declined: nothing is copied.
  responder_->AnswerNextBox(IDNO);
  EXPECT_EQ(policies_->CopyMessages(&list, nullptr, otherArchive, 0, nullptr, MESSAGE_MOVE | MESSAGE_DIALOG),
            MAPI_W_PARTIAL_COMPLETION);
  EXPECT_NE(ErrorText(policies_, MAPI_W_PARTIAL_COMPLETION).find(u"Moving of Vantorial object(s) was canceled"),
            std::u16string::npos);
  // Confirmed: the other server's collection has no access list naming the user, so the copy
  // MAPI's support object makes there by CreateMessage is refused. The move answers that it
  // was not complete; it used to claim the items were copied (1063).
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(policies_->CopyMessages(&list, nullptr, otherArchive, 0, nullptr, MESSAGE_MOVE | MESSAGE_DIALOG),
            MAPI_W_PARTIAL_COMPLETION);
  ASSERT_EQ(responder_->Boxes().size(), 2u);
  for (const auto& box : responder_->Boxes())
    EXPECT_NE(box.text.find(u"move the object(s) to another Vantorial server"), std::u16string::npos);
  EXPECT_TRUE(server.Has("Document-101")) << "the original stays";
  DeliverPendingNotices();
  EXPECT_TRUE(Lists(ContentsRows(policiesContents_), u"Travel policy"));
}

}  // namespace

// Copies between two stores through the support object: a message with its properties,
// recipients and attachments, a move that deletes the original, a folder with its contents;
// and the IPM-subtree validation on a new store.
#include "runtime_fixture.h"

namespace rttest {
namespace {

// Moves data between two stores of one session and reads it back from the target side. SetUp
// leaves source_ open in the first store and target_ in the second. The copy tests fill source_
// through MakeMessage, call the copy, then hand the receiving folder to ExpectCopiedMessage, which
// compares against the same subject and counts that MakeMessage wrote, so the two must change
// together. ContentIds links them: it finds messages by listing a folder. The last test copies
// nothing and uses only the first store, where HrValidateIPMSubtree builds the standard folders.
class CopyTest : public RuntimeTest {
 protected:
  // Both stores are added before the logon, so that the new session lists them. A failed ASSERT in
  // here keeps googletest from running the test body, so no test goes on with half of the objects
  // open.
  void SetUp() override {
    RuntimeTest::SetUp();
    AddStore(u"Store A");
    AddStore(u"Store B");
    Logon(session_);
    const std::vector<std::vector<BYTE>> ids = StoreIds(session_.p);
    ASSERT_EQ(ids.size(), 2u);
    OpenStore(session_.p, ids[0], storeA_);
    OpenStore(session_.p, ids[1], storeB_);
    OpenFolder(storeA_.p, testprov::kDocumentsNumber, source_);
    OpenFolder(storeB_.p, testprov::kDocumentsNumber, target_);
  }

  // A message with a subject, one recipient and one attachment; its entry identifier.
  std::vector<BYTE> MakeMessage() {
    // EXPECT is used throughout because the ASSERT macros return without a value and so compile
    // only in void functions.
    Ref<IMessage> message;
    EXPECT_EQ(source_->CreateMessage(nullptr, 0, message.out()), S_OK);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<LPWSTR>(u"Quarterly report");
    EXPECT_EQ(HrSetOneProp(message.p, &subject), S_OK);
    LPADRLIST recipients = nullptr;
    // The list and each entry's property array are separate allocations, because FreePadrlist
    // frees every rgPropVals on its own and then the list. The strings inside are literals, which
    // it does not touch.
    MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), reinterpret_cast<LPVOID*>(&recipients));
    recipients->cEntries = 1;
    MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<LPVOID*>(&recipients->aEntries[0].rgPropVals));
    recipients->aEntries[0].cValues = 2;
    recipients->aEntries[0].rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
    recipients->aEntries[0].rgPropVals[0].Value.lpszW = const_cast<LPWSTR>(u"Ann");
    recipients->aEntries[0].rgPropVals[1].ulPropTag = PR_RECIPIENT_TYPE;
    recipients->aEntries[0].rgPropVals[1].Value.l = MAPI_TO;
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, recipients), S_OK);
    FreePadrlist(recipients);
    ULONG number = 0;
    Ref<IAttach> attachment;
    EXPECT_EQ(message->CreateAttach(nullptr, 0, &number, attachment.out()), S_OK);
    BYTE data[] = {'d', 'a', 't', 'a'};
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_ATTACH_METHOD;
    values[0].Value.l = ATTACH_BY_VALUE;
    values[1].ulPropTag = PR_ATTACH_DATA_BIN;
    values[1].Value.bin = SBinary{sizeof data, data};
    EXPECT_EQ(attachment->SetProps(2, values, nullptr), S_OK);
    // The attachment is saved before the message: its changes reach the message with its own
    // SaveChanges and the store only with the message's. Without this call, or in the other order,
    // the attachment would be missing from the saved message.
    EXPECT_EQ(attachment->SaveChanges(0), S_OK);
    EXPECT_EQ(message->SaveChanges(0), S_OK);
    // The identifier is taken from the folder's listing as its last row, so the message must be
    // saved by now. back() needs at least one row.
    return ContentIds(source_.p).back();
  }

  // Each identifier is copied into its own vector, since the row's binary value points into memory
  // that FreeProws releases. An empty folder gives an empty vector.
  static std::vector<std::vector<BYTE>> ContentIds(IMAPIFolder* folder) {
    std::vector<std::vector<BYTE>> ids;
    Ref<IMAPITable> table;
    EXPECT_EQ(folder->GetContentsTable(0, table.out()), S_OK);
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    LPSRowSet rows = nullptr;
    EXPECT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
    // A failed query does not stop the function, so rows may still be null here.
    for (ULONG i = 0; rows != nullptr && i < rows->cRows; ++i) {
      const SBinary& id = rows->aRow[i].lpProps[0].Value.bin;
      ids.emplace_back(id.lpb, id.lpb + id.cb);
    }
    FreeProws(rows);
    return ids;
  }

  // Subject, recipient count and attachment count of the folder's only message.
  void ExpectCopiedMessage(IMAPIFolder* folder) {
    // A failed ASSERT leaves only this helper; the calling test carries on.
    const auto ids = ContentIds(folder);
    ASSERT_EQ(ids.size(), 1u);
    ULONG type = 0;
    Ref<IMessage> message;
    ASSERT_EQ(folder->OpenEntry(static_cast<ULONG>(ids[0].size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(ids[0].data())),
                                nullptr, 0, &type, message.out_unknown()),
              S_OK);
    LPSPropValue subject = nullptr;
    ASSERT_EQ(HrGetOneProp(message.p, PR_SUBJECT_W, &subject), S_OK);
    EXPECT_EQ(std::u16string(subject->Value.lpszW), u"Quarterly report");
    MAPIFreeBuffer(subject);
    // The first pass counts recipients and the second attachments; MakeMessage adds one of each.
    for (bool recipients : {true, false}) {
      Ref<IMAPITable> table;
      ASSERT_EQ(recipients ? message->GetRecipientTable(0, table.out()) : message->GetAttachmentTable(0, table.out()),
                S_OK);
      ULONG count = 0;
      ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
      EXPECT_EQ(count, 1u) << (recipients ? "recipients" : "attachments");
    }
  }

  // Members are destroyed in reverse order, so the folders go before the stores and the stores
  // before the session.
  Ref<IMAPISession> session_;
  Ref<IMsgStore> storeA_;
  Ref<IMsgStore> storeB_;
  Ref<IMAPIFolder> source_;
  Ref<IMAPIFolder> target_;
};

TEST_F(CopyTest, CopyMessagesCarriesPropertiesRecipientsAndAttachments) {
  std::vector<BYTE> id = MakeMessage();
  // The entry only points into id, and the list only points to the entry, so both must stay alive
  // for the call.
  SBinary entry{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &entry};
  ASSERT_EQ(source_->CopyMessages(&list, &IID_IMAPIFolder, target_.p, 0, nullptr, 0), S_OK);
  ExpectCopiedMessage(target_.p);
  EXPECT_EQ(ContentIds(source_.p).size(), 1u);
}

TEST_F(CopyTest, MoveDeletesTheOriginalOnlyWhenAsked) {
  std::vector<BYTE> id = MakeMessage();
  SBinary entry{static_cast<ULONG>(id.size()), id.data()};
  ENTRYLIST list{1, &entry};
  ASSERT_EQ(source_->CopyMessages(&list, &IID_IMAPIFolder, target_.p, 0, nullptr, MESSAGE_MOVE), S_OK);
  ExpectCopiedMessage(target_.p);
  EXPECT_TRUE(ContentIds(source_.p).empty());
  // A message that is not there is reported, and the rest still copied.
  SBinary entries[2] = {entry, entry};
  // Both entries name the message that the move has just deleted. MAPI_W_PARTIAL_COMPLETION is a
  // warning, which passes a SUCCEEDED check, so it has to be compared by value.
  ENTRYLIST gone{2, entries};
  EXPECT_EQ(source_->CopyMessages(&gone, &IID_IMAPIFolder, target_.p, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
  // The list still names the deleted message, so this answer also shows that a bad flag takes
  // precedence over the missing entry.
  EXPECT_EQ(source_->CopyMessages(&list, &IID_IMAPIFolder, target_.p, 0, nullptr, 0x100), MAPI_E_UNKNOWN_FLAGS);
}

TEST_F(CopyTest, CopyFolderCreatesTheFolderWithItsMessagesInTheOtherStore) {
  MakeMessage();
  Ref<IMAPIFolder> subtreeA;
  Ref<IMAPIFolder> subtreeB;
  OpenFolder(storeA_.p, testprov::kSubtreeNumber, subtreeA);
  OpenFolder(storeB_.p, testprov::kSubtreeNumber, subtreeB);
  LPSPropValue id = nullptr;
  ASSERT_EQ(HrGetOneProp(source_.p, PR_ENTRYID, &id), S_OK);
  // The call goes to the parent of the copied folder, and the destination is the new parent. The
  // new name tells the copy from the Documents folder that the second subtree already has.
  ASSERT_EQ(subtreeA->CopyFolder(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), &IID_IMAPIFolder,
                                 subtreeB.p, const_cast<LPWSTR>(u"Copied"), 0, nullptr, 0),
            S_OK);
  MAPIFreeBuffer(id);
  Ref<IMAPITable> hierarchy;
  ASSERT_EQ(subtreeB->GetHierarchyTable(0, hierarchy.out()), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(hierarchy.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 2u);  // Documents and the copy
  EXPECT_EQ(std::u16string(rows->aRow[1].lpProps[0].Value.lpszW), u"Copied");
  ULONG type = 0;
  Ref<IMAPIFolder> copied;
  // The identifier lies in the row set, so the folder is opened before FreeProws.
  ASSERT_EQ(storeB_->OpenEntry(rows->aRow[1].lpProps[1].Value.bin.cb,
                               reinterpret_cast<LPENTRYID>(rows->aRow[1].lpProps[1].Value.bin.lpb), nullptr, 0, &type,
                               copied.out_unknown()),
            S_OK);
  FreeProws(rows);
  ExpectCopiedMessage(copied.p);
  // The container class went along.
  LPSPropValue containerClass = nullptr;
  ASSERT_EQ(HrGetOneProp(copied.p, PR_CONTAINER_CLASS_W, &containerClass), S_OK);
  EXPECT_EQ(std::u16string(containerClass->Value.lpszW), u"IPF.Note");
  MAPIFreeBuffer(containerClass);
}

TEST_F(CopyTest, IpmSubtreeValidationCreatesTheMissingStandardFolders) {
  ULONG count = 0;
  LPSPropValue written = nullptr;
  ASSERT_EQ(HrValidateIPMSubtree(storeA_.p, MAPI_FULL_IPM_TREE, &count, &written, nullptr), S_OK);
  // PpropFindProp returns a pointer into the written array, so mask and wastebasket are valid only
  // until that buffer is freed.
  const SPropValue* mask = PpropFindProp(written, count, PR_VALID_FOLDER_MASK);
  ASSERT_NE(mask, nullptr);
  const ULONG all = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_INBOX_VALID | FOLDER_IPM_OUTBOX_VALID |
                    FOLDER_IPM_WASTEBASKET_VALID | FOLDER_IPM_SENTMAIL_VALID | FOLDER_VIEWS_VALID |
                    FOLDER_COMMON_VIEWS_VALID | FOLDER_FINDER_VALID;
  // An exact comparison: a missing bit fails, and so does an extra one.
  EXPECT_EQ(mask->Value.ul, all);
  // The store's own IPM subtree was found and kept; its standard children were made there.
  EXPECT_EQ(PpropFindProp(written, count, PR_IPM_SUBTREE_ENTRYID), nullptr);
  const SPropValue* wastebasket = PpropFindProp(written, count, PR_IPM_WASTEBASKET_ENTRYID);
  ASSERT_NE(wastebasket, nullptr);
  ULONG type = 0;
  Ref<IMAPIFolder> deleted;
  ASSERT_EQ(storeA_->OpenEntry(wastebasket->Value.bin.cb, reinterpret_cast<LPENTRYID>(wastebasket->Value.bin.lpb),
                               nullptr, 0, &type, deleted.out_unknown()),
            S_OK);
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(deleted.p, PR_DISPLAY_NAME_W, &name), S_OK);
  EXPECT_EQ(std::u16string(name->Value.lpszW), u"Deleted Items");
  MAPIFreeBuffer(name);
  MAPIFreeBuffer(written);
  // The Inbox is the default receive folder.
  ULONG cbInbox = 0;
  LPENTRYID inbox = nullptr;
  // A null message class asks for the default receive folder.
  ASSERT_EQ(storeA_->GetReceiveFolder(nullptr, 0, &cbInbox, &inbox, nullptr), S_OK);
  Ref<IMAPIFolder> inboxFolder;
  ASSERT_EQ(storeA_->OpenEntry(cbInbox, inbox, nullptr, 0, &type, inboxFolder.out_unknown()), S_OK);
  ASSERT_EQ(HrGetOneProp(inboxFolder.p, PR_DISPLAY_NAME_W, &name), S_OK);
  EXPECT_EQ(std::u16string(name->Value.lpszW), u"Inbox");
  MAPIFreeBuffer(name);
  MAPIFreeBuffer(inbox);
  // A second pass finds everything valid and creates nothing.
  Ref<IMAPIFolder> subtree;
  OpenFolder(storeA_.p, testprov::kSubtreeNumber, subtree);
  ULONG before = 0;
  ULONG after = 0;
  Ref<IMAPITable> table;
  ASSERT_EQ(subtree->GetHierarchyTable(0, table.out()), S_OK);
  table->GetRowCount(0, &before);
  // The count, array and error outputs are optional, and this pass needs none of them.
  ASSERT_EQ(HrValidateIPMSubtree(storeA_.p, MAPI_FULL_IPM_TREE, nullptr, nullptr, nullptr), S_OK);
  // The table is fetched again, so that the second count does not depend on the earlier table
  // noticing changes.
  ASSERT_EQ(subtree->GetHierarchyTable(0, table.out()), S_OK);
  table->GetRowCount(0, &after);
  // Documents was there before, and validation added four. The subtree itself and the three view
  // and finder folders also have bits in the mask, but are not among these children.
  EXPECT_EQ(before, 5u);  // Documents, Inbox, Outbox, Deleted Items, Sent Items
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace rttest

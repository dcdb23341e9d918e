// The recipients of a local message: ModifyRecipients in its four forms and the row key, the
// recipient table, the copy into a foreign message, the owner row's texts, and SetReadFlag.
#include "messages/message_recipients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/folder_item_data.h"
#include "messages/mapi_recipient.h"
#include "tests/messages/child_values.h"
#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

// An ADRLIST of rows built from values (each row's values in one MAPI buffer).
class RowList {
 public:
  // Returns the list itself so that rows can be chained. Values are copied shallowly: text and
  // binary data stay where the caller has them and must outlive the list.
  RowList& Row(std::vector<SPropValue> values) {
    rows_.push_back(std::move(values));
    return *this;
  }
  // Builds a new list on each call and keeps ownership, so a pointer from an earlier call is no
  // longer valid. The same rows can be passed to several calls this way.
  LPADRLIST List() {
    Free();
    MAPIAllocateBuffer(CbNewADRLIST(rows_.size()), reinterpret_cast<void**>(&list_));
    list_->cEntries = static_cast<ULONG>(rows_.size());
    for (size_t r = 0; r < rows_.size(); ++r) {
      ADRENTRY& entry = list_->aEntries[r];
      entry.ulReserved1 = 0;
      entry.cValues = static_cast<ULONG>(rows_[r].size());
      // Each row's values need a buffer of their own, as is usual for an ADRLIST, where rows can
      // be freed or replaced one at a time.
      MAPIAllocateBuffer(sizeof(SPropValue) * rows_[r].size(), reinterpret_cast<void**>(&entry.rgPropVals));
      for (size_t v = 0; v < rows_[r].size(); ++v) entry.rgPropVals[v] = rows_[r][v];
    }
    return list_;
  }
  ~RowList() { Free(); }

 private:
  void Free() {
    if (!list_) return;
    // The rows go first, because the list holds the only pointers to them.
    for (ULONG r = 0; r < list_->cEntries; ++r) MAPIFreeBuffer(list_->aEntries[r].rgPropVals);
    MAPIFreeBuffer(list_);
    // Clearing the pointer keeps the destructor or the next List call from freeing the same memory
    // twice.
    list_ = nullptr;
  }
  std::vector<std::vector<SPropValue>> rows_;
  LPADRLIST list_ = nullptr;
};

SPropValue Long(ULONG tag, LONG value) { return LongValue(tag, value); }
SPropValue Text(ULONG tag, const char16_t* text) { return WideValue(tag, text); }

struct Shown {
  LONG rowId;
  LONG type;
  std::string name;
  std::string address;
  bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print the rows in readable form instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << "{" << shown.rowId << "," << shown.type << "," << shown.name << "," << shown.address << "}";
}

// The recipient table's rows as (row id, type, name, address).
std::vector<Shown> TableRows(IMessage* message) {
  std::vector<Shown> shown;
  LPMAPITABLE table = nullptr;
  // The checks here are EXPECT and not ASSERT, because a function that returns a value cannot use
  // the latter. The null checks that follow do the stopping instead.
  EXPECT_EQ(message->GetRecipientTable(MAPI_UNICODE, &table), S_OK);
  if (!table) return shown;
  LPSRowSet rows = nullptr;
  EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
  for (ULONG r = 0; rows && r < rows->cRows; ++r) {
    const SRow& row = rows->aRow[r];
    // Values are read by position, so this relies on the table's column order: row id, type, name,
    // address, then three more. A change to the columns has to be matched here.
    EXPECT_EQ(row.cValues, 7u);
    if (row.cValues < 4) continue;
    shown.push_back({row.lpProps[0].Value.l, row.lpProps[1].Value.l,
                     row.lpProps[2].ulPropTag == PR_DISPLAY_NAME_W ? Narrow(row.lpProps[2].Value.lpszW) : "?",
                     row.lpProps[3].ulPropTag == PR_EMAIL_ADDRESS_W ? Narrow(row.lpProps[3].Value.lpszW) : "?"});
  }
  // FreeProws releases each row's values along with the set, which freeing the set alone would not
  // do.
  if (rows) FreeProws(rows);
  table->Release();
  return shown;
}

using MessageRecipientsTest = MessageTest;

// The steps share one message and build on each other: rows 0 and 1 are added, 1 is renamed, 0 is
// removed, and a third is added before the whole list is replaced.
TEST_F(MessageRecipientsTest, ModifyRecipientsAddModifyRemoveAndReplace) {
  MessageRef message{NewMessage()};
  RowList two;
  two.Row({Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_DISPLAY_NAME_W, u"Ann"), Text(PR_EMAIL_ADDRESS_W, u"ann@x.org")})
      .Row({Long(PR_RECIPIENT_TYPE, MAPI_CC), Text(PR_DISPLAY_NAME_W, u"Bob"), Text(PR_EMAIL_ADDRESS_W, u"bob@x.org")});
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, two.List()), S_OK);
  EXPECT_TRUE(message->GetStateFlags() & kMsgRecipientChanged);
  EXPECT_EQ(TableRows(message.p),
            (std::vector<Shown>{{0, MAPI_TO, "Ann", "ann@x.org"}, {1, MAPI_CC, "Bob", "bob@x.org"}}));

  // MODIFY addresses the row by the PR_ROWID the table shows.
  RowList rename;
  // Only the name is given for row 1, so its address and type must stay. Row 40 does not exist: it
  // is passed over without failing the call or adding a recipient.
  rename.Row({Long(PR_ROWID, 1), Text(PR_DISPLAY_NAME_W, u"Robert")}).Row({Long(PR_ROWID, 40), Text(PR_DISPLAY_NAME_W, u"nobody")});
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_MODIFY, rename.List()), S_OK);
  EXPECT_EQ(TableRows(message.p),
            (std::vector<Shown>{{0, MAPI_TO, "Ann", "ann@x.org"}, {1, MAPI_CC, "Robert", "bob@x.org"}}));

  RowList first;
  // The row number alone is enough to remove a recipient.
  first.Row({Long(PR_ROWID, 0)});
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, first.List()), S_OK);
  EXPECT_EQ(TableRows(message.p), (std::vector<Shown>{{1, MAPI_CC, "Robert", "bob@x.org"}}));
  // Removing a missing row is an error, whereas modifying one is not.
  EXPECT_TRUE(FAILED(message->ModifyRecipients(MODRECIP_REMOVE, first.List()))) << "the row is gone";
  RowList noRowId;
  noRowId.Row({Text(PR_DISPLAY_NAME_W, u"x")});
  // A row without PR_ROWID cannot be addressed and has a code of its own.
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, noRowId.List()), E_HANDLE);

  // A row added after a removal takes a number above every one in use.
  RowList carl;
  carl.Row({Long(PR_RECIPIENT_TYPE, MAPI_BCC), Text(PR_DISPLAY_NAME_W, u"Carl"), Text(PR_EMAIL_ADDRESS_W, u"c@x.org")});
  // Row 1 is still in use, so Carl gets 2. The freed number 0 is not given out again, which would
  // make an old row key point to a different person.
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, carl.List()), S_OK);
  EXPECT_EQ(TableRows(message.p),
            (std::vector<Shown>{{1, MAPI_CC, "Robert", "bob@x.org"}, {2, MAPI_BCC, "Carl", "c@x.org"}}));

  RowList replacement;
  replacement.Row({Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_DISPLAY_NAME_W, u"Dee"), Text(PR_EMAIL_ADDRESS_W, u"d@x.org")});
  // Flags of zero mean replace: both earlier rows go. Only the name is checked, so the number
  // given to the new row is left open.
  ASSERT_EQ(message->ModifyRecipients(0, replacement.List()), S_OK);
  const std::vector<Shown> replaced = TableRows(message.p);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].name, "Dee");

  // The forms exclude one another, so a combination is refused.
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD | MODRECIP_REMOVE, replacement.List()), E_INVALIDARG);
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, nullptr), E_INVALIDARG);
}

// The cache kept in memory (messages as images in their directory entries) as well as in files.
class MessageRecipientsCacheModeTest : public MessageTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TestFolderStore> NewStore() override {
    // The mode is set before the base class builds the store, so that the store is made under the
    // mode being tested.
    vncache::UseCacheMode(GetParam());
    return MessageTest::NewStore();
  }
};
// Runs the test once with false and once with true.
INSTANTIATE_TEST_SUITE_P(FileOrMemory, MessageRecipientsCacheModeTest, ::testing::Bool());

TEST_P(MessageRecipientsCacheModeTest, RowsAndAttachmentsAreReadBackByAFreshObject) {
  MessageRef message{NewMessage()};
  ULONG number = 0;
  LPATTACH attach = nullptr;
  ASSERT_EQ(message->CreateAttach(nullptr, 0, &number, &attach), S_OK);
  SPropValue method = Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE);
  ASSERT_EQ(attach->SetProps(1, &method, nullptr), S_OK);
  // The attachment is saved, but the message is not. The reopened objects must therefore find both
  // the attachment and the recipient in the cache, without a SaveChanges on the message.
  ASSERT_EQ(attach->SaveChanges(0), S_OK);
  attach->Release();
  RowList one;
  one.Row({Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_DISPLAY_NAME_W, u"Ann"), Text(PR_EMAIL_ADDRESS_W, u"ann@x.org")});
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, one.List()), S_OK);
  // The entry is reopened for writing and then read-only, while the first object is still held.
  for (ULONG flags : {0u, ULONG{kOpenMessageReadOnly}}) {
    VNMAPIMessage* reopened = nullptr;
    ASSERT_EQ(ReopenMessage(message->EntryIdBytes(), &reopened, flags), S_OK);
    // The held reference is released at the end of each pass, before the next open.
    MessageRef held{reopened};
    EXPECT_EQ(TableRows(reopened), (std::vector<Shown>{{0, MAPI_TO, "Ann", "ann@x.org"}})) << flags;
    EXPECT_EQ(reopened->OpenAttach(number, nullptr, 0, &attach), S_OK) << flags;
    if (attach) attach->Release();
  }
}

TEST_F(MessageRecipientsTest, ReadOnlyMessagesRefuseRecipientChanges) {
  MessageRef message{NewMessage()};
  VNMAPIMessage* readOnly = nullptr;
  // A second object over the same entry is opened read-only, so the refusal comes from how it was
  // opened and not from the message's contents.
  ASSERT_EQ(ReopenMessage(message->EntryIdBytes(), &readOnly, kOpenMessageReadOnly), S_OK);
  MessageRef held{readOnly};
  RowList one;
  one.Row({Text(PR_DISPLAY_NAME_W, u"Ann")});
  EXPECT_EQ(readOnly->ModifyRecipients(MODRECIP_ADD, one.List()), E_ACCESSDENIED);
}

TEST_F(MessageRecipientsTest, CopiedRowsWithoutNamesShowTheirAddressOrUnspecified) {
  MessageRef source{NewMessage()};
  RowList rows;
  // The three rows lose one part each time: the first has a name and an address, the second only
  // an address, the third only a type.
  rows.Row({Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_DISPLAY_NAME_W, u"Ann"), Text(PR_EMAIL_ADDRESS_W, u"ann@x.org")})
      .Row({Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_EMAIL_ADDRESS_W, u"only@x.org")})
      .Row({Long(PR_RECIPIENT_TYPE, MAPI_CC)});
  ASSERT_EQ(source->ModifyRecipients(MODRECIP_ADD, rows.List()), S_OK);
  MessageRef destination{NewMessage()};
  // The copy answers what the destination's save answers.
  const HRESULT saved = destination->SaveChanges(KEEP_OPEN_READWRITE);
  // The save's result is not assumed to be S_OK; the copy only has to answer the same as a save of
  // the destination just did.
  EXPECT_EQ(source->CopyRecipientsTo(destination.p), saved);
  const std::vector<Shown> copied = TableRows(destination.p);
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0].name, "Ann");
  EXPECT_EQ(copied[1].name, "only@x.org");
  // The name falls back to the address, and to this fixed text when there is no address either.
  // The recipient type is still carried over.
  EXPECT_EQ(copied[2].name, "(Unspecified)");
  EXPECT_EQ(copied[2].type, MAPI_CC);
  // The destination was registered open for the save and is not left registered.
  EXPECT_FALSE(destination->GetStateFlags() & kMsgOpenRegistrationBits);
}

TEST(OwnerRowTextsTest, SearchKeysNameTheAddressType) {
  struct Case {
    std::u16string address;
    std::string key;
  } cases[] = {
      {u"ann@Example.org", "SMTP:ANN@EXAMPLE.ORG"},
      {u"/o=Halvik/cn=ann", "EX:/O=HALVIK/CN=ANN"},
      {u"https://dms.halvik.example/user/ann", "VNCMSG:HTTPS://DMS.HALVIK.EXAMPLE/USER/ANN"},
      {u"ann", ""},  // no type: no search key
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(OwnerSearchKeyText(c.address).c_str()), c.key) << c.key;
}

class ReadFlagTest : public MessageTest {
 protected:
  static LONG Flags(VNMAPIMessage* message) {
    SPropValue* value = ReadProp(static_cast<IMessage*>(message), PR_MESSAGE_FLAGS);
    const LONG flags = value ? value->Value.l : -1;
    if (value) MAPIFreeBuffer(value);
    return flags;
  }
  // The assertion ends only this helper, not the test that called it, although it does mark the
  // test as failed.
  static void SetFlags(VNMAPIMessage* message, LONG flags) {
    SPropValue value = Long(PR_MESSAGE_FLAGS, flags);
    ASSERT_EQ(message->SetProps(1, &value, nullptr), S_OK);
  }
};

TEST_F(ReadFlagTest, OrdinaryMessagesAnswerWithoutChangingButCanBeCleared) {
  MessageRef message{NewMessage()};
  SetFlags(message.p, 0);
  // For an ordinary message the call succeeds without setting the bit, so S_OK does not prove that
  // the message is now marked read.
  EXPECT_EQ(message->SetReadFlag(0), S_OK);
  EXPECT_EQ(Flags(message.p) & MSGFLAG_READ, 0);
  SetFlags(message.p, MSGFLAG_READ | MSGFLAG_UNSENT);
  EXPECT_EQ(message->SetReadFlag(CLEAR_READ_FLAG), S_OK);
  // Clearing takes away the read bit alone, and the unsent bit stays.
  EXPECT_EQ(Flags(message.p), MSGFLAG_UNSENT);
}

TEST_F(ReadFlagTest, PostedItemsCountInTheFolderUnread) {
  MessageRef message{NewMessage()};
  // This flag makes the difference to the test above: with it, setting the read flag really
  // changes the message and the folder's unread count.
  message->AddStateFlags(kMsgNotification);
  SetFlags(message.p, 0);
  FolderItemData& counts = Folder()->ItemData();
  // A known start value lets the steps be followed: reading takes 3 to 2, reading again leaves 2,
  // and clearing brings back 3.
  counts.SetUnreadCount(3);
  EXPECT_EQ(message->SetReadFlag(0), S_OK);
  EXPECT_EQ(Flags(message.p) & MSGFLAG_READ, MSGFLAG_READ);
  EXPECT_EQ(counts.GetUnreadCount(), 2);
  // The count follows changes of the bit and not calls; otherwise repeated calls would drive it
  // below the real number of unread items.
  EXPECT_EQ(message->SetReadFlag(0), S_OK) << "already read";
  EXPECT_EQ(counts.GetUnreadCount(), 2);
  EXPECT_EQ(message->SetReadFlag(CLEAR_READ_FLAG), S_OK);
  EXPECT_EQ(Flags(message.p) & MSGFLAG_READ, 0);
  EXPECT_EQ(counts.GetUnreadCount(), 3);
  VNMAPIMessage* readOnly = nullptr;
  ASSERT_EQ(ReopenMessage(message->EntryIdBytes(), &readOnly, kOpenMessageReadOnly), S_OK);
  MessageRef held{readOnly};
  // Setting the read flag counts as a write, so an object opened read-only refuses it.
  EXPECT_EQ(readOnly->SetReadFlag(0), E_ACCESSDENIED);
}

}  // namespace
}  // namespace vntest

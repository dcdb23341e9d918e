// The attachments of a local message: numbering, creation and deletion, the attachment
// table, the file-name record's answers and fallbacks, writes and their checks, and
// SaveChanges' marks on the message.
#include "messages/attachments/mapi_attachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/storekit/cache_reload_fixture.h"
#include "tests/messages/child_values.h"
#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

// Wraps the steps the tests repeat: creating an attachment, writing and saving it, and reading the
// message's tables back. The table helpers go through the MAPI interfaces, so they show what a
// client would see.
class AttachmentObjectTest : public MessageTest {
 protected:
  // A new attachment of the message through IMessage::CreateAttach; its number in *number.
  LPATTACH Create(IMessage* message, ULONG* number = nullptr) {
    // The attachment comes back even if the expectation fails, and may then be null. It belongs to
    // the caller, who has to release it.
    ULONG made = 0;
    LPATTACH attach = nullptr;
    EXPECT_EQ(message->CreateAttach(nullptr, 0, &made, &attach), S_OK);
    if (number) *number = made;
    return attach;
  }

  // Sets the values and saves the attachment.
  static void Write(LPATTACH attach, std::vector<SPropValue> values) {
    // SetProps can answer S_OK and still refuse single properties through the problem list, so
    // only a null list shows that everything was taken.
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(attach->SetProps(static_cast<ULONG>(values.size()), values.data(), &problems), S_OK);
    EXPECT_EQ(problems, nullptr);
    if (problems) MAPIFreeBuffer(problems);
    // Saved with the object kept open for writing, which lets a test call Write again on the same
    // attachment.
    ASSERT_EQ(attach->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  }

  static SPropValue Long(ULONG tag, LONG value) { return LongValue(tag, value); }
  static SPropValue Text(ULONG tag, const char16_t* text) { return WideValue(tag, text); }

  // The attachment numbers the table lists, in order.
  static std::vector<LONG> TableNumbers(IMessage* message) {
    // An empty list means no attachments only if no expectation failed: without a table the helper
    // returns the same.
    std::vector<LONG> numbers;
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(message->GetAttachmentTable(0, &table), S_OK);
    if (!table) return numbers;
    LPSRowSet rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    for (ULONG r = 0; rows && r < rows->cRows; ++r) {
      const SRow& row = rows->aRow[r];
      // The five columns are checked for each row, with the number expected in the first.
      EXPECT_EQ(row.cValues, 5u);
      if (row.cValues && row.lpProps[0].ulPropTag == PR_ATTACH_NUM) numbers.push_back(row.lpProps[0].Value.l);
    }
    if (rows) FreeProws(rows);
    table->Release();
    return numbers;
  }

  static ULONG RecipientCount(IMessage* message) {
    LPMAPITABLE table = nullptr;
    ULONG count = 0;
    EXPECT_EQ(message->GetRecipientTable(0, &table), S_OK);
    if (table) {
      EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
      table->Release();
    }
    return count;
  }

  // GetProps of the tags; the values stay the caller's (freed by the test).
  static HRESULT Read(IMAPIProp* object, std::vector<ULONG> tags, LPSPropValue* values) {
    // The tag array ends in a variable part, so it is laid out in a byte block of the right size,
    // which has to live until GetProps returns.
    std::vector<BYTE> block(CbNewSPropTagArray(tags.size()));
    auto* array = reinterpret_cast<LPSPropTagArray>(block.data());
    array->cValues = static_cast<ULONG>(tags.size());
    for (size_t i = 0; i < tags.size(); ++i) array->aulPropTag[i] = tags[i];
    ULONG count = 0;
    // The result is passed on unchecked because some tests expect MAPI_W_ERRORS_RETURNED, with an
    // error value in place of a missing property.
    return object->GetProps(array, MAPI_UNICODE, &count, values);
  }
};

TEST_F(AttachmentObjectTest, NumbersFollowTheHighestInUseAfterDeletes) {
  MessageRef message{NewMessage()};
  ULONG numbers[3] = {};
  for (ULONG& number : numbers) {
    LPATTACH attach = Create(message.p, &number);
    ASSERT_NE(attach, nullptr);
    Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME_W, u"a.txt")});
    attach->Release();
  }
  EXPECT_EQ(numbers[0], 1u);
  EXPECT_EQ(numbers[1], 2u);
  EXPECT_EQ(numbers[2], 3u);
  ASSERT_EQ(message->DeleteAttach(2, 0, nullptr, 0), S_OK);
  // A second delete of the same number must not find it, and must not touch attachment 3 either.
  EXPECT_EQ(message->DeleteAttach(2, 0, nullptr, 0), MAPI_E_NOT_FOUND);
  EXPECT_EQ(TableNumbers(message.p), (std::vector<LONG>{1, 3}));
  // Counting the entries would hand out 3 again, which attachment 3 still has.
  ULONG next = 0;
  LPATTACH attach = Create(message.p, &next);
  Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  attach->Release();
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(TableNumbers(message.p), (std::vector<LONG>{1, 3, 4}));
  // Creating and deleting leave different marks on the message, and both are set by now.
  EXPECT_TRUE(message->GetStateFlags() & kMsgAttachmentAdded);
  EXPECT_TRUE(message->GetStateFlags() & kMsgAttachmentChanged) << "the delete";
}

TEST_F(AttachmentObjectTest, AnAttachmentWithoutMethodLeavesNoEntry) {
  MessageRef message{NewMessage()};
  // Released without a method and without a save, so its number 1 is free again for the next
  // attachment.
  LPATTACH dropped = Create(message.p);
  dropped->Release();
  EXPECT_TRUE(TableNumbers(message.p).empty());
  LPATTACH kept = Create(message.p);
  Write(kept, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  kept->Release();
  EXPECT_EQ(TableNumbers(message.p), (std::vector<LONG>{1}));
  LPATTACH opened = nullptr;
  EXPECT_EQ(message->OpenAttach(1, nullptr, 0, &opened), S_OK);
  if (opened) opened->Release();
  EXPECT_EQ(message->OpenAttach(2, nullptr, 0, &opened), MAPI_E_NOT_FOUND);
}

// The cache kept in files as well as in memory (messages as images in their directory entries).
class AttachmentCacheModeTest : public AttachmentObjectTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The mode has to be chosen before the base class makes the store, so the override sets it
  // first.
  std::unique_ptr<TestFolderStore> NewStore() override {
    vncache::UseCacheMode(GetParam());
    return AttachmentObjectTest::NewStore();
  }
};
// Bool() yields false and true, so every TEST_P below runs once for each cache mode.
INSTANTIATE_TEST_SUITE_P(FileOrMemory, AttachmentCacheModeTest, ::testing::Bool());

// Opening a number the message does not have makes nothing: no entry that the table would
// list or that a later number would count above.
TEST_P(AttachmentCacheModeTest, AMissingNumberOpensNothingAndLeavesNoEntry) {
  MessageRef message{NewMessage()};
  LPATTACH kept = Create(message.p);
  Write(kept, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  kept->Release();
  // Read, modify and best access must behave alike, as none of them may create the entry it is
  // asked to open.
  for (ULONG flags : {0u, ULONG{MAPI_MODIFY}, ULONG{MAPI_BEST_ACCESS}}) {
    LPATTACH missing = nullptr;
    EXPECT_EQ(message->OpenAttach(5, nullptr, flags, &missing), MAPI_E_NOT_FOUND) << flags;
    EXPECT_EQ(missing, nullptr);
    if (missing) missing->Release();
  }
  EXPECT_EQ(TableNumbers(message.p), (std::vector<LONG>{1}));
  // Had one of the failed opens left an entry for 5, the next number would be 6 and the table
  // would list 5 as well.
  ULONG next = 0;
  LPATTACH attach = Create(message.p, &next);
  ASSERT_NE(attach, nullptr);
  Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  attach->Release();
  EXPECT_EQ(next, 2u) << "one above the highest number in use";
  EXPECT_EQ(TableNumbers(message.p), (std::vector<LONG>{1, 2}));
}

TEST_F(AttachmentObjectTest, FileNamesOfALongNameWritten) {
  MessageRef message{NewMessage()};
  LPATTACH attach = nullptr;
  // Three attachments are made so that the last one carries number 3, which the computed names
  // show. The loop releases the earlier ones and leaves the third open in attach.
  for (int i = 0; i < 3; ++i) {
    if (attach) attach->Release();
    attach = Create(message.p);
    Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  }
  // The name arrives in a second write, after the method was saved; the extension and the other
  // names all have to follow from it.
  Write(attach, {Text(PR_ATTACH_LONG_FILENAME_W, u"Quarterly report.docx")});
  LPSPropValue values = nullptr;
  EXPECT_EQ(Read(attach, {PR_ATTACH_EXTENSION_W, PR_ATTACH_LONG_FILENAME_W}, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), ".docx");
  EXPECT_EQ(Narrow(values[1].Value.lpszW), "Quarterly report.docx");
  MAPIFreeBuffer(values);
  // The server file name (not one of the file tags) and the 8.3 name asked with another tag
  // come through the cache and its fallbacks; blanks stay in the computed short name.
  EXPECT_EQ(Read(attach, {kPropServerFileNameW, PR_ATTACH_FILENAME_W, PR_ATTACH_NUM}, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), "Attach-3_Quarterly_report.docx");
  EXPECT_EQ(Narrow(values[1].Value.lpszW), "Quarte~3.docx");
  EXPECT_EQ(values[2].Value.l, 3);
  MAPIFreeBuffer(values);
  // Asked alone, the short name is the record's, which has none.
  EXPECT_EQ(Read(attach, {PR_ATTACH_FILENAME_W, PR_ATTACH_CONTENT_ID_W}, &values), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(values[0].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_FILENAME_W)));
  EXPECT_EQ(values[0].Value.err, MAPI_E_NOT_FOUND);
  EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_CONTENT_ID_W)));
  EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(values);
  attach->Release();

  // A fresh object bound to the entry takes the names back from the cache.
  LPATTACH reopened = nullptr;
  // The first object is gone, so these answers cannot come from the record it held.
  ASSERT_EQ(message->OpenAttach(3, nullptr, 0, &reopened), S_OK);
  EXPECT_EQ(Read(reopened, {PR_ATTACH_EXTENSION_W, PR_ATTACH_LONG_FILENAME_W}, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), ".docx");
  EXPECT_EQ(Narrow(values[1].Value.lpszW), "Quarterly report.docx");
  MAPIFreeBuffer(values);
  reopened->Release();
}

TEST_F(AttachmentObjectTest, MimeTagFallbacks) {
  MessageRef message{NewMessage()};
  struct Case {
    const char16_t* longName;
    std::string mime;
  } cases[] = {
      {u"x.p7m", "multipart/signed"},  // nothing registered for .p7m
      {u"picture.PNG", "image/png"},
      {u"nothing.qqq", ""},
  };
  for (const Case& c : cases) {
    LPATTACH attach = Create(message.p);
    Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME_W, c.longName)});
    LPSPropValue values = nullptr;
    // The attachment number is asked for as well, so that the read goes through the cache and its
    // fallbacks. An unknown extension gives an empty text and still S_OK, not an error value.
    EXPECT_EQ(Read(attach, {PR_ATTACH_MIME_TAG_W, PR_ATTACH_NUM}, &values), S_OK);
    EXPECT_EQ(values[0].ulPropTag, PR_ATTACH_MIME_TAG_W);
    EXPECT_EQ(Narrow(values[0].Value.lpszW), c.mime);
    MAPIFreeBuffer(values);
    attach->Release();
  }
}

TEST_F(AttachmentObjectTest, WritesAndTheirChecks) {
  MessageRef message{NewMessage()};
  LPATTACH attach = Create(message.p);
  Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  // PR_ENTRYID and the data object are refused per property; an overlong path as well.
  const std::u16string longPath(300, u'p');
  SPropValue refused[3] = {};
  refused[0].ulPropTag = PR_ENTRYID;
  BYTE bytes[4] = {1, 2, 3, 4};
  refused[0].Value.bin = {4, bytes};
  refused[1].ulPropTag = PR_ATTACH_DATA_OBJ;
  refused[2] = Text(PR_ATTACH_LONG_PATHNAME_W, longPath.c_str());
  LPSPropProblemArray problems = nullptr;
  // The call itself succeeds although nothing was written; the refusals are found only in the
  // problem list, in the order of the values.
  ASSERT_EQ(attach->SetProps(3, refused, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 3u);
  EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
  EXPECT_EQ(problems->aProblem[1].scode, E_ACCESSDENIED);
  EXPECT_EQ(problems->aProblem[2].scode, E_INVALIDARG);
  MAPIFreeBuffer(problems);

  // Data written as a value reads back and counts as a change of the data.
  BYTE data[] = "attachment data";
  SPropValue bin{};
  bin.ulPropTag = PR_ATTACH_DATA_BIN;
  // sizeof counts the terminator: 15 characters and one zero byte make 16.
  bin.Value.bin = {sizeof data, data};
  Write(attach, {bin});
  attach->Release();
  LPATTACH reopened = nullptr;
  // Opened again after the release, so the data has to come from the message's entry and not from
  // the object that wrote it.
  ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_MODIFY, &reopened), S_OK);
  LPSPropValue values = nullptr;
  EXPECT_EQ(Read(reopened, {PR_ATTACH_DATA_BIN, PR_ATTACH_SIZE}, &values), S_OK);
  EXPECT_EQ(values[0].Value.bin.cb, sizeof data);
  // Building the string from the bare pointer works because the zero byte was stored with the
  // data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[0].Value.bin.lpb)), "attachment data");
  EXPECT_EQ(values[1].Value.l, static_cast<LONG>(sizeof data));
  MAPIFreeBuffer(values);
  reopened->Release();

}

TEST_F(AttachmentObjectTest, SaveMarksTheMessageAddedOrChanged) {
  MessageRef message{NewMessage()};
  LPATTACH attach = Create(message.p);
  Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  attach->Release();
  EXPECT_TRUE(message->GetStateFlags() & kMsgAttachmentAdded);
  EXPECT_FALSE(message->GetStateFlags() & kMsgAttachmentChanged);
  // Cleared so that the next save shows its own mark; otherwise the one from the creation would
  // still be there.
  message->ClearStateFlags(kMsgAttachmentAdded);
  LPATTACH opened = nullptr;
  ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_MODIFY, &opened), S_OK);
  // Nothing was set on the reopened attachment, yet the save marks the message as changed, and not
  // as added.
  ASSERT_EQ(opened->SaveChanges(0), S_OK);
  opened->Release();
  EXPECT_FALSE(message->GetStateFlags() & kMsgAttachmentAdded);
  EXPECT_TRUE(message->GetStateFlags() & kMsgAttachmentChanged);
}

TEST_F(AttachmentObjectTest, ReadOnlyMessagesRefuseAttachmentChanges) {
  MessageRef message{NewMessage()};
  LPATTACH attach = Create(message.p);
  Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE)});
  attach->Release();
  VNMAPIMessage* readOnly = nullptr;
  // The same message is opened a second time for reading only, so the attachment made above is
  // there to be refused.
  ASSERT_EQ(ReopenMessage(message->EntryIdBytes(), &readOnly, kOpenMessageReadOnly), S_OK);
  MessageRef held{readOnly};
  ULONG number = 0;
  LPATTACH refused = nullptr;
  EXPECT_EQ(readOnly->CreateAttach(nullptr, 0, &number, &refused), E_ACCESSDENIED);
  EXPECT_EQ(readOnly->DeleteAttach(1, 0, nullptr, 0), E_ACCESSDENIED);
  // Opening attachment 1 fails only with MAPI_MODIFY; the next call opens the same one for
  // reading.
  EXPECT_EQ(readOnly->OpenAttach(1, nullptr, MAPI_MODIFY, &refused), E_ACCESSDENIED);
  EXPECT_EQ(readOnly->OpenAttach(1, nullptr, 0, &refused), S_OK);
  if (refused) refused->Release();
}

TEST_F(AttachmentObjectTest, InlineAttachmentsAreCounted) {
  MessageRef message{NewMessage()};
  // Names around the edges of the naming rules: prefixes in both cases, the numbers 0, 1, 255 and
  // 256, a letter for the number, and an image name with a text type.
  struct Attached {
    const char16_t* name;
    const char16_t* mime;
  } attached[] = {
      {u"OLEOBJ_Picture", nullptr}, {u"EMBMSG_Reply", nullptr}, {u"oleobj_lower", nullptr},
      {u"image1", u"image/png"},    {u"Image12", u"image/gif"}, {u"IMAGE255", u"image/jpeg"},
      {u"image256", u"image/png"},  {u"image0", u"image/png"},  {u"image7", u"text/plain"},
      {u"imageX", u"image/png"},
  };
  for (const Attached& a : attached) {
    LPATTACH attach = Create(message.p);
    std::vector<SPropValue> values = {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_DISPLAY_NAME_W, a.name)};
    // Without a MIME type the property is not written at all, which differs from writing an empty
    // one.
    if (a.mime) values.push_back(Text(PR_ATTACH_MIME_TAG_W, a.mime));
    Write(attach, values);
    attach->Release();
  }
  std::vector<VNMAPIAttachment*> counted;
  // Two counts share one value, 3 in the upper 16 bits and 2 in the lower: 3 * 65536 + 2 = 196610.
  // Their sum is the 5 attachments listed.
  EXPECT_EQ(message->CountInlineAttachments(&counted), (3u << 16) | 2u);
  EXPECT_EQ(counted.size(), 5u);
  // Every listed attachment comes with a reference that the caller has to give back.
  for (VNMAPIAttachment* attachment : counted) attachment->Release();
  // The list is optional, and counting again gives the same value, so the first count changed
  // nothing.
  EXPECT_EQ(message->CountInlineAttachments(nullptr), (3u << 16) | 2u);
}

TEST_F(AttachmentObjectTest, AttachmentsCopyIntoAForeignMessage) {
  MessageRef source{NewMessage()};
  for (const char16_t* name : {u"one.txt", u"two.txt"}) {
    LPATTACH attach = Create(source.p);
    // The bytes live only for this turn of the loop, so Write has to save them before the turn
    // ends.
    BYTE data[] = "payload";
    SPropValue bin{};
    bin.ulPropTag = PR_ATTACH_DATA_BIN;
    bin.Value.bin = {sizeof data, data};
    Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME_W, name), bin});
    attach->Release();
  }
  MessageRef destination{NewMessage()};
  ASSERT_EQ(source->CopyAttachmentsTo(destination.p), S_OK);
  // The new message starts empty, so the copies are numbered from 1.
  EXPECT_EQ(TableNumbers(destination.p), (std::vector<LONG>{1, 2}));
  LPATTACH copied = nullptr;
  // Looks at the second attachment, which shows that the order was kept: its name must be that of
  // the second source file.
  ASSERT_EQ(destination->OpenAttach(2, nullptr, 0, &copied), S_OK);
  LPSPropValue values = nullptr;
  EXPECT_EQ(Read(copied, {PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_DATA_BIN}, &values), S_OK);
  EXPECT_EQ(Narrow(values[0].Value.lpszW), "two.txt");
  // "payload" is 7 characters, and the terminator makes 8 bytes.
  EXPECT_EQ(values[1].Value.bin.cb, 8u);
  MAPIFreeBuffer(values);
  copied->Release();
}

// CopyProps of the recipient and attachment lists copies them into the other message; a move
// also takes them out of this message's cache, whose tables are empty afterwards.
TEST_F(AttachmentObjectTest, AMoveOfTheListsLeavesNoAttachmentOrRecipientBehind) {
  // The first turn copies and the second moves. Both messages are made anew each time, so the move
  // does not find what the copy left.
  for (ULONG flags : {0u, ULONG{MAPI_MOVE}}) {
    SCOPED_TRACE(flags);
    MessageRef source{NewMessage()};
    LPATTACH attach = Create(source.p);
    Write(attach, {Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE), Text(PR_ATTACH_LONG_FILENAME_W, u"plan.txt")});
    attach->Release();
    // An address list ends in a variable part like the tag array, so it gets a byte block sized
    // for one entry. The entry only points to row, which must stay in place during the call.
    std::vector<BYTE> buffer(CbNewADRLIST(1));
    auto& list = *reinterpret_cast<ADRLIST*>(buffer.data());
    SPropValue row[2] = {Long(PR_RECIPIENT_TYPE, MAPI_TO), Text(PR_DISPLAY_NAME_W, u"Ann")};
    list.cEntries = 1;
    list.aEntries[0] = {0, 2, row};
    ASSERT_EQ(source->ModifyRecipients(MODRECIP_ADD, &list), S_OK);

    MessageRef destination{NewMessage()};
    // Naming the two lists as properties is what makes CopyProps carry over whole recipients and
    // attachments.
    SizedSPropTagArray(2, lists) = {2, {PR_MESSAGE_RECIPIENTS, PR_MESSAGE_ATTACHMENTS}};
    LPSPropProblemArray problems = nullptr;
    ASSERT_EQ(source->CopyProps(reinterpret_cast<LPSPropTagArray>(&lists), 0, nullptr, &IID_IMessage,
                                static_cast<IMessage*>(destination.p), flags, &problems),
              S_OK);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(TableNumbers(destination.p), (std::vector<LONG>{1}));
    EXPECT_EQ(RecipientCount(destination.p), 1u);
    // Only the source depends on the flag; the destination must hold one of each in both turns.
    const bool moved = flags & MAPI_MOVE;
    EXPECT_EQ(TableNumbers(source.p), moved ? std::vector<LONG>{} : std::vector<LONG>{1});
    EXPECT_EQ(RecipientCount(source.p), moved ? 0u : 1u);
    // A number taken away is free again.
    ULONG next = 0;
    // The number is given out at creation, so no method is needed to see it. After a copy
    // attachment 1 is still there and the next is 2; after a move the count starts at 1 again.
    LPATTACH again = Create(source.p, &next);
    if (again) again->Release();
    EXPECT_EQ(next, moved ? 1u : 2u);
  }
}

}  // namespace
}  // namespace vntest

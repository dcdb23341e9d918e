// Attachments, recipient rows and associated messages: their numbers inside the message's
// number (and the refusal of numbers that would not fit), row ids, cached identity columns
// read back, own properties, and the fallback to the message, folder and store.
#include "server/contained_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storekit/properties/prop_values.h"
#include "server/message_descriptor.h"
#include "server/object_numbers.h"
#include "tests/server/fake_descriptor_store.h"

namespace {

using vntest::FakeDescriptorStore;
using vntest::FakeOwner;
using vntest::PathOf;

// A message numbered `number` in folder 5-0.fld.
struct NumberedMessageFixture {
  // The message path must end in the folder's own numbers: "12-5-0.msg" is message 12 in folder
  // 5-0. The members below are declared in dependency order, because each owner takes the
  // addresses of its descriptor, the store and, for the message, the folder's owner. That chain is
  // what lets a contained object fall back to its message, folder and store.
  explicit NumberedMessageFixture(const char* messagePath = "12-5-0.msg") {
    BYTE id[kEntryIdBytes];
    BuildEntryId("5-0.fld", store.uid, id);
    folder.SetEntryId(id);
    folder.SetDisplayName(u"Projects");
    BuildEntryId(messagePath, store.uid, id);
    message.SetEntryId(id);
    message.SetClass("IPM.Note");
  }
  FakeDescriptorStore store;
  VNObjectDescriptor folder{MAPI_FOLDER};
  FakeOwner folderOwner{&folder, &store};
  VNObjectDescriptorMessage message;
  FakeOwner messageOwner{&message, &store, &folderOwner};
};

// Zeroing the whole structure first leaves no stray bytes in the value union. The helper also
// serves for PT_ERROR columns, since the error code shares the union with the long.
SPropValue Long(ULONG tag, LONG value) {
  SPropValue v = {};
  v.ulPropTag = tag;
  v.Value.l = value;
  return v;
}

TEST(AttachmentDescriptorTest, NumbersInsideTheMessageNumber) {
  NumberedMessageFixture fixture;
  VNObjectDescriptorAttachment attachment;
  FakeOwner owner(&attachment, &fixture.store, &fixture.messageOwner);
  // The message number goes into the high 16 bits and the attach number into the low 16: 12 *
  // 65536 + 3 = 786435. The row id counts from zero, so attach number 3 has row id 2.
  ASSERT_EQ(attachment.InitNew(&owner, 3, nullptr), S_OK);
  EXPECT_EQ(PathOf(attachment), "786435-12-5-0.att");
  EXPECT_EQ(attachment.GetRecordNumber(), 786435u);
  EXPECT_EQ(attachment.GetAttachNumber(), 3);
  EXPECT_EQ(attachment.GetRowId(), 2);
  // Not a server object: it may be modified.
  EXPECT_EQ(attachment.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ | MAPI_ACCESS_DELETE | MAPI_ACCESS_MODIFY));

  // Message numbers are handed out by a counter shared by every store, so 65536 and above
  // are reachable; their members are numbered in 32 bits (the high bits shifted out) and
  // told apart by the message part of their paths.
  NumberedMessageFixture large("65536-5-0.msg");
  VNObjectDescriptorAttachment wide;
  FakeOwner wideOwner(&wide, &large.store, &large.messageOwner);
  // 65536 shifted left by 16 is 2^32, which leaves nothing in 32 bits, so only the attach number 1
  // remains as the record number. The attachment and the recipient below therefore share number 1
  // and differ in their extension.
  ASSERT_EQ(wide.InitNew(&wideOwner, 1, nullptr), S_OK);
  EXPECT_EQ(PathOf(wide), "1-65536-5-0.att");
  EXPECT_EQ(wide.GetRecordNumber(), 1u);
  EXPECT_EQ(wide.GetAttachNumber(), 1);
  VNObjectDescriptorRecipient recipient;
  FakeOwner recipientOwner(&recipient, &large.store, &large.messageOwner);
  ASSERT_EQ(recipient.InitNew(&recipientOwner, 1), S_OK);
  EXPECT_EQ(PathOf(recipient), "1-65536-5-0.rcp");
  NumberedMessageFixture largest("65535-5-0.msg");
  VNObjectDescriptorAttachment last;
  FakeOwner lastOwner(&last, &largest.store, &largest.messageOwner);
  // This is the upper limit of both halves: 65535 * 65536 + 65535 fills all 32 bits without losing
  // any of the message number.
  ASSERT_EQ(last.InitNew(&lastOwner, 0xFFFF, nullptr), S_OK);
  EXPECT_EQ(last.GetRecordNumber(), 0xFFFFFFFFu);
}

TEST(AttachmentDescriptorTest, MessageNumbersFromTheSharedCounterCanReach65536) {
  // Another store took the process counter past 65535; a message of this store then gets
  // such a number, and its attachments are still made.
  FakeDescriptorStore other;
  other.counter = 70000;
  ULONG number = 0;
  // The number is drawn through the other store, yet it moves the counter that the fixture's store
  // uses for its next message.
  ASSERT_EQ(NewObjectNumber(&other, &number), S_OK);
  NumberedMessageFixture fixture;
  VNObjectDescriptorMessage message;
  FakeOwner messageOwner(&message, &fixture.store, &fixture.folderOwner);
  ASSERT_EQ(message.InitNewIdentity(&messageOwner), S_OK);
  // Guards the point of the test: with a smaller number the shift below would lose no bits and the
  // check would prove nothing about wrapping.
  ASSERT_GT(message.GetRecordNumber(), 65535u);
  VNObjectDescriptorAttachment attachment;
  FakeOwner owner(&attachment, &fixture.store, &messageOwner);
  ASSERT_EQ(attachment.InitNew(&owner, 1, nullptr), S_OK);
  // The expected value is computed because the exact message number depends on the counter. Were
  // it 70001, the shift would keep 70001 - 65536 = 4465 in the high half, giving 4465 * 65536 + 1
  // = 292618241.
  EXPECT_EQ(attachment.GetRecordNumber(), ((message.GetRecordNumber() << 16) & 0xFFFFFFFFu) | 1u);
  EXPECT_EQ(attachment.GetAttachNumber(), 1);
}

TEST(AttachmentDescriptorTest, CachedColumnsReadBack) {
  NumberedMessageFixture fixture;
  BYTE id[kEntryIdBytes];
  BuildEntryId("786435-12-5-0.att", fixture.store.uid, id);
  SPropValue columns[10] = {};
  columns[0] = Long(PR_OBJECT_TYPE, MAPI_ATTACH);
  columns[1] = Long(PROP_TAG(PT_NULL, 0x0001), 0);  // a column the cache did not have
  // An error-typed column carries the property's id but no usable number, so the attach number has
  // to come from elsewhere.
  columns[4] = Long(PROP_TAG(PT_ERROR, PROP_ID(PR_ATTACH_NUM)), MAPI_E_NOT_FOUND);
  columns[6] = Long(PR_RENDERING_POSITION, -1);
  columns[9].ulPropTag = PR_ATTACH_LONG_FILENAME_W;
  columns[9].Value.lpszW = const_cast<WCHAR*>(u"report.pdf");
  VNObjectDescriptorAttachment attachment;
  FakeOwner owner(&attachment, &fixture.store, &fixture.messageOwner);
  attachment.InitWithEntryId(&owner, id, false);
  attachment.AbsorbProps(&owner, columns, 10);
  // With no usable row id or attach number among the columns, the attach number reads 2 and the
  // row id 1, each one behind what the 3 in the low half of 786435 would give. The save further
  // down corrects both.
  EXPECT_EQ(attachment.GetAttachNumber(), 2);
  EXPECT_EQ(attachment.GetRowId(), 1);
  EXPECT_EQ(attachment.GetDisplayName(), u"report.pdf");

  // A stored row id equal to the attach number keeps row ids equal to attach numbers.
  columns[3] = Long(PR_ROWID, 3);
  // The equality of the two columns is the signal: row id 3 with attach number 3 marks the
  // zero-based rule as not in force, so the row id stays 3 instead of becoming 2.
  columns[4] = Long(PR_ATTACH_NUM, 3);
  VNObjectDescriptorAttachment numbered;
  FakeOwner numberedOwner(&numbered, &fixture.store, &fixture.messageOwner);
  // Passing true here leaves read access only.
  numbered.InitWithEntryId(&numberedOwner, id, true);
  EXPECT_EQ(numbered.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ));
  numbered.AbsorbProps(&numberedOwner, columns, 10);
  EXPECT_TRUE(numbered.RowIdIsAttachNumber());
  EXPECT_EQ(numbered.GetRowId(), 3);

  // Saving brings the attach number back in step with the path, unless numbered so.
  vntest::PropertyBag cached;
  // The low half of 786435 is 3, so saving sets attach number 3 and row id 2 and writes both to
  // the cache.
  ASSERT_EQ(attachment.SaveOrLoadIdentity(&cached, kIdentitySave), S_OK);
  EXPECT_EQ(attachment.GetAttachNumber(), 3);
  EXPECT_EQ(attachment.GetRowId(), 2);
  ASSERT_NE(cached.Find(PR_ATTACH_NUM), nullptr);
  EXPECT_EQ(cached.Find(PR_ATTACH_NUM)->Value.l, 3);
  EXPECT_EQ(cached.Find(PR_ROWID)->Value.l, 2);
  const int writes = cached.writes;
  // The second save finds the numbers already in step with the path and does not write them again,
  // so the count rises by one.
  ASSERT_EQ(attachment.SaveOrLoadIdentity(&cached, kIdentitySave), S_OK);
  EXPECT_EQ(cached.writes, writes + 1);  // only the identity itself now
}

TEST(AttachmentDescriptorTest, OwnPropertiesAndTheFallback) {
  NumberedMessageFixture fixture;
  VNObjectDescriptorAttachment attachment;
  FakeOwner owner(&attachment, &fixture.store, &fixture.messageOwner);
  ASSERT_EQ(attachment.InitNew(&owner, 1, nullptr), S_OK);
  // Without an array to fill, an unset property is reported as not handled; with one, the same
  // request is handled and yields an error-typed entry. Each handled call adds one entry, so the
  // indexes below follow the order of the calls.
  EXPECT_EQ(attachment.GetComputedProp(PR_RENDERING_POSITION, nullptr, nullptr, &owner), kNotHandled);
  MAPIPropValues values(6);
  ASSERT_EQ(values.Allocate(6), S_OK);
  EXPECT_EQ(attachment.GetComputedProp(PR_RENDERING_POSITION, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(PROP_TYPE(values[0].ulPropTag), static_cast<ULONG>(PT_ERROR));
  attachment.AbsorbProp(Long(PR_RENDERING_POSITION, 0), nullptr);
  EXPECT_EQ(attachment.GetComputedProp(PR_RENDERING_POSITION, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(values[1].Value.l, 0);
  // The request has PR_ATTACH_NUM's id but a string type. The answer comes back under the real
  // long-typed tag, which shows that the lookup goes by id and ignores the type asked for.
  EXPECT_EQ(attachment.GetComputedProp(PROP_TAG(PT_STRING8, 0x0E21), &values, nullptr, &owner), kHandled);
  EXPECT_EQ(values[2].ulPropTag, PR_ATTACH_NUM);
  EXPECT_EQ(values[2].Value.l, 1);
  // The message's delivery time, which only the message computes, and the message as parent.
  fixture.message.SetDeliveryTime(FILETIME{0x12345678, 0x01D9ABCD});
  EXPECT_EQ(attachment.GetComputedProp(PR_MESSAGE_DELIVERY_TIME, &values, nullptr, &owner), kHandled);
  // The tag is asserted before the value is read, because an error entry would hold something else
  // in the same union.
  ASSERT_EQ(values[3].ulPropTag, PR_MESSAGE_DELIVERY_TIME);
  EXPECT_EQ(values[3].Value.ft.dwLowDateTime, 0x12345678u);
  EXPECT_EQ(attachment.GetComputedProp(PR_PARENT_ENTRYID, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(std::memcmp(values[4].Value.bin.lpb, fixture.message.EntryId(), kEntryIdBytes), 0);

  SPropValue row[10] = {};
  ULONG count = 0;
  // The count is both input and output: it must start at zero here, and it ends at the number of
  // slots filled. Slot 3 holds the zero-based row id 0 and slot 4 the attach number 1.
  attachment.AppendAttachmentRowProps(&count, row);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(row[3].ulPropTag, PR_ROWID);
  EXPECT_EQ(row[3].Value.l, 0);
  EXPECT_EQ(row[4].Value.l, 1);
  VNObjectDescriptorAttachment copy;
  attachment.CopyAttachmentTo(copy);
  // The rendering position was absorbed above and is not part of the path, so the copy can only
  // have it from CopyAttachmentTo.
  EXPECT_EQ(copy.GetRenderingPosition(), 0);
}

TEST(RecipientDescriptorTest, RowsAddressIdentifiersAndFallback) {
  NumberedMessageFixture fixture;
  VNObjectDescriptorRecipient recipient;
  FakeOwner owner(&recipient, &fixture.store, &fixture.messageOwner);
  // Recipients are numbered like attachments: 12 * 65536 + 2 = 786434, and row 2 has the
  // zero-based row id 1.
  ASSERT_EQ(recipient.InitNew(&owner, 2), S_OK);
  EXPECT_EQ(PathOf(recipient), "786434-12-5-0.rcp");
  EXPECT_EQ(recipient.GetRowId(), 1);
  EXPECT_EQ(recipient.GetAccess(), static_cast<LONG>(MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE));
  // No address identifier yet: the provider's own identifier is never given out.
  EXPECT_EQ(recipient.GetComputedProp(PR_ENTRYID, nullptr, nullptr, &owner), kNotHandled);
  MAPIPropValues values(4);
  ASSERT_EQ(values.Allocate(4), S_OK);
  EXPECT_EQ(recipient.GetComputedProp(PR_ENTRYID, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(PROP_TYPE(values[0].ulPropTag), static_cast<ULONG>(PT_ERROR));

  BYTE address[] = {0, 0, 0, 0, 0xDC, 0xA7, 0x40, 0xC8};
  SPropValue columns[11] = {};
  columns[0] = Long(PR_OBJECT_TYPE, MAPI_MAILUSER);
  columns[2].ulPropTag = PR_ENTRYID;
  columns[2].Value.bin = {sizeof address, address};
  columns[5] = Long(PR_ROWID, 4);
  columns[6] = Long(PR_RECIPIENT_TYPE, MAPI_CC);
  // The absorbed columns win over the path for now: row id 4 makes the row number 5, although the
  // path still says 2.
  recipient.AbsorbProps(&owner, columns, 11);
  EXPECT_EQ(recipient.GetFlags(), 0u);
  EXPECT_EQ(recipient.GetRecipientType(), static_cast<LONG>(MAPI_CC));
  EXPECT_EQ(recipient.GetRowId(), 4);
  EXPECT_EQ(recipient.GetRowNumber(), 5);
  EXPECT_EQ(recipient.GetComputedProp(PR_ENTRYID, &values, nullptr, &owner), kHandled);
  // Index 1, because the earlier request with the array took entry 0 and the one with a null array
  // added none.
  ASSERT_EQ(values[1].Value.bin.cb, sizeof address);
  EXPECT_EQ(std::memcmp(values[1].Value.bin.lpb, address, sizeof address), 0);
  EXPECT_EQ(recipient.GetComputedProp(PR_PARENT_DISPLAY_W, &values, nullptr, &owner), kHandled);

  // Saving numbers the row from its path again.
  vntest::PropertyBag cached;
  // The low half of 786434 is 2, so the row number returns to 2 and the row id to 1, replacing the
  // absorbed 5 and 4. The raw identifier is cached under a tag of its own, since PR_ENTRYID on a
  // recipient means the address.
  ASSERT_EQ(recipient.SaveOrLoadIdentity(&cached, kIdentitySave), S_OK);
  EXPECT_EQ(recipient.GetRowNumber(), 2);
  EXPECT_EQ(cached.Find(PR_ROWID)->Value.l, 1);
  ASSERT_NE(cached.Find(kPropRawEntryId), nullptr);
  SPropValue row[8] = {};
  ULONG count = 0;
  recipient.AppendRecipientRowProps(&count, row);
  ASSERT_EQ(count, 5u);
  EXPECT_EQ(row[1].ulPropTag, kPropRawEntryId);
  EXPECT_EQ(row[4].Value.l, static_cast<LONG>(MAPI_CC));

  // Without the row-id column the row id follows the record number.
  VNObjectDescriptorRecipient bare;
  FakeOwner bareOwner(&bare, &fixture.store, &fixture.messageOwner);
  bare.InitWithEntryId(&bareOwner, recipient.EntryId(), true);
  EXPECT_EQ(bare.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ));
  // Only the first two columns are passed, so the row id in slot 5 is not seen. The row id then
  // comes from the whole record number plus one, 786435, and not from its low half.
  bare.AbsorbProps(&bareOwner, columns, 2);
  EXPECT_EQ(bare.GetRowId(), static_cast<LONG>(786434 + 1));
}

TEST(AssociatedMessageDescriptorTest, NumberedInTheFolderAndServedColumns) {
  NumberedMessageFixture fixture;
  VNObjectDescriptorAssociatedMessage associated;
  FakeOwner owner(&associated, &fixture.store, &fixture.folderOwner);
  // The owner is the folder's, not a message's, so the path has a single number before 5-0. That
  // number comes from the shared counter, which is why the expected path is built from it. The row
  // id is the record number itself, without the minus one of attachments.
  ASSERT_EQ(associated.InitNew(&owner), S_OK);
  EXPECT_EQ(PathOf(associated), std::to_string(associated.GetRecordNumber()) + "-5-0.ams");
  EXPECT_EQ(associated.GetRowId(), static_cast<LONG>(associated.GetRecordNumber()));
  EXPECT_TRUE(associated.GetFlags() & kDescriptorTracking);
  associated.SetClass("IPM.Microsoft.FolderDesign.NamedView");
  SPropValue row[6] = {};
  ULONG count = 0;
  // The class was set as 8-bit text but is served here as a Unicode column.
  associated.AppendContentsRowProps(&count, row);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(row[3].ulPropTag, PR_MESSAGE_CLASS_W);
  EXPECT_EQ(std::u16string(row[3].Value.lpszW), u"IPM.Microsoft.FolderDesign.NamedView");
  MAPIPropValues values(1);
  ASSERT_EQ(values.Allocate(1), S_OK);
  // The descriptor was given no folder name itself; "Projects" is reached through the owner chain.
  EXPECT_EQ(associated.GetComputedProp(PR_PARENT_DISPLAY_W, &values, nullptr, &owner), kHandled);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Projects");

  VNObjectDescriptorAssociatedMessage reopened;
  FakeOwner reopenedOwner(&reopened, &fixture.store, &fixture.folderOwner);
  // Nothing but the entry identifier is handed over, so the equal row id must have been worked out
  // from the path in it.
  reopened.InitWithEntryId(&reopenedOwner, associated.EntryId());
  EXPECT_EQ(reopened.GetRowId(), associated.GetRowId());
  EXPECT_EQ(reopened.GetAccess(), static_cast<LONG>(MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE));

  // SizedSPropTagArray defines a structure of its own with the layout of SPropTagArray, hence the
  // casts below.
  SizedSPropTagArray(3, identity) = {3, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_ROWID}};
  SizedSPropTagArray(2, subject) = {2, {PR_ENTRYID, PR_SUBJECT_W}};
  // The count is 0, but the array needs one element because C++ has no zero-length arrays.
  SizedSPropTagArray(1, none) = {0, {0}};
  EXPECT_EQ(AreAssociatedColumnsServed(reinterpret_cast<SPropTagArray*>(&identity)), 1);
  // One column that is not served, the subject, is enough to turn down the whole set, even though
  // PR_ENTRYID alone is accepted above.
  EXPECT_EQ(AreAssociatedColumnsServed(reinterpret_cast<SPropTagArray*>(&subject)), 0);
  // An empty set asks for nothing that is missing and so counts as served, while a null pointer
  // does not.
  EXPECT_EQ(AreAssociatedColumnsServed(reinterpret_cast<SPropTagArray*>(&none)), 1);
  EXPECT_EQ(AreAssociatedColumnsServed(nullptr), 0);
}

}  // namespace

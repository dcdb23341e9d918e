// What an outside client sees of items it has just changed: a note saved into "Policies" and
// reopened by its identifier answers several tags at once; a change saved through a message
// is announced to an advise on that message's identifier; a deleted message no longer opens
// by its identifier while a table that listed it is still open.
#include "message_save_fixture.h"

namespace {

using namespace savetest;

// Records the object notifications it is given.
class ObjectEvents final : public ScenarioSink {
 public:
  ULONG STDMETHODCALLTYPE OnNotify(ULONG count, LPNOTIFICATION notifications) override {
    for (ULONG i = 0; i < count; ++i) {
      // `info` is a union, so the event type has to be checked before `info.obj` is read; other
      // events in the same batch are skipped.
      if (notifications[i].ulEventType != fnevObjectModified) continue;
      const OBJECT_NOTIFICATION& object = notifications[i].info.obj;
      // The identifier's bytes are copied, because the notification's memory is only good for the
      // duration of this call and the test compares them later.
      modified.emplace_back(reinterpret_cast<BYTE*>(object.lpEntryID),
                            reinterpret_cast<BYTE*>(object.lpEntryID) + object.cbEntryID);
      types.push_back(object.ulObjType);
    }
    return 0;
  }
  // Filled in step with `types`, one entry each per notification, so `modified[0]` and `types[0]`
  // describe the same event.
  std::vector<std::vector<BYTE>> modified;
  std::vector<ULONG> types;
};

class MessageSaveReopenTest : public MessageSaveTest {
 protected:
  // A note made in "Policies" and saved to the server: its identifier.
  std::vector<BYTE> SavedNote(const char16_t* subject) {
    Ref<IMessage> message;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a vector can't do. A failure shows up as an empty identifier instead, which callers check
    // first.
    EXPECT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
    if (!message.p) return {};
    EXPECT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
    EXPECT_EQ(SetText(message.p, PR_SUBJECT_W, subject), S_OK);
    EXPECT_EQ(SetText(message.p, PR_BODY_W, u"Read at the front desk."), S_OK);
    // KEEP_OPEN_READWRITE keeps the message usable after the save, so its identifier can be read
    // from it below.
    EXPECT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return EntryIdOf(message.p);
  }
  // Hands the result back unchecked, so a test can expect a failure such as MAPI_E_NOT_FOUND as
  // well as success.
  HRESULT OpenMessage(const std::vector<BYTE>& id, ULONG flags, Ref<IMessage>& message) {
    ULONG type = 0;
    return store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                             nullptr, flags, &type, message.out_unknown());
  }
};

TEST_F(MessageSaveReopenTest, ASavedNoteReopenedByItsIdAnswersSeveralTagsAtOnce) {
  const std::vector<BYTE> id = SavedNote(u"Visitor badges");
  ASSERT_FALSE(id.empty());
  Ref<IMessage> reopened;
  ASSERT_EQ(OpenMessage(id, MAPI_BEST_ACCESS, reopened), S_OK);
  SizedSPropTagArray(4, tags) = {4, {PR_SUBJECT_W, PR_MESSAGE_CLASS_W, PR_ENTRYID, PR_BODY_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // S_OK means that no tag failed: a partial answer would be MAPI_W_ERRORS_RETURNED, with PT_ERROR
  // in the failed value's tag. Values come back in the order asked, so index 2 is PR_ENTRYID.
  ASSERT_EQ(reopened->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values), S_OK);
  ASSERT_EQ(count, 4u);
  // Each tag is asserted before its value is read, since an error value holds a code where the
  // string pointer would be.
  ASSERT_EQ(values[0].ulPropTag, PR_SUBJECT_W);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Visitor badges");
  ASSERT_EQ(values[1].ulPropTag, PR_MESSAGE_CLASS_W);
  EXPECT_EQ(std::u16string(values[1].Value.lpszW), u"IPM.Note");
  ASSERT_EQ(values[2].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(std::vector<BYTE>(values[2].Value.bin.lpb, values[2].Value.bin.lpb + values[2].Value.bin.cb), id);
  ASSERT_EQ(values[3].ulPropTag, PR_BODY_W);
  EXPECT_EQ(std::u16string(values[3].Value.lpszW), u"Read at the front desk.");
  MAPIFreeBuffer(values);
}

TEST_F(MessageSaveReopenTest, AChangeSavedThroughAMessageIsAnnouncedToAnAdviseOnItsId) {
  // Built here and not by SavedNote, because the same open message must be changed and saved a
  // second time.
  Ref<IMessage> message;
  ASSERT_EQ(policies_->CreateMessage(nullptr, 0, message.out()), S_OK);
  ASSERT_EQ(SetText(message.p, PR_MESSAGE_CLASS_W, u"IPM.Note"), S_OK);
  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Parking"), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  const std::vector<BYTE> id = EntryIdOf(message.p);
  ASSERT_FALSE(id.empty());
  ObjectEvents sink;
  ULONG connection = 0;
  ASSERT_EQ(store_->Advise(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                           fnevObjectModified, &sink, &connection),
            S_OK);
  // Flushes whatever the first save still had queued; with the sink then emptied, what it records
  // next comes after the second save.
  DeliverMessages();
  sink.modified.clear();
  sink.types.clear();

  ASSERT_EQ(SetText(message.p, PR_SUBJECT_W, u"Parking, level two"), S_OK);
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  DeliverMessages();
  // One announcement is enough and several are accepted; only the first is compared.
  ASSERT_FALSE(sink.modified.empty()) << "the saved change is announced";
  EXPECT_EQ(sink.modified[0], id);
  EXPECT_EQ(sink.types[0], ULONG{MAPI_MESSAGE});
  EXPECT_EQ(store_->Unadvise(connection), S_OK);
}

TEST_F(MessageSaveReopenTest, ADeletedMessageNoLongerOpensWhileATableListingItIsOpen) {
  const std::vector<BYTE> id = SavedNote(u"Old canteen menu");
  ASSERT_FALSE(id.empty());
  Ref<IMAPITable> contents;
  ASSERT_EQ(policies_->GetContentsTable(0, contents.out()), S_OK);
  // SubjectsOfRowsWithId reads the subject from column 0 and the identifier from column 1. In the
  // other order it would match no row.
  SizedSPropTagArray(2, columns) = {2, {PR_SUBJECT_W, PR_ENTRYID}};
  ASSERT_EQ(contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0), S_OK);
  ASSERT_EQ(SubjectsOfRowsWithId(contents.p, id).size(), 1u);

  // `entry` borrows the bytes of `id` and `list` points to `entry`, so both must outlive the
  // DeleteMessages call.
  SBinary entry{static_cast<ULONG>(id.size()), const_cast<BYTE*>(id.data())};
  ENTRYLIST list{1, &entry};
  ASSERT_EQ(policies_->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  Ref<IMessage> gone;
  // No DeliverMessages comes between the deletion and this open, so the identifier must stop
  // working without the test running an idle pass for the table.
  EXPECT_EQ(OpenMessage(id, MAPI_BEST_ACCESS, gone), MAPI_E_NOT_FOUND);
  EXPECT_EQ(gone.p, nullptr);
}

}  // namespace

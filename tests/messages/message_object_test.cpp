// The message object over a real object cache: its place in the store's open list, making
// and binding cache entries, the store lock its interface takes, the open registration the
// add-in drives and the operations that refuse before doing anything.
#include <cstring>

#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

TEST_F(MessageTest, AMessageMadeInTheCacheOpensAgainWithWhatWasWritten) {
  MessageRef made{NewMessage()};
  EXPECT_TRUE(made->GetStateFlags() & kMsgNew);
  EXPECT_EQ(made->GetDescriptorState(), kMsgIdentityCurrent);
  SPropValue subject{};
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = const_cast<WCHAR*>(u"Quarterly figures");
  ASSERT_EQ(made->SetProps(1, &subject, nullptr), S_OK);
  // The identifier is copied out while the message is still held, because these bytes are all that
  // the reopening below has to go by.
  std::array<BYTE, kEntryIdBytes> id{};
  std::memcpy(id.data(), made->EntryIdBytes(), kEntryIdBytes);
  // SaveChanges is not called before the reference is dropped: SetProps alone has to have put the
  // subject into the cache entry.
  made.Reset();

  MessageRef reopened;
  ASSERT_EQ(ReopenMessage(id.data(), reopened.out()), S_OK);
  SPropValue* read = ReadProp(static_cast<IMessage*>(reopened.p), PR_SUBJECT_W);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read->Value.lpszW)), u"Quarterly figures");
  MAPIFreeBuffer(read);
  EXPECT_EQ(reopened->GetObjectType(), static_cast<ULONG>(MAPI_MESSAGE));
}

TEST_F(MessageTest, AnEntryOfAnotherIdentifierOrAnotherKindIsRefused) {
  MessageRef made{NewMessage()};
  std::array<BYTE, kEntryIdBytes> id{};
  std::memcpy(id.data(), made->EntryIdBytes(), kEntryIdBytes);
  // The entry is made to carry another object's identifier.
  SPropValue stored{};
  // SetProps refuses a written PR_ENTRYID, so the internal call is used to plant the folder's
  // identifier in the entry.
  stored.ulPropTag = PR_ENTRYID;
  stored.Value.bin.cb = kEntryIdBytes;
  stored.Value.bin.lpb = Folder()->Descriptor().EntryId();
  ASSERT_EQ(made->SetPropsInternal(1, &stored, nullptr), S_OK);
  made.Reset();
  MessageRef reopened;
  // The lookup still uses the message's own identifier, but the one stored inside now differs.
  // That mismatch is reported as not found, while an entry of the wrong kind gives E_UNEXPECTED.
  EXPECT_EQ(ReopenMessage(id.data(), reopened.out()), MAPI_E_NOT_FOUND);
  // The folder's own entry carries its identifier but is no message.
  EXPECT_EQ(ReopenMessage(Folder()->Descriptor().EntryId(), reopened.out()), E_UNEXPECTED);
}

TEST_F(MessageTest, EveryLockedCallTakesTheStoreLockAndSubmitDoesNot) {
  MessageRef message{NewMessage()};
  // Entries are counted from here, since making the message may already have entered the lock.
  const int before = store_->lockEnters;
  SizedSPropTagArray(1, one) = {1, {PR_SUBJECT_W}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  message->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values);
  MAPIFreeBuffer(values);
  EXPECT_EQ(store_->lockEnters, before + 1);
  EXPECT_EQ(message->SubmitMessage(0), MAPI_E_NO_SUPPORT);
  EXPECT_EQ(message->RegisterOpen(0), S_OK);
  EXPECT_EQ(store_->lockEnters, before + 1);
  // A depth of zero shows that the one entry made by GetProps was also left again.
  EXPECT_EQ(store_->lockDepth, 0);
}

TEST_F(MessageTest, RegisteringTwiceListsOnceAndUnregisteringClearsTheRegistrationBits) {
  MessageRef message{new VNMAPIMessage(Folder())};
  // The read-only bit is set first so that the writable registration can be seen to take it away:
  // the mask below includes it, the expected value does not.
  message->AddStateFlags(kMsgReadOnly);
  EXPECT_EQ(message->RegisterOpen(kRegisterOpenWritable | kRegisterOpenInspector), S_OK);
  // Registering again without flags succeeds and keeps the writable and inspector marks of the
  // first call.
  EXPECT_EQ(message->RegisterOpen(0), S_OK);
  EXPECT_EQ(store_->GetOpenMessages()->GetCount(), 1u);
  EXPECT_EQ(message->GetStateFlags() & (kMsgReadOnly | kMsgOpenRegistrationBits),
            kMsgRegisteredOpen | kMsgEditedInInspector | kMsgInOpenList);
  // Registrations are not counted, so one call undoes both.
  EXPECT_EQ(message->UnregisterOpen(), S_OK);
  EXPECT_EQ(message->GetStateFlags() & kMsgOpenRegistrationBits, 0u);
  EXPECT_EQ(store_->GetOpenMessages()->GetCount(), 0u);
}

TEST_F(MessageTest, SequenceNumbersRiseWithEveryMessage) {
  MessageRef first{new VNMAPIMessage(Folder())};
  MessageRef second{new VNMAPIMessage(Folder())};
  // A message takes its number on construction, without a cache entry. The exact step of one holds
  // only while no other message is made between the two.
  EXPECT_EQ(second->GetSequence(), first->GetSequence() + 1);
  EXPECT_EQ(CurrentMessageSequence(), second->GetSequence());
}

TEST_F(MessageTest, TheIpmTopFolderRefusesToStoreWithoutTakingTheLock) {
  FolderRef top{new VNMAPIFolder(RootFolder())};
  ASSERT_EQ(top->CreateLocal(kFolderTypeStoreMade, u"IPM", nullptr, 1), S_OK);
  ASSERT_EQ(top->GetKind(), kFolderKindIpmSubtree);
  MessageRef message{new VNMAPIMessage(top.p)};
  // This message is made before the count is taken, so that only the two saves can change it.
  MessageRef other{NewMessage()};
  const int enters = store_->lockEnters;
  // The refusal depends on the folder's kind and comes before the lock, so the count stays where
  // it was.
  EXPECT_EQ(message->SaveChanges(0), E_ACCESSDENIED);
  EXPECT_EQ(store_->lockEnters, enters);
  EXPECT_EQ(ErrorText(static_cast<IMessage*>(message.p), E_ACCESSDENIED),
            u"Vantorial Client does not support storing of an item in the selected folder.");
  // Elsewhere the save runs inside the lock.
  EXPECT_EQ(other->SaveChanges(0), S_OK);
  EXPECT_EQ(store_->lockEnters, enters + 1);
}

}  // namespace
}  // namespace vntest

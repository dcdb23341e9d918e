// The associated message of a folder: its new cache entry and flag word, values written,
// saved and read back by a fresh object, the row properties it refuses, the calls it does
// not support, read-only objects (opened so, or kept so by KEEP_OPEN_READONLY), an entry
// that is not the one its identifier names, the values its descriptor answers without the
// cache, and its sequence numbers taken from many threads at once.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/provider_object.h"
#include "messages/associated_message.h"
#include "messages/mapi_recipient.h"
#include "tests/messages/message_fixture.h"
#include "vnclient/ids.h"

namespace vntest {
namespace {

using AssociatedRef = Held<VNMAPIAssociatedMessage>;

// The cached object of an associated message, handled behind its back as another writer
// (or a damaged cache) would.
class RawEntry : public MAPICacheOwner {
 public:
  // Copies the identifier's bytes, so the entry does not depend on the caller's buffer afterwards.
  // The store is kept as a plain pointer and must outlive this object.
  RawEntry(MAPICacheStore* store, const BYTE* entryId) : store_(store) { std::memcpy(id_, entryId, sizeof id_); }
  MAPICacheStore* GetCacheStore() override { return store_; }
  const BYTE* GetEntryId() override { return id_; }
  int IsMemoryOnly() override { return 0; }
  ULONG GetObjectType() override { return kObjectTypeAssociatedMessage; }
  ULONG GetObjectKind() override { return 0; }
  // Reports that no cached object is held already. The release below therefore has nothing to give
  // back.
  HRESULT GetHeldCacheObject(MAPIObject**) override { return E_NOINTERFACE; }
  void ReleaseHeldCacheObject(int) override {}

  // Writes one value through a handle of its own and saves it, past the checks and the descriptor
  // of the message object. Each step runs only if the one before succeeded, so the result is the
  // code of the first failure. The const_cast is needed because SetProps takes a non-const array.
  HRESULT Write(const SPropValue& value) {
    MAPIObjectPtr handle(this);
    HRESULT hr = handle.Open(FALSE, nullptr, nullptr);
    if (SUCCEEDED(hr)) hr = handle.Get()->SetProps(1, const_cast<SPropValue*>(&value), nullptr);
    if (SUCCEEDED(hr)) hr = handle.Get()->SaveChanges(0);
    return hr;
  }
  HRESULT Delete() {
    MAPIObjectPtr handle(this);
    return handle.Delete();
  }

 private:
  MAPICacheStore* store_;
  BYTE id_[kEntryIdBytes];
};

// The helpers give two views of one entry: TextOf asks the message object, which may answer from
// its descriptor, while Stored asks the cached object behind it. Tests use the second to prove
// what was really kept. Values returned by Stored belong to the caller, who frees them with
// MAPIFreeBuffer.
class AssociatedMessageTest : public MessageTest {
 protected:
  // The caller takes over the reference made by new. The object comes back even when the cache
  // entry could not be made; the expectation then marks the test as failed, since an ASSERT cannot
  // be used in a function that returns a value.
  VNMAPIAssociatedMessage* NewAssociated() {
    auto* message = new VNMAPIAssociatedMessage(Folder());
    EXPECT_EQ(message->CreateCacheEntry(), S_OK);
    return message;
  }
  // On failure the new object is released and the out pointer set to null, so a holder filled
  // through it keeps no object that was not opened.
  HRESULT Reopen(const BYTE* entryId, bool readOnly, VNMAPIAssociatedMessage** message) {
    *message = new VNMAPIAssociatedMessage(Folder());
    const HRESULT hr = (*message)->OpenFromCacheEntry(entryId, readOnly);
    if (FAILED(hr)) {
      (*message)->Release();
      *message = nullptr;
    }
    return hr;
  }
  // Takes the value by copy so that a temporary, such as the result of Text, can be passed on by
  // address.
  static HRESULT SetOne(IMAPIProp* object, SPropValue value, LPSPropProblemArray* problems = nullptr) {
    return object->SetProps(1, &value, problems);
  }
  // The value only points at the text and copies nothing, so the text must live as long as the
  // value is used. The string literals passed here do.
  static SPropValue Text(ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<WCHAR*>(text);
    return value;
  }
  static std::u16string TextOf(IMAPIProp* object, ULONG tag) {
    SPropValue* value = ReadProp(object, tag);
    std::u16string text = value ? std::u16string(value->Value.lpszW) : u"<none>";
    MAPIFreeBuffer(value);
    return text;
  }
  // What the cached object itself holds, without the message's hooks.
  static SPropValue* Stored(VNMAPIAssociatedMessage* message, ULONG tag) {
    SPropValue* value = nullptr;
    if (FAILED(GetCachedProp(message, tag, &value))) return nullptr;
    // A read can succeed and still carry an error value for the tag. It is freed here and reported
    // as null, so callers need a single test for "not stored".
    if (PROP_TYPE(value->ulPropTag) == PT_ERROR) {
      MAPIFreeBuffer(value);
      return nullptr;
    }
    return value;
  }
  // The entries of the folder's directory of associated messages (none before the first).
  LONG AssociatedEntries() {
    LONG count = 0;
    return SUCCEEDED(Folder()->CountCachedChildren(kObjectTypeAssociatedMessage, &count)) ? count : 0;
  }
  // Returns the identifier by value, so it can still be used to open the entry after the message
  // it came from is released.
  std::array<BYTE, kEntryIdBytes> IdOf(VNMAPIAssociatedMessage* message) {
    std::array<BYTE, kEntryIdBytes> id{};
    std::memcpy(id.data(), message->Descriptor().EntryId(), kEntryIdBytes);
    return id;
  }
};

TEST_F(AssociatedMessageTest, ANewEntryIsListedInTheFolderWithItsFirstValues) {
  const LONG before = AssociatedEntries();
  AssociatedRef message;
  message.p = new VNMAPIAssociatedMessage(Folder());
  // The constructor alone sets the initial flags. The new mark is added by CreateCacheEntry and
  // stays until the first save.
  EXPECT_EQ(message->GetFlags(), kAssocInitialFlags);
  ASSERT_EQ(message->CreateCacheEntry(), S_OK);
  EXPECT_EQ(message->GetFlags(), kAssocInitialFlags | kAssocNew);
  EXPECT_EQ(AssociatedEntries(), before + 1);
  EXPECT_NE(std::strstr(message->GetObjectPath(), ".ams"), nullptr) << message->GetObjectPath();

  SPropValue* flags = Stored(message.p, PR_MESSAGE_FLAGS);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags->Value.l, MSGFLAG_UNMODIFIED | MSGFLAG_ASSOCIATED);
  MAPIFreeBuffer(flags);
  SPropValue* parent = Stored(message.p, PR_PARENT_ENTRYID);
  ASSERT_NE(parent, nullptr);
  // The size is asserted first, because the comparison below reads kEntryIdBytes from the buffer
  // whatever its length.
  ASSERT_EQ(parent->Value.bin.cb, kEntryIdBytes);
  EXPECT_EQ(std::memcmp(parent->Value.bin.lpb, Folder()->Descriptor().EntryId(), kEntryIdBytes), 0);
  MAPIFreeBuffer(parent);
  SPropValue* type = Stored(message.p, PR_OBJECT_TYPE);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(static_cast<ULONG>(type->Value.l), kObjectTypeAssociatedMessage);
  MAPIFreeBuffer(type);
  SPropValue* created = Stored(message.p, PR_CREATION_TIME);
  EXPECT_NE(created, nullptr);
  MAPIFreeBuffer(created);

  // A second message takes a number of its own.
  AssociatedRef second;
  second.p = NewAssociated();
  EXPECT_STRNE(second->GetObjectPath(), message->GetObjectPath());
  EXPECT_EQ(AssociatedEntries(), before + 2);
}

TEST_F(AssociatedMessageTest, WrittenValuesAreSavedAndReadBackByAFreshObject) {
  // Declared outside the block so that the identifier outlives the first message. The second
  // object then has to find the values in the cache, not in an object still open.
  std::array<BYTE, kEntryIdBytes> id{};
  {
    AssociatedRef message;
    message.p = NewAssociated();
    id = IdOf(message.p);
    const SPropValue values[] = {Text(PR_MESSAGE_CLASS_W, u"IPM.Microsoft.FolderDesign.NamedView"),
                                 Text(PR_SUBJECT_W, u"Compact view")};
    ASSERT_EQ(message->SetProps(2, const_cast<SPropValue*>(values), nullptr), S_OK);
    // Only the change bit is compared, because the new mark is still set until the save below.
    EXPECT_EQ(message->GetFlags() & kAssocPropsChanged, kAssocPropsChanged);
    // The descriptor takes the class and the name at once.
    EXPECT_EQ(message->Descriptor().GetClass(), "IPM.Microsoft.FolderDesign.NamedView");
    EXPECT_EQ(message->Descriptor().GetDisplayName(), u"Compact view");
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    EXPECT_EQ(message->GetFlags(), kAssocInitialFlags) << "the change bits and the new mark are cleared";
    SPropValue* modified = Stored(message.p, PR_LAST_MODIFICATION_TIME);
    EXPECT_NE(modified, nullptr);
    MAPIFreeBuffer(modified);
  }
  AssociatedRef reread;
  ASSERT_EQ(Reopen(id.data(), false, &reread.p), S_OK);
  // Opening an existing entry sets neither the new mark nor a change bit, unlike creating one.
  EXPECT_EQ(reread->GetFlags(), kAssocInitialFlags);
  // No property has been read from this object yet, so the class must have been filled in by the
  // opening itself.
  EXPECT_EQ(reread->Descriptor().GetClass(), "IPM.Microsoft.FolderDesign.NamedView");
  EXPECT_EQ(TextOf(reread.p, PR_SUBJECT_W), u"Compact view");
  EXPECT_EQ(TextOf(reread.p, PR_MESSAGE_CLASS_W), u"IPM.Microsoft.FolderDesign.NamedView");
  // PR_DISPLAY_NAME_W was not written by this test. It is answered with the subject.
  EXPECT_EQ(TextOf(reread.p, PR_DISPLAY_NAME_W), u"Compact view");
  SPropValue* type = ReadProp(reread.p, PR_OBJECT_TYPE);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(static_cast<ULONG>(type->Value.l), kObjectTypeAssociatedMessage);
  MAPIFreeBuffer(type);
  // What the descriptor does not compute goes on to the store's hooks.
  SPropValue* storeValue = ReadProp(reread.p, TestStoreHooks::kStoreTag);
  ASSERT_NE(storeValue, nullptr);
  EXPECT_EQ(storeValue->Value.l, TestStoreHooks::kStoreValue);
  EXPECT_GT(store_->hooks.depthSeen, 0) << "read under the store's lock";
  MAPIFreeBuffer(storeValue);
}

TEST_F(AssociatedMessageTest, RowPropertiesAreRefusedAndTheOtherValuesWritten) {
  const ULONG rowTags[] = {PR_ROW_TYPE, PR_ROWID, PR_DEPTH, PR_DISPLAY_TYPE};
  AssociatedRef message;
  message.p = NewAssociated();
  for (ULONG tag : rowTags) {
    SCOPED_TRACE(tag);
    // The refused value stands first, so the subject behind it shows that a refusal does not end
    // the call.
    SPropValue values[2] = {};
    values[0].ulPropTag = tag;
    values[0].Value.l = 7;
    values[1] = Text(PR_SUBJECT_W, u"written beside it");
    LPSPropProblemArray problems = nullptr;
    // A refusal of single values is not a failure of the call: the result is S_OK, and the problem
    // array names the refused ones by their position in the input. Here that is index 0, with the
    // row tag and E_ACCESSDENIED. The caller frees the array.
    ASSERT_EQ(message->SetProps(2, values, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    EXPECT_EQ(problems->aProblem[0].ulIndex, 0u);
    EXPECT_EQ(problems->aProblem[0].ulPropTag, tag);
    EXPECT_EQ(problems->aProblem[0].scode, E_ACCESSDENIED);
    MAPIFreeBuffer(problems);
    EXPECT_EQ(Stored(message.p, tag), nullptr) << "the cached object keeps no row value";
    EXPECT_EQ(TextOf(message.p, PR_SUBJECT_W), u"written beside it");
  }
}

TEST_F(AssociatedMessageTest, AttachmentsRecipientsSubmitAndReadFlagsAreNotSupported) {
  AssociatedRef message;
  message.p = NewAssociated();
  IMessage* face = message.p;
  ULONG number = 0;
  LPMAPITABLE table = nullptr;
  LPATTACH attach = nullptr;
  // The calls are wrapped in lambdas so that one loop can make them and name the one that fails.
  // They capture the out variables by reference, which lets the checks after the loop see whether
  // any call set one.
  const std::pair<const char*, std::function<HRESULT()>> calls[] = {
      {"GetAttachmentTable", [&] { return face->GetAttachmentTable(0, &table); }},
      {"OpenAttach", [&] { return face->OpenAttach(0, nullptr, 0, &attach); }},
      {"CreateAttach", [&] { return face->CreateAttach(nullptr, 0, &number, &attach); }},
      {"DeleteAttach", [&] { return face->DeleteAttach(0, 0, nullptr, 0); }},
      {"GetRecipientTable", [&] { return face->GetRecipientTable(0, &table); }},
      {"ModifyRecipients", [&] { return face->ModifyRecipients(MODRECIP_ADD, nullptr); }},
      {"SubmitMessage", [&] { return face->SubmitMessage(0); }},
      {"SetReadFlag", [&] { return face->SetReadFlag(0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), MAPI_E_NO_SUPPORT) << name;
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(attach, nullptr);
}

TEST_F(AssociatedMessageTest, ReadOnlyMessagesRefuseEveryWrite) {
  AssociatedRef message;
  message.p = NewAssociated();
  ASSERT_EQ(SetOne(message.p, Text(PR_SUBJECT_W, u"first")), S_OK);
  // The first save still goes through. KEEP_OPEN_READONLY makes this same object read-only from
  // then on.
  ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_EQ(message->GetFlags() & kAssocReadOnly, kAssocReadOnly);

  AssociatedRef openedReadOnly;
  ASSERT_EQ(Reopen(IdOf(message.p).data(), true, &openedReadOnly.p), S_OK);

  for (VNMAPIAssociatedMessage* object : {message.p, openedReadOnly.p}) {
    EXPECT_EQ(object->SaveChanges(0), E_ACCESSDENIED);
    EXPECT_EQ(SetOne(object, Text(PR_SUBJECT_W, u"second")), E_ACCESSDENIED);
    // The sized array has the same layout as SPropTagArray, with the count first and the tags
    // after it, which is what makes the cast valid.
    SizedSPropTagArray(1, subject) = {1, {PR_SUBJECT_W}};
    EXPECT_EQ(object->DeleteProps(reinterpret_cast<LPSPropTagArray>(&subject), nullptr), E_ACCESSDENIED);
    LPUNKNOWN stream = nullptr;
    // The stream is asked for with write access, so this checks the refusal of writing and says
    // nothing about opening one to read.
    EXPECT_EQ(object->OpenProperty(PR_BODY_W, &IID_IStream, 0, MAPI_MODIFY | MAPI_CREATE, &stream), E_ACCESSDENIED);
    EXPECT_EQ(stream, nullptr);
  }
  // Read from the cached object, so it proves that none of the refused calls changed the entry.
  // The writable object opened below shows that the restriction belongs to the object and not to
  // the entry.
  SPropValue* stored = Stored(message.p, PR_SUBJECT_W);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::u16string(stored->Value.lpszW), u"first");
  MAPIFreeBuffer(stored);

  // A writable object of the same entry writes and saves as before.
  AssociatedRef writer;
  ASSERT_EQ(Reopen(IdOf(message.p).data(), false, &writer.p), S_OK);
  EXPECT_EQ(SetOne(writer.p, Text(PR_SUBJECT_W, u"second")), S_OK);
  EXPECT_EQ(writer->SaveChanges(0), S_OK);
}

TEST_F(AssociatedMessageTest, AnEntryThatIsNotTheIdentifiersOwnIsRefused) {
  AssociatedRef first;
  first.p = NewAssociated();
  AssociatedRef second;
  second.p = NewAssociated();
  const auto firstId = IdOf(first.p);
  const auto secondId = IdOf(second.p);
  RawEntry firstEntry(store_.get(), firstId.data());

  struct Case {
    const char* what;
    std::function<HRESULT()> damage;
    HRESULT result;
  };
  // The order matters, because the cases share one entry and each starts from what the last one
  // left. The first opens it undamaged, the second and third store a wrong PR_ENTRYID, the fourth
  // puts the right one back so that only the object type is wrong, and the deletion comes last
  // because nothing can be opened after it.
  const Case cases[] = {
      {"the entry as made", [] { return S_OK; }, S_OK},
      {"another message's PR_ENTRYID stored",
       [&] {
         SPropValue other{};
         other.ulPropTag = PR_ENTRYID;
         other.Value.bin = {kEntryIdBytes, const_cast<BYTE*>(secondId.data())};
         return firstEntry.Write(other);
       },
       MAPI_E_NOT_FOUND},
      {"a PR_ENTRYID of another size",
       [&] {
         SPropValue shorter{};
         shorter.ulPropTag = PR_ENTRYID;
         // The 64 bytes are the start of the entry's own identifier, so it is the length and not
         // the content that must cause the refusal.
         shorter.Value.bin = {64, const_cast<BYTE*>(firstId.data())};
         return firstEntry.Write(shorter);
       },
       MAPI_E_NOT_FOUND},
      {"its own PR_ENTRYID but a message's object type",
       [&] {
         SPropValue own{};
         own.ulPropTag = PR_ENTRYID;
         own.Value.bin = {kEntryIdBytes, const_cast<BYTE*>(firstId.data())};
         SPropValue type{};
         type.ulPropTag = PR_OBJECT_TYPE;
         type.Value.l = MAPI_MESSAGE;
         const HRESULT hr = firstEntry.Write(own);
         return FAILED(hr) ? hr : firstEntry.Write(type);
       },
       E_UNEXPECTED},
      {"the entry deleted", [&] { return firstEntry.Delete(); }, MAPI_E_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // If the damage itself failed, the result of the opening would prove nothing, so the test
    // stops here.
    ASSERT_EQ(c.damage(), S_OK);
    // Made by hand and not with Reopen, which releases an object that failed to open. The error
    // text has to be read from that very object before it is released.
    auto* opened = new VNMAPIAssociatedMessage(Folder());
    EXPECT_EQ(opened->OpenFromCacheEntry(firstId.data(), false), c.result);
    if (FAILED(c.result)) {
      // The failure is the object's first error, described with the internal-error text.
      EXPECT_EQ(ErrorText(static_cast<IMessage*>(opened), c.result), StringText(IDS_INTERNAL_ERROR));
    }
    opened->Release();
  }
}

TEST_F(AssociatedMessageTest, TheDescriptorAnswersItsColumnsWithoutTheCache) {
  AssociatedRef message;
  message.p = NewAssociated();
  ASSERT_EQ(SetOne(message.p, Text(PR_SUBJECT_W, u"Columns")), S_OK);
  SizedSPropTagArray(0, none) = {0, {}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // A tag array with no tags is refused as an invalid argument.
  EXPECT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&none), 0, &count, &values), E_INVALIDARG);

  // Read while the cached object still exists. The same tag gives an error value at the end of the
  // test, once the entry is deleted.
  SPropValue* created = ReadProp(message.p, PR_CREATION_TIME);
  EXPECT_NE(created, nullptr);
  MAPIFreeBuffer(created);

  // With the cached object gone, the descriptor's columns are still answered; anything else
  // needs the cache.
  RawEntry(store_.get(), IdOf(message.p).data()).Delete();
  SizedSPropTagArray(3, served) = {3, {PR_ENTRYID, PR_OBJECT_TYPE, PR_DISPLAY_NAME_W}};
  ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&served), MAPI_UNICODE, &count, &values), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(values[0].Value.bin.cb, kEntryIdBytes);
  EXPECT_EQ(static_cast<ULONG>(values[1].Value.l), kObjectTypeAssociatedMessage);
  // The display name is the subject written at the start, kept by the descriptor after the entry
  // is gone.
  EXPECT_EQ(std::u16string(values[2].Value.lpszW), u"Columns");
  MAPIFreeBuffer(values);
  // A column the descriptor has no value for comes back as an error value.
  SizedSPropTagArray(2, withSearchKey) = {2, {PR_ENTRYID, PR_SEARCH_KEY}};
  // MAPI_W_ERRORS_RETURNED is a success code: the array is still returned with a slot for each tag
  // and must be freed. The slot of a missing value has the type PT_ERROR and holds its reason in
  // Value.err.
  ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&withSearchKey), 0, &count, &values),
            MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(PROP_TYPE(values[1].ulPropTag), static_cast<ULONG>(PT_ERROR));
  EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
  MAPIFreeBuffer(values);
  // Any other tag is read from the cache, which lost what it held.
  SizedSPropTagArray(2, notServed) = {2, {PR_ENTRYID, PR_CREATION_TIME}};
  ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&notServed), 0, &count, &values),
            MAPI_W_ERRORS_RETURNED);
  // The tag that the cache cannot answer does not spoil its neighbour, which still comes from the
  // descriptor.
  EXPECT_EQ(values[0].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(PROP_TYPE(values[1].ulPropTag), static_cast<ULONG>(PT_ERROR));
  MAPIFreeBuffer(values);
}

TEST_F(AssociatedMessageTest, ItAnswersItsOwnInterfacesOnly) {
  AssociatedRef message;
  message.p = NewAssociated();
  IUnknown* prop = nullptr;
  IUnknown* messageFace = nullptr;
  ASSERT_EQ(static_cast<IMessage*>(message.p)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop)), S_OK);
  ASSERT_EQ(static_cast<IMessage*>(message.p)->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&messageFace)),
            S_OK);
  // Both interfaces must be the same pointer, so either one leads GetProviderObject back to the
  // message. That call adds a reference, released below along with the two from QueryInterface.
  EXPECT_EQ(prop, messageFace);
  VNMAPICommon* self = GetProviderObject(messageFace);
  EXPECT_EQ(self, static_cast<VNMAPICommon*>(message.p));
  if (self) self->Release();
  prop->Release();
  messageFace->Release();
  void* other = nullptr;
  for (const IID* iid : {&IID_IItemObj, &IID_IVNMapiMessage, &IID_IMAPIFolder}) {
    EXPECT_EQ(static_cast<IMessage*>(message.p)->QueryInterface(*iid, &other), E_NOINTERFACE);
    // A refused interface must also leave the out pointer null.
    EXPECT_EQ(other, nullptr);
  }
}

TEST_F(AssociatedMessageTest, EveryObjectTakesItsOwnSequenceNumberAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kObjectsPerThread = 500;
  const ULONG start = CurrentAssociatedMessageSequence();
  // Sized before the threads start, so each thread appends to its own inner vector and no lock is
  // needed.
  std::vector<std::vector<ULONG>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing t while the threads run.
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kObjectsPerThread; ++i) {
        // No folder or cache entry is needed, since the constructor alone takes the number.
        auto* message = new VNMAPIAssociatedMessage(nullptr);
        taken[t].push_back(message->GetSequence());
        message->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<ULONG> distinct;
  for (const auto& numbers : taken) distinct.insert(numbers.begin(), numbers.end());
  // 8 threads with 500 objects each must give 4000 different numbers. If two threads had taken the
  // same one, the set would be smaller.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kObjectsPerThread));
  // The counter must have moved by exactly 4000, so releasing an object does not give its number
  // back.
  EXPECT_EQ(CurrentAssociatedMessageSequence(), start + kThreads * kObjectsPerThread);
}

}  // namespace
}  // namespace vntest

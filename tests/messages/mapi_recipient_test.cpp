// The recipient object of a message in a real object cache: rows made new, from values and
// reopened from their entry, the raw-identifier check, what SaveChanges tells the message,
// writes of the row's identity, and the process-wide sequence.
#include "messages/mapi_recipient.h"

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/directory_stores.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/cache/store_cache_root.h"
#include "tests/messages/message_fixture.h"

namespace vntest {
namespace {

using RecipientRef = Held<VNMAPIRecipient>;

// Fixture for recipients of one shared message. FromRow and Reopen hand out a recipient with the
// caller's reference, which the tests pass to a RecipientRef at once. The Read helpers go through
// GetProps, so they see what a client of the object would see.
class RecipientTest : public MessageTest {
 protected:
  // The message goes first: the base teardown expects the store's list of open messages to be
  // empty.
  void TearDown() override {
    message_.Reset();
    MessageTest::TearDown();
  }

  // Made on the first call and then kept, so all recipients of a test get the same parent. The
  // fixture holds the reference; callers only borrow the pointer.
  VNMAPIMessage* Message() {
    if (!message_.p) message_.p = NewMessage();
    return message_.p;
  }

  // A row of Ann's as the server's member lists give it.
  VNMAPIRecipient* FromRow(LONG rowId) {
    SPropValue row[4] = {};
    row[0].ulPropTag = PR_ROWID;
    row[0].Value.l = rowId;
    row[1].ulPropTag = PR_RECIPIENT_TYPE;
    row[1].Value.l = MAPI_CC;
    row[2].ulPropTag = PR_DISPLAY_NAME_W;
    row[2].Value.lpszW = const_cast<WCHAR*>(u"Ann Øster");
    row[3].ulPropTag = PR_EMAIL_ADDRESS_W;
    row[3].Value.lpszW = const_cast<WCHAR*>(u"ann@halvik.example");
    // The row array ends with this helper, while the tests read the values afterwards, so the
    // recipient must not depend on it after CreateFromRow.
    auto* recipient = new VNMAPIRecipient(Message());
    EXPECT_EQ(recipient->CreateFromRow(row, 4), S_OK);
    return recipient;
  }

  // Binds a new object to an existing entry. The object is returned even when the open is expected
  // to fail, so that its state can be checked, and it must still be released.
  VNMAPIRecipient* Reopen(const BYTE* entryId, bool readOnly, HRESULT expected = S_OK) {
    auto* recipient = new VNMAPIRecipient(Message());
    EXPECT_EQ(recipient->OpenFromEntry(entryId, readOnly), expected);
    return recipient;
  }

  // ReadProp gives null both for a failed call and for an error value; -999 stands for either and
  // equals no value the tests expect.
  static LONG ReadLong(IMAPIProp* object, ULONG tag) {
    SPropValue* value = ReadProp(object, tag);
    const LONG result = value ? value->Value.l : -999;
    MAPIFreeBuffer(value);
    return result;
  }

  // The text lies in the buffer of the property value, so it is copied before that buffer is
  // freed.
  static std::u16string ReadText(IMAPIProp* object, ULONG tag) {
    SPropValue* value = ReadProp(object, tag);
    const std::u16string result = value ? std::u16string(value->Value.lpszW) : u"<none>";
    MAPIFreeBuffer(value);
    return result;
  }

  MessageRef message_;
};

TEST_F(RecipientTest, ARowIsNumberedOneAboveItsRowIdAndReadsBackFromItsEntry) {
  RecipientRef made{FromRow(4)};
  EXPECT_EQ(made->GetState(), kRecipientBound);
  // Row id 4 gives row number 5. Row id 0 gives 1, which leaves 0 for a recipient that has no row.
  EXPECT_EQ(made->Descriptor().GetRowNumber(), 5);
  // The entry's key is (message number << 16) | row number, below the message's path.
  MAPIObjectStorePath path(made->Descriptor().EntryId());
  MAPIObjectStorePath messagePath(Message()->EntryIdBytes());
  // The stem is the message's path without its extension, cut at the last dot.
  const std::string stem(messagePath.GetPath(), std::strrchr(messagePath.GetPath(), '.'));
  // For message number 3 and row 5 the key is 3 * 65536 + 5 = 196613, so the entry's path begins
  // with "196613-".
  const ULONG key = (LeadingObjectNumber(messagePath.GetPath()) << 16) | 5;
  EXPECT_EQ(std::string(path.GetPath()), std::to_string(key) + "-" + stem + ".rcp");
  // The row's entry is listed in the message's recipient directory, where the tables find it.
  MAPIDirectory* directory = nullptr;
  ASSERT_EQ(Store()->GetCacheStore()->GetCacheRoot()->OpenChildDirectory(Message()->EntryIdBytes(), 0, MAPI_MAILUSER,
                                                                          kOpenDirectoryReadOnly, &directory),
            S_OK);
  MAPIEntry* entry = nullptr;
  EXPECT_EQ(directory->FindEntry(made->Descriptor().EntryId(), &entry), S_OK);
  EXPECT_NE(entry, nullptr);
  if (entry) entry->Release();
  directory->Release();
  EXPECT_EQ(ReadLong(made.p, PR_ROWID), 4);
  EXPECT_EQ(ReadLong(made.p, PR_RECIPIENT_TYPE), MAPI_CC);
  EXPECT_EQ(ReadText(made.p, PR_DISPLAY_NAME_W), u"Ann Øster");

  // A second object on the same entry has none of the first one's members to draw on, so the type,
  // kind and names below must come from the cache.
  RecipientRef reopened{Reopen(made->Descriptor().EntryId(), false)};
  EXPECT_EQ(ReadLong(reopened.p, PR_ROWID), 4);
  EXPECT_EQ(ReadLong(reopened.p, PR_RECIPIENT_TYPE), MAPI_CC);
  EXPECT_EQ(reopened->GetObjectKind(), static_cast<ULONG>(MAPI_CC));
  EXPECT_EQ(ReadText(reopened.p, PR_EMAIL_ADDRESS_W), u"ann@halvik.example");
  // The narrow name holds Ø as the single byte D8. The escape ends by itself before the "s", which
  // is no hex digit.
  EXPECT_STREQ(reopened->GetNameA(), "Ann \xD8ster");
}

TEST_F(RecipientTest, ARowWithoutRowIdMakesNothingAndAnswersZero) {
  SPropValue row[1] = {};
  row[0].ulPropTag = PR_DISPLAY_NAME_W;
  row[0].Value.lpszW = const_cast<WCHAR*>(u"Nobody");
  RecipientRef recipient{new VNMAPIRecipient(Message())};
  // The call answers S_OK although nothing is made; the idle state, CreatedHere and the last
  // error's text tell a caller what happened.
  EXPECT_EQ(recipient->CreateFromRow(row, 1), S_OK);
  EXPECT_EQ(recipient->GetState(), kRecipientIdle);
  EXPECT_FALSE(recipient->CreatedHere());
  ASSERT_NE(recipient->LastError().Text(), nullptr);
  EXPECT_NE(std::u16string(recipient->LastError().Text()).find(u"internal processing error"), std::u16string::npos);
  // The unbound recipient has no entry, so nothing was added to the directory either.
  EXPECT_EQ(recipient->Descriptor().GetRowNumber(), 0);
}

TEST_F(RecipientTest, AnEntryHoldingAnotherRawIdentifierIsNotFound) {
  RecipientRef made{FromRow(0)};
  BYTE entryId[kEntryIdBytes];
  // Copied out because the recipient that owns these bytes is released before the reopen.
  std::memcpy(entryId, made->Descriptor().EntryId(), kEntryIdBytes);
  // The stored raw identifier names another object (an entry reused behind the row's back).
  MAPIObject* cached = nullptr;
  ASSERT_EQ(made->OpenCacheObject(FALSE, &cached), S_OK);
  BYTE other[kEntryIdBytes];
  std::memcpy(other, entryId, kEntryIdBytes);
  // XOR with a nonzero value is sure to change the byte. The length stays the same, so only a
  // comparison of the contents can tell the two identifiers apart.
  other[kEntryIdBytes - 1] ^= 0x5A;
  SPropValue raw = {};
  raw.ulPropTag = kPropRawEntryId;
  raw.Value.bin = {kEntryIdBytes, other};
  ASSERT_EQ(cached->SetProps(1, &raw, nullptr), S_OK);
  // The changed identifier is saved, and both objects are let go, before the reopen, which then
  // has to work from the stored entry.
  ASSERT_EQ(cached->SaveChanges(0), S_OK);
  cached->Release();
  made.Reset();

  RecipientRef reopened{Reopen(entryId, true, MAPI_E_NOT_FOUND)};
  EXPECT_NE(reopened->GetState(), kRecipientBound);
}

TEST_F(RecipientTest, SaveChangesMarksTheMessageAndAlwaysAnswersZero) {
  RecipientRef created{new VNMAPIRecipient(Message())};
  ASSERT_EQ(created->CreateNew(1), S_OK);
  SPropValue* created_at = ReadProp(created.p, PR_CREATION_TIME);
  EXPECT_NE(created_at, nullptr);
  MAPIFreeBuffer(created_at);
  // CreateNew takes the row number where CreateFromRow takes the row id: number 1 reads back as
  // row id 0.
  EXPECT_EQ(ReadLong(created.p, PR_ROWID), 0);
  // Cleared first, so that the flags seen afterwards come from SaveChanges and not from the
  // creation.
  Message()->ClearStateFlags(kMsgRecipientAdded | kMsgRecipientChanged);
  EXPECT_EQ(created->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
  // The masked comparison wants one flag set and the other clear: the object that created the row
  // reports an added recipient, the reopened one below a changed recipient.
  EXPECT_EQ(Message()->GetStateFlags() & (kMsgRecipientAdded | kMsgRecipientChanged), kMsgRecipientAdded);

  RecipientRef opened{Reopen(created->Descriptor().EntryId(), false)};
  Message()->ClearStateFlags(kMsgRecipientAdded | kMsgRecipientChanged);
  EXPECT_EQ(opened->SaveChanges(0), S_OK);
  EXPECT_EQ(Message()->GetStateFlags() & (kMsgRecipientAdded | kMsgRecipientChanged), kMsgRecipientChanged);
}

TEST_F(RecipientTest, AccessFollowsTheOpenMode) {
  RecipientRef made{FromRow(2)};
  EXPECT_EQ(ReadLong(made.p, PR_ACCESS), MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE);
  struct Case {
    bool readOnly;
    LONG access;
    LONG level;
  };
  // The writable open answers modify and delete without the read bit, as the newly made recipient
  // does; the read-only open answers the read bit alone.
  for (const Case& c : {Case{true, MAPI_ACCESS_READ, 0}, Case{false, MAPI_ACCESS_MODIFY | MAPI_ACCESS_DELETE, 1}}) {
    RecipientRef opened{Reopen(made->Descriptor().EntryId(), c.readOnly)};
    EXPECT_EQ(ReadLong(opened.p, PR_ACCESS), c.access) << c.readOnly;
    EXPECT_EQ(ReadLong(opened.p, PR_ACCESS_LEVEL), c.level) << c.readOnly;
  }
}

TEST_F(RecipientTest, GetPropsRefusesAnEmptyTagArrayAndListsAllWithoutOne) {
  RecipientRef made{FromRow(1)};
  // An array with no tags is not the same as no array: the first is refused, the second asks for
  // the whole list.
  SPropTagArray empty = {0, {0}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  EXPECT_EQ(made->GetProps(&empty, 0, &count, &values), E_INVALIDARG);
  ASSERT_EQ(made->GetProps(nullptr, MAPI_UNICODE, &count, &values), S_OK);
  bool sawName = false, sawRaw = false;
  for (ULONG i = 0; i < count; ++i) {
    sawName = sawName || values[i].ulPropTag == PR_DISPLAY_NAME_W;
    sawRaw = sawRaw || values[i].ulPropTag == kPropRawEntryId;
  }
  EXPECT_TRUE(sawName);
  EXPECT_TRUE(sawRaw);
  MAPIFreeBuffer(values);
}

TEST_F(RecipientTest, TheRowIdentityIsWrittenOnlyWithItsOwnValues) {
  RecipientRef made{FromRow(3)};
  SPropValue write[2] = {};
  write[0].ulPropTag = PR_ROWID;
  write[0].Value.l = 9;
  write[1].ulPropTag = PR_DISPLAY_NAME_W;
  write[1].Value.lpszW = const_cast<WCHAR*>(u"Ann Berg");
  LPSPropProblemArray problems = nullptr;
  // A refused property does not fail the call: the result is S_OK, the row id 9 comes back as the
  // single problem, and the name beside it is still written.
  ASSERT_EQ(made->SetProps(2, write, &problems), S_OK);
  ASSERT_NE(problems, nullptr);
  ASSERT_EQ(problems->cProblem, 1u);
  EXPECT_EQ(problems->aProblem[0].ulPropTag, static_cast<ULONG>(PR_ROWID));
  MAPIFreeBuffer(problems);
  EXPECT_EQ(ReadLong(made.p, PR_ROWID), 3);
  EXPECT_EQ(ReadText(made.p, PR_DISPLAY_NAME_W), u"Ann Berg");
}

TEST_F(RecipientTest, ARecipientAnswersItsProviderIdentifiers) {
  RecipientRef made{FromRow(0)};
  IUnknown* answered = nullptr;
  ASSERT_EQ(made->QueryInterface(IID_ProviderRecipientObject, reinterpret_cast<void**>(&answered)), S_OK);
  // The cast goes through IMAPIProp to name one IUnknown base of the object, so that the same
  // interface pointer is compared.
  EXPECT_EQ(answered, static_cast<IUnknown*>(static_cast<IMAPIProp*>(made.p)));
  answered->Release();
  VNMAPICommon* common = GetProviderObject(static_cast<IMAPIProp*>(made.p));
  EXPECT_EQ(common, static_cast<VNMAPICommon*>(made.p));
  // GetProviderObject hands out a reference of its own, which is given back here.
  if (common) common->Release();
  EXPECT_EQ(made->QueryInterface(IID_IVNMapiMessage, reinterpret_cast<void**>(&answered)), E_NOINTERFACE);
}

TEST_F(RecipientTest, GetCachedPropReadsTheStoredValueWithoutHooks) {
  RecipientRef made{FromRow(6)};
  LPSPropValue value = nullptr;
  ASSERT_EQ(GetCachedProp(made.p, PR_ROWID, &value), S_OK);
  EXPECT_EQ(value->Value.l, 6);
  MAPIFreeBuffer(value);
  // PR_ACCESS is computed, never stored.
  ASSERT_EQ(GetCachedProp(made.p, PR_ACCESS, &value), MAPI_W_ERRORS_RETURNED);
  // The call returns a buffer in this case too: its one value carries the error type in its tag
  // and has to be freed like any other.
  EXPECT_EQ(PROP_TYPE(value->ulPropTag), static_cast<ULONG>(PT_ERROR));
  MAPIFreeBuffer(value);
}

TEST_F(RecipientTest, RecipientsMadeOnManyThreadsTakeDistinctSequenceNumbers) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  // Fetched before the threads start, because Message() creates the message on first use without a
  // lock.
  VNMAPIMessage* message = Message();
  // Sized in advance, so the outer vector does not move while threads run; each thread appends
  // only to its own inner vector and needs no lock.
  std::vector<std::vector<ULONG>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([message, &taken, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto* recipient = new VNMAPIRecipient(message);
        taken[t].push_back(recipient->GetSequence());
        // Released at once, so numbers must stay distinct across recipients that are already gone,
        // not only among living ones.
        recipient->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<ULONG> distinct;
  for (const auto& numbers : taken) distinct.insert(numbers.begin(), numbers.end());
  // 4 threads with 200 recipients each must give 800 numbers; one number taken twice would leave
  // the set at 799.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace vntest

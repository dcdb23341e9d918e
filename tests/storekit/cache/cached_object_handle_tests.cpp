// The cached-object handle of an owner (open, create, the held object, the retry loop while
// the storage is locked) and the cached objects it reaches in memory mode: messages kept in
// their directory entries and the in-memory objects of owners that live only in memory.
#include "storekit/cache/cached_object_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storekit/cache/cache_store.h"
#include "storekit/cache/cached_object_variants.h"
#include "storekit/cache/memory_cached_object.h"
#include "storekit/directories/object_directory.h"
#include "storekit/properties/prop_processor.h"
#include "storekit/properties/prop_values.h"
#include "state/lib_control_data.h"
#include "tests/storekit/cache_root_fixture.h"

namespace {

using vntest::CacheRootTest;
using vntest::Held;
using vntest::LongValue;
using vntest::RecordOf;
using vntest::TagArray;
using vntest::TestOwner;
using vntest::kNumberTag;
using vntest::kSubjectW;

// Counts the hooks it is asked; answers the name map when it has one.
class CountingProcessor : public MAPIPropProcessor {
 public:
  // The count goes up before the tag is checked, so a request that ends in kNotHandled is counted
  // as well. Just one tag gets an answer, the multi-valued binary with id 0x660D, and that only
  // while map holds an element.
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject*) override {
    ++computed;
    if (tag != PROP_TAG(PT_MV_BINARY, 0x660D) || map.empty()) return kNotHandled;
    std::vector<SBinary> elements;
    // The elements borrow the bytes of map and the array itself is a local, so the pointers in
    // value are good only until this call returns.
    for (std::vector<BYTE>& element : map) elements.push_back({static_cast<ULONG>(element.size()), element.data()});
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.MVbin = {static_cast<ULONG>(elements.size()), elements.data()};
    return values.AddValueCopy(value);
  }
  // Requests for a value since construction. The other hooks of MAPIPropProcessor are not counted.
  int computed = 0;
  // One byte string per entry of the name map. It has to stay unchanged while ComputeProp runs,
  // since the answer is built over its buffers.
  std::vector<std::vector<BYTE>> map;
};

// The result points at the caller's text and owns nothing, so the text must outlive each use of
// the value. The cast is there because the field is declared without const, though these tests
// pass string literals.
SPropValue Subject(const char16_t* text) {
  SPropValue value{};
  value.ulPropTag = kSubjectW;
  value.Value.lpszW = const_cast<char16_t*>(text);
  return value;
}

// The handle goes through its whole life here: an open that has to create, a release that unlinks
// the hooks, an open of what exists by then, and a delete followed by another open. The order
// matters, because each step relies on the storage state the one before it left.
TEST_F(CacheRootTest, TheHandleOpensOrCreatesAndLinksTheOwnersHooks) {
  Logon(false);
  CountingProcessor processor;
  TestOwner owner(store_.get(), "5-0.fld", false, MAPI_FOLDER, 2);
  MAPIObjectPtr handle(&owner);
  ASSERT_EQ(handle.Open(0, &processor, nullptr), S_OK);
  // The created bit comes on top of 0x112 since the owner had no storage yet. The second open
  // below, with 1 as its first argument, ends with exactly 2, so neither the created bit nor the
  // rest of 0x112 is left.
  EXPECT_EQ(handle.OpenFlags(), 0x112u | kOpenObjectCreated);
  MAPIObject* object = handle.Get();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->OwnerType(), ULONG{MAPI_FOLDER});
  EXPECT_EQ(object->OwnerKind(), 2u);
  EXPECT_EQ(object->Processor(), &processor);
  // This extra reference keeps the object alive after the handle lets go of it. Without it the
  // check that Processor() is null again could read a destroyed object. The matching Release
  // follows that check.
  object->AddRef();
  handle.Release();
  EXPECT_EQ(handle.Get(), nullptr);
  EXPECT_EQ(object->Processor(), nullptr);
  object->Release();

  // The same handle is opened a second time, so Release must leave it reusable and not just empty.
  ASSERT_EQ(handle.Open(1, nullptr, nullptr), S_OK);
  EXPECT_EQ(handle.OpenFlags(), 2u);
  handle.Release();
  // Delete removes the storage and the entry: the next open makes the object again.
  ASSERT_EQ(handle.Delete(), S_OK);
  ASSERT_EQ(handle.Open(1, nullptr, nullptr), S_OK);
  // The bit is tested by itself because the other open flags are of no interest here. It shows
  // that Delete took the storage away, as an open with 1 found it in place a moment ago.
  EXPECT_NE(handle.OpenFlags() & kOpenObjectCreated, 0u);
}

TEST_F(CacheRootTest, AHeldObjectIsHandedOutAndAReadOnlyOneRefusesWriteRequests) {
  Logon(false);
  TestOwner owner(store_.get(), "5-0.fld", false, MAPI_FOLDER, 2);
  ULONG flags = 0x112;
  Held<MAPIObject> object;
  ASSERT_EQ(Open("5-0.fld", &flags, object.out()), S_OK);
  // The owner must hold the object before the handle is opened. The storage is open exclusively
  // through this object, so an attempt to open it once more would be refused with
  // STG_E_ACCESSDENIED, as the locked-storage test shows. Success here with the same pointer means
  // that the handle took the held object.
  owner.Hold(object.p);
  MAPIObjectPtr handle(&owner);
  ASSERT_EQ(handle.Open(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(handle.Get(), object.p);
  handle.Release();

  // This save succeeds and leaves the object open for reading. From here on an open with 0 is a
  // request to write and is refused, while an open with 1 still hands out the same object.
  ASSERT_EQ(object->SaveChanges(KEEP_OPEN_READONLY), S_OK);
  EXPECT_EQ(handle.Open(0, nullptr, nullptr), E_ACCESSDENIED);
  // A refused open leaves the handle empty, so a caller cannot go on by mistake with an object it
  // was not given.
  EXPECT_EQ(handle.Get(), nullptr);
  ASSERT_EQ(handle.Open(1, nullptr, nullptr), S_OK);
  EXPECT_EQ(handle.Get(), object.p);
  SPropValue value = LongValue(kNumberTag, 1);
  EXPECT_EQ(handle.Get()->SetProps(1, &value, nullptr), MAPI_E_NO_ACCESS);
  TagArray tags({kNumberTag});
  EXPECT_EQ(handle.Get()->DeleteProps(tags.get(), nullptr), MAPI_E_NO_ACCESS);
  // A read-only object refuses the save too, even though no change is pending: both the set and
  // the delete before it were turned down.
  EXPECT_EQ(handle.Get()->SaveChanges(0), E_ACCESSDENIED);
}

// The object's storage is open elsewhere (exclusively): the handle tries again every half
// second, ten times in all.
TEST_F(CacheRootTest, TheHandleRetriesWhileTheStorageIsLocked) {
  Logon(false);
  TestOwner owner(store_.get(), "5-0.fld", false, MAPI_FOLDER, 2);
  ULONG flags = 0x112;
  // A bare pointer, not a Held, because the second thread gives this reference back in the middle
  // of the test. An automatic release at the end of the scope would then be one too many.
  MAPIObject* holder = nullptr;
  ASSERT_EQ(Open("5-0.fld", &flags, &holder), S_OK);
  flags = 0x112;
  Held<MAPIObject> refused;
  // A plain Open shows the very refusal that the handle has to wait out below.
  ASSERT_EQ(Open("5-0.fld", &flags, refused.out()), STG_E_ACCESSDENIED);

  // The pause of 1200 ms lies between two tries. With tries at about 0, 500, 1000 and 1500 ms the
  // first three meet the lock and the fourth gets the object, so the wait is at least the 1000 ms
  // checked below, with some room for slow scheduling.
  std::thread releaser([&holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The lock lives to the end of the lambda and so covers both the release and the clearing of
    // holder, which run while the main thread may be inside Open.
    LibControlLock lock;
    holder->Release();
    holder = nullptr;
  });
  const auto start = std::chrono::steady_clock::now();
  MAPIObjectPtr handle(&owner);
  const HRESULT opened = handle.Open(0, nullptr, nullptr);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The join comes before the first ASSERT. A failed ASSERT returns from the test at once, and
  // destroying a thread that is still joinable ends the process; the thread also refers to holder,
  // a local of this test.
  releaser.join();
  ASSERT_EQ(opened, S_OK);
  EXPECT_EQ(handle.OpenFlags() & kOpenObjectCreated, 0u);
  EXPECT_GE(waited, std::chrono::milliseconds(1000));

  // Held for good: the tenth refusal is the answer.
  MAPIObjectPtr second(&owner);
  // The first handle still has the object open, so no try can succeed. Ten tries have nine pauses
  // of half a second between them, which makes this line alone take about 4.5 seconds.
  EXPECT_EQ(second.Open(0, nullptr, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(second.Get(), nullptr);
}

TEST_F(CacheRootTest, AMessageLivesInItsDirectoryEntry) {
  Logon(true);
  Held<MAPIDirectory> messages;
  // The identifier made by EntryIdOf is a temporary. It lives until the end of the full
  // expression, which covers the call that reads it through data().
  ASSERT_EQ(Root()->OpenDirectoryFor(vncache::EntryIdOf("5-0.fld").data(), kObjectTypeMessage, 0, messages.out()),
            S_OK);
  TestOwner owner(store_.get(), "12-5-0.msg", false, MAPI_MESSAGE, 1);
  const BYTE itemRecord[] = {8, 0, 0, 0, 'a', 'b', 'c', 'd'};
  {
    MAPIObjectPtr handle(&owner);
    Held<MAPIEntry> entry;
    ASSERT_EQ(handle.Create(messages.p, itemRecord, entry.out()), S_OK);
    ASSERT_NE(entry.p, nullptr);
    EXPECT_EQ(messages->Entries().GetCount(), 1);
    // Both strings are built with an explicit length of 8. The record holds zero bytes after its
    // first one, and a string taken up to the terminator would compare a single byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->GetItemRecord()), 8),
              std::string(reinterpret_cast<const char*>(itemRecord), 8));
    EXPECT_EQ(entry->GetLoadMark(), 1u);
    // The cast succeeds only if the handle made a MAPIObjectQ for this message. Its Entry() is
    // already the directory's entry, so the handle joined the two without a call to AttachEntry
    // from the test.
    auto* message = dynamic_cast<MAPIObjectQ*>(handle.Get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->Entry(), entry.p);
    // No image exists right after Create. It is there once SaveChanges has run, so creating a
    // message must not be taken for storing it.
    EXPECT_EQ(entry->GetPropertyImage(), nullptr);
    SPropValue subject = Subject(u"kept in the entry");
    ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    EXPECT_NE(entry->GetPropertyImage(), nullptr);
  }
  {
    // The first handle and the first message reference are gone by now, and the directory is what
    // the two scopes share. The subject read here therefore comes back by way of the entry.
    MAPIObjectPtr handle(&owner);
    ASSERT_EQ(handle.Open(1, nullptr, messages.p), S_OK);
    EXPECT_EQ(handle.OpenFlags() & kOpenObjectCreated, 0u);
    TagArray tags({kSubjectW});
    vntest::PropValues values;
    ASSERT_EQ(handle.Get()->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p), S_OK);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"kept in the entry");
  }
  {
    // Read-only as asked: the message's image is read, never written.
    ULONG flags = 0xA2;
    Held<MAPIObject> message;
    ASSERT_EQ(Open("12-5-0.msg", &flags, message.out(), messages.p), S_OK);
    Held<MAPIEntry> entry;
    ASSERT_EQ(messages->FindEntry(vncache::EntryIdOf("12-5-0.msg").data(), entry.out()), S_OK);
    // An object opened through the fixture has no entry yet, unlike one opened by a handle. It has
    // to be attached before the reads below, which find their values in the entry's image.
    ASSERT_EQ(message->AttachEntry(entry.p, 1), S_OK);
    EXPECT_TRUE(message->IsReadOnly());
    TagArray tags({kSubjectW});
    vntest::PropValues values;
    ASSERT_EQ(message->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p), S_OK);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"kept in the entry");
    SPropValue subject = Subject(u"refused");
    EXPECT_EQ(message->SetProps(1, &subject, nullptr), MAPI_E_NO_ACCESS);
    EXPECT_EQ(message->DeleteProps(tags.get(), nullptr), MAPI_E_NO_ACCESS);
    EXPECT_EQ(message->SaveChanges(0), E_ACCESSDENIED);
  }
  // A message no directory lists is made without an entry: its save has nowhere to go and
  // says so instead of answering S_OK.
  TestOwner unlisted(store_.get(), "13-5-0.msg", false, MAPI_MESSAGE, 1);
  MAPIObjectPtr handle(&unlisted);
  ASSERT_EQ(handle.Open(0, nullptr, nullptr), S_OK);
  ASSERT_NE(dynamic_cast<MAPIObjectQ*>(handle.Get()), nullptr);
  SPropValue subject = Subject(u"nowhere");
  // The set succeeds because it changes the message in memory. The lack of an entry shows up at
  // the save, so a caller that ignores the result of SaveChanges would lose the value unnoticed.
  ASSERT_EQ(handle.Get()->SetProps(1, &subject, nullptr), S_OK);
  EXPECT_EQ(handle.Get()->SaveChanges(0), MAPI_E_NOT_FOUND);
}

// A message whose entry holds no image, read-only or writable, leaves its (empty) storage
// unmade until something needs the storage itself, and reads as a message over the same entry
// whose storage was made at once: the stored values are missing, the stored list is empty, no
// id is present. Asked for it, the message has its storage.
TEST_F(CacheRootTest, AMessageWithoutImageReadsAsItsLoadedCopy) {
  Logon(true);
  Held<MAPIDirectory> messages;
  ASSERT_EQ(Root()->OpenDirectoryFor(vncache::EntryIdOf("5-0.fld").data(), kObjectTypeMessage, 0, messages.out()),
            S_OK);
  TestOwner owner(store_.get(), "12-5-0.msg", false, MAPI_MESSAGE, 1);
  {
    MAPIObjectPtr handle(&owner);
    ASSERT_EQ(handle.Open(1, nullptr, messages.p), S_OK);  // lists the entry, no image
  }
  Held<MAPIEntry> entry;
  ASSERT_EQ(messages->FindEntry(vncache::EntryIdOf("12-5-0.msg").data(), entry.out()), S_OK);
  ASSERT_EQ(entry->GetPropertyImage(), nullptr);
  struct Copy {
    const char* what;
    ULONG flags;
    bool madeAtOnce;
  };
  // The first row is the reference: its storage is forced into being before anything is read. The
  // other two leave it unmade, one read-only (0xA2) and one writable (0x02), and must give the
  // same strings as the first.
  const Copy copies[] = {{"loaded at once", 0x02, true}, {"read-only", 0xA2, false}, {"writable", 0x02, false}};
  std::vector<std::vector<std::string>> answers;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.what);
    ULONG flags = copy.flags;
    Held<MAPIObject> message;
    ASSERT_EQ(Open("12-5-0.msg", &flags, message.out(), messages.p), S_OK);
    ASSERT_EQ(message->IsReadOnly(), copy.flags == 0xA2);
    ASSERT_EQ(message->AttachEntry(entry.p, 1), S_OK);
    if (copy.madeAtOnce) {
      ASSERT_NE(message->EnsureStorage(), 0);
    }
    std::vector<std::string> answer;
    TagArray tags({kSubjectW, kNumberTag});
    vntest::PropValues values;
    const HRESULT read = message->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p);
    // Result codes and counts go into the strings as well as values, so copies that fail in
    // different ways do not compare equal.
    answer.push_back("GetProps " + std::to_string(read) + " " + std::to_string(values.count));
    for (ULONG i = 0; i < values.count; ++i)
      answer.push_back(std::to_string(values[i].ulPropTag) + "=" + std::to_string(values[i].Value.err));
    SPropTagArray* listed = nullptr;
    const HRESULT list = message->GetPropList(MAPI_UNICODE, &listed);
    // The 99 stands in for a null list, so that no list at all is told apart from a list with 0
    // tags.
    answer.push_back("GetPropList " + std::to_string(list) + " " + std::to_string(listed ? listed->cValues : 99));
    MAPIFreeBuffer(listed);
    // The place of this check matters. Up to here just GetProps and GetPropList have run on the
    // message, so it proves that those two do not create the storage. The calls after it are free
    // to do so.
    EXPECT_EQ(message->HoldsStorage(), copy.madeAtOnce) << "a read of values makes no storage";
    SPropTagArray* stored = nullptr;
    const HRESULT storedList = message->ListPropTags(&stored);
    answer.push_back("ListPropTags " + std::to_string(storedList) + " " +
                     std::to_string(stored ? stored->cValues : 99));
    MAPIFreeBuffer(stored);
    answer.push_back("HasPropId " + std::to_string(message->HasPropId(kSubjectW)));
    ULONG type = 0;
    answer.push_back("FindStoredPropType " + std::to_string(message->FindStoredPropType(PROP_ID(kSubjectW), &type)));
    answers.push_back(answer);
    // Storage() creates what is not there yet, so it comes last; earlier, it would spoil the
    // HoldsStorage check above.
    EXPECT_NE(message->Storage(), nullptr) << "made when asked for";
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  EXPECT_EQ(entry->GetPropertyImage(), nullptr) << "reading wrote nothing into the entry";
}

// A writable message whose entry holds no image makes its storage at its first write or save,
// and the entry then takes the image, record and reopened values that a message whose storage
// was made at once gives it: a save with nothing written still gives the entry its (empty)
// image, as it did before the storage was left for its first use.
TEST_F(CacheRootTest, AWritableMessageWithoutImageStoresWhatOneLoadedAtOnceStores) {
  Logon(true);
  Held<MAPIDirectory> messages;
  ASSERT_EQ(Root()->OpenDirectoryFor(vncache::EntryIdOf("5-0.fld").data(), kObjectTypeMessage, 0, messages.out()),
            S_OK);
  const ULONG kBodyW = PROP_TAG(PT_UNICODE, 0x1000);
  // The change is a std::function because one of the lambdas captures the body tag, and a lambda
  // with a capture does not convert to a plain function pointer.
  struct Case {
    const char* what;
    std::function<HRESULT(MAPIObject*)> change;
  };
  const Case cases[] = {
      {"set a property",
       [](MAPIObject* message) {
         SPropValue subject = Subject(u"written after the deferral");
         return message->SetProps(1, &subject, nullptr);
       }},
      {"open a stream property",
       [kBodyW](MAPIObject* message) {
         IUnknown* opened = nullptr;
         HRESULT hr = message->OpenProperty(kBodyW, &IID_IStream, STGM_READWRITE, MAPI_CREATE | MAPI_MODIFY, &opened);
         if (FAILED(hr)) return hr;
         auto* stream = static_cast<IStream*>(opened);
         const char16_t body[] = u"body text";
         ULONG written = 0;
         // The size counts the terminating null: nine characters and the null make ten units of
         // two bytes, 20 bytes in all.
         hr = stream->Write(body, sizeof body, &written);
         if (SUCCEEDED(hr)) hr = stream->Commit(0);
         // The stream is given back whether or not the write and the commit succeeded, and before
         // the caller saves the message.
         stream->Release();
         return hr;
       }},
      {"a save with nothing set", [](MAPIObject*) { return S_OK; }},
      {"a delete",
       [](MAPIObject* message) {
         TagArray tags({kSubjectW, kNumberTag});
         return message->DeleteProps(tags.get(), nullptr);
       }},
  };
  ULONG number = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> outcomes;
    // The reference run comes first, so outcomes[0] belongs to the message whose storage was made
    // at once and outcomes[1] to the deferred one.
    for (const bool madeAtOnce : {true, false}) {
      // The counter moves on with each run, so the first case uses 20 and 21 and the fourth 26 and
      // 27. Each run thus starts from an entry of its own that has no image yet.
      const std::string path = std::to_string(number++) + "-5-0.msg";
      TestOwner owner(store_.get(), path.c_str(), false, MAPI_MESSAGE, 1);
      {
        MAPIObjectPtr handle(&owner);
        ASSERT_EQ(handle.Open(1, nullptr, messages.p), S_OK);  // lists the entry, no image
      }
      Held<MAPIEntry> entry;
      ASSERT_EQ(messages->FindEntry(vncache::EntryIdOf(path.c_str()).data(), entry.out()), S_OK);
      ASSERT_EQ(entry->GetPropertyImage(), nullptr);
      std::string outcome;
      {
        // The message lives only inside this scope. What is gathered afterwards comes from the
        // entry, and not from state that the message still holds.
        ULONG flags = 0x02;
        Held<MAPIObject> message;
        ASSERT_EQ(Open(path.c_str(), &flags, message.out(), messages.p), S_OK);
        ASSERT_FALSE(message->IsReadOnly());
        ASSERT_EQ(message->AttachEntry(entry.p, 1), S_OK);
        if (madeAtOnce) {
          ASSERT_NE(message->EnsureStorage(), 0);
        }
        EXPECT_EQ(message->HoldsStorage(), madeAtOnce);
        outcome += "change " + std::to_string(c.change(message.p));
        outcome += " save " + std::to_string(message->SaveChanges(0));
      }
      const MAPIEntryRecord& record = entry->GetRecord();
      // This must be an ASSERT, since the next statement builds a string from the pointer and must
      // not run with null.
      ASSERT_NE(entry->GetPropertyImage(), nullptr) << (madeAtOnce ? "loaded at once" : "left for its first use");
      // The image is binary and may hold zero bytes, so its length is taken from the record.
      outcome += " image " + std::string(reinterpret_cast<const char*>(entry->GetPropertyImage()),
                                         record.propertyImageLength);
      outcome += " record " + std::to_string(record.type) + "/" + std::to_string(record.itemRecordLength) + "/" +
                 std::to_string(record.loadMark);
      // Reopened from the entry by a new read.
      ULONG flags = 0xA2;
      Held<MAPIObject> reopened;
      ASSERT_EQ(Open(path.c_str(), &flags, reopened.out(), messages.p), S_OK);
      ASSERT_EQ(reopened->AttachEntry(entry.p, 1), S_OK);
      TagArray tags({kSubjectW, kBodyW});
      vntest::PropValues values;
      outcome += " read " + std::to_string(reopened->GetProps(tags.get(), MAPI_UNICODE, &values.count, &values.p));
      // Errors are reduced to a fixed word, so the comparison covers which properties are missing
      // but not their error codes. Values that are present are compared in full through RecordOf.
      for (ULONG i = 0; i < values.count; ++i)
        outcome += " " + (PROP_TYPE(values[i].ulPropTag) == PT_ERROR ? std::string("<error>") : RecordOf(values[i]));
      outcomes.push_back(outcome);
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
  }
}

TEST_F(CacheRootTest, AMessageWithoutImageAnswersTheFixedListsAndItsHooks) {
  Logon(true);
  struct Case {
    ULONG kind;
    ULONG flags;
    ULONG count;
    ULONG present;
    ULONG absent;
  };
  // Each count is made up of the 85 tags common to these rows, the extra tags of the kind (35 or
  // 73) and one id from the name map. The flags choose the string type: without MAPI_UNICODE the
  // subject is listed as 0x0037001E, and the tag with type 0x001F must be absent.
  const Case cases[] = {
      {1, 0, 85 + 1, 0x0037001E, 0x0037001F},
      {1, MAPI_UNICODE, 85 + 1, 0x6707001F, 0x6707001E},
      {3, MAPI_UNICODE, 85 + 35 + 1, 0x80100003, 0x81010102},
      {7, 0, 85 + 73 + 1, 0x8208001E, 0x81010003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TestOwner owner(store_.get(), "12-5-0.msg", false, MAPI_MESSAGE, c.kind);
    CountingProcessor processor;
    // The store's name map: a new id, one the task list has already, one without a type.
    for (ULONG tag : {0x80100003u, 0x81010102u, 0x80200000u}) {
      // Just the first four bytes carry the tag, in the machine's byte order. The other 28 stay
      // zero.
      std::vector<BYTE> element(32, 0);
      std::memcpy(element.data(), &tag, sizeof tag);
      processor.map.push_back(element);
    }
    MAPIObjectPtr handle(&owner);
    ASSERT_EQ(handle.Open(0, &processor, nullptr), S_OK);
    // Written but not saved: the list is still the fixed one.
    SPropValue unsaved = LongValue(PROP_TAG(PT_LONG, 0x6999), 1);
    ASSERT_EQ(handle.Get()->SetProps(1, &unsaved, nullptr), S_OK);
    SPropTagArray* tags = nullptr;
    ASSERT_EQ(handle.Get()->GetPropList(c.flags, &tags), S_OK);
    // The tags are copied into a vector first, so the searches below can run after the buffer has
    // been freed.
    std::vector<ULONG> listed(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    MAPIFreeBuffer(tags);
    // The map's new ids follow; an id the list has already is not added twice.
    const ULONG expected = c.count + (c.kind == 3 ? 0 : 1);
    EXPECT_EQ(listed.size(), expected);
    EXPECT_NE(std::find(listed.begin(), listed.end(), c.present), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), c.absent), listed.end());
  }
  // A typeless tag nothing can type answers PT_ERROR without asking the hooks.
  TestOwner owner(store_.get(), "14-5-0.msg", false, MAPI_MESSAGE, 1);
  CountingProcessor processor;
  MAPIObjectPtr handle(&owner);
  ASSERT_EQ(handle.Open(0, &processor, nullptr), S_OK);
  TagArray typeless({PROP_TAG(PT_UNSPECIFIED, 0x6998)});
  vntest::PropValues values;
  // MAPI_W_ERRORS_RETURNED is a warning and not a failure, so the values array is filled and has
  // to be read for the error of each tag.
  ASSERT_EQ(handle.Get()->GetProps(typeless.get(), 0, &values.count, &values.p), MAPI_W_ERRORS_RETURNED);
  EXPECT_EQ(values[0].ulPropTag, PROP_TAG(PT_ERROR, 0x6998));
  EXPECT_EQ(processor.computed, 0);
}

TEST_F(CacheRootTest, AMemoryOnlyMessageKeepsItsChildrenInMemoryUntilForgotten) {
  Logon(true);
  // The fourth argument, true here and false for the owners in the other tests, makes these owners
  // live in memory only. Their objects are counted by InMemoryObjectCount below.
  TestOwner message(store_.get(), "12-5-0.msg", true, MAPI_MESSAGE, 1);
  TestOwner attachment(store_.get(), "786433-12-5-0.att", true, MAPI_ATTACH, 1);
  TestOwner recipient(store_.get(), "786434-12-5-0.rcp", true, MAPI_MAILUSER, 1);
  MAPIObjectPtr messageHandle(&message);
  MAPIObjectPtr attachmentHandle(&attachment);
  MAPIObjectPtr recipientHandle(&recipient);
  ASSERT_EQ(messageHandle.Create(nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(attachmentHandle.Create(nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(recipientHandle.Create(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Root()->InMemoryObjectCount(), 3u);
  auto* made = dynamic_cast<MAPIObject2*>(attachmentHandle.Get());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsInMemory());
  // The parent is read from the object's name: in 786433-12-5-0.att the attachment's own number
  // comes first and its message's number, 12, second.
  EXPECT_EQ(made->ParentNumber(), 12u);
  EXPECT_EQ(made->ParentType(), kObjectTypeMessage);

  for (ULONG childType : {kObjectTypeAttachment, kObjectTypeRecipient}) {
    Held<MAPIDirectory> children;
    ASSERT_EQ(Root()->OpenChildDirectory(vncache::EntryIdOf("12-5-0.msg").data(), 1, childType, 0, children.out()),
              S_OK);
    // Each child is listed under its own type and not under the other, hence exactly one entry in
    // either directory.
    ASSERT_EQ(children->Entries().GetCount(), 1);
    EXPECT_EQ(children->Entries().GetAt(0)->GetNumber(), childType == kObjectTypeAttachment ? 786433u : 786434u);
  }
  // An open finds the same object in memory.
  SPropValue subject = Subject(u"draft");
  ASSERT_EQ(messageHandle.Get()->SetProps(1, &subject, nullptr), S_OK);
  MAPIObjectPtr again(&message);
  ASSERT_EQ(again.Open(0, nullptr, nullptr), S_OK);
  // The same pointer means that both handles share one object, including the subject just set and
  // not saved.
  EXPECT_EQ(again.Get(), messageHandle.Get());

  // All four handles let go of their objects before the message is forgotten, so the count of 0
  // below is not clouded by references that the test still holds.
  messageHandle.Release();
  attachmentHandle.Release();
  recipientHandle.Release();
  again.Release();
  // Forgetting the message by name takes its attachment and its recipient along: the count drops
  // from 3 to 0 with this one call.
  EXPECT_EQ(Root()->ForgetMessageObject("12-5-0.msg"), S_OK);
  EXPECT_EQ(Root()->InMemoryObjectCount(), 0u);
  // For an ordinary owner an open with 0 creates what it does not find, as the first test shows.
  // An owner that lives only in memory gets STG_E_FILENOTFOUND instead.
  EXPECT_EQ(again.Open(0, nullptr, nullptr), STG_E_FILENOTFOUND);
}

}  // namespace

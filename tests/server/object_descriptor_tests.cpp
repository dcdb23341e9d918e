// The descriptor base and the store descriptor: computed properties and their query mode,
// refused writes of computed values, taking in written and loaded values (custom classes
// resolved through the store), identity saved to and loaded from the cached object, the
// store-wide properties with the store's row, and the ids some descriptor computes (every
// kind, asked with its owners up to the store, leaves every other id alone).
#include "server/object_descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "storekit/properties/prop_tag_arrays.h"
#include "storekit/properties/prop_values.h"
#include "platform/win32/kernel/modules.h"
#include "server/contained_descriptors.h"
#include "server/descriptor_computed_ids.h"
#include "server/folder_descriptor.h"
#include "server/message_descriptor.h"
#include "server/store_descriptor.h"
#include "server/store_key.h"
#include "support/data_folders.h"
#include "support/core_link.h"
#include "support/support_core.h"
#include "tests/common/long_value.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/support/support_machine_fixture.h"

namespace {

using vntest::FakeDescriptorStore;
using vntest::FakeOwner;
using vntest::LongValue;
using vntest::PropertyBag;

// Builds a property value that only borrows the text: the const_cast is there because the MAPI
// union holds non-const pointers. The text must outlive the value, which the string literals used
// here do.
SPropValue Text(ULONG tag, const char* text) {
  SPropValue value = {};
  value.ulPropTag = tag;
  value.Value.lpszA = const_cast<char*>(text);
  return value;
}

// The wide twin of Text, with the same borrowing rule. The u"" literals passed in are 16-bit
// units, so the tag given should be of type PT_UNICODE for the reader to pick lpszW from the
// union.
SPropValue WideText(ULONG tag, const WCHAR* text) {
  SPropValue value = {};
  value.ulPropTag = tag;
  value.Value.lpszW = const_cast<WCHAR*>(text);
  return value;
}

class DescriptorTest : public vntest::SupportMachineTest {
 protected:
  // The base fixture is set up first. GetModuleHandleW(nullptr) then names the running test
  // executable as the module that the support code takes its resources from.
  void SetUp() override {
    vntest::SupportMachineTest::SetUp();
    VnsupSetResourceModule(GetModuleHandleW(nullptr));
  }
  // The value a descriptor computes for one tag (with an owner when given).
  static SPropValue Compute(VNObjectDescriptor& descriptor, ULONG tag, VNDescriptorOwner* owner,
                            MAPIPropValues& values, const ProviderEntryId* caller = nullptr) {
    // The checks here are EXPECT and not ASSERT because ASSERT needs a void function. The value
    // returned is a shallow copy whose pointers may lead into memory held by values, so callers
    // declare the holder themselves and keep it alive while they read the result.
    EXPECT_EQ(values.Allocate(4), S_OK);
    EXPECT_EQ(descriptor.GetComputedProp(tag, &values, caller, owner), kHandled) << std::hex << tag;
    EXPECT_EQ(values.Count(), 1u);
    // With nothing computed a zeroed value goes back, so the caller's own checks fail instead of
    // an empty holder being indexed.
    return values.Count() ? values[0] : SPropValue{};
  }
  // MAPI reports a missing property in place: the id stays, the type becomes PT_ERROR and the
  // union holds the error code. PR_DISPLAY_NAME_W, 0x3001001F, thus comes back as 0x3001000A with
  // MAPI_E_NOT_FOUND.
  static bool IsNotFound(const SPropValue& value, ULONG tag) {
    return value.ulPropTag == PROP_TAG(PT_ERROR, PROP_ID(tag)) && value.Value.err == MAPI_E_NOT_FOUND;
  }
};

TEST_F(DescriptorTest, ComputedIdentityColumnsAndEmptyValues) {
  FakeDescriptorStore store;
  VNObjectDescriptor descriptor(MAPI_MESSAGE);
  BYTE id[kEntryIdBytes];
  ASSERT_EQ(BuildEntryId("12-5-0.msg", store.uid, id), S_OK);
  descriptor.SetEntryId(id);
  // The record number is the first number of the path inside the identifier: "12-5-0.msg" gives
  // 12. SetEntryId alone is enough to set it.
  EXPECT_EQ(descriptor.GetRecordNumber(), 12u);
  {
    MAPIPropValues values;
    const SPropValue key = Compute(descriptor, PR_RECORD_KEY, nullptr, values);
    ULONG number = 0;
    ASSERT_EQ(key.Value.bin.cb, 4u);
    // The record key is the record number as four raw bytes. They are copied out rather than read
    // through a cast pointer, since a binary value promises no alignment.
    std::memcpy(&number, key.Value.bin.lpb, 4);
    EXPECT_EQ(number, 12u);
  }
  {
    MAPIPropValues values;
    const SPropValue entry = Compute(descriptor, PR_ENTRYID, nullptr, values);
    ASSERT_EQ(entry.Value.bin.cb, kEntryIdBytes);
    EXPECT_EQ(std::memcmp(entry.Value.bin.lpb, id, kEntryIdBytes), 0);
  }
  {
    // Until a fresh UID replaces it, the instance key is the identifier.
    MAPIPropValues values;
    EXPECT_EQ(Compute(descriptor, PR_INSTANCE_KEY, nullptr, values).Value.bin.cb, kEntryIdBytes);
  }
  // Asked for a value, the descriptor handles these tags and stores a not-found error. Asked with
  // a null holder, which is query mode, it says kNotHandled, so a caller can tell beforehand that
  // there is nothing to read.
  for (ULONG tag : {PR_DISPLAY_NAME_W, PROP_TAG(PT_STRING8, 0x3001), PR_MESSAGE_CLASS_A, PR_SEARCH_KEY,
                    kPropServerReference}) {
    MAPIPropValues values;
    EXPECT_TRUE(IsNotFound(Compute(descriptor, tag, nullptr, values), tag)) << std::hex << tag;
    // Query mode does not offer them.
    EXPECT_EQ(descriptor.GetComputedProp(tag, nullptr, nullptr, nullptr), kNotHandled);
  }
  // Strings come in the type of the requested tag.
  descriptor.SetDisplayName(u"Caf\u00e9");
  MAPIPropValues narrow;
  // The one display name answers for the subject id 0x0037 as well as for 0x3001. The narrow form
  // is converted to the ANSI code page, and the expected byte 0xE9 is where code page 1252 keeps
  // this letter.
  EXPECT_STREQ(Compute(descriptor, PROP_TAG(PT_STRING8, 0x0037), nullptr, narrow).Value.lpszA, "Caf\xE9");
  MAPIPropValues wide;
  EXPECT_EQ(std::u16string(Compute(descriptor, PR_SUBJECT_W, nullptr, wide).Value.lpszW), u"Caf\u00e9");
  MAPIPropValues raw;
  // The request names the id with type PT_LONG, yet the answer carries kPropRawEntryId: for this
  // id the property's own type wins over the type asked for.
  const SPropValue rawId = Compute(descriptor, PROP_TAG(PT_LONG, kPropIdRawEntryId), nullptr, raw);
  EXPECT_EQ(rawId.ulPropTag, kPropRawEntryId);
  EXPECT_EQ(descriptor.GetComputedProp(PROP_TAG(PT_LONG, 0x1234), nullptr, nullptr, nullptr), kNotHandled);
}

TEST_F(DescriptorTest, GetPropsAnswersWarningsForMissingValuesAndFailsForUncomputedTags) {
  VNObjectDescriptor descriptor(MAPI_MESSAGE);
  // SizedSPropTagArray lays out its count and tags as SPropTagArray does, but with a fixed bound,
  // which is what makes the cast in the call valid.
  SizedSPropTagArray(2, someMissing) = {2, {PR_OBJECT_TYPE, PR_DISPLAY_NAME_W}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  ASSERT_EQ(descriptor.GetProps(reinterpret_cast<SPropTagArray*>(&someMissing), nullptr, nullptr, &count, &values),
            MAPI_W_ERRORS_RETURNED);
  // A warning still delivers one slot for each requested tag in request order, so the good value
  // is at 0 and the error value at 1. The count is asserted before either slot is read.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0].Value.l, static_cast<LONG>(MAPI_MESSAGE));
  EXPECT_TRUE(IsNotFound(values[1], PR_DISPLAY_NAME_W));
  // The array returned by GetProps belongs to the caller, also when the result is a warning, and
  // is released with MAPIFreeBuffer.
  MAPIFreeBuffer(values);
  descriptor.SetDisplayName(u"Budget");
  ASSERT_EQ(descriptor.GetProps(reinterpret_cast<SPropTagArray*>(&someMissing), nullptr, nullptr, &count, &values), S_OK);
  MAPIFreeBuffer(values);
  SizedSPropTagArray(2, unknown) = {2, {PR_OBJECT_TYPE, PROP_TAG(PT_LONG, 0x1234)}};
  // A junk pointer that is not null goes in, and count still holds 2 from the call before. Finding
  // null and 0 afterwards shows that a failed call resets both outputs, so a caller has nothing to
  // free.
  values = reinterpret_cast<SPropValue*>(1);
  // One tag that is not computed fails the whole request, even though PR_OBJECT_TYPE beside it
  // could be answered. This differs from a computed tag without a value, which gives only a
  // warning.
  EXPECT_EQ(descriptor.GetProps(reinterpret_cast<SPropTagArray*>(&unknown), nullptr, nullptr, &count, &values), E_FAIL);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(count, 0u);
}

TEST_F(DescriptorTest, ParentColumnsComeFromTheOwningObject) {
  FakeDescriptorStore store;
  VNObjectDescriptor root(MAPI_FOLDER), folder(MAPI_FOLDER), message(MAPI_MESSAGE);
  BYTE id[kEntryIdBytes];
  BuildEntryId("0.fld", store.uid, id);
  root.SetEntryId(id);
  // The same buffer is refilled for the folder after the root has taken its identifier. It must
  // still hold the folder's bytes at the end of the setup, because the parent identifier is
  // compared with it below.
  BuildEntryId("5-0.fld", store.uid, id);
  folder.SetEntryId(id);
  folder.SetDisplayName(u"Projects");
  // Each owner names its descriptor, the store and the owner above it. The root's owner has none
  // above, so the chain runs message, folder, root and stops there.
  FakeOwner rootOwner(&root, &store), folderOwner(&folder, &store, &rootOwner), messageOwner(&message, &store, &folderOwner);
  MAPIPropValues parentName;
  EXPECT_EQ(std::u16string(Compute(message, PR_PARENT_DISPLAY_W, &messageOwner, parentName).Value.lpszW), u"Projects");
  MAPIPropValues parentId;
  const SPropValue parent = Compute(message, PR_PARENT_ENTRYID, &messageOwner, parentId);
  EXPECT_EQ(std::memcmp(parent.Value.bin.lpb, id, kEntryIdBytes), 0);
  // The root folder is its own parent; a parent without a name gives no parent name.
  MAPIPropValues rootParent;
  EXPECT_EQ(Compute(root, PR_PARENT_ENTRYID, &rootOwner, rootParent).Value.bin.cb, kEntryIdBytes);
  // The folder's parent is the root, which was given no display name, so query mode does not offer
  // the column. The next check has no owner at all and ends the same way.
  EXPECT_EQ(folder.GetComputedProp(PR_PARENT_DISPLAY_W, nullptr, nullptr, &folderOwner), kNotHandled);
  EXPECT_EQ(message.GetComputedProp(PR_PARENT_DISPLAY_W, nullptr, nullptr, nullptr), kNotHandled);
  MAPIPropValues orphan;
  // The parent is looked up through the owner passed in the call. With the root's owner, which has
  // no owner above it, a message gets not found, while the root folder asked with that same owner
  // got its own identifier.
  EXPECT_TRUE(IsNotFound(Compute(message, PR_PARENT_ENTRYID, &rootOwner, orphan), PR_PARENT_ENTRYID));
}

TEST_F(DescriptorTest, WritesOfComputedValuesAreAcceptedOnlyWhenUnchanged) {
  FakeDescriptorStore store;
  VNObjectDescriptor descriptor(MAPI_MESSAGE);
  FakeOwner owner(&descriptor, &store);
  // The five writes are an unchanged row id, a row id off by 5, an unchanged depth, a row type
  // that differs from the computed one, and a message class that this check does not claim.
  SPropValue writes[] = {LongValue(PR_ROWID, descriptor.GetRowId()), LongValue(PR_ROWID, descriptor.GetRowId() + 5),
                         LongValue(PR_DEPTH, 0), LongValue(PR_ROW_TYPE, 2), Text(PR_MESSAGE_CLASS_A, "IPM.Note")};
  MAPIPropProblems problems(true);
  // kHandled says that the tag is a computed one, not that the write was accepted. A refusal shows
  // in the problem list and in the owner's last error, so both are checked while they are still
  // untouched.
  EXPECT_EQ(descriptor.CheckPropWrite(writes, 0, &problems, nullptr, &owner), kHandled);
  EXPECT_EQ(problems.Count(), 0u);
  EXPECT_EQ(owner.lastError.Result(), S_OK);
  EXPECT_EQ(descriptor.CheckPropWrite(writes, 1, &problems, nullptr, &owner), kHandled);
  EXPECT_EQ(descriptor.CheckPropWrite(writes, 2, &problems, nullptr, &owner), kHandled);
  EXPECT_EQ(descriptor.CheckPropWrite(writes, 3, &problems, nullptr, &owner), kHandled);
  // The message class is left to the caller: no problem is recorded for it, which is why the list
  // below holds two entries and not three.
  EXPECT_EQ(descriptor.CheckPropWrite(writes, 4, &problems, nullptr, &owner), kNotHandled);
  SPropProblemArray* array = nullptr;
  // Detach hands the array over to the test, which has to release it with MAPIFreeBuffer.
  problems.Detach(&array);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->cProblem, 2u);
  // ulIndex is the position in the caller's array of writes, here 1 for the changed row id, and
  // not the position in the problem list, which is 0.
  EXPECT_EQ(array->aProblem[0].ulIndex, 1u);
  EXPECT_EQ(array->aProblem[0].ulPropTag, PR_ROWID);
  EXPECT_EQ(array->aProblem[0].scode, E_ACCESSDENIED);
  EXPECT_EQ(array->aProblem[1].ulPropTag, PR_ROW_TYPE);
  MAPIFreeBuffer(array);
  EXPECT_EQ(owner.lastError.Result(), E_ACCESSDENIED);
  ASSERT_NE(owner.lastError.Text(), nullptr);
  // rfind with start position 0 can match only at the beginning, so this checks the opening words
  // and leaves the rest of the message free.
  EXPECT_EQ(std::u16string(owner.lastError.Text()).rfind(u"There was an attempt by MS Outlook", 0), 0u);
}

TEST_F(DescriptorTest, AbsorbedValuesTrackChangesAndReadServerReferences) {
  // Foo is mapped to code 37; the store knows its base class Collection.
  vntest::SetDwordValue(HKEY_CURRENT_USER, vntest::kClientKey + u"\\VNSUP\\CustomTypes\\Maps", u"0046006F006F", 5);
  FakeDescriptorStore store;
  store.customBases[37] = 2;
  VNObjectDescriptor descriptor(MAPI_FOLDER);
  FakeOwner folder(&descriptor, &store);
  // Without tracking, names and classes change silently and bytes are not taken.
  EXPECT_EQ(descriptor.AbsorbProp(WideText(PR_DISPLAY_NAME_W, u"One"), nullptr), kHandled);
  SPropValue key = {};
  key.ulPropTag = PR_SEARCH_KEY;
  BYTE bytes[3] = {1, 2, 3};
  key.Value.bin = {3, bytes};
  // kHandled does not mean that the value was kept. The tag is recognised, but with tracking off
  // the search key stays empty and no flag is set.
  EXPECT_EQ(descriptor.AbsorbProp(key, nullptr), kHandled);
  EXPECT_EQ(descriptor.SearchKey().GetValueSize(), 0u);
  EXPECT_EQ(descriptor.GetFlags(), 0u);
  descriptor.SetFlags(kDescriptorTracking);
  descriptor.AbsorbProp(key, nullptr);
  EXPECT_EQ(descriptor.SearchKey().GetValueSize(), 3u);
  // The name is already "One" from the silent change above, so taking it in again raises no flag.
  // Only a real difference counts as a change, and the search key taken in just before raised none
  // either.
  descriptor.AbsorbProp(WideText(PR_DISPLAY_NAME_W, u"One"), nullptr);
  EXPECT_EQ(descriptor.GetFlags(), kDescriptorTracking);
  // The narrow subject tag feeds the same display name as the wide display name tag and is widened
  // on the way in. This time the text differs, so the name flag is raised.
  descriptor.AbsorbProp(Text(PROP_TAG(PT_STRING8, 0x0037), "Two"), nullptr);
  descriptor.AbsorbProp(Text(PR_CONTAINER_CLASS_A, "IPF.Note"), nullptr);
  EXPECT_EQ(descriptor.GetDisplayName(), u"Two");
  EXPECT_EQ(descriptor.GetFlags(), kDescriptorTracking | kDescriptorNameChanged | kDescriptorClassChanged);

  struct Case {
    const char* reference;
    int type;
    int base;
    ULONG id;
  };
  // A reference is a class name, a dash and an object id. Foo gets its type from the mapping and
  // its base from the store, Collection and URL are their own base, and the unknown class Unmapped
  // falls back to 16 for both.
  const Case cases[] = {{"Foo-7", 37, 2, 7}, {"Collection-42", 2, 2, 42}, {"URL-3", 7, 7, 3}, {"Unmapped-9", 16, 16, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    // One descriptor takes in the references one after another, so each case also shows that the
    // type, base and id of the case before are replaced.
    EXPECT_EQ(descriptor.AbsorbProp(Text(kPropServerReference, c.reference), &folder), kHandled);
    EXPECT_EQ(descriptor.GetServerReference(), c.reference);
    EXPECT_EQ(descriptor.GetTypeCode(), c.type);
    EXPECT_EQ(descriptor.GetBaseTypeCode(), c.base);
    EXPECT_EQ(descriptor.GetObjectId(), c.id);
  }
  // The flag is read after Unmapped-9 was taken in as well, so a later reference of another class
  // does not clear it.
  EXPECT_EQ(descriptor.GetLinkFlag(), 1);  // the URL made it a link
  EXPECT_EQ(descriptor.CompareServerReference("Unmapped-9"), 0);
  EXPECT_EQ(descriptor.CompareServerReference("Unmapped-8"), 1);
  EXPECT_EQ(descriptor.AbsorbProp(LongValue(PR_ATTACH_NUM, 1), nullptr), kNotHandled);

  VNObjectDescriptor handleOwner(MAPI_FOLDER);
  // The handle is cut at the first space, so "Foo-12 extra words" is stored as "Foo-12" with
  // object id 12. The call returns the type code, 37, and finds the base class through the store
  // passed in.
  EXPECT_EQ(VNObjectDescriptor::SetServerHandle(handleOwner, "Foo-12 extra words", &store), 37);
  EXPECT_EQ(handleOwner.GetServerReference(), "Foo-12");
  EXPECT_EQ(handleOwner.GetBaseTypeCode(), 2);
  EXPECT_EQ(handleOwner.GetObjectId(), 12u);
}

TEST_F(DescriptorTest, IdentitySavedToTheCachedObjectAndLoadedBack) {
  FakeDescriptorStore store;
  VNObjectDescriptor saved(MAPI_MESSAGE);
  BYTE id[kEntryIdBytes];
  BuildEntryId("12-5-0.msg", store.uid, id);
  saved.SetEntryId(id);
  saved.SetServerReference("File-7");
  PropertyBag cached;
  ASSERT_EQ(saved.SaveOrLoadIdentity(&cached, kIdentitySave), S_OK);
  ASSERT_NE(cached.Find(kPropRawEntryId), nullptr);
  EXPECT_EQ(std::memcmp(cached.Find(kPropRawEntryId)->Value.bin.lpb, id, kEntryIdBytes), 0);
  EXPECT_EQ(cached.Find(PR_ROWID)->Value.l, saved.GetRowId());
  EXPECT_STREQ(cached.Find(kPropServerReference)->Value.lpszA, "File-7");
  EXPECT_EQ(cached.Find(PR_RECORD_KEY)->Value.bin.cb, 4u);
  // An empty server reference is written as an empty text.
  VNObjectDescriptor unlinked(MAPI_MESSAGE);
  PropertyBag other;
  ASSERT_EQ(unlinked.SaveOrLoadIdentity(&other, kIdentitySave), S_OK);
  EXPECT_STREQ(other.Find(kPropServerReference)->Value.lpszA, "");

  // The display name and object type are put into the cached object by hand so that the load has
  // known values to find. The loading descriptor is made without a type and has to take it from
  // there.
  SPropValue name = WideText(PR_DISPLAY_NAME_W, u"Loaded");
  SPropValue type = LongValue(PR_OBJECT_TYPE, MAPI_MESSAGE);
  cached.SetProps(1, &name, nullptr);
  cached.SetProps(1, &type, nullptr);
  VNObjectDescriptor loaded;
  ASSERT_EQ(loaded.SaveOrLoadIdentity(&cached, kIdentityLoad), S_OK);
  EXPECT_EQ(loaded.GetDisplayName(), u"Loaded");
  EXPECT_EQ(loaded.GetObjectType(), static_cast<ULONG>(MAPI_MESSAGE));
  // The fake object now refuses writes with this code, and the save must pass the same code back
  // instead of reporting success.
  cached.writeFailure = MAPI_E_NO_ACCESS;
  EXPECT_EQ(saved.SaveOrLoadIdentity(&cached, kIdentitySave), MAPI_E_NO_ACCESS);
}

TEST_F(DescriptorTest, CopiesAndServedTags) {
  VNObjectDescriptor source(MAPI_FOLDER), target(MAPI_MESSAGE);
  source.SetServerIdentity(7, 7, 3);
  source.SetServerReference("URL-3");
  source.SetDisplayName(u"Link");
  target.SetDisplayName(u"Keep");
  target.SetClass("IPF.Keep");
  // With false the object type and display name are copied, but the server reference is not. The
  // source was never given a class, and the target keeps its own.
  source.CopyTo(target, false);
  EXPECT_EQ(target.GetObjectType(), static_cast<ULONG>(MAPI_FOLDER));
  EXPECT_EQ(target.GetServerReference(), "");
  EXPECT_EQ(target.GetDisplayName(), u"Link");
  EXPECT_EQ(target.GetClass(), "IPF.Keep");
  // With true the server identity travels too: the reference text and the object id 3 arrive
  // together.
  source.CopyTo(target, true);
  EXPECT_EQ(target.GetServerReference(), "URL-3");
  EXPECT_EQ(target.GetObjectId(), 3u);

  MAPIPropTagList tags(16);
  source.AddServedTags(tags, nullptr);
  std::vector<ULONG> served;
  for (ULONG i = 0; i < tags.Count(); ++i) served.push_back(tags.TagAt(i));
  // The tags the cache answers itself (the reserved ranges) are never listed; the base
  // serves the display name, row id and depth of the list.
  EXPECT_EQ(served, (std::vector<ULONG>{PR_DISPLAY_NAME_W, PR_ROWID, PR_DEPTH}));

  VNObjectDescriptor fresh(MAPI_MESSAGE);
  // Row ids grow with each descriptor made, so one constructed later has the larger id.
  EXPECT_GT(fresh.GetRowId(), source.GetRowId());
  // A descriptor without a server identity gains modify access on top of read. The one below is
  // given an identity first, and the same call leaves it at read.
  fresh.GrantModifyWhenEditable();
  EXPECT_EQ(fresh.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ | MAPI_ACCESS_MODIFY));
  VNObjectDescriptor served2(MAPI_MESSAGE);
  served2.SetServerIdentity(3, 3, 9);
  served2.GrantModifyWhenEditable();
  EXPECT_EQ(served2.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ));
  // The last argument chooses the match: 1 accepts "ipf.note" as a beginning of the longer class,
  // 0 wants the whole text. A result of 1 means that the texts match, with case ignored.
  EXPECT_EQ(MatchTextNoCase("IPF.Note.Custom", "ipf.note", 1), 1);
  EXPECT_EQ(MatchTextNoCase("IPF.Note.Custom", "ipf.note", 0), 0);
  EXPECT_EQ(MatchWideTextNoCase(u"ipf.NOTE", "IPF.Note", 0), 1);
}

TEST(DescriptorRowIdTest, DescriptorsMadeAtTheSameTimeGetDistinctRowIds) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // The outer vector gets its full size before any thread starts and is not resized afterwards.
  // Each thread appends to its own element, so no lock is needed and only the row id counter is
  // under contention.
  std::vector<std::vector<LONG>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      // Each descriptor is a temporary that is gone before the next is made, so the test also
      // requires that the id of a destroyed descriptor is not handed out again.
      for (int i = 0; i < kEach; ++i) ids[t].push_back(VNObjectDescriptor(MAPI_MESSAGE).GetRowId());
    });
  }
  // The lists may be read only after every thread has been joined.
  for (auto& thread : threads) thread.join();
  std::set<LONG> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // Four threads with 500 descriptors each must leave 2000 ids in the set. A single id handed out
  // twice would make it smaller.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

class StoreDescriptorTest : public DescriptorTest {
 protected:
  // Initialises a store descriptor with the fake's UID and fixed names. ASSERT leaves only this
  // helper when it fails, so the calling test still runs on. Changes to store.uid or to the flags
  // that should reach Init have to be made before this call.
  void InitStore(VNObjectDescriptorMsgStore& descriptor, FakeDescriptorStore& store) {
    StoreDescriptorSetup setup;
    setup.configuredUid = store.uid;
    setup.providerDllName = "VNCMS32.dll";
    setup.profileKey = "MAPIProfile_1234";
    setup.displayName = u"Vantorial - Halvik Research";
    ASSERT_EQ(descriptor.Init(&store, setup), S_OK);
  }
};

TEST_F(StoreDescriptorTest, StoreWidePropertiesAndTheWrappedIdentifier) {
  FakeDescriptorStore store;
  VNObjectDescriptorMsgStore descriptor;
  InitStore(descriptor, store);
  EXPECT_EQ(descriptor.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ | MAPI_ACCESS_MODIFY));
  EXPECT_EQ(std::memcmp(descriptor.GetStoreUid(), store.uid, 16), 0);
  EXPECT_EQ(descriptor.GetProfileKey(), "MAPIProfile_1234");

  MAPIPropValues access;
  // The access held by the descriptor and the computed PR_ACCESS are separate things: GetAccess
  // reports read and modify, while the property is answered as not found.
  EXPECT_TRUE(IsNotFound(Compute(descriptor, PR_ACCESS, nullptr, access), PR_ACCESS));
  MAPIPropValues provider;
  const SPropValue mdb = Compute(descriptor, PR_MDB_PROVIDER, nullptr, provider);
  const BYTE expected[16] = {0xA1, 0x5D, 0x47, 0x5F, 0xEC, 0xF1, 0xCD, 0x11,
                             0x93, 0xDC, 0x5A, 0xAB, 0x3C, 0x47, 0x84, 0x37};
  ASSERT_EQ(mdb.Value.bin.cb, 16u);
  EXPECT_EQ(std::memcmp(mdb.Value.bin.lpb, expected, 16), 0);
  MAPIPropValues mask;
  EXPECT_EQ(Compute(descriptor, PR_STORE_SUPPORT_MASK, nullptr, mask).Value.l, static_cast<LONG>(kStoreSupportMask));
  // The flag changes after Init, and the mask follows it on the next request, so it is worked out
  // from the store's current flags and not kept from the setup.
  store.flags = kStoreFlagReadOnly;
  MAPIPropValues readOnly;
  EXPECT_EQ(Compute(descriptor, PR_STORE_SUPPORT_MASK, nullptr, readOnly).Value.l,
            static_cast<LONG>(kStoreSupportMaskReadOnly));
  for (ULONG tag : {kPropCrawlSourceSupportMask, kPropArchiveSourceSupportMask, kPropNoFolderScan}) {
    MAPIPropValues one;
    EXPECT_EQ(Compute(descriptor, tag, nullptr, one).Value.l, 1);
  }
  for (ULONG tag : {PR_IPM_OUTBOX_ENTRYID, PR_DEFAULT_VIEW_ENTRYID, PR_MAPPING_SIGNATURE}) {
    MAPIPropValues none;
    EXPECT_TRUE(IsNotFound(Compute(descriptor, tag, nullptr, none), tag));
    // As with the base descriptor's missing values, the error value appears only when a value is
    // asked for. Query mode keeps these ids out.
    EXPECT_EQ(descriptor.GetComputedProp(tag, nullptr, nullptr, nullptr), kNotHandled);
  }
  EXPECT_EQ(descriptor.GetComputedProp(PROP_TAG(PT_BINARY, 0x35E1), nullptr, nullptr, nullptr), kNotHandled);

  // The wrapped identifier: MAPI's header, then the provider's 152 bytes, which a caller's
  // identifier view takes back out.
  MAPIPropValues storeId;
  const SPropValue wrapped = Compute(descriptor, PR_STORE_ENTRYID, nullptr, storeId);
  ASSERT_GT(wrapped.Value.bin.cb, kEntryIdBytes);
  ProviderEntryId view;
  // Set recognises MAPI's wrapping and keeps only the provider's part, so length drops from the
  // wrapped size to kEntryIdBytes and the offsets used below count from the start of the
  // provider's own identifier.
  view.Set(wrapped.Value.bin.cb, wrapped.Value.bin.lpb);
  EXPECT_EQ(view.length, kEntryIdBytes);
  EXPECT_STREQ(reinterpret_cast<const char*>(view.copy + kEntryIdPathOffset), kStorePath);
  EXPECT_EQ(std::memcmp(view.copy + kEntryIdUidOffset, store.uid, 16), 0);
}

TEST_F(StoreDescriptorTest, SpecialFoldersOnlyOnceTheListIsLoaded) {
  FakeDescriptorStore store;
  VNObjectDescriptorMsgStore descriptor;
  InitStore(descriptor, store);
  std::vector<BYTE> subtree(kEntryIdBytes);
  BuildEntryId("1-0.fld", store.uid, subtree.data());
  store.special[PR_IPM_SUBTREE_ENTRYID] = subtree;
  // The fake already holds the subtree identifier, but its list is not marked as loaded. It is the
  // loaded mark and not the presence of an entry that decides, in query mode and in value mode
  // alike.
  EXPECT_EQ(descriptor.GetComputedProp(PR_IPM_SUBTREE_ENTRYID, nullptr, nullptr, nullptr), kNotHandled);
  MAPIPropValues before;
  EXPECT_TRUE(IsNotFound(Compute(descriptor, PR_IPM_SUBTREE_ENTRYID, nullptr, before), PR_IPM_SUBTREE_ENTRYID));
  store.specialLoaded = true;
  EXPECT_EQ(descriptor.GetComputedProp(PR_IPM_SUBTREE_ENTRYID, nullptr, nullptr, nullptr), kHandled);
  MAPIPropValues after;
  const SPropValue value = Compute(descriptor, PR_IPM_SUBTREE_ENTRYID, nullptr, after);
  ASSERT_EQ(value.Value.bin.cb, kEntryIdBytes);
  EXPECT_EQ(std::memcmp(value.Value.bin.lpb, subtree.data(), kEntryIdBytes), 0);
  MAPIPropValues finder;
  // Once the list is loaded, a special folder without an entry in it is still answered as not
  // found.
  EXPECT_TRUE(IsNotFound(Compute(descriptor, PR_FINDER_ENTRYID, nullptr, finder), PR_FINDER_ENTRYID));
  // A caller identifier of another kind skips the base: PR_ACCESS is then not the store's.
  ProviderEntryId foreign;
  std::vector<BYTE> other(kEntryIdBytes, 0);
  foreign.Set(kEntryIdBytes, other.data());
  EXPECT_EQ(descriptor.GetComputedProp(PR_ACCESS, nullptr, &foreign, nullptr), kNotHandled);
  EXPECT_EQ(descriptor.GetComputedProp(PR_ACCESS, nullptr, nullptr, nullptr), kNotHandled);
  // This is the telling check, since PR_ACCESS is not offered in query mode without a caller
  // identifier either. PR_OBJECT_TYPE is a value the base does compute, and the foreign identifier
  // keeps it from being reached.
  EXPECT_EQ(descriptor.GetComputedProp(PR_OBJECT_TYPE, nullptr, &foreign, nullptr), kNotHandled);
}

TEST_F(StoreDescriptorTest, RowAndSetupFailures) {
  FakeDescriptorStore store;
  VNObjectDescriptorMsgStore descriptor;
  InitStore(descriptor, store);
  // The caller provides the slots and a running count. The count starts at 0 and comes back as 7,
  // so the eighth slot is spare.
  SPropValue row[8] = {};
  ULONG count = 0;
  descriptor.AppendStoreRowProps(&count, row);
  ASSERT_EQ(count, 7u);
  EXPECT_EQ(row[0].ulPropTag, PR_OBJECT_TYPE);
  EXPECT_EQ(row[0].Value.l, static_cast<LONG>(MAPI_STORE));
  EXPECT_EQ(row[1].ulPropTag, PR_ENTRYID);
  EXPECT_EQ(row[3].ulPropTag, PR_STORE_ENTRYID);
  // Pointers are compared, not bytes: the two identifier columns share one buffer, as the two
  // 16-byte columns below do. A row's values are therefore borrowed and must not be freed one by
  // one.
  EXPECT_EQ(row[1].Value.bin.lpb, row[3].Value.bin.lpb);
  EXPECT_EQ(row[2].Value.bin.cb, 16u);
  EXPECT_EQ(row[4].Value.bin.lpb, row[2].Value.bin.lpb);
  EXPECT_EQ(row[5].ulPropTag, PR_MDB_PROVIDER);
  EXPECT_EQ(std::u16string(row[6].Value.lpszW), u"Vantorial - Halvik Research");

  VNObjectDescriptorMsgStore noUid;
  StoreDescriptorSetup setup;
  setup.providerDllName = "VNCMS32.dll";
  // The setup has a provider DLL name but no configured UID, and Init refuses to go on without the
  // UID.
  EXPECT_EQ(noUid.Init(&store, setup), E_FAIL);
  // Here the read-only flag is set before Init, because the access and access level checked below
  // are settled during the setup.
  store.flags = kStoreFlagReadOnly;
  VNObjectDescriptorMsgStore readOnly;
  InitStore(readOnly, store);
  EXPECT_EQ(readOnly.GetAccess(), static_cast<LONG>(MAPI_ACCESS_READ));
  EXPECT_EQ(readOnly.GetAccessLevel(), 0);
}

TEST_F(StoreDescriptorTest, TheStoreKeyIsChosenOnceFromTheUid) {
  StageLocations();
  FakeDescriptorStore store;
  const BYTE uid[16] = {0x01, 0x0A, 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  // The UID goes into the fake before InitStore, which passes it on to the descriptor.
  std::memcpy(store.uid, uid, sizeof uid);
  VNObjectDescriptorMsgStore descriptor;
  InitStore(descriptor, store);
  WCHAR key[kStoreKeyChars];
  // The key is the 16 UID bytes in memory order as lowercase hex between braces: 01 0a 1b, then
  // twelve zero bytes as 24 digits, then 02. Leading zeros are kept, so each byte takes two
  // digits.
  EXPECT_EQ(std::u16string(descriptor.FormatStoreKey(key)), u"{010a1b" + std::u16string(24, u'0') + u"02}");
  // An old folder appearing later does not move a logon's key; a new logon of the store
  // whose legacy folder exists keeps that folder.
  WCHAR legacy[kStoreKeyChars], folder[kPathChars];
  FormatLegacyStoreKey(uid, legacy);
  // The test relies on this call to bring the legacy folder into being; 0 is its success result.
  // It has to come after the first key was formatted and before the second logon.
  ASSERT_EQ(GetStoreLocalFolder(legacy, folder, 1), 0u);
  EXPECT_EQ(std::u16string(descriptor.FormatStoreKey(key)), u"{010a1b" + std::u16string(24, u'0') + u"02}");
  VNObjectDescriptorMsgStore again;
  InitStore(again, store);
  EXPECT_EQ(std::u16string(again.FormatStoreKey(key)), std::u16string(legacy));
  GetSupportCore().ClearPath();
}

// Texts in the ANSI code page widen as the code page's own conversion widens them, whatever
// their length, and back again.
TEST(WideOfAnsiTest, WidensAsTheCodePageDoes) {
  // The texts cover a short and a long run (300 letters plus "-17"), bytes above ASCII alone and
  // mixed in, and bytes that would form UTF-8 sequences but must be read as the code page reads
  // them.
  const std::string texts[] = {"IPM.Document.docx", "a", std::string(300, 'x') + "-17", "Caf\xE9 \x80 \xFF",
                               std::string(40, '\xE9'), std::string("\xC3\xA9t\xC3\xA9")};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The first call, without a buffer, only asks for the size. The length -1 makes it count the
    // terminator, so "a" needs 2 units; a result of 0 would be a failure and 1 an empty text.
    const int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    ASSERT_GT(units, 1);
    std::u16string expected(static_cast<size_t>(units), u'\0');
    ASSERT_EQ(units, MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, expected.data(), units));
    // The terminator was converted too and is cut off here, because the string from WideOfAnsi
    // does not count it in its length.
    expected.resize(static_cast<size_t>(units - 1));
    const std::u16string wide = WideOfAnsi(text);
    EXPECT_EQ(expected, wide);
    EXPECT_EQ(text, AnsiOfWide(wide));
  }
  EXPECT_EQ(u"IPM.Note", WideOfAnsi("IPM.Note"));
  EXPECT_TRUE(WideOfAnsi("").empty());
}

// A property id is the upper 16 bits of a tag, so 0xFFFF ends the sweep. With seven types that
// makes 65536 times 7, or 458752, tags for each descriptor asked.
constexpr ULONG kLastPropId = 0xFFFF;
constexpr ULONG kSweptTypes[] = {PT_LONG, PT_BOOLEAN, PT_SYSTIME, PT_STRING8, PT_UNICODE, PT_BINARY, PT_I8};

// A store with its descriptor, a root folder, a folder, a message in it and the message's
// attachment, recipient and associated message, each owned up the chain: every descriptor
// asked finds its parents and the store's descriptor, as in a logged-on store.
class ComputedPropIdsTest : public StoreDescriptorTest {
 protected:
  void SetUp() override {
    StoreDescriptorTest::SetUp();
    InitStore(storeDescriptor_, store_);
    // The fake can now lead any descriptor to the store's own descriptor and its owner. Without
    // these links a question passed up the chain would have no store level to reach.
    store_.storeDescriptor = &storeDescriptor_;
    store_.storeOwner = &storeOwner_;
    // Special folder ids are answered only from a loaded list, so without this the store level
    // would leave them out of the test.
    store_.specialLoaded = true;
    BYTE id[kEntryIdBytes];
    BuildEntryId("0.fld", store_.uid, id);
    root_.SetEntryId(id);
    // The bytes are copied while the buffer still holds the root folder's identifier, before the
    // next BuildEntryId overwrites it. The root folder thus serves as the subtree.
    store_.special[PR_IPM_SUBTREE_ENTRYID].assign(id, id + kEntryIdBytes);
    BuildEntryId("5-0.fld", store_.uid, id);
    folder_.SetEntryId(id);
    folder_.SetDisplayName(u"Projects");
    folder_.SetClass("IPF.Note");
    BuildEntryId("12-5-0.msg", store_.uid, id);
    message_.SetEntryId(id);
    message_.SetClass("IPM.Document.docx");
    message_.SetDisplayName(u"RE: Plan");
    message_.SetDeliveryTime(FILETIME{0x12345678, 0x01D9ABCD});
    // The buffer was not refilled, so the associated message has the same identifier as the
    // message.
    associated_.SetEntryId(id);
  }

  // Every id in every swept type, asked of the descriptor with its owner: an id the list
  // leaves out is never answered and adds no value.
  static void ExpectOnlyListedIdsAnswered(VNObjectDescriptor& descriptor, VNDescriptorOwner* owner) {
    // One holder serves the whole sweep, since an id outside the list must add nothing to it and
    // the count has to stay 0 throughout.
    MAPIPropValues values;
    ASSERT_EQ(values.Allocate(4), S_OK);
    int unlisted = 0;
    for (ULONG id = 0; id <= kLastPropId; ++id) {
      for (ULONG type : kSweptTypes) {
        const ULONG tag = PROP_TAG(type, id);
        // Only one direction is tested here: a tag the list names is skipped, whatever the
        // descriptor would answer. That listed ids are answered is checked by sample in the
        // cascade test.
        if (AnyDescriptorComputes(tag)) continue;
        ++unlisted;
        const int answer = descriptor.GetComputedProp(tag, &values, nullptr, owner);
        if (answer != kNotHandled || values.Count() != 0) {
          ADD_FAILURE() << "tag 0x" << std::hex << tag << " answered " << answer << " with " << values.Count()
                        << " values";
          // The first failure ends the sweep. A value added by mistake would stay in the holder
          // and make every later tag look wrong as well.
          return;
        }
      }
    }
    // Should the list ever name every tag, the loop would check nothing and pass; this makes that
    // case fail.
    EXPECT_GT(unlisted, 0);
  }

  // The members are declared from the store downwards, so each owner is built after the descriptor
  // and the parent owner it points to. The root's owner has no parent: the store level is reached
  // through store_, which SetUp links to its descriptor and owner.
  FakeDescriptorStore store_;
  VNObjectDescriptorMsgStore storeDescriptor_;
  FakeOwner storeOwner_{&storeDescriptor_, &store_};
  VNObjectDescriptorFolder root_;
  FakeOwner rootOwner_{&root_, &store_};
  VNObjectDescriptorFolder folder_;
  FakeOwner folderOwner_{&folder_, &store_, &rootOwner_};
  VNObjectDescriptorMessage message_;
  FakeOwner messageOwner_{&message_, &store_, &folderOwner_};
  VNObjectDescriptorAttachment attachment_;
  FakeOwner attachmentOwner_{&attachment_, &store_, &messageOwner_};
  VNObjectDescriptorRecipient recipient_;
  FakeOwner recipientOwner_{&recipient_, &store_, &messageOwner_};
  VNObjectDescriptorAssociatedMessage associated_;
  FakeOwner associatedOwner_{&associated_, &store_, &folderOwner_};
};

TEST_F(ComputedPropIdsTest, NoDescriptorAnswersAnIdOutsideTheList) {
  struct Asked {
    const char* kind;
    VNObjectDescriptor* descriptor;
    VNDescriptorOwner* owner;
  };
  // The message is asked twice, once with its chain and once without an owner, so that the path
  // without parents is swept too.
  const Asked asked[] = {{"store", &storeDescriptor_, &storeOwner_},
                         {"root folder", &root_, &rootOwner_},
                         {"folder", &folder_, &folderOwner_},
                         {"message", &message_, &messageOwner_},
                         {"message without owner", &message_, nullptr},
                         {"attachment", &attachment_, &attachmentOwner_},
                         {"recipient", &recipient_, &recipientOwner_},
                         {"associated message", &associated_, &associatedOwner_}};
  for (const Asked& one : asked) {
    SCOPED_TRACE(one.kind);
    ExpectOnlyListedIdsAnswered(*one.descriptor, one.owner);
  }
}

// The fixture reaches every level: a message's descriptor answers its own, the base's, its
// folder's and the store's ids, and each is listed.
TEST_F(ComputedPropIdsTest, ListedIdsAreAnsweredFromEveryLevelOfTheCascade) {
  // Being handled does not require a real value: PR_MAPPING_SIGNATURE is answered by the store
  // level with a not-found error, which still counts as one value.
  const ULONG fromMessage[] = {PR_MESSAGE_CLASS_W, PR_MESSAGE_DELIVERY_TIME, PR_ROWID,         PR_ENTRYID,
                               PR_SUBJECT_W,       PR_PARENT_DISPLAY_W,      PR_FOLDER_TYPE,   kPropServerId,
                               PR_STORE_ENTRYID,   PR_MDB_PROVIDER,          PR_IPM_SUBTREE_ENTRYID,
                               PR_MAPPING_SIGNATURE};
  for (ULONG tag : fromMessage) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(AnyDescriptorComputes(tag));
    MAPIPropValues values;
    ASSERT_EQ(values.Allocate(4), S_OK);
    EXPECT_EQ(message_.GetComputedProp(tag, &values, nullptr, &messageOwner_), kHandled);
    EXPECT_EQ(values.Count(), 1u);
  }
  const std::pair<VNObjectDescriptor*, VNDescriptorOwner*> contained[] = {{&attachment_, &attachmentOwner_},
                                                                          {&recipient_, &recipientOwner_}};
  for (ULONG tag : {PR_ATTACH_NUM, PR_RECIPIENT_TYPE}) {
    EXPECT_TRUE(AnyDescriptorComputes(tag));
    // The index follows the order of the pairs above, attachment first and recipient second, so a
    // change to either place must be made in both.
    const auto& [descriptor, owner] = contained[tag == PR_ATTACH_NUM ? 0 : 1];
    MAPIPropValues values;
    ASSERT_EQ(values.Allocate(4), S_OK);
    EXPECT_EQ(descriptor->GetComputedProp(tag, &values, nullptr, owner), kHandled) << std::hex << tag;
  }
  // A contents list's columns that the item's own rules answer are none of the descriptors'.
  for (ULONG tag : {PR_SENDER_NAME_W, PR_DISPLAY_TO_W, PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_SIZE, PR_MESSAGE_FLAGS,
                    PR_IMPORTANCE, PR_SENSITIVITY, PR_ICON_INDEX, PR_HASATTACH})
    EXPECT_FALSE(AnyDescriptorComputes(tag)) << std::hex << tag;
}

// A class converts on the stack below the room kept for it and the long way from there: both
// give what WideOfAnsi gives, at the edge of the room and for bytes above ASCII.
TEST_F(ComputedPropIdsTest, ClassesWidenAsWideOfAnsiDoesAtEveryLength) {
  // Lengths 126 to 129 step across the edge whether or not the terminator is counted. The 127
  // accented bytes try the same edge with text that a plain ASCII widening would get wrong.
  const std::string classes[] = {"IPM.Note",
                                 "I",
                                 std::string(126, 'c'),
                                 std::string(127, 'c'),
                                 std::string(128, 'c'),
                                 std::string(129, 'c'),
                                 std::string(400, 'd') + ".x",
                                 "IPM.Document.Caf\xE9",
                                 std::string(127, '\xE9'),
                                 "IPM.\x80\xFF",
                                 std::string("IPM.\xC3\xA9t\xC3\xA9")};
  for (const std::string& text : classes) {
    SCOPED_TRACE(text.size());
    // The same message descriptor is given each class in turn, so a short class after a long one
    // also shows that nothing of the earlier text is left behind.
    message_.SetClass(text);
    MAPIPropValues values;
    ASSERT_EQ(values.Allocate(2), S_OK);
    ASSERT_EQ(message_.GetComputedProp(PR_MESSAGE_CLASS_W, &values, nullptr, &messageOwner_), kHandled);
    ASSERT_EQ(values.Count(), 1u);
    // The tag must be asserted before the text is read: a not-found answer would carry PT_ERROR,
    // and the union would then hold an error code where lpszW expects a pointer.
    ASSERT_EQ(values[0].ulPropTag, PR_MESSAGE_CLASS_W);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), WideOfAnsi(text));
  }
}

}  // namespace

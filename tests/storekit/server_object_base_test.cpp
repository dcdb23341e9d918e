// The server-backed object base: the first error of an object's life and GetLastError, the
// comparisons the tables use, the cache open flags, and a store's list of open objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storekit/properties/object_store_path.h"
#include "storekit/provider_object.h"
#include "platform/win32/kernel/modules.h"
#include "store/open_object_list.h"
#include "support/core_link.h"
#include "tests/store/test_objects.h"

namespace {

using vntest::TestObject;

class ServerObjectBaseTest : public ::testing::Test {
 protected:
  // GetModuleHandleW(nullptr) names the running executable, so message numbers such as 1174 are
  // resolved against the resources linked into this test.
  void SetUp() override { VnsupSetResourceModule(GetModuleHandleW(nullptr)); }
};

TEST_F(ServerObjectBaseTest, GetLastErrorDescribesOnlyTheFirstFailure) {
  auto* object = new TestObject(12, "12-5-0.msg");
  MAPILastError& record = object->LastError();
  // This is the failure that counts: SetText below finds the record taken and leaves both result
  // and text as they are.
  record.SetFromResource(MAPI_E_CALL_FAILED, 1174);
  record.SetText(MAPI_E_NOT_FOUND, u"a later failure");  // the first one stays
  LPMAPIERROR error = nullptr;
  // Asking about a result other than the recorded one succeeds with a null error, so callers must
  // check the pointer as well as the return code.
  EXPECT_EQ(object->GetMAPIError(MAPI_E_NOT_FOUND, MAPI_UNICODE, &error), S_OK);
  EXPECT_EQ(error, nullptr) << "another failure than the recorded one is not described";
  EXPECT_EQ(object->GetMAPIError(MAPI_E_CALL_FAILED, 0x1, &error), MAPI_E_UNKNOWN_FLAGS);
  EXPECT_EQ(object->GetMAPIError(S_OK, MAPI_UNICODE, &error), S_OK);
  EXPECT_EQ(error, nullptr);

  const std::u16string expected =
      u"Vantorial Message Store encountered an internal processing error and could not complete the operation.";
  ASSERT_EQ(object->GetMAPIError(MAPI_E_CALL_FAILED, MAPI_UNICODE, &error), S_OK);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::u16string(error->lpszError), expected);
  EXPECT_EQ(error->ulLowLevelError, 0u);
  EXPECT_EQ(error->lpszComponent, nullptr);
  // The description comes from the MAPI allocator and belongs to the caller; one MAPIFreeBuffer
  // releases it.
  MAPIFreeBuffer(error);
  // Without MAPI_UNICODE the text is the ANSI form.
  ASSERT_EQ(object->GetMAPIError(MAPI_E_CALL_FAILED, 0, &error), S_OK);
  ASSERT_NE(error, nullptr);
  // lpszError is declared wide, but without MAPI_UNICODE it points at single-byte text, hence the
  // cast. The expected sentence is plain ASCII, so narrowing it character by character is exact.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(error->lpszError)), std::string(expected.begin(), expected.end()));
  MAPIFreeBuffer(error);
  object->Release();
}

TEST_F(ServerObjectBaseTest, ItemErrorsReplaceTheRecordWithTheClientsText) {
  MAPILastError record;
  record.SetText(E_FAIL, u"first");
  // Here a later call wins: SetFromItemError overwrites the recorded text, where a second SetText
  // would have been ignored.
  record.SetFromItemError(E_FAIL, 1200, u"Locked by another user", u"Try later");
  EXPECT_EQ(std::u16string(record.Text()), u"Vantorial encountered the following error:\n\nLocked by another user\nTry later");
  EXPECT_EQ(record.LowLevelError(), 1200u);
  record.SetFromItemError(MAPI_E_USER_CANCEL, 77, u"", nullptr);
  EXPECT_EQ(record.Result(), MAPI_E_USER_CANCEL);
  // An empty first text is replaced by the error number, 77. The line break after it stays even
  // though the second text is null.
  EXPECT_EQ(std::u16string(record.Text()), u"Vantorial encountered the following error:\n\nError Code 77\n");
  MAPILastError withoutArgument;
  withoutArgument.SetFromResourceWithArg(E_FAIL, 1112, nullptr);
  // Without an argument nothing is substituted, so the placeholder stays in the text.
  EXPECT_EQ(std::u16string(withoutArgument.Text()), u"Error Code %d") << "the plain resource";
}

TEST_F(ServerObjectBaseTest, CompareToMatchesOneServerObjectBehindTwoObjects) {
  // Arguments are the object number, the path, the server id and the type code; the last two are
  // left out for objects without a server counterpart. Comparison runs in stages: equal id and
  // type code give 0 at once, otherwise the object numbers are subtracted, and equal numbers fall
  // through to the paths.
  auto* folder = new TestObject(7, "7-5-0.fld", 42, 2);
  auto* sameCollection = new TestObject(9, "9-0.fld", 42, 2);
  auto* otherType = new TestObject(9, "9-0.fld", 42, 20);
  auto* noServerObject = new TestObject(7, "7-5-0.fld");
  auto* laterPath = new TestObject(7, "7-6-0.fld");
  EXPECT_EQ(folder->CompareTo(sameCollection), 0) << "same id and type code, other path";
  EXPECT_NE(folder->CompareTo(otherType), 0);
  EXPECT_EQ(folder->CompareTo(otherType), 7 - 9) << "then the object numbers";
  EXPECT_EQ(folder->CompareTo(noServerObject), 0) << "then the object paths";
  EXPECT_EQ(noServerObject->CompareTo(laterPath), -1);
  EXPECT_EQ(laterPath->CompareTo(noServerObject), 1);

  // Only the paths count here: the pair that CompareTo called equal through its server id now
  // differs, 7-5-0 sorting before 9-0.
  EXPECT_EQ(folder->ComparePathWithEntryId(sameCollection->EntryId(), kEntryIdBytes), -1);
  EXPECT_EQ(folder->ComparePathWithEntryId(noServerObject->EntryId(), kEntryIdBytes), 0);
  SBinary key{};
  folder->GetInstanceKey(&key);
  // Two objects for the same server object share one instance key, and a key cut short by one byte
  // no longer matches.
  EXPECT_EQ(sameCollection->CompareInstanceKey(key.lpb, key.cb), 0);
  EXPECT_NE(sameCollection->CompareInstanceKey(key.lpb, key.cb - 1), 0);
  for (TestObject* object : {folder, sameCollection, otherType, noServerObject, laterPath}) object->Release();
}

TEST_F(ServerObjectBaseTest, CacheOpenFlagsFollowTheObjectKind) {
  auto* object = new TestObject(3, "3-0.msg");
  struct Case {
    ULONG type;
    BOOL existing;
    ULONG inMemory;
    ULONG flags;
  };
  // The expected values add up from parts: 0x2 is in every case, a new object adds 0x110, a new
  // attachment a further 0x1000, and an in-memory object 0x8. A new in-memory message is thus 0x2
  // + 0x110 + 0x8 = 0x11A.
  for (const Case& c : {Case{MAPI_MESSAGE, TRUE, 0, 0x2}, Case{MAPI_MESSAGE, FALSE, 0, 0x112},
                        Case{MAPI_ATTACH, FALSE, 0, 0x1112}, Case{MAPI_ATTACH, TRUE, 1, 0xA},
                        Case{MAPI_MESSAGE, FALSE, 1, 0x11A}}) {
    object->objectType = c.type;
    object->SetInMemory(c.inMemory);
    EXPECT_EQ(object->CacheOpenFlags(c.existing), c.flags) << c.type << " " << c.existing;
  }
  BSTR hex = nullptr;
  ASSERT_EQ(object->GetEntryIdHex(&hex), S_OK);
  EXPECT_EQ(SysStringLen(hex), 2 * kEntryIdBytes);
  EXPECT_EQ(std::u16string(hex, 6), u"000000");
  // Each byte takes two hex digits, so the byte offset is doubled to find the path; the character
  // 3 is 0x33 and the dash 0x2D.
  EXPECT_EQ(std::u16string(hex + 2 * kEntryIdPathOffset, 4), u"332D");  // "3-"
  SysFreeString(hex);
  object->Release();
}

TEST_F(ServerObjectBaseTest, LiveObjectsAreCountedForUnloading) {
  // The count is compared with a starting value because it covers the whole process, not just this
  // test.
  const LONG before = VnsupGetObjectCount();
  auto* object = new TestObject(1, "1-0.msg");
  EXPECT_GT(VnsupGetObjectCount(), before);
  object->Release();
  EXPECT_EQ(VnsupGetObjectCount(), before);
}

TEST(OpenObjectListTest, RemoveKeepsTheOrderAndAbsentObjectsAreMinusOne) {
  OpenObjectList list;
  list.Init();
  TestObject* objects[3] = {new TestObject(1, "1-0.fld"), new TestObject(2, "2-0.fld"), new TestObject(3, "3-0.fld")};
  for (TestObject* object : objects) ASSERT_EQ(list.Add(static_cast<IUnknown*>(object)), 1);
  EXPECT_EQ(list.Add(nullptr), 0);
  // Removal closes the gap: the second and third objects move from indexes 1 and 2 to 0 and 1,
  // leaving the last slot free.
  EXPECT_EQ(list.Remove(static_cast<IUnknown*>(objects[0])), 1);
  EXPECT_EQ(list.Remove(static_cast<IUnknown*>(objects[0])), 0);
  EXPECT_EQ(list.IndexOf(static_cast<IUnknown*>(objects[0])), -1) << "absent is -1, never the first slot";
  EXPECT_EQ(list.IndexOf(static_cast<IUnknown*>(objects[1])), 0);
  EXPECT_EQ(list.IndexOf(static_cast<IUnknown*>(objects[2])), 1);
  // The slot the removal freed at the end is the first free one.
  ASSERT_EQ(list.Add(static_cast<IUnknown*>(objects[0])), 1);
  EXPECT_EQ(list.IndexOf(static_cast<IUnknown*>(objects[0])), 2);
  ASSERT_EQ(list.Remove(static_cast<IUnknown*>(objects[0])), 1);

  // Positions are one-based, unlike the indexes from IndexOf, which leaves 0 free to mean the end.
  // GetNext returns the object at the position and advances it, here 1 to 2 to 0, and the caller
  // must release each object it gets.
  ULONG_PTR position = list.First();
  EXPECT_EQ(position, 1u);
  VNMAPICommon* first = list.GetNext(&position);
  EXPECT_EQ(first, static_cast<VNMAPICommon*>(objects[1]));
  EXPECT_EQ(position, 2u);
  VNMAPICommon* second = list.GetNext(&position);
  EXPECT_EQ(second, static_cast<VNMAPICommon*>(objects[2]));
  EXPECT_EQ(position, 0u);
  first->Release();
  second->Release();
  for (TestObject* object : objects) object->Release();
  list.Free();
}

TEST(OpenObjectListTest, FindByEntryIdResumesAfterEachHit) {
  OpenObjectList list;
  auto* a = new TestObject(5, "5-0.fld", 9, 2);
  auto* b = new TestObject(6, "6-0.fld");
  // Same path, server id and type code as a, so one entry id has two hits with b in between.
  auto* aAgain = new TestObject(5, "5-0.fld", 9, 2);
  for (TestObject* object : {a, b, aAgain}) list.Add(static_cast<IUnknown*>(object));
  ULONG_PTR resume = 0;
  VNMAPICommon* found = nullptr;
  ASSERT_EQ(list.FindByEntryId(a->EntryId(), kEntryIdBytes, &found, &resume), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(a));
  // resume is the one-based slot after the hit: the first hit in slot 1 leaves 2, the next in slot
  // 3 leaves 4, and a search from there finds nothing.
  EXPECT_EQ(resume, 2u);
  found->Release();
  ASSERT_EQ(list.FindByEntryId(a->EntryId(), kEntryIdBytes, &found, &resume), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(aAgain));
  EXPECT_EQ(resume, 4u);
  found->Release();
  EXPECT_EQ(list.FindByEntryId(a->EntryId(), kEntryIdBytes, &found, &resume), MAPI_E_NOT_FOUND);
  // b is in the list, but a start beyond the end is reported as not found instead of wrapping
  // round to it.
  resume = 99;
  EXPECT_EQ(list.FindByEntryId(b->EntryId(), kEntryIdBytes, &found, &resume), MAPI_E_NOT_FOUND);
  for (TestObject* object : {a, b, aAgain}) object->Release();
}

TEST(OpenObjectListTest, FoldersAreFoundByServerHandle) {
  OpenObjectList list;
  auto* reports = new TestObject(7, "7-0.fld", 42, 2);
  reports->serverHandle = "Collection-42";
  auto* calendar = new TestObject(8, "8-0.fld", 9, 5);
  calendar->serverHandle = "Calendar-9";
  auto* secondReports = new TestObject(11, "11-3-0.fld", 42, 2);
  secondReports->serverHandle = "Collection-42";
  for (TestObject* object : {reports, calendar, secondReports}) list.Add(static_cast<IUnknown*>(object));

  VNMAPICommon* found = nullptr;
  EXPECT_EQ(list.FindByHandle("", &found), E_INVALIDARG);
  EXPECT_EQ(list.FindByHandle("Collection-4", &found), MAPI_E_NOT_FOUND) << "the whole text must match";
  ASSERT_EQ(list.FindByHandle("Calendar-9", &found), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(calendar));
  found->Release();
  // The type code comes first and the id second, the reverse of the TestObject constructor. Two
  // folders match, and the one added earlier is returned.
  ASSERT_EQ(list.FindByNumericHandle(2, 42, &found), S_OK);
  EXPECT_EQ(found, static_cast<VNMAPICommon*>(reports));
  found->Release();
  // Type code 0 is rejected as an argument, while a valid pair without a match is merely not
  // found.
  EXPECT_EQ(list.FindByNumericHandle(0, 42, &found), E_INVALIDARG);
  EXPECT_EQ(list.FindByNumericHandle(2, 43, &found), MAPI_E_NOT_FOUND);

  std::vector<VNMAPICommon*> same;
  // The object passed in is among the results, which follow list order. Each carries a reference
  // that the loop below gives back.
  EXPECT_EQ(list.CollectObjectsOfServerObject(reports, same), 2u);
  ASSERT_EQ(same.size(), 2u);
  EXPECT_EQ(same[0], static_cast<VNMAPICommon*>(reports));
  EXPECT_EQ(same[1], static_cast<VNMAPICommon*>(secondReports));
  for (VNMAPICommon* object : same) object->Release();
  for (TestObject* object : {reports, calendar, secondReports}) object->Release();
}

// An object whose last reference is gone but which has not left the list yet (its
// destructor waits for the process-wide lock) is never handed out again.
class DyingObject : public TestObject {
 public:
  DyingObject() : TestObject(8, "8-0.fld") {}
  // Setting the count directly, without Release, keeps the destructor from running. That freezes
  // the object in the state between losing its last reference and leaving the list.
  void MarkDying() { refCount_ = 0; }
  void Revive() { refCount_ = 1; }
};

TEST(OpenObjectListTest, ObjectsBeingDestroyedAreNotHandedOut) {
  OpenObjectList list;
  auto* dying = new DyingObject;
  list.Add(static_cast<IUnknown*>(dying));
  dying->MarkDying();
  // GetAt counts from 1. Meeting an object with no references, it returns null and empties the
  // slot, so the Add below can reuse index 0.
  EXPECT_EQ(list.GetAt(1), nullptr);
  EXPECT_EQ(list.GetCount(), 0u) << "its slot is emptied";
  auto* next = new TestObject(1, "1-0.fld");
  ASSERT_EQ(list.Add(static_cast<IUnknown*>(next)), 1);
  EXPECT_EQ(list.IndexOf(static_cast<IUnknown*>(next)), 0) << "the emptied slot is taken again";
  EXPECT_EQ(list.Remove(static_cast<IUnknown*>(next)), 1);
  next->Release();
  // The count must be back at 1 before Release, so that this call drops the last reference and
  // destroys the object in the normal way.
  dying->Revive();
  dying->Release();
}

}  // namespace

// Sizing, copying, relocating and finding property values; names; one-property shortcuts.
#include <gtest/gtest.h>

#include <vector>

#include "platform/mapi.h"
#include "tests/platform/mapi/test_objects.h"

namespace {

// A property set with every type, whose data lives in this fixture.
struct AllTypes {
  char narrow[6] = "hello";
  WCHAR wide[4] = u"wid";
  BYTE bytes[3] = {1, 2, 3};
  GUID guid = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  LONG longs[3] = {7, -8, 9};
  LPSTR narrows[2] = {narrow, narrow};
  LPWSTR wides[2] = {wide, wide};
  // The second entry has no bytes and a null pointer, which is valid; a null pointer with a
  // non-zero count is refused in a later test.
  SBinary bins[2] = {{3, bytes}, {0, nullptr}};
  FILETIME times[1] = {{1, 2}};
  // The values point into the arrays above, so a copied AllTypes would still refer to the
  // original's data. The tests therefore build the set in place.
  std::vector<SPropValue> values;

  AllTypes() {
    // Ids follow the position, from 0x6000 up: the fourth value, a PT_DOUBLE, gets 0x6003. The
    // size table and the search test depend on this order, so a new type belongs at the end.
    auto add = [this](ULONG type, auto fill) {
      SPropValue value{};
      value.ulPropTag = PROP_TAG(type, 0x6000 + static_cast<ULONG>(values.size()));
      fill(value);
      values.push_back(value);
    };
    add(PT_I2, [](SPropValue& v) { v.Value.i = -3; });
    add(PT_LONG, [](SPropValue& v) { v.Value.l = 42; });
    add(PT_R4, [](SPropValue& v) { v.Value.flt = 1.5f; });
    add(PT_DOUBLE, [](SPropValue& v) { v.Value.dbl = 2.5; });
    add(PT_CURRENCY, [](SPropValue& v) { v.Value.cur.int64 = 12345; });
    add(PT_APPTIME, [](SPropValue& v) { v.Value.at = 39083.5; });
    add(PT_ERROR, [](SPropValue& v) { v.Value.err = MAPI_E_NOT_FOUND; });
    add(PT_BOOLEAN, [](SPropValue& v) { v.Value.b = 1; });
    add(PT_I8, [](SPropValue& v) { v.Value.li.QuadPart = -5; });
    add(PT_SYSTIME, [](SPropValue& v) { v.Value.ft = {10, 20}; });
    add(PT_STRING8, [this](SPropValue& v) { v.Value.lpszA = narrow; });
    add(PT_UNICODE, [this](SPropValue& v) { v.Value.lpszW = wide; });
    add(PT_BINARY, [this](SPropValue& v) { v.Value.bin = {3, bytes}; });
    add(PT_CLSID, [this](SPropValue& v) { v.Value.lpguid = &guid; });
    add(PT_MV_LONG, [this](SPropValue& v) { v.Value.MVl = {3, longs}; });
    add(PT_MV_STRING8, [this](SPropValue& v) { v.Value.MVszA = {2, narrows}; });
    add(PT_MV_UNICODE, [this](SPropValue& v) { v.Value.MVszW = {2, wides}; });
    add(PT_MV_BINARY, [this](SPropValue& v) { v.Value.MVbin = {2, bins}; });
    add(PT_MV_SYSTIME, [this](SPropValue& v) { v.Value.MVft = {1, times}; });
    add(PT_MV_CLSID, [this](SPropValue& v) { v.Value.MVguid = {1, &guid}; });
  }
};

// Every value of the copy equals the original and owns its own data.
void ExpectSameValues(const std::vector<SPropValue>& original, const SPropValue* copy, const void* blockStart,
                      size_t blockSize) {
  for (size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "tag " << std::hex << original[i].ulPropTag);
    EXPECT_EQ(copy[i].ulPropTag, original[i].ulPropTag);
    // Compares contents, so two strings at different addresses are equal if their text is.
    EXPECT_EQ(LPropCompareProp(const_cast<LPSPropValue>(&original[i]), const_cast<LPSPropValue>(&copy[i])), 0);
    EXPECT_EQ(UlPropSize(const_cast<LPSPropValue>(&original[i])), UlPropSize(const_cast<LPSPropValue>(&copy[i])));
    // Stays null for types not picked out below, which then skip the range check.
    const void* data = nullptr;
    switch (PROP_TYPE(copy[i].ulPropTag)) {
      case PT_STRING8: data = copy[i].Value.lpszA; break;
      case PT_UNICODE: data = copy[i].Value.lpszW; break;
      case PT_BINARY: data = copy[i].Value.bin.lpb; break;
      // Looks at the second string, since an array copied without its later strings would still
      // point into the original.
      case PT_MV_STRING8: data = copy[i].Value.MVszA.lppszA[1]; break;
      // Uses the first entry, because the second has no data to point at.
      case PT_MV_BINARY: data = copy[i].Value.MVbin.lpbin[0].lpb; break;
      default: break;
    }
    // Pass a null blockStart when the data is spread over several allocations, as with
    // PropCopyMore.
    if (data != nullptr && blockStart != nullptr) {
      EXPECT_GE(static_cast<const BYTE*>(data), static_cast<const BYTE*>(blockStart));
      EXPECT_LT(static_cast<const BYTE*>(data), static_cast<const BYTE*>(blockStart) + blockSize);
    }
  }
}

TEST(MapiPropHelpers, CountCopyDuplicateAndRelocateEveryType) {
  AllTypes set;
  const int count = static_cast<int>(set.values.size());
  ULONG needed = 0;
  ASSERT_EQ(ScCountProps(count, set.values.data(), &needed), S_OK);
  // The block holds the array of values and, besides, the strings, bytes and arrays they point to.
  EXPECT_GT(needed, sizeof(SPropValue) * count);

  // Exactly the counted size, so the count has to cover all that ScCopyProps writes.
  std::vector<BYTE> block(needed);
  ULONG used = 0;
  ASSERT_EQ(ScCopyProps(count, set.values.data(), block.data(), &used), S_OK);
  EXPECT_EQ(used, needed);
  ExpectSameValues(set.values, reinterpret_cast<SPropValue*>(block.data()), block.data(), block.size());

  // Move the block and rebase its pointers: it must read as the original from the new place.
  std::vector<BYTE> moved(block);
  ULONG relocated = 0;
  // The bytes were moved but the pointers inside still lead to the old block. Each is shifted by
  // the distance between the two bases: one to block + 700 becomes moved + 700.
  ASSERT_EQ(ScRelocProps(count, reinterpret_cast<SPropValue*>(moved.data()), block.data(), moved.data(), &relocated),
            S_OK);
  EXPECT_EQ(relocated, needed);
  // A pointer that was not rebased would now read 0xEE bytes and fail the comparison.
  block.assign(block.size(), 0xEE);  // the old place no longer holds the data
  ExpectSameValues(set.values, reinterpret_cast<SPropValue*>(moved.data()), moved.data(), moved.size());

  LPSPropValue duplicate = nullptr;
  ASSERT_EQ(ScDupPropset(count, set.values.data(), MAPIAllocateBuffer, &duplicate), S_OK);
  // The duplicate is one allocation laid out like the copied block, so its data must lie within
  // the counted size and one free releases it.
  ExpectSameValues(set.values, duplicate, duplicate, needed);
  MAPIFreeBuffer(duplicate);
}

TEST(MapiPropHelpers, PropCopyMoreChainsTheDataToTheObject) {
  AllTypes set;
  LPVOID object = nullptr;
  // Room for the values alone; what they point to is allocated by PropCopyMore and chained to this
  // block.
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * set.values.size()), &object), S_OK);
  auto* copies = static_cast<LPSPropValue>(object);
  for (size_t i = 0; i < set.values.size(); ++i)
    ASSERT_EQ(PropCopyMore(&copies[i], &set.values[i], MAPIAllocateMore, object), S_OK);
  ExpectSameValues(set.values, copies, nullptr, 0);
  MAPIFreeBuffer(object);  // frees every value's data with it (LeakSanitizer checks)
}

TEST(MapiPropHelpers, BadValuesAreRefused) {
  SPropValue bad[3] = {};
  bad[0].ulPropTag = PROP_TAG(PT_STRING8, 0x6001);  // null string
  bad[1].ulPropTag = PROP_TAG(PT_BINARY, 0x6002);
  // Contrast with an empty binary, where a null pointer is fine because no bytes are promised.
  bad[1].Value.bin = {4, nullptr};  // bytes promised, none given
  bad[2].ulPropTag = PROP_TAG(0x0999, 0x6003);  // unknown type
  for (auto& value : bad) {
    ULONG cb = 0;
    EXPECT_EQ(ScCountProps(1, &value, &cb), MAPI_E_INVALID_PARAMETER);
    LPSPropValue copy = nullptr;
    EXPECT_EQ(ScDupPropset(1, &value, MAPIAllocateBuffer, &copy), MAPI_E_INVALID_PARAMETER);
    // A failed duplication must leave no pointer that a caller might try to free.
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_EQ(ScCountProps(-1, bad, nullptr), MAPI_E_INVALID_PARAMETER);
}

TEST(MapiPropHelpers, UlPropSizeTable) {
  AllTypes set;
  // Listed in the order AllTypes adds its values, since the loop pairs them by index. Sizes count
  // the data with terminators but not pointers or counts: "hello" is 5 + 1 = 6, u"wid" is (3 + 1)
  // * 2 = 8, two "hello" strings are 12, and the two binaries are 3 + 0 = 3.
  const std::pair<ULONG, ULONG> expected[] = {
      {PT_I2, 2},      {PT_LONG, 4},      {PT_R4, 4},      {PT_DOUBLE, 8},         {PT_CURRENCY, 8},
      {PT_APPTIME, 8}, {PT_ERROR, 4},     {PT_BOOLEAN, 2}, {PT_I8, 8},             {PT_SYSTIME, 8},
      {PT_STRING8, 6}, {PT_UNICODE, 8},   {PT_BINARY, 3},  {PT_CLSID, 16},         {PT_MV_LONG, 12},
      {PT_MV_STRING8, 12}, {PT_MV_UNICODE, 16}, {PT_MV_BINARY, 3}, {PT_MV_SYSTIME, 8}, {PT_MV_CLSID, 16}};
  for (size_t i = 0; i < set.values.size(); ++i)
    EXPECT_EQ(UlPropSize(&set.values[i]), expected[i].second) << "type " << std::hex << expected[i].first;
}

TEST(MapiPropHelpers, PpropFindPropMatchesTagOrIdWithUnspecifiedType) {
  AllTypes set;
  const ULONG count = static_cast<ULONG>(set.values.size());
  EXPECT_EQ(PpropFindProp(set.values.data(), count, set.values[3].ulPropTag), &set.values[3]);
  // With PT_UNSPECIFIED the id alone decides, so the PT_DOUBLE value is found.
  EXPECT_EQ(PpropFindProp(set.values.data(), count, CHANGE_PROP_TYPE(set.values[3].ulPropTag, PT_UNSPECIFIED)),
            &set.values[3]);
  // The id is the same, but a definite type must match too.
  EXPECT_EQ(PpropFindProp(set.values.data(), count, CHANGE_PROP_TYPE(set.values[3].ulPropTag, PT_LONG)), nullptr);
  EXPECT_EQ(PpropFindProp(nullptr, 0, PR_SUBJECT), nullptr);
}

TEST(MapiPropHelpers, FEqualNames) {
  GUID set1 = {1, 0, 0, {0}}, set2 = {2, 0, 0, {0}};
  // The first two are separate arrays with equal text, so a comparison of pointers would not be
  // enough to find them equal.
  WCHAR nameA[] = u"Keywords", nameB[] = u"Keywords", nameC[] = u"keywords";
  MAPINAMEID byId{&set1, MNID_ID, {}};
  byId.Kind.lID = 0x8501;
  MAPINAMEID byIdOther = byId;
  MAPINAMEID otherSet = byId;
  otherSet.lpguid = &set2;
  MAPINAMEID byName{&set1, MNID_STRING, {}};
  byName.Kind.lpwstrName = nameA;
  MAPINAMEID sameName = byName;
  sameName.Kind.lpwstrName = nameB;
  MAPINAMEID otherCase = byName;
  otherCase.Kind.lpwstrName = nameC;
  EXPECT_TRUE(FEqualNames(&byId, &byIdOther));
  EXPECT_FALSE(FEqualNames(&byId, &otherSet));
  // A numeric name never equals a string name, even within the same property set.
  EXPECT_FALSE(FEqualNames(&byId, &byName));
  EXPECT_TRUE(FEqualNames(&byName, &sameName));
  // Names are compared with regard to case.
  EXPECT_FALSE(FEqualNames(&byName, &otherCase));
}

TEST(MapiPropHelpers, OnePropertyShortcuts) {
  vntest::FakeMessage message;
  SPropValue subject{};
  WCHAR text[] = u"Quarterly report";
  subject.ulPropTag = PR_SUBJECT_W;
  subject.Value.lpszW = text;
  ASSERT_EQ(HrSetOneProp(&message, &subject), S_OK);
  LPSPropValue read = nullptr;
  ASSERT_EQ(HrGetOneProp(&message, PR_SUBJECT_W, &read), S_OK);
  EXPECT_EQ(std::u16string(read->Value.lpszW), u"Quarterly report");
  // The value came from MAPI's allocator with its string, so this one free releases both.
  MAPIFreeBuffer(read);
  // A missing property comes back as its error, with nothing to free.
  read = reinterpret_cast<LPSPropValue>(1);
  // The output held a non-null value before the call, so the null checked next was written by it.
  EXPECT_EQ(HrGetOneProp(&message, PR_BODY_W, &read), MAPI_E_NOT_FOUND);
  EXPECT_EQ(read, nullptr);
  SPropValue unsupported{};
  unsupported.ulPropTag = PROP_TAG(PT_R4, 0x6000);
  // The message's refusal of this one property comes back as the shortcut's own return value.
  EXPECT_EQ(HrSetOneProp(&message, &unsupported), MAPI_E_INVALID_TYPE);
}

TEST(MapiPropHelpers, FreeProwsAndFreePadrlistFreeEveryRow) {
  LPVOID block = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(2)), &block), S_OK);
  auto* rows = static_cast<LPSRowSet>(block);
  rows->cRows = 2;
  for (ULONG i = 0; i < 2; ++i) {
    LPVOID props = nullptr;
    // Each row's properties are a separate allocation, not chained to the set, because FreeProws
    // frees them row by row and then the set itself.
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), &props), S_OK);
    rows->aRow[i] = SRow{0, 1, static_cast<LPSPropValue>(props)};
  }
  FreeProws(rows);
  // The row set is already freed, so the variable can be used again for the address list, which
  // follows the same ownership rule.
  ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(1)), &block), S_OK);
  auto* list = static_cast<LPADRLIST>(block);
  list->cEntries = 1;
  LPVOID props = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), &props), S_OK);
  list->aEntries[0] = ADRENTRY{0, 1, static_cast<LPSPropValue>(props)};
  FreePadrlist(list);
  // Both functions accept null and do nothing.
  FreeProws(nullptr);
  FreePadrlist(nullptr);
}

}  // namespace

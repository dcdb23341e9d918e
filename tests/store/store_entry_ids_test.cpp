// The provider's reading of store and object identifiers: which are its store identifiers,
// which name a root, how two identifiers compare, and notification keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/store_entry_ids.h"
#include "server/entry_ids.h"

namespace {

// The two uids differ in their first byte alone, so a comparison that skips the uid would take one
// store for the other.
const BYTE kUidA[16] = {0xA1, 2, 3, 4};
const BYTE kUidB[16] = {0xB2, 2, 3, 4};

// Builds at the full kEntryIdBytes and cuts to size last, so a 64-byte identifier is the head of a
// full one. The size must lie above kEntryIdPathOffset and not exceed kEntryIdBytes: below, the
// unsigned count for the path wraps, and above, the copy runs past the buffer.
std::vector<BYTE> Id(const BYTE* uid, const char* path, ULONG size = kEntryIdBytes, BYTE kind = 1) {
  std::vector<BYTE> id(kEntryIdBytes);
  BuildEntryId("", uid, id.data());
  std::strncpy(reinterpret_cast<char*>(id.data() + kEntryIdPathOffset), path, size - kEntryIdPathOffset - 1);
  id[kEntryIdKindOffset] = kind;
  id.resize(size);
  return id;
}

// The identifier passed with size 100 is really 152 bytes long, so the size argument alone refuses
// it. The null pointer comes with a valid size and must be refused without being read.
TEST(StoreEntryIdsTest, StoreIdentifiersAreOfTheTwoSizesWithKindOne) {
  EXPECT_TRUE(IsProviderStoreEntryId(152, Id(kUidA, "vncms.prp").data()));
  EXPECT_TRUE(IsProviderStoreEntryId(64, Id(kUidA, "vncms.prp", 64).data()));
  EXPECT_FALSE(IsProviderStoreEntryId(152, Id(kUidA, "vncms.prp", 152, 2).data()));
  EXPECT_FALSE(IsProviderStoreEntryId(100, Id(kUidA, "vncms.prp").data()));
  EXPECT_FALSE(IsProviderStoreEntryId(152, nullptr));
}

// A leading 0 does not make a root: 0.fld is one, 0-1.fld is not. Kind 2 or a size of 44 refuses
// even 0.fld.
TEST(StoreEntryIdsTest, RootsAreEmptyOrNumberlessPaths) {
  struct Case {
    const char* path;
    bool root;
  } cases[] = {{"", true}, {"0.fld", true}, {"IPM", true}, {"5-0.fld", false}, {"12.fld", false}, {"0-1.fld", false}};
  for (const Case& c : cases) EXPECT_EQ(IsRootOrEmpty(152, Id(kUidA, c.path).data()), c.root) << c.path;
  EXPECT_TRUE(IsRootOrEmpty(0, nullptr));
  EXPECT_FALSE(IsRootOrEmpty(152, Id(kUidA, "0.fld", 152, 2).data()));
  EXPECT_FALSE(IsRootOrEmpty(44, Id(kUidA, "0.fld").data()));
}

// kUidA, the last argument, decides which store's root a missing identifier stands for. A mismatch
// gives -1 or 1, so 0 is the one answer that means equal.
TEST(StoreEntryIdsTest, IdentifiersCompareByUidAndPathInEverySizePairing) {
  const auto root152 = Id(kUidA, "0.fld");
  const auto rootEmptyPath = Id(kUidA, "");
  const auto otherRoot = Id(kUidB, "0.fld");
  const auto folder = Id(kUidA, "5-0.fld");
  const auto folder64 = Id(kUidA, "5-0.fld", 64);
  const auto other64 = Id(kUidA, "6-0.fld", 64);
  const auto otherStoreFolder = Id(kUidB, "5-0.fld");
  const auto upper = Id(kUidA, "5-0.FLD");
  struct Case {
    const char* what;
    ULONG cb1;
    const BYTE* id1;
    ULONG cb2;
    const BYTE* id2;
    int expected;
  } cases[] = {
      {"the same root", 152, root152.data(), 152, rootEmptyPath.data(), 0},
      {"no identifier is this store's root", 0, nullptr, 152, root152.data(), 0},
      {"roots of two stores", 152, root152.data(), 152, otherRoot.data(), -1},
      {"no identifier against another store's root", 0, nullptr, 152, otherRoot.data(), -1},
      {"64 and 152", 64, folder64.data(), 152, folder.data(), 0},
      {"152 and 64", 152, folder.data(), 64, folder64.data(), 0},
      {"identical 64-byte identifiers", 64, folder64.data(), 64, folder64.data(), 0},
      {"two 64-byte identifiers", 64, folder64.data(), 64, other64.data(), -1},
      {"two stores", 152, folder.data(), 152, otherStoreFolder.data(), -1},
      {"case counts", 152, folder.data(), 152, upper.data(), 1},
      {"other sizes", 100, folder.data(), 152, folder.data(), -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareProviderEntryIds(c.cb1, c.id1, c.cb2, c.id2, kUidA), c.expected) << c.what;
}

// The path key counts its terminator: 7 characters and a zero make 8 bytes. Each key is freed
// before the pointer is reused, with MAPIFreeBuffer because MAPIAllocateBuffer made it.
TEST(StoreEntryIdsTest, NotifyKeysHoldTheTerminatedPathOrTheUid) {
  LPNOTIFKEY key = nullptr;
  ASSERT_EQ(BuildPathNotifyKey("5-0.fld", MAPIAllocateBuffer, &key), S_OK);
  EXPECT_EQ(key->cb, 8u);
  EXPECT_EQ(std::memcmp(key->ab, "5-0.fld", 8), 0);
  MAPIFreeBuffer(key);
  ASSERT_EQ(BuildUidNotifyKey(kUidA, MAPIAllocateBuffer, &key), S_OK);
  EXPECT_EQ(key->cb, 16u);
  EXPECT_EQ(std::memcmp(key->ab, kUidA, 16), 0);
  MAPIFreeBuffer(key);
}

}  // namespace

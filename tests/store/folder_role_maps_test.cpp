// The special-folder list: what it loads from the store's properties (the two named folders
// included), its valid-folder bits, and its lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "store/folder_role_maps.h"
#include "server/entry_ids.h"

namespace {

// Cached properties as the store answers them: binary values for the tags it holds, errors
// for the others.
class Source : public SpecialFolderSource {
 public:
  // Answers in the MAPI manner, one value per requested tag in the same order. The call succeeds
  // even when every value is an error, so a caller has to check each value's type.
  HRESULT GetCachedProps(LPSPropTagArray tags, ULONG* count, LPSPropValue* values) override {
    ++reads;
    // The read is already counted here, but the output arguments stay untouched on failure.
    if (FAILED(failure)) return failure;
    MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * tags->cValues), reinterpret_cast<void**>(values));
    *count = tags->cValues;
    for (ULONG i = 0; i < tags->cValues; ++i) {
      SPropValue& value = (*values)[i];
      value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tags->aulPropTag[i]));
      value.Value.err = MAPI_E_NOT_FOUND;
      for (auto& [tag, bytes] : held) {
        // Compares the whole tag, type included. A tag held twice would be answered with its later
        // entry.
        if (tag != tags->aulPropTag[i]) continue;
        value.ulPropTag = tag;
        value.Value.bin.cb = static_cast<ULONG>(bytes.size());
        // The bytes are chained to the value array, so one MAPIFreeBuffer on the array frees them
        // too.
        MAPIAllocateMore(value.Value.bin.cb, *values, reinterpret_cast<void**>(&value.Value.bin.lpb));
        std::memcpy(value.Value.bin.lpb, bytes.data(), bytes.size());
      }
    }
    return S_OK;
  }
  std::vector<std::pair<ULONG, std::vector<BYTE>>> held;
  HRESULT failure = S_OK;
  int reads = 0;
};

// Builds an identifier with a fixed UID, so two results differ only by their path. A size below
// kEntryIdBytes drops the tail, as if the store had kept a shortened identifier.
std::vector<BYTE> IdOf(const char* path, size_t size = kEntryIdBytes) {
  std::vector<BYTE> id(kEntryIdBytes);
  const BYTE uid[16] = {1, 2, 3};
  BuildEntryId(path, uid, id.data());
  id.resize(size);
  return id;
}

TEST(SpecialFolderMapsTest, LoadsTheFolderTagsAndTheirBits) {
  Source source;
  // The 0xEE bytes past the normal length must not survive loading, or the lookup by the plain
  // "3-0.fld" identifier below would miss.
  std::vector<BYTE> longer = IdOf("3-0.fld");
  longer.resize(200, 0xEE);
  source.held = {{PR_IPM_SUBTREE_ENTRYID, IdOf("2-0.fld")},
                 {PR_VIEWS_ENTRYID, IdOf("1-0.fld", 40)},  // zero-padded
                 {PR_FINDER_ENTRYID, longer},               // cut to 152 bytes
                 {kPropInboxFolderEntryId, IdOf("5-2-0.fld")},
                 {kPropContactsFolderEntryId, IdOf("6-2-0.fld")}};
  SpecialFolderMaps maps;
  ASSERT_EQ(maps.Load(source), S_OK);
  // The inbox and contacts folders are in the list too but add no bit to the mask.
  EXPECT_EQ(maps.ValidFolders(), ULONG{FOLDER_IPM_SUBTREE_VALID | FOLDER_VIEWS_VALID | FOLDER_FINDER_VALID});
  const SpecialFolderMaps::Entry* entry = nullptr;
  ASSERT_EQ(maps.FindByTag(kPropInboxFolderEntryId, &entry), S_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(entry->entryId.data() + kEntryIdPathOffset), "5-2-0.fld");
  ASSERT_EQ(maps.FindByTag(kPropContactsFolderEntryId, &entry), S_OK);
  ASSERT_EQ(maps.FindByTag(PR_VIEWS_ENTRYID, &entry), S_OK);
  // Only 40 bytes were stored for this entry, so byte 100 shows the padding.
  EXPECT_EQ(entry->entryId[100], 0);
  ASSERT_EQ(maps.FindByEntryId(IdOf("3-0.fld").data(), &entry), S_OK);
  EXPECT_EQ(entry->tag, PR_FINDER_ENTRYID);
  EXPECT_EQ(maps.FindByTag(PR_IPM_WASTEBASKET_ENTRYID, &entry), E_INVALIDARG);
  EXPECT_EQ(maps.FindByEntryId(IdOf("9-0.fld").data(), &entry), E_INVALIDARG);
  // The number is matched with the one that starts a path: 6 is found in "6-2-0.fld", while no
  // loaded path starts with 4.
  EXPECT_EQ(maps.ContainsEntryNumber(6), 1);
  EXPECT_EQ(maps.ContainsEntryNumber(4), 0);
  // Loaded once: a second Load reads nothing.
  EXPECT_EQ(maps.Load(source), 1);
  EXPECT_EQ(source.reads, 1);
}

TEST(SpecialFolderMapsTest, AStoreWithoutTheTagsLoadsAnEmptyList) {
  Source source;
  SpecialFolderMaps maps;
  ASSERT_EQ(maps.Load(source), S_OK);
  // A load that finds no folder succeeds but does not count as loaded. The next Load therefore
  // reads the source again and returns its failure, where a filled list would have answered 1.
  EXPECT_FALSE(maps.IsLoaded());
  const SpecialFolderMaps::Entry* entry = nullptr;
  EXPECT_EQ(maps.FindByTag(PR_IPM_SUBTREE_ENTRYID, &entry), E_INVALIDARG);
  source.failure = MAPI_E_CORRUPT_DATA;
  EXPECT_EQ(maps.Load(source), MAPI_E_CORRUPT_DATA);
}

}  // namespace

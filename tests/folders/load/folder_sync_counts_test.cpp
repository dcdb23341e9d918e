// The counts a sync saves on its folder's cached object, in both cache modes: in memory mode
// (the root is the process's memory, read by no other process) they wait in the root for its
// next commit; in file mode, which other processes read, the root is committed with them. In
// both the folder's cached object answers them at once, a later sync's changed counts replace
// them, and the root's commit takes them to the medium.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storekit/cache/store_cache_root.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_stream_record.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "support/interface_refs.h"
#include "tests/folders/folder_load_fixture.h"
#include "tests/storekit/counted_root_commits.h"

namespace vntest {
namespace {

constexpr const char16_t* kContentCountStream = u"0x36020003";  // PR_CONTENT_COUNT

struct CacheModeCase {
  const char* name;
  bool memory;
};

class SyncCountsTest : public FolderLoadTest, public ::testing::WithParamInterface<CacheModeCase> {
 protected:
  bool MemoryCache() const override { return GetParam().memory; }

  // The folder's contents listed from the server by a sync; the ids it listed.
  static std::vector<ULONG> Sync(VNMAPIFolder* folder) {
    MAPIDirectory* directory = nullptr;
    EXPECT_EQ(folder->RefreshFromServer(kRefreshContents, nullptr, &directory, nullptr, nullptr), S_OK);
    std::vector<ULONG> ids;
    if (directory) {
      ids = ObjectIdsIn(directory);
      directory->Release();
    }
    return ids;
  }

  // The content count the folder's cached object holds, read as another opening of the cache
  // root reads it (no folder hooks): -1 when it holds none.
  LONG StoredContentCount(VNMAPIFolder* folder) {
    ULONG flags = kOpenObjectReadOnlyGate | kOpenObjectNoCreate;  // an existing object, read-only
    MAPIObject* cached = nullptr;
    if (FAILED(store_->GetCacheRoot()->OpenObject(folder->Descriptor().EntryId(), &flags, nullptr, &cached)) ||
        !cached)
      return -1;
    SizedSPropTagArray(1, tags) = {1, {PR_CONTENT_COUNT}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    LONG found = -1;
    if (SUCCEEDED(cached->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) && count == 1 &&
        values[0].ulPropTag == PR_CONTENT_COUNT)
      found = values[0].Value.l;
    MAPIFreeBuffer(values);
    cached->Release();
    return found;
  }

  // The content count of the folder in the image the root last committed, as another opening
  // of the medium reads it (the memory root's image, or the file): -1 when it holds none.
  LONG CommittedContentCount(IStorage* root, VNMAPIFolder* folder) {
    Held<IStorage> image;
    if (GetParam().memory) {
      image.p = OpenCommittedImage(root);
    } else {
      const std::u16string file = vncache::WindowsPath(StoreFolder() + "/" + kStoreCacheFileName);
      if (FAILED(StgOpenStorage(file.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, nullptr, 0,
                                &image.p)))
        return -1;
    }
    if (!image.p) return -1;
    MAPIObjectStorePath path(folder->Descriptor().EntryId());
    const char* name = path.MakeObjectName();
    if (!name) return -1;
    const std::u16string wideName(name, name + std::char_traits<char>::length(name));
    Held<IStorage> storage;
    if (FAILED(image->OpenStorage(wideName.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                                  &storage.p)))
      return -1;
    Held<IStream> stream;
    if (FAILED(storage->OpenStream(kContentCountStream, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream.p)))
      return -1;
    SPropValue* value = nullptr;
    LONG found = -1;
    if (SUCCEEDED(ReadPropValueStream(stream.p, &value)) && value && value->ulPropTag == PR_CONTENT_COUNT)
      found = value->Value.l;
    MAPIFreeBuffer(value);
    return found;
  }
};

TEST_P(SyncCountsTest, TheCountsAreAnsweredAtOnceAndReachTheMediumAsTheModeAsks) {
  StoreCacheRoot* cacheRoot = store_->GetCacheRoot();
  ASSERT_EQ(cacheRoot->FetchedValuesMayWait(), GetParam().memory);
  FolderRef folder(ServerFolder("Collection-13"));
  HeldRef<CommitCountingStorage> root{CountRootCommits(cacheRoot)};
  ASSERT_TRUE(root);

  const std::vector<ULONG> first = Sync(folder.p);
  ASSERT_GT(first.size(), 1u);
  EXPECT_EQ(StoredContentCount(folder.p), static_cast<LONG>(first.size()));
  cacheRoot->Commit();
  ASSERT_EQ(CommittedContentCount(root.get(), folder.p), static_cast<LONG>(first.size()));

  // A message gone from the server: the next sync's count replaces the stored one at once;
  // the medium has it at once in file mode, at the root's next commit in memory mode.
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-" + std::to_string(first.front())));
  const std::vector<ULONG> second = Sync(folder.p);
  ASSERT_EQ(second.size(), first.size() - 1);
  EXPECT_EQ(StoredContentCount(folder.p), static_cast<LONG>(second.size()));
  EXPECT_EQ(CommittedContentCount(root.get(), folder.p),
            static_cast<LONG>(GetParam().memory ? first.size() : second.size()));
  EXPECT_EQ(cacheRoot->GetState(kCacheStateUncommitted) != 0, GetParam().memory);

  cacheRoot->Commit();
  EXPECT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));
  EXPECT_EQ(CommittedContentCount(root.get(), folder.p), static_cast<LONG>(second.size()));
}

INSTANTIATE_TEST_SUITE_P(CacheModes, SyncCountsTest,
                         ::testing::Values(CacheModeCase{"memory", true}, CacheModeCase{"file", false}),
                         [](const ::testing::TestParamInfo<CacheModeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vntest

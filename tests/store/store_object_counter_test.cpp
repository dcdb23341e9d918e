// The store's object counter, written with every number given out, in both cache modes: the
// store reads back the number it gave out at once; in file mode, whose root another process
// numbers from, the root is committed with each write; in memory mode (the root is the
// process's memory) the counter waits in the root for its next commit, which takes the last
// number to the medium.
#include "tests/store/msg_store_fixture.h"

#include <string>

#include "server/object_descriptor.h"
#include "server/object_numbers.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_stream_record.h"
#include "support/interface_refs.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/counted_root_commits.h"

namespace vntest {
namespace {

constexpr const char16_t* kObjectCounterStream = u"0x66100003";  // kPropObjectCounter

class StoreObjectCounterTest : public MsgStoreTest, public ::testing::WithParamInterface<CacheModeCase> {
 protected:
  void SetUp() override {
    MsgStoreTest::SetUp();
    vncache::UseCacheMode(GetParam().memory);
    Logon(logged_);
    ASSERT_EQ(logged_.result, S_OK);
  }
  void TearDown() override {
    LogOff(logged_);
    MsgStoreTest::TearDown();
  }

  // The counter in the image a memory root last committed: 0 when it holds none.
  static ULONG CommittedCounter(IStorage* root) {
    Held<IStorage> image{OpenCommittedImage(root)};
    if (!image.p) return 0;
    const std::string name = kStoreCacheFileName;
    const std::u16string wideName(name.begin(), name.end());
    Held<IStorage> own;
    if (FAILED(image->OpenStorage(wideName.c_str(), nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0, &own.p)))
      return 0;
    Held<IStream> stream;
    if (FAILED(own->OpenStream(kObjectCounterStream, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, 0, &stream.p))) return 0;
    SPropValue* value = nullptr;
    ULONG found = 0;
    if (SUCCEEDED(ReadPropValueStream(stream.p, &value)) && value && value->ulPropTag == kPropObjectCounter)
      found = value->Value.ul;
    MAPIFreeBuffer(value);
    return found;
  }

  Logged logged_;
};

TEST_P(StoreObjectCounterTest, ANumberGivenOutIsReadBackAtOnceAndReachesTheMediumAsTheModeAsks) {
  const bool memory = GetParam().memory;
  VNMAPIMsgStore* store = logged_.Object();
  ASSERT_NE(store, nullptr);
  VNDescriptorStore* numbers = store;
  StoreCacheRoot* cacheRoot = store->GetCacheRoot();
  ASSERT_EQ(cacheRoot->FetchedValuesMayWait(), memory);
  HeldRef<CommitCountingStorage> root{CountRootCommits(cacheRoot)};
  ASSERT_TRUE(root);
  cacheRoot->Commit();  // what the logon left
  ASSERT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));
  const int before = root->Commits();

  ULONG first = 0;
  ASSERT_EQ(NewObjectNumber(numbers, &first), S_OK);
  ULONG stored = 0;
  ASSERT_EQ(numbers->ReadObjectCounter(&stored), S_OK);
  EXPECT_EQ(stored, first);
  ULONG second = 0;
  ASSERT_EQ(NewObjectNumber(numbers, &second), S_OK);
  EXPECT_GT(second, first);
  ASSERT_EQ(numbers->ReadObjectCounter(&stored), S_OK);
  EXPECT_EQ(stored, second);

  if (memory) {
    EXPECT_EQ(root->Commits(), before) << "the counter waits in the memory root";
    EXPECT_TRUE(cacheRoot->GetState(kCacheStateUncommitted));
    ASSERT_EQ(cacheRoot->Commit(), S_OK);
    EXPECT_EQ(root->Commits(), before + 1);
    EXPECT_EQ(CommittedCounter(root.get()), second);
  } else {
    EXPECT_EQ(root->Commits(), before + 2) << "each number reaches the file another process numbers from";
    EXPECT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));
  }
}

INSTANTIATE_TEST_SUITE_P(CacheModes, StoreObjectCounterTest, kBothCacheModes, CacheModeName);

}  // namespace
}  // namespace vntest

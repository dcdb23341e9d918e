// The process-wide registries of LibControlData: open directories, told apart by store, and
// the cache root storages shared by the logons of one store.
#include "state/lib_control_data.h"

#include <gtest/gtest.h>

#include "storekit/directories/object_directory.h"
#include "storekit/properties/object_store_path.h"
#include "tests/storekit/cache_test_support.h"
#include "storekit/directories/shared_directories.h"
#include "storekit/cache/shared_cache_roots.h"

namespace {

using vntest::TestCacheStore;

// A registered directory of the store with a stream and a storage, as a directory store
// makes one.
MAPIDirectory* Registered(IStorage* storage, const char16_t* name, ULONG parent, ULONG type, MAPICacheStore* store) {
  IStream* stream = vntest::StreamWith(storage, name, "");
  auto* directory = new MAPIDirectory(parent, type);
  EXPECT_EQ(directory->InitNewStream(stream, storage, store), S_OK);
  stream->Release();
  return directory;
}

int ListedCount() { return GetLibControlData().openDirectories.GetCount(); }

class LibControlDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = vntest::MemoryStorage();
    ASSERT_EQ(ListedCount(), 0);
  }
  void TearDown() override {
    storage_->Release();
    EXPECT_EQ(ListedCount(), 0);
  }
  IStorage* storage_ = nullptr;
  TestCacheStore storeA_{1, u"{a}"};
  TestCacheStore storeB_{2, u"{b}"};
};

TEST_F(LibControlDataTest, DirectoriesOfTwoStoresStayApart) {
  MAPIDirectory* topA = Registered(storage_, u"a0", 0, kObjectTypeFolder, &storeA_);
  MAPIDirectory* topB = Registered(storage_, u"b0", 0, kObjectTypeFolder, &storeB_);
  EXPECT_EQ(ListedCount(), 2);
  MAPIDirectory* found = nullptr;
  ASSERT_EQ(FindSharedDirectory(&storeA_, 0, kObjectTypeFolder, &found), S_OK);
  EXPECT_EQ(found, topA);
  found->Release();
  ASSERT_EQ(FindSharedDirectory(&storeB_, 0, kObjectTypeFolder, &found), S_OK);
  EXPECT_EQ(found, topB);
  found->Release();
  EXPECT_EQ(FindSharedDirectory(&storeA_, 0, kObjectTypeMessage, &found), E_FAIL);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(CloneSharedDirectory(&storeA_, 1, kObjectTypeFolder, &found), E_FAIL);

  // The same store, type and parent: the newer directory takes the slot.
  MAPIDirectory* newerA = Registered(storage_, u"a0b", 0, kObjectTypeFolder, &storeA_);
  EXPECT_EQ(ListedCount(), 2);
  EXPECT_EQ(GetLibControlData().openDirectories.GetAt(0), newerA);
  EXPECT_EQ(RegisterSharedDirectory(newerA), 1);  // listed already
  EXPECT_EQ(RegisterSharedDirectory(nullptr), E_INVALIDARG);

  IStorage* shared = nullptr;
  ASSERT_EQ(GetSharedDirectoryStore(&storeB_, kObjectTypeFolder, &shared), S_OK);
  EXPECT_EQ(shared, storage_);
  shared->Release();
  EXPECT_EQ(GetSharedDirectoryStore(&storeB_, kObjectTypeAttachment, &shared), E_FAIL);

  topA->Release();  // replaced: it is not listed and changes nothing
  EXPECT_EQ(ListedCount(), 2);
  newerA->Release();
  EXPECT_EQ(ListedCount(), 1);
  EXPECT_EQ(GetLibControlData().openDirectories.GetAt(0), topB);  // compacted
  topB->Release();
}

// Another store's "flddir.dat" is never handed out: the look-up is keyed by store.
TEST_F(LibControlDataTest, DirectoryStoreIsLookedUpForItsOwnStoreOnly) {
  MAPIDirectory* folders = Registered(storage_, u"f", 0, kObjectTypeFolder, &storeA_);
  IStorage* found = nullptr;
  EXPECT_EQ(GetSharedDirectoryStore(&storeB_, kObjectTypeFolder, &found), E_FAIL);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(GetSharedDirectoryStore(&storeA_, kObjectTypeFolder, &found), S_OK);
  EXPECT_EQ(found, storage_);
  found->Release();
  folders->Release();
}

TEST_F(LibControlDataTest, DirectoriesWithoutStreamOrStoreAreNotListed) {
  auto* loose = new MAPIDirectory(3u, kObjectTypeMessage);
  EXPECT_EQ(RegisterSharedDirectory(loose), E_INVALIDARG);
  IStream* stream = vntest::StreamWith(storage_, u"s", "");
  ASSERT_EQ(loose->InitNewStream(stream, nullptr, &storeA_), S_OK);  // no storage: not registered
  stream->Release();
  EXPECT_EQ(ListedCount(), 0);
  loose->Release();
}

TEST_F(LibControlDataTest, RootStorageIsSharedByTheLogonsOfOneStore) {
  TestCacheStore firstLogon{1, u"{a}"};
  TestCacheStore secondLogon{1, u"{a}"};
  EXPECT_EQ(RegisterObjectStoreRoot(&firstLogon), E_NOINTERFACE);  // no root open
  EXPECT_EQ(AttachSharedObjectStoreRoot(&secondLogon), E_NOINTERFACE);
  firstLogon.SetRoot(storage_);
  ASSERT_EQ(RegisterObjectStoreRoot(&firstLogon), S_OK);
  EXPECT_EQ(RegisterObjectStoreRoot(&firstLogon), 1);
  ASSERT_EQ(AttachSharedObjectStoreRoot(&secondLogon), S_OK);
  EXPECT_EQ(secondLogon.shared(), storage_);
  EXPECT_EQ(secondLogon.users(), 1);
  EXPECT_EQ(GetLibControlData().openRoots.GetAt(0)->referenceCount, 2);

  EXPECT_EQ(ReleaseSharedObjectStoreRoot(&firstLogon), S_FALSE);  // one logon left
  EXPECT_EQ(GetLibControlData().openRoots.GetCount(), 1);
  EXPECT_EQ(ReleaseSharedObjectStoreRoot(&secondLogon), S_OK);
  EXPECT_EQ(GetLibControlData().openRoots.GetCount(), 0);
  EXPECT_EQ(ReleaseSharedObjectStoreRoot(&secondLogon), E_INVALIDARG);
  EXPECT_EQ(AttachSharedObjectStoreRoot(&storeB_), E_NOINTERFACE);
}

// A holder of the lock calls the registries again (a directory save does).
TEST_F(LibControlDataTest, LockIsReentrant) {
  LibControlLock held;
  MAPIDirectory* directory = Registered(storage_, u"r", 4, kObjectTypeFolder, &storeA_);
  EXPECT_EQ(ListedCount(), 1);
  directory->Release();
}

}  // namespace

// Writing fetched children into the cache: seen marks and the removal of what vanished,
// the keep bits, deferred saving, the store's sync marker, expired posts, the root's
// hierarchy with the user's own folders, a cancelled walk that must remove nothing, and the
// counts and folders a sync saves in both cache modes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "folders/load/folder_sync_marker.h"
#include "storekit/cache/store_cache_root.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_stream_record.h"
#include "storekit/properties/prop_tag_arrays.h"
#include "platform/testing/clock.h"
#include "server/progress_ui.h"
#include "tests/folders/folder_load_fixture.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/counted_root_commits.h"

namespace vntest {
namespace {

constexpr const char16_t* kContentCountStream = u"0x36020003";  // PR_CONTENT_COUNT

using vnclient::sim::Failure;
using vnclient::sim::Operation;

class FolderSyncTest : public FolderLoadTest {
 protected:
  std::vector<ULONG> LoadContents(VNMAPIFolder* folder, ULONG selector = kRefreshContents, HRESULT expected = S_OK) {
    MAPIDirectory* directory = nullptr;
    EXPECT_EQ(folder->RefreshFromServer(selector, nullptr, &directory, nullptr, nullptr), expected);
    std::vector<ULONG> ids;
    if (directory) {
      ids = ObjectIdsIn(directory);
      directory->Release();
    }
    return ids;
  }
  // The messages the folder's cache holds (none without a directory).
  std::vector<ULONG> CachedMessages(VNMAPIFolder* folder) {
    MAPIDirectory* directory = nullptr;
    if (FAILED(folder->OpenChildDirectory(kChildMessages, FALSE, &directory)) || !directory) return {};
    std::vector<ULONG> ids = ObjectIdsIn(directory);
    directory->Release();
    return ids;
  }
};

TEST_F(FolderSyncTest, AMessageDeletedOnTheServerLeavesTheCacheUnlessKept) {
  FolderRef folder(ServerFolder("Collection-13"));
  const std::vector<ULONG> first = LoadContents(folder.p);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(folder->GetMessagesLoaded(), static_cast<LONG>(first.size()));
  const ULONG gone = first.front();
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-" + std::to_string(gone)));

  // Kept: the entry stays, the count follows what was listed.
  EXPECT_EQ(LoadContents(folder.p, kRefreshContents | kRefreshKeepMessages), first);
  EXPECT_EQ(folder->GetSyncFlags() & kSyncRemovedMessages, 0u);

  std::vector<ULONG> rest(first.begin() + 1, first.end());
  EXPECT_EQ(LoadContents(folder.p), rest);
  EXPECT_EQ(CachedMessages(folder.p), rest) << "the directory was saved without the entry";
  EXPECT_NE(folder->GetSyncFlags() & kSyncRemovedMessages, 0u);
  EXPECT_EQ(folder->ItemData().GetContentCount(), static_cast<LONG>(rest.size()));
}

TEST_F(FolderSyncTest, ChildrenAreWrittenWithDeferredSavesAndTheStoreFlagsAreClearedAfter) {
  FolderRef folder(ServerFolder("Collection-13"));
  LoadStore()->loadFlags = 0x1;  // an unrelated store flag stays
  ASSERT_FALSE(LoadContents(folder.p).empty());
  // Saving was deferred for the walk and the flags were given back after it.
  EXPECT_EQ(LoadStore()->flagHistory, (std::vector<ULONG>{0x1 | kLoadStoreSavingDeferred, 0x1}));
  EXPECT_FALSE(StoreSyncMarker::IsClaimed(folder->GetStore()));
}

TEST_F(FolderSyncTest, ExpiredPostsAreSkippedAndTheWalkGoesOn) {
  vnp::testing::SetSystemClock(SYSTEMTIME{2024, 5, 1, 6, 12, 0, 0, 0});
  FolderRef board(ServerFolder("BulletinBoard-603"));
  const std::vector<ULONG> listed = LoadContents(board.p);
  vnp::testing::UseHostClock();
  EXPECT_EQ(board->ItemData().GetExpirySeconds(), 86400);
  EXPECT_EQ(listed, (std::vector<ULONG>{605})) << "the post of four days ago outlived its day";
  EXPECT_EQ(board->ItemData().GetContentCount(), 1);
}

TEST_F(FolderSyncTest, ACancelledWalkRemovesNothingAndWritesNoCounts) {
  FolderRef folder(ServerFolder("Collection-13"));
  const std::vector<ULONG> cached = LoadContents(folder.p);
  ASSERT_GE(cached.size(), 2u);
  const LONG count = folder->ItemData().GetContentCount();
  // The server now lists one document; the walk is cancelled after it.
  for (size_t i = 1; i < cached.size(); ++i)
    ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-" + std::to_string(cached[i])));
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-" + std::to_string(cached[0])));

  IItemObj* item = static_cast<SampleServerFolder*>(folder.p)->OpenItem("Collection-14");
  ASSERT_TRUE(item);
  IItemCollection* children = nullptr;
  LONG status = 0;
  ASSERT_EQ(item->FetchChildren(0, &status), S_OK);
  ASSERT_EQ(item->GetChildren(kLoadChildrenFlag, &children), S_OK);
  item->Release();
  LONG listed = 0;
  children->GetCount(&listed);
  ASSERT_GE(listed, 2) << "the mail archive lists enough to be cut short";

  VNClientProgressUI progress;
  ASSERT_EQ(progress.Start(u"Loading", 0, 100, 100, 0), S_OK);
  vnclient::sim::ScriptProgressCancel(0);
  MAPIPropTagList tags(16);
  EXPECT_EQ(folder->SyncChildrenFromItems(kRefreshContents, children, &progress, nullptr, nullptr, &tags),
            kLoadCancelled);
  children->Release();
  progress.Close();
  vnclient::sim::ScriptProgressCancel(-1);

  const auto& notices = LoadStore()->statusNotices;
  EXPECT_NE(std::find(notices.begin(), notices.end(), "1185"), notices.end());
  const std::vector<ULONG> after = CachedMessages(folder.p);
  for (ULONG id : cached) EXPECT_NE(std::find(after.begin(), after.end(), id), after.end()) << id << " was kept";
  EXPECT_EQ(folder->ItemData().GetContentCount(), count);
  EXPECT_EQ(tags.Count(), 0u);
}

TEST_F(FolderSyncTest, TheRootHierarchyKeepsTheUsersOwnFolders) {
  FolderRef root(ServerFolder("Workspace-10"));
  FolderRef own(MakeChild(root.p, u"My notes"));
  ASSERT_TRUE(own.p);
  for (bool extend : {false, true}) {
    SCOPED_TRACE(extend ? "extended class scope" : "default");
    UpdateOptions([&](VNOptionSet& o) {
      if (extend) o.OptionWord3 |= kOptions3ExtendClassScope;
      else o.OptionWord3 &= ~kOptions3ExtendClassScope;
    });
    IItemObj* item = static_cast<SampleServerFolder*>(root.p)->OpenItem("Workspace-10");
    IItemCollection* children = nullptr;
    LONG status = 0;
    ASSERT_EQ(item->FetchChildren(0, &status), S_OK);
    ASSERT_EQ(item->GetChildren(kLoadChildrenFlag, &children), S_OK);
    item->Release();
    MAPIPropTagList tags(16);
    ASSERT_EQ(root->SyncRootChildren(kRefreshSubfolders, children, nullptr, &tags), S_OK);
    children->Release();
    MAPIDirectory* directory = nullptr;
    ASSERT_EQ(root->OpenChildDirectory(MAPI_FOLDER, FALSE, &directory), S_OK);
    std::vector<ULONG> ids = ObjectIdsIn(directory);
    directory->Release();
    // The user's folder has no item record: it shows as 0.
    std::vector<ULONG> expected = {0, 11, 12, 13, 14, 600};
    if (extend) expected = {0, 11, 12, 13, 14, 23, 600};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(root->ItemData().GetSubfolderCount(), static_cast<LONG>(expected.size()));
  }
}

// Holds a store's sync marker on a thread of its own until let go.
class MarkerHolder {
 public:
  explicit MarkerHolder(const MAPICacheStore* store) : thread_([this, store] {
    claimed_ = StoreSyncMarker::Claim(store, nullptr);
    std::unique_lock lock(mutex_);
    ready_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
    StoreSyncMarker::Release(store);
  }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~MarkerHolder() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  HRESULT Claimed() const { return claimed_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, done_ = false;
  HRESULT claimed_ = E_FAIL;
  std::thread thread_;
};

TEST_F(FolderSyncTest, ASecondSyncOfTheStoreWaitsReportingTheSecondsAndGivesUp) {
  FolderRef folder(ServerFolder("Collection-13"));
  {
    MarkerHolder other(folder->GetStore());
    ASSERT_EQ(other.Claimed(), S_OK);
    vnp::testing::ScopedTickClock clock(1000, vnp::testing::TickClockMode::kAdvancedBySleepers);
    EXPECT_TRUE(LoadContents(folder.p, kRefreshContents, E_ABORT).empty());
  }
  const auto& notices = LoadStore()->statusNotices;
  const auto waited = std::count_if(notices.begin(), notices.end(),
                                    [](const std::string& n) { return n.rfind("1306 ", 0) == 0; });
  EXPECT_EQ(waited, kSyncWaitLimitSeconds);
  EXPECT_NE(std::find(notices.begin(), notices.end(), "1306 1"), notices.end());
  EXPECT_NE(std::find(notices.begin(), notices.end(), "1306 300"), notices.end());
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), "1307");
  EXPECT_EQ(CachedMessages(folder.p), std::vector<ULONG>()) << "nothing was written";
  EXPECT_EQ(folder->ItemData().GetContentCount(), -1);

  // Once the other sync is over, the next one runs.
  EXPECT_FALSE(LoadContents(folder.p).empty());
}

TEST(StoreSyncMarker, IsClaimedOnceAndRefusesItsOwnThreadAtOnce) {
  const auto* store = reinterpret_cast<const MAPICacheStore*>(&kSyncWaitLimitSeconds);
  int ownReports = 0;
  ASSERT_EQ(StoreSyncMarker::Claim(store, [&](int) { ++ownReports; }), S_OK);
  EXPECT_EQ(StoreSyncMarker::Claim(store, [&](int) { ++ownReports; }), MAPI_E_BUSY)
      << "a sync inside a sync would wait for itself";
  EXPECT_EQ(ownReports, 0);

  // Another thread waits in one-second steps until the holder lets go.
  vnp::testing::ScopedTickClock clock(1000);
  std::vector<int> reports;
  HRESULT waited = E_FAIL;
  std::thread other([&] {
    waited = StoreSyncMarker::Claim(store, [&](int seconds) { reports.push_back(seconds); });
    StoreSyncMarker::Release(store);
  });
  ASSERT_TRUE(vnp::testing::WaitForTestTimeSleepers(1, 10000));
  EXPECT_TRUE(StoreSyncMarker::IsClaimed(store));
  StoreSyncMarker::Release(store);
  vnp::testing::AdvanceTickClock(1000);
  other.join();
  EXPECT_EQ(waited, S_OK);
  EXPECT_EQ(reports, (std::vector<int>{1}));
  EXPECT_FALSE(StoreSyncMarker::IsClaimed(store));
}

// The counts a sync saves on its folder's cached object, in both cache modes: in memory mode
// (the root is the process's memory, read by no other process) they wait in the root for its
// next commit; in file mode, which other processes read, the root is committed with them. In
// both the folder's cached object answers them at once, a later sync's changed counts replace
// them, and the root's commit takes them to the medium.
class SyncCountsTest : public FolderSyncTest, public ::testing::WithParamInterface<CacheModeCase> {
 protected:
  bool MemoryCache() const override { return GetParam().memory; }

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

  // The image the root last committed, as another opening of the medium reads it (the memory
  // root's image, or the file); null when it cannot be opened.
  IStorage* CommittedImage(IStorage* root) {
    if (GetParam().memory) return OpenCommittedImage(root);
    const std::u16string file = vncache::WindowsPath(StoreFolder() + "/" + kStoreCacheFileName);
    IStorage* image = nullptr;
    if (FAILED(StgOpenStorage(file.c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_DENY_NONE | STGM_READ, nullptr, 0,
                              &image)))
      return nullptr;
    return image;
  }

  // The number of object storages in the image the root last committed: -1 when it cannot
  // be read.
  int CommittedStorages(IStorage* root) {
    Held<IStorage> image;
    image.p = CommittedImage(root);
    if (!image.p) return -1;
    Held<IEnumSTATSTG> elements;
    if (FAILED(image->EnumElements(0, nullptr, 0, &elements.p))) return -1;
    int storages = 0;
    STATSTG stat{};
    ULONG fetched = 0;
    while (elements->Next(1, &stat, &fetched) == S_OK && fetched == 1) {
      if (stat.type == STGTY_STORAGE) ++storages;
      CoTaskMemFree(stat.pwcsName);
    }
    return storages;
  }

  // The content count of the folder in the image the root last committed, as another opening
  // of the medium reads it (the memory root's image, or the file): -1 when it holds none.
  LONG CommittedContentCount(IStorage* root, VNMAPIFolder* folder) {
    Held<IStorage> image;
    image.p = CommittedImage(root);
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

  const std::vector<ULONG> first = LoadContents(folder.p);
  ASSERT_GT(first.size(), 1u);
  EXPECT_EQ(StoredContentCount(folder.p), static_cast<LONG>(first.size()));
  cacheRoot->Commit();
  ASSERT_EQ(CommittedContentCount(root.get(), folder.p), static_cast<LONG>(first.size()));

  // A message gone from the server: the next sync's count replaces the stored one at once;
  // the medium has it at once in file mode, at the root's next commit in memory mode.
  ASSERT_TRUE(vnclient::sim::RemoveServerObject("Document-" + std::to_string(first.front())));
  const std::vector<ULONG> second = LoadContents(folder.p);
  ASSERT_EQ(second.size(), first.size() - 1);
  EXPECT_EQ(StoredContentCount(folder.p), static_cast<LONG>(second.size()));
  EXPECT_EQ(CommittedContentCount(root.get(), folder.p),
            static_cast<LONG>(GetParam().memory ? first.size() : second.size()));
  EXPECT_EQ(cacheRoot->GetState(kCacheStateUncommitted) != 0, GetParam().memory);

  cacheRoot->Commit();
  EXPECT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));
  EXPECT_EQ(CommittedContentCount(root.get(), folder.p), static_cast<LONG>(second.size()));
}

// The folders a hierarchy sync makes from the server's items were learnt from the server as
// its counts were: in memory mode they wait in the root for its next commit (neither one
// commit of the whole root per folder nor one for the walk); in file mode, which other
// processes read, the root is committed with each folder. In both, the next sync finds every
// folder in the cache, and the root's commit takes them all to the medium.
TEST_P(SyncCountsTest, FoldersMadeByASyncReachTheMediumAsTheModeAsks) {
  StoreCacheRoot* cacheRoot = store_->GetCacheRoot();
  FolderRef workspace(ServerFolder("Workspace-10"));
  HeldRef<CommitCountingStorage> root{CountRootCommits(cacheRoot)};
  ASSERT_TRUE(root);
  cacheRoot->Commit();
  const int storagesBefore = CommittedStorages(root.get());
  ASSERT_GE(storagesBefore, 0);

  auto syncHierarchy = [&] {
    MAPIDirectory* directory = nullptr;
    EXPECT_EQ(workspace->RefreshFromServer(kRefreshSubfolders, &directory, nullptr, nullptr, nullptr), S_OK);
    std::vector<ULONG> ids;
    if (directory) {
      ids = ObjectIdsIn(directory);
      directory->Release();
    }
    return ids;
  };
  const int commitsBefore = root->Commits();
  const std::vector<ULONG> made = syncHierarchy();
  ASSERT_EQ(made.size(), 5u) << "the workspace's collections and workspaces";
  const int commits = root->Commits() - commitsBefore;
  if (GetParam().memory) {
    EXPECT_EQ(commits, 0) << "the folders wait for the root's next commit";
    EXPECT_TRUE(cacheRoot->GetState(kCacheStateUncommitted));
  } else {
    EXPECT_GE(commits, static_cast<int>(made.size())) << "one commit with each folder at least";
  }

  // The next sync makes none of them again: it finds each in the cache.
  const int storagesMade = CommittedStorages(root.get());
  EXPECT_EQ(syncHierarchy(), made);
  cacheRoot->Commit();
  EXPECT_FALSE(cacheRoot->GetState(kCacheStateUncommitted));
  const int storagesAfter = CommittedStorages(root.get());
  EXPECT_GE(storagesAfter - storagesBefore, static_cast<int>(made.size()));
  if (!GetParam().memory) {
    EXPECT_EQ(storagesMade, storagesAfter) << "the file held every folder at the first sync's end";
  }
}

INSTANTIATE_TEST_SUITE_P(CacheModes, SyncCountsTest, kBothCacheModes, CacheModeName);

}  // namespace
}  // namespace vntest

// What MAPI and Outlook see of a logged-on store: OpenEntry by kind of identifier, the
// notice of a folder gone from the cache, Advise, the properties answered without the
// cache, the store's lock across threads, and the provider's entry and fast shutdown.
#include "tests/store/msg_store_fixture.h"

#include <atomic>
#include <filesystem>
#include <thread>

#include "folders/folder_home_page.h"
#include "folders/folder_home_page_value.h"
#include "folders/load/failed_folder_loads.h"
#include "folders/folder_object.h"
#include "state/lib_control_data.h"
#include "store/store_entry_ids.h"
#include "server/store_key.h"
#include "tests/store/object_notice_sink.h"
#include "storekit/cache/shared_cache_roots.h"

namespace vntest {
namespace {

using Sink = ObjectNoticeSink;

class MsgStoreInterfaceTest : public LoggedOnStoreTest {
 protected:
  std::array<BYTE, kEntryIdBytes> IdOf(const char* path) const {
    std::array<BYTE, kEntryIdBytes> id{};
    BuildEntryId(path, kStoreUid, id.data());
    return id;
  }
};

TEST_F(MsgStoreInterfaceTest, OpenEntryOpensByTheKindOfIdentifier) {
  SPropValue* own = Prop(logged_.store, PR_ENTRYID);
  ASSERT_NE(own, nullptr);
  const auto root = IdOf("0.fld");
  const auto gone = IdOf("12-5-0.fld");
  const auto message = IdOf("7-0.msg");
  const auto orphan = IdOf("7-55-0.msg");
  const BYTE shortcut[1] = {0};
  const BYTE three[3] = {1, 2, 3};
  struct Case {
    const char* what;
    ULONG cb;
    const BYTE* id;
    const IID* iid;
    HRESULT result;
    ULONG type;
  };
  const Case cases[] = {
      {"no identifier", 0, nullptr, nullptr, S_OK, MAPI_FOLDER},
      {"the root", kEntryIdBytes, root.data(), nullptr, S_OK, MAPI_FOLDER},
      {"the store itself", own->Value.bin.cb, own->Value.bin.lpb, nullptr, S_OK, MAPI_STORE},
      {"a folder gone from the cache", kEntryIdBytes, gone.data(), nullptr, MAPI_E_NOT_FOUND, 0},
      {"one zero byte as the store", 1, shortcut, &IID_IMsgStore, S_OK, MAPI_STORE},
      {"one zero byte as the IPM subtree", 1, shortcut, nullptr, S_OK, MAPI_FOLDER},
      {"one zero byte as a table", 1, shortcut, &IID_IMAPITable, E_NOINTERFACE, 0},
      {"a message missing from the cache", kEntryIdBytes, message.data(), nullptr, MAPI_E_NOT_FOUND, 0},
      {"a message of a missing folder", kEntryIdBytes, orphan.data(), nullptr, E_NOINTERFACE, 0},
      {"anything else", 3, three, nullptr, E_NOINTERFACE, 0},
  };
  for (const Case& c : cases) {
    ULONG type = 99;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(logged_.store->OpenEntry(c.cb, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(c.id)), c.iid, 0, &type,
                                       &object),
              c.result)
        << c.what;
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(object != nullptr, SUCCEEDED(c.result)) << c.what;
    if (object) object->Release();
  }
  MAPIFreeBuffer(own);
}

TEST_F(MsgStoreInterfaceTest, AFolderGoneFromTheCacheIsAnnouncedAsDeletedWithItsParent) {
  const auto gone = IdOf("12-5-0.fld");
  Sink sink;
  ULONG connection = 0;
  // Advise needs an object's identifier: the store as a whole is refused.
  EXPECT_EQ(logged_.store->Advise(0, nullptr, fnevObjectDeleted, &sink, &connection), MAPI_E_INVALID_ENTRYID);
  EXPECT_EQ(logged_.store->Advise(64, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(gone.data())), fnevObjectDeleted,
                                  &sink, &connection),
            MAPI_E_INVALID_ENTRYID);
  ASSERT_EQ(logged_.store->Advise(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(gone.data())),
                                  fnevObjectDeleted, &sink, &connection),
            S_OK);
  ULONG type = 0;
  LPUNKNOWN object = nullptr;
  EXPECT_EQ(logged_.store->OpenEntry(kEntryIdBytes, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(gone.data())), nullptr,
                                     0, &type, &object),
            MAPI_E_NOT_FOUND);
  // Delivered on this thread as it pumps its messages.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0], ULONG{fnevObjectDeleted});
  EXPECT_EQ(sink.types[0], ULONG{MAPI_FOLDER});
  EXPECT_EQ(sink.parents[0], "5-0.fld");
  EXPECT_EQ(logged_.store->Unadvise(connection), S_OK);
}

TEST_F(MsgStoreInterfaceTest, StorePropertiesAnswerWithoutTheCacheWhereTheyCan) {
  // A store whose cache is a file, which then goes away under it.
  LogOff(logged_);
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 &= ~kOptions3MemoryCache; });
  WCHAR key[kStoreKeyChars] = {};
  FormatStoreKey(kStoreUid, key);
  const std::string folder =
      scratch_.hostPath("Work/MAPI/") + std::string(key, key + std::char_traits<char16_t>::length(key));
  std::filesystem::remove_all(folder);
  Logon(logged_);
  ASSERT_EQ(logged_.result, S_OK);
  // The process-wide registration of the root goes with it, as the store's clean-up would.
  ReleaseSharedObjectStoreRoot(logged_.Object());
  logged_.Object()->CacheRoot().Close();
  std::filesystem::remove(folder + "/" + kStoreCacheFileName);
  std::filesystem::create_directories(folder + "/" + kStoreCacheFileName + "/x");
  SizedSPropTagArray(2, fast) = {2, {PR_STORE_SUPPORT_MASK, PR_MDB_PROVIDER}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  ASSERT_EQ(logged_.store->GetProps(reinterpret_cast<LPSPropTagArray>(&fast), 0, &count, &values), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(values[0].Value.l, LONG{kStoreSupportMask});
  EXPECT_EQ(values[1].Value.bin.cb, 16u);
  MAPIFreeBuffer(values);
  // Any other property needs the cache: the failure is the store's internal error.
  SizedSPropTagArray(1, slow) = {1, {PR_DISPLAY_NAME_W}};
  values = nullptr;
  const HRESULT result = logged_.store->GetProps(reinterpret_cast<LPSPropTagArray>(&slow), 0, &count, &values);
  EXPECT_TRUE(FAILED(result));
  MAPIFreeBuffer(values);
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(logged_.store->GetLastError(result, 0, &error), S_OK);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(error->lpszError)).find("internal processing error"),
            std::string::npos);
  MAPIFreeBuffer(error);
  // The store refuses copies of itself.
  EXPECT_EQ(logged_.store->CopyTo(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr), MAPI_E_NO_SUPPORT);
}

TEST_F(MsgStoreInterfaceTest, RefreshFolderRefreshesAFolderOrResetsTheFailedLoads) {
  VNMAPIFolder* subtree = nullptr;
  ASSERT_EQ(logged_.Object()->OpenIpmSubtree(&subtree), S_OK);
  FailedFolderLoadList::Process().Add(subtree);
  SBinary id{};
  subtree->GetEntryId(&id);
  std::array<BYTE, kEntryIdBytes> copy{};
  std::memcpy(copy.data(), id.lpb, kEntryIdBytes);
  LPENTRYID entryId = reinterpret_cast<LPENTRYID>(copy.data());
  // The folder's own Refresh answers: the subtree keeps no server messages.
  EXPECT_EQ(logged_.Object()->RefreshFolder(kEntryIdBytes, entryId, kRefreshContents), kRefreshNothingDropped);
  EXPECT_EQ(logged_.Object()->RefreshFolder(64, entryId, kRefreshContents), E_INVALIDARG);
  FailedFolderLoadList::Process().Add(subtree);
  EXPECT_EQ(FailedFolderLoadList::Process().Count(), 1u);
  // Without an identifier: every failed load is forgotten.
  EXPECT_EQ(logged_.Object()->RefreshFolder(0, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(FailedFolderLoadList::Process().Count(), 0u);
  subtree->Release();
}

TEST_F(MsgStoreInterfaceTest, TheStoresLockedCallsWaitForAnotherThreadsLock) {
  VNMAPIMsgStore* store = logged_.Object();
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::atomic<bool> answered{false};
  std::thread holder([&] {
    store->EnterStoreLock();
    locked = true;
    while (!release) Sleep(1);
    // Still unanswered while this thread holds the lock.
    EXPECT_FALSE(answered.load());
    store->LeaveStoreLock();
  });
  while (!locked) Sleep(1);
  std::thread caller([&] {
    SizedSPropTagArray(1, tags) = {1, {PR_STORE_SUPPORT_MASK}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    EXPECT_EQ(logged_.store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values), S_OK);
    MAPIFreeBuffer(values);
    answered = true;
  });
  Sleep(100);
  release = true;
  holder.join();
  caller.join();
  EXPECT_TRUE(answered.load());
  // The store's lock is given up whole for a question to the user and taken back as deep.
  store->EnterStoreLock();
  store->EnterStoreLock();
  EXPECT_EQ(store->SuspendStoreLock(), 2u);
  std::thread other([&] {
    store->EnterStoreLock();
    store->LeaveStoreLock();
  });
  other.join();
  store->ResumeStoreLock(2);
  store->LeaveStoreLock();
  store->LeaveStoreLock();
}

// The folders of a store the provider logged on answer from the store's own home-page
// setting, not from the option word's default for it (the page's generation and deletion
// through the same folders: FolderHomePageStoreTest).
TEST_F(MsgStoreInterfaceTest, TheProviderEntryConnectsTheFoldersToTheirHomePages) {
  Held<VNMAPIFolder> subtree;
  ASSERT_EQ(logged_.Object()->OpenIpmSubtree(&subtree.p), S_OK);
  VNMAPIFolderHomePage page(subtree.p);
  WebViewSettings settings(page.GetProfileKey(), page.GetServerId());
  struct Case {
    bool pagesOff;  // the option word's default: home pages off
    DWORD enabled;  // the store's setting
    HRESULT disabled;
  };
  for (const Case& c : {Case{false, 0, 1}, Case{true, 1, 0}}) {
    SCOPED_TRACE(c.enabled);
    // An Outlook before the home-page policy: the store's setting alone decides.
    UpdateOptions([&c](VNOptionSet& options) {
      options.OutlookVersion = 11 << 16;
      if (c.pagesOff) options.OptionWord2 |= kOptions2HomePagesOff;
      else options.OptionWord2 &= ~kOptions2HomePagesOff;
    });
    ASSERT_EQ(settings.WriteIsEnabled(c.enabled), ERROR_SUCCESS);
    EXPECT_EQ(subtree->IsHomePageDisabled(), c.disabled);
  }
}

TEST_F(MsgStoreInterfaceTest, TheProviderEntryAndItsFastShutdown) {
  ULONG version = 0;
  LPMSPROVIDER provider = nullptr;
  EXPECT_EQ(vncms::MSProviderInit(nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0x1000F, &version, &provider),
            MAPI_E_VERSION);
  EXPECT_EQ(version, 0x10010u);
  EXPECT_EQ(provider, nullptr);
  EXPECT_EQ(vncms::MSProviderInit(nullptr, nullptr, nullptr, nullptr, nullptr, MAPI_NT_SERVICE, 0x10010, &version,
                                  &provider),
            E_INVALIDARG);

  IMAPIProviderShutdown* shutdown = nullptr;
  ASSERT_EQ(provider_->QueryInterface(IID_IMAPIProviderShutdown, reinterpret_cast<void**>(&shutdown)), S_OK);
  // Without the in-memory cache MAPI gets no fast shutdown.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 &= ~kOptions3MemoryCache; });
  EXPECT_EQ(shutdown->QueryFastShutdown(), MAPI_E_NO_SUPPORT);
  UpdateOptions([](VNOptionSet& options) { options.OptionWord3 |= kOptions3MemoryCache; });
  EXPECT_EQ(shutdown->QueryFastShutdown(), S_OK);
  EXPECT_EQ(shutdown->NotifyProcessShutdown(), S_OK);
  EXPECT_EQ(shutdown->DoFastShutdown(), S_OK);
  // The store is cleaned up: its counter is gone and a later release cleans nothing again.
  EXPECT_EQ(logged_.Object()->Counter(), nullptr);
  EXPECT_TRUE(logged_.Object()->GetStoreFlags() & kStoreFlagCleanedUp);
  shutdown->Release();
}

}  // namespace
}  // namespace vntest

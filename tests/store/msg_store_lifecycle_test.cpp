// The store's logon step by step against what each failure reports, the worker store, the
// counter of the user's stores and the clean-up.
#include "tests/store/msg_store_fixture.h"

#include <filesystem>
#include <functional>

#include "support/support_core.h"
#include "win32/kernel/path_names.h"

#include "platform/testing/mapi_runtime.h"
#include "store/session_profile.h"
#include "store/shared_store_counter.h"
#include "server/store_key.h"
#include "storekit/cache/cache_root_storages.h"
#include "provider/search_worker_stores.h"
#include "support/core_link.h"
#include "upload/process_uploads.h"
#include "vnclient/registration.h"

namespace vntest {
namespace {

// A store whose IMsg session or folder structure fails when the test asks.
class StepStore : public VNMAPIMsgStore {
 public:
  using VNMAPIMsgStore::VNMAPIMsgStore;
  HRESULT sessionFailure = S_OK;
  HRESULT rootFailure = S_OK;
  HRESULT firstPropsFailure = S_OK;

 protected:
  HRESULT OpenMsgSession() override { return FAILED(sessionFailure) ? sessionFailure : VNMAPIMsgStore::OpenMsgSession(); }
  HRESULT CreateRootFolders(int context) override {
    return FAILED(rootFailure) ? rootFailure : VNMAPIMsgStore::CreateRootFolders(context);
  }
  HRESULT SaveFirstTimeProps(MAPIObject* cached, ULONG count, SPropValue* values) override {
    return FAILED(firstPropsFailure) ? firstPropsFailure : VNMAPIMsgStore::SaveFirstTimeProps(cached, count, values);
  }
};

std::u16string Text(UINT id) {
  WCHAR* text = VnsupCopyResourceString(id);
  std::u16string copy = text ? text : u"";
  free(text);
  return copy;
}

class MsgStoreLifecycleTest : public MsgStoreTest {
 public:
  // For the cases' arrangements.
  IProfSect* Section() { return OpenSection(); }
  const ScratchFolder& Scratch() const { return scratch_; }
  // The store's local folder (the sample store's key).
  std::string StoreFolder() {
    WCHAR key[kStoreKeyChars] = {};
    FormatStoreKey(kStoreUid, key);
    return scratch_.hostPath("Work/MAPI/") + std::string(key, key + std::char_traits<char16_t>::length(key));
  }

 protected:
  // A store made as the provider makes it, logged on with the flags; the caller releases it.
  StepStore* NewStore(ULONG creationFlags = kStoreCreatedByLogon) {
    profile_ = std::make_unique<SessionProfile>(GetModuleHandleW(nullptr), support_);
    EXPECT_EQ(profile_->Open(), S_OK);
    ServiceConfig* config = nullptr;
    EXPECT_TRUE(SUCCEEDED(profile_->ReadConfig(&config, 0)));
    return new StepStore(static_cast<IMSProvider*>(provider_), support_, config, creationFlags, GetProcessUploads(),
                         OpenProviderSearchWorkerStore);
  }
  static std::u16string LastErrorText(VNMAPIMsgStore* store, HRESULT result) {
    LPMAPIERROR error = nullptr;
    if (FAILED(store->GetLastError(result, MAPI_UNICODE, &error)) || error == nullptr) return u"<none>";
    std::u16string text = reinterpret_cast<const WCHAR*>(error->lpszError);
    MAPIFreeBuffer(error);
    return text;
  }

  std::unique_ptr<SessionProfile> profile_;
  DriveUiRecorder drive_;
};

TEST_F(MsgStoreLifecycleTest, EachLogonStepReportsItsOwnFailure) {
  using Arrange = std::function<void(MsgStoreLifecycleTest&, StepStore*)>;
  struct Case {
    const char* step;
    Arrange beforeStore;  // what the configuration reads
    Arrange onStore;
    UINT notice;  // 0: none
    UINT lastError;
  };
  const Case cases[] = {
      {"client settings", nullptr, [](MsgStoreLifecycleTest&, StepStore*) { vnclient::RevokeClientClasses(); }, 0,
       1178},
      {"IMsg session", nullptr, [](MsgStoreLifecycleTest&, StepStore* s) { s->sessionFailure = E_OUTOFMEMORY; }, 1179,
       1179},
      {"descriptor",
       [](MsgStoreLifecycleTest& t, StepStore*) {
         SizedSPropTagArray(1, uid) = {1, {PR_RECORD_KEY}};
         IProfSect* section = t.Section();
         section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&uid), nullptr);
         section->SaveChanges(0);
         section->Release();
       },
       nullptr, 1150, 1179},
      {"cache root", nullptr,
       [](MsgStoreLifecycleTest& t, StepStore*) {
         // A cache in a file whose name is taken by a folder.
         UpdateOptions([](VNOptionSet& options) { options.OptionWord3 &= ~kOptions3MemoryCache; });
         std::filesystem::create_directories(t.StoreFolder() + "/" + kStoreCacheFileName + "/x");
       },
       1151, 1179},
      {"first-time store properties", nullptr,
       [](MsgStoreLifecycleTest&, StepStore* s) { s->firstPropsFailure = STG_E_MEDIUMFULL; }, 1174, 1174},
      {"receive folders", nullptr,
       [](MsgStoreLifecycleTest& t, StepStore*) {
         // The receive-folder file's name is taken by a folder.
         std::filesystem::create_directories(t.StoreFolder() + "/recfldr.stg/x");
       },
       1179, 1179},
      {"root folders", nullptr, [](MsgStoreLifecycleTest&, StepStore* s) { s->rootFailure = E_FAIL; }, 1153, 1175},
      // Without MAPI's folders the IPM subtree cannot stand for the server.
      {"MAPI's validation", nullptr,
       [](MsgStoreLifecycleTest&, StepStore*) {
         vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kValidateIpmSubtree, MAPI_E_CALL_FAILED);
       },
       1153, 1175},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    TearDown();
    SetUp();
    std::filesystem::remove_all(StoreFolder());
    DriveUiRecorder::Messages().clear();
    if (c.beforeStore) c.beforeStore(*this, nullptr);
    StepStore* store = NewStore();
    if (c.onStore) c.onStore(*this, store);
    const HRESULT result = store->Logon(profile_.get(), kLogonContextMapi, MDB_NO_DIALOG);
    EXPECT_TRUE(FAILED(result));
    EXPECT_EQ(LastErrorText(store, result), Text(c.lastError));
    const std::vector<std::u16string> notices = DriveUiRecorder::Messages();
    if (c.notice == 0) {
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_FALSE(notices.empty());
      EXPECT_EQ(notices.back(), Text(c.notice));
    }
    store->Release();
    vnclient::RegisterClientClasses();
    vnp::testing::SetProviderCallResult(vnp::testing::ProviderCall::kValidateIpmSubtree, S_OK);
  }
}

TEST_F(MsgStoreLifecycleTest, AWorkerStoreHasNoFoldersOfItsOwnAndNoCounter) {
  // The MAPI logon makes the store's folders first, as Outlook's logon does before a search.
  Logged logged;
  Logon(logged);
  ASSERT_EQ(logged.result, S_OK);
  VNMAPIMsgStore* worker = nullptr;
  ASSERT_EQ(OpenWorkerStore(GetModuleHandleW(nullptr), support_, nullptr, &worker), S_OK);
  EXPECT_EQ(worker->ReceiveFolders(), nullptr);
  EXPECT_FALSE(worker->SpecialFolders().IsLoaded());
  EXPECT_EQ(worker->Counter(), nullptr);
  EXPECT_EQ(worker->GetCreationFlags(), kStoreCreatedForWorker);
  ULONG cb = 0;
  LPENTRYID id = nullptr;
  EXPECT_EQ(worker->GetReceiveFolder(nullptr, 0, &cb, &id, nullptr), MAPI_E_NO_SUPPORT);
  worker->Release();
  LogOff(logged);
}

TEST_F(MsgStoreLifecycleTest, TheLastStoreOfTheUserRemovesTheLocalFilesOnce) {
  // A file the store's items left, logged as the provider logs them.
  const std::string leftover = StoreFolder() + "/MS/leftover.tmp";
  const auto placeLeftover = [&] {
    std::filesystem::create_directories(StoreFolder() + "/MS");
    std::fclose(std::fopen(leftover.c_str(), "w"));
    const std::u16string path = vnp::HostToWindowsPath(leftover);
    GetSupportCore().Append(path.c_str(), u"VNCMS", 0);
  };
  StepStore* store = NewStore();
  ASSERT_EQ(store->Logon(profile_.get(), kLogonContextMapi, MDB_NO_DIALOG), S_OK);
  ASSERT_NE(store->Counter(), nullptr);
  placeLeftover();
  // Another store of the same server (another process of the user) keeps the files.
  SharedStoreCounter other(kSampleServerId);
  ASSERT_EQ(other.Open(), 1);
  ASSERT_EQ(other.AddToServer(1), 2);
  store->Cleanup(1);
  EXPECT_TRUE(std::filesystem::exists(leftover));
  EXPECT_EQ(store->Counter(), nullptr);
  // Cleaned once: the release cleans nothing again.
  store->Release();
  EXPECT_TRUE(std::filesystem::exists(leftover));
  EXPECT_EQ(other.AddToServer(-1), 0);
  EXPECT_EQ(other.Detach(), 0);

  // Alone now: the next store's clean-up removes them.
  StepStore* last = NewStore();
  ASSERT_EQ(last->Logon(profile_.get(), kLogonContextMapi, MDB_NO_DIALOG), S_OK);
  last->Release();
  EXPECT_FALSE(std::filesystem::exists(leftover));

  // A store whose counter never opened leaves them: the count is unknown, not 0.
  placeLeftover();
  SetSharedStoreCounterName(u"no\\block");  // a name no block can have
  StepStore* unopened = NewStore();
  ASSERT_EQ(unopened->Logon(profile_.get(), kLogonContextMapi, MDB_NO_DIALOG), S_OK);
  ASSERT_NE(unopened->Counter(), nullptr);
  EXPECT_FALSE(unopened->Counter()->IsOpen());
  unopened->Release();
  EXPECT_TRUE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace vntest

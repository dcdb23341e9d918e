// The folder tests' store: a real object cache in a scratch machine (file mode), the
// descriptors' store stand-in, and the folder-store interface with a counted lock, the open
// lists, a small OpenEntry of its own and a record of what folders asked of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "folders/folder_object.h"
#include "folders/folder_store.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/properties/object_store_path.h"
#include "storekit/properties/prop_values.h"
#include "state/global_options.h"
#include "store/open_object_list.h"
#include "store/outlook_app_link.h"
#include "store/server_uploads.h"
#include "support/core_link.h"
#include "vnclient/server.h"
#include "server/entry_ids.h"
#include "tests/storekit/cache_reload_fixture.h"
#include "tests/storekit/cache_root_fixture.h"
#include "tests/storekit/cache_test_support.h"
#include "tests/server/fake_descriptor_store.h"
#include "tests/support/support_machine_fixture.h"
#include "upload/process_uploads.h"

namespace vntest {

// Property hooks of the store: they answer one store property of their own and note the
// depth of the store's lock they were called under.
class TestStoreHooks : public MAPIPropProcessor {
 public:
  static constexpr ULONG kStoreTag = PROP_TAG(PT_LONG, 0x6950);
  static constexpr LONG kStoreValue = 4711;
  explicit TestStoreHooks(const int* lockDepth) : lockDepth_(lockDepth) {}
  HRESULT ComputeProp(ULONG tag, MAPIPropValues& values, MAPIObject*) override {
    if (tag != kStoreTag) return kNotHandled;
    depthSeen = *lockDepth_;
    values.AddNumber(kStoreTag, kStoreValue);
    return kHandled;
  }
  int depthSeen = -1;

 private:
  const int* lockDepth_;
};

class TestFolderStore : public CacheRootStore, public FakeDescriptorStore, public VNFolderStore {
 public:
  TestFolderStore() : CacheRootStore(vncache::kServerId, vncache::kStoreKey) {
    openFolders_.Init();
    openMessages_.Init();
  }
  // Fixtures give stores of their own classes.
  virtual ~TestFolderStore() = default;

  // The faces share one identity.
  ULONG AddRef() override { return TestCacheStore::AddRef(); }
  ULONG Release() override { return TestCacheStore::Release(); }
  ULONG GetServerId() override { return vncache::kServerId; }
  bool GetAllocators(LPALLOCATEBUFFER* allocate, LPALLOCATEMORE* more, LPFREEBUFFER* free) override {
    return FakeDescriptorStore::GetAllocators(allocate, more, free);
  }
  LPMAPISUP GetSupport() override { return nullptr; }

  MAPICacheStore* GetCacheStore() override { return this; }
  VNDescriptorStore* GetDescriptorStore() override { return this; }
  IUnknown* GetProviderOwner() override { return nullptr; }
  void EnterStoreLock() override {
    ++lockEnters;
    ++lockDepth;
  }
  void LeaveStoreLock() override { --lockDepth; }
  OpenObjectList* GetOpenFolders() override { return &openFolders_; }
  OpenObjectList* GetOpenMessages() override { return &openMessages_; }
  // The root ("0.fld" or no identifier) and folders by their cache entry; everything else
  // is refused. Every call is recorded.
  HRESULT OpenStoreEntry(ULONG cb, LPENTRYID entryId, LPCIID iid, ULONG, ULONG* type, LPUNKNOWN* object) override {
    storeOpens.push_back(cb);
    *type = 0;
    *object = nullptr;
    if (opensAnswerNothing) return S_OK;
    ProviderEntryId id;
    if (entryId) id.Set(cb, reinterpret_cast<const BYTE*>(entryId));
    const char* path = reinterpret_cast<const char*>(id.copy + kEntryIdPathOffset);
    const bool isFolder = cb == kEntryIdBytes && EntryIdKind(id.copy) == kEntryIdKindProvider && std::strstr(path, ".fld");
    if (entryId && !isFolder) return E_NOINTERFACE;
    auto* folder = new VNMAPIFolder(static_cast<VNFolderStore*>(this));
    HRESULT hr = folder->OpenFromCacheEntry(entryId ? id.copy : nullptr);
    if (hr == S_OK) hr = folder->QueryInterface(iid ? *iid : IID_IMAPIFolder, reinterpret_cast<void**>(object));
    if (hr == S_OK) *type = MAPI_FOLDER;
    static_cast<IVNMapiFolder*>(folder)->Release();
    return hr == kOpenedSearchFolder ? E_NOINTERFACE : hr;
  }
  HRESULT QueryStoreInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  bool IsValidatingFolders() override { return validating; }
  MAPIPropProcessor* GetStorePropProcessor() override { return &hooks; }
  HRESULT NotifyObjectEvent(VNMAPICommon* object, LPSPropTagArray tags, ULONG eventType) override {
    std::ostringstream note;
    note << object->GetObjectPath() << ' ' << eventType;
    for (ULONG i = 0; tags && i < tags->cValues; ++i) note << ' ' << tags->aulPropTag[i];
    notices.push_back(note.str());
    return S_OK;
  }
  // The server: the sample server's object when the test opened one; login and change
  // notices answer what the test asks.
  HRESULT GetServerObject(IServerObject** server) override {
    *server = serverObject;
    if (!serverObject) return E_UNEXPECTED;
    serverObject->AddRef();
    return S_FALSE;
  }
  HRESULT LoginServer() override {
    ++logins;
    return loginResult;
  }
  HRESULT OpenServerEventChannel() override { return channelResult; }
  void SendStatusNotice(UINT stringId, const WCHAR* text) override {
    statusNotices.push_back(std::to_string(stringId) + (text ? " " + AnsiOfWide(text) : std::string()));
  }
  void SendStatusNoticeOfTwo(UINT stringId, const WCHAR* first, const WCHAR* second) override {
    statusNotices.push_back(std::to_string(stringId) + " " + AnsiOfWide(first) + " " + AnsiOfWide(second));
  }
  OutlookAppLink* GetOutlookLink() override { return &outlookLink; }
  ServerUploads* GetServerUploads() override { return uploads; }
  SearchWorkerStoreOpener GetSearchWorkerStoreOpener() override { return searchWorkerStoreOpener; }

  int lockEnters = 0;
  int lockDepth = 0;
  bool validating = false;
  std::vector<ULONG> storeOpens;
  std::vector<std::string> notices;
  IServerObject* serverObject = nullptr;  // held
  HRESULT loginResult = S_FALSE;
  int logins = 0;
  HRESULT channelResult = S_OK;
  std::vector<std::string> statusNotices;
  OutlookAppLink outlookLink{GetCurrentThreadId()};
  // The process's uploads, as the provider gives every store it makes.
  ServerUploads* uploads = &GetProcessUploads();
  // How the store's search workers log on; none unless a test gives its own.
  SearchWorkerStoreOpener searchWorkerStoreOpener = nullptr;
  bool opensAnswerNothing = false;  // OpenStoreEntry answers S_OK and no object

 private:
  OpenObjectList openFolders_;
  OpenObjectList openMessages_;

 public:
  TestStoreHooks hooks{&lockDepth};
};

// A folder reference released at the end of the scope.
using FolderRef = Held<VNMAPIFolder>;

// Makes `folder` one of the store's special folders (tag) and reopens it with that kind,
// sending its notices where given (else to its tables).
inline VNMAPIFolder* AsSpecialFolder(TestFolderStore& store, VNMAPIFolder* folder, ULONG tag,
                                     FolderTableNotices* notices = nullptr) {
  const BYTE* id = folder->Descriptor().EntryId();
  store.special[tag] = std::vector<BYTE>(id, id + kEntryIdBytes);
  store.specialLoaded = true;
  auto* special = new VNMAPIFolder(static_cast<VNFolderStore*>(&store), notices);
  EXPECT_EQ(special->OpenFromCacheEntry(id), S_OK);
  return special;
}

// The text of a string of VNCMS32's table.
inline std::u16string StringText(UINT id) {
  WCHAR* text = VnsupCopyResourceString(id);
  std::u16string copy = text ? text : u"";
  free(text);
  return copy;
}

// The cache test's machine (file mode) with the folder store logged on in place of its own.
class FolderTest : public CacheRootTest {
 protected:
  void SetUp() override {
    CacheRootTest::SetUp();
    vncache::UseCacheMode(false);
    store_ = NewStore();
    ASSERT_EQ(store_->GetCacheRoot()->Open(0, store_.get()), S_OK);
  }
  // The store the test's folders live in.
  virtual std::unique_ptr<TestFolderStore> NewStore() { return std::make_unique<TestFolderStore>(); }
  void TearDown() override {
    root_.Reset();
    if (store_) {
      EXPECT_EQ(store_->GetOpenFolders()->GetCount(), 0u) << "a folder outlived its test";
      store_->Logoff();
      store_->GetCacheRoot()->Release();
      store_.reset();
    }
    CacheRootTest::TearDown();
  }

  VNFolderStore* Store() { return store_.get(); }

  // The store's root folder "0.fld", made in the cache once; it and the folders made below
  // it send their notices to rootNotices_ when a test sets it (else to their tables).
  VNMAPIFolder* RootFolder() {
    if (!root_.p) {
      root_.p = new VNMAPIFolder(Store(), rootNotices_);
      EXPECT_EQ(root_->CreateLocal(FOLDER_ROOT, u"Root", nullptr, 1), S_OK);
    }
    return root_.p;
  }

  // A folder of the user below `parent`, through CreateFolder.
  VNMAPIFolder* MakeChild(VNMAPIFolder* parent, const char16_t* name, ULONG flags = MAPI_UNICODE) {
    IMAPIFolder* made = nullptr;
    EXPECT_EQ(parent->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<char16_t*>(name)), nullptr,
                                   nullptr, flags, &made),
              S_OK);
    VNMAPIFolder* folder = GetProviderFolder(made);
    if (made) made->Release();
    return folder;
  }

  // A fresh folder object bound to the cache entry of the identifier.
  HRESULT Reopen(const BYTE* entryId, VNMAPIFolder** folder) {
    *folder = new VNMAPIFolder(Store());
    const HRESULT hr = (*folder)->OpenFromCacheEntry(entryId);
    if (hr != S_OK) {
      static_cast<IVNMapiFolder*>(*folder)->Release();
      *folder = nullptr;
    }
    return hr;
  }

  std::string PathOf(VNMAPIFolder* folder) { return folder->GetObjectPath(); }

  // The path of a root child that no folder of the test has: `distance` numbers above the
  // newest folder. Object numbers come from a counter the whole process shares, so a fixed
  // number ("40-0.fld") is the path of a real folder once earlier tests have counted up to it.
  std::string UnusedRootChildPath(VNMAPIFolder* newest, ULONG distance) {
    return std::to_string(LeadingObjectNumber(PathOf(newest).c_str()) + distance) + "-0.fld";
  }

  // The last error text of a folder for a result ("" when none is described).
  static std::u16string ErrorText(IMAPIProp* object, HRESULT result) {
    LPMAPIERROR error = nullptr;
    if (object->GetLastError(result, MAPI_UNICODE, &error) != S_OK || !error) return u"";
    std::u16string text = error->lpszError ? reinterpret_cast<const char16_t*>(error->lpszError) : u"";
    MAPIFreeBuffer(error);
    return text;
  }

  std::unique_ptr<TestFolderStore> store_;
  FolderRef root_;
  FolderTableNotices* rootNotices_ = nullptr;  // not owned
};

}  // namespace vntest

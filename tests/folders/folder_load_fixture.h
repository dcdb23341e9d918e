// Loading folders from the sample server: the folder tests' cache store with the load face
// (its flag word and status notices recorded), the simulated client on the sample server,
// server folders bound to a handle that reach the client's server object, and factories
// for child folders and messages that make plain cache entries in the directory (the sync
// itself is what these tests look at).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "folders/load/failed_folder_loads.h"
#include "folders/load/folder_load_children.h"
#include "folders/load/folder_load_store.h"
#include "folders/load/folder_load_support.h"
#include "storekit/cache/cached_object_handle.h"
#include "storekit/cache/cached_property_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "state/global_options.h"
#include "state/lib_control_data.h"
#include "server/object_numbers.h"
#include "support/wide_strings.h"
#include "tests/folders/folder_fixture.h"
#include "tests/server/sample_server_fixture.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/item_requests.h"
#include "vnclient/server.h"

namespace vntest {

class TestLoadStore final : public TestFolderStore, public VNFolderLoadStore {
 public:
  void AddLoadStoreFlags(ULONG flags) override {
    loadFlags |= flags;
    flagHistory.push_back(loadFlags);
  }
  ULONG ClearLoadStoreFlags(ULONG flags) override {
    const ULONG before = loadFlags;
    loadFlags &= ~flags;
    flagHistory.push_back(loadFlags);
    return before;
  }
  void NotifyStatus(UINT stringId, int number) override {
    statusNotices.push_back(std::to_string(stringId) + " " + std::to_string(number));
  }
  void SendLoadNoticeText(const WCHAR* text) override { statusNotices.push_back("text " + Narrow(text)); }

  static std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
  }

  ULONG loadFlags = 0;
  std::vector<ULONG> flagHistory;
};

// A server folder of the sample server (of a folder class): its descriptor from the item of
// a handle, its server item and server object from the simulated client.
template <class Base>
class SampleServerFolderOf : public Base {
 public:
  SampleServerFolderOf(VNMAPIFolder* parent, IServerObject* server) : Base(parent), server_(server) {
    server_->AddRef();
  }
  ~SampleServerFolderOf() override { server_->Release(); }

  HRESULT Bind(const std::string& handle) {
    IItemObj* item = OpenItem(handle);
    if (!item) return MAPI_E_NOT_FOUND;
    HRESULT hr = this->Descriptor().InitFromServerObject(this, item);
    item->Release();
    if (FAILED(hr)) return hr;
    // The folder's own cache entry, which the counts of a sync are written to.
    MAPIObject* cached = nullptr;
    hr = this->OpenCacheObject(FALSE, &cached);
    if (FAILED(hr)) return hr;
    hr = cached->SaveChanges(0);
    cached->Release();
    return hr;
  }
  IItemObj* OpenItem(const std::string& handle) {
    IItemObj* item = nullptr;
    BSTR text = NewBstr(handle);
    server_->OpenItem(text, &item);
    SysFreeString(text);
    return item;
  }

  HRESULT GetServerObject(IServerObject** server) override {
    server_->AddRef();
    *server = server_;
    return S_OK;
  }
  HRESULT NewServerItem(IItemObj** item) override {
    *item = this->GetServerHandle() ? OpenItem(this->GetServerHandle()) : nullptr;
    if (!*item) return E_NOINTERFACE;
    (*item)->SetFetchFlags(vnclient::kFetchDefaultNewItem);
    (*item)->SetOptions(vnclient::kOptionsSet | vnclient::kOptionKeepRendition);
    return S_OK;
  }
  HRESULT NewServerItemWithProps(IItemObj** item) override { return NewServerItem(item); }

 private:
  IServerObject* server_;
};
using SampleServerFolder = SampleServerFolderOf<VNMAPIFolder>;

class FolderLoadTest : public FolderTest {
 protected:
  void SetUp() override {
    CacheRootTest::SetUp();
    vncache::UseCacheMode(MemoryCache());
    store_ = std::make_unique<TestLoadStore>();
    ASSERT_EQ(store_->GetCacheRoot()->Open(0, store_.get()), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    OpenSampleServer(&server_);
    ASSERT_TRUE(server_);
    vnclient::sim::ClearFailures();
    vnclient::sim::ClearItemRequests();
    vnclient::sim::ClearProgressLog();
    vnclient::sim::ScriptProgressCancel(-1);
    FailedFolderLoadList::Process().Clear();
    // Contents through the item interface, with a progress window whenever contents load:
    // the machine's option, which a folder's Refresh reads again, and the options now.
    SetDwordValue(HKEY_LOCAL_MACHINE, kClientKey + u"\\OutlookClient\\Options", u"LegacyDirQuery", 1);
    machineOptions_ = CurrentOptions();
    UpdateOptions([](VNOptionSet& options) { options.OptionWord4 |= kOptions4LegacyDirQuery; });
  }
  void TearDown() override {
    vnclient::sim::ClearFailures();
    vnclient::sim::ClearItemRequests();
    vnclient::sim::ScriptProgressCancel(-1);
    FailedFolderLoadList::Process().Clear();
    PublishOptions(machineOptions_);
    if (server_) server_->Release();
    server_ = nullptr;
    // FolderTest's own tear-down, deleting the store as the class it was made.
    root_.Reset();
    if (store_) {
      EXPECT_EQ(store_->GetOpenFolders()->GetCount(), 0u) << "a folder outlived its test";
      store_->Logoff();
      store_->GetCacheRoot()->Release();
      delete static_cast<TestLoadStore*>(store_.release());
    }
    CacheRootTest::TearDown();
    CoUninitialize();
  }

  // Whether the store's cache lives in memory (else in its file).
  virtual bool MemoryCache() const { return false; }

  TestLoadStore* LoadStore() { return static_cast<TestLoadStore*>(store_.get()); }

  // A server folder of the handle below the store's root, bound and with a cache entry.
  template <class Base = VNMAPIFolder>
  SampleServerFolderOf<Base>* ServerFolder(const std::string& handle) {
    auto* folder = new SampleServerFolderOf<Base>(RootFolder(), server_);
    EXPECT_EQ(folder->Bind(handle), S_OK) << handle;
    return folder;
  }

  // The requests the client saw for a call, oldest first.
  static std::vector<vnclient::sim::ItemRequest> Requests(const std::string& call) {
    std::vector<vnclient::sim::ItemRequest> found;
    for (auto& request : vnclient::sim::ItemRequests())
      if (request.call == call) found.push_back(request);
    return found;
  }

  // The names of the entries of a folder's child directory (objects' server ids).
  static std::vector<ULONG> ObjectIdsIn(MAPIDirectory* directory) {
    std::vector<ULONG> ids;
    MAPIEntryList& entries = directory->Entries();
    for (int i = 0; i < entries.GetCount(); ++i) {
      const BYTE* record = entries.GetAt(i) ? entries.GetAt(i)->GetItemRecord() : nullptr;
      ULONG id = 0;
      if (record) std::memcpy(&id, record + 32, sizeof id);
      ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // The option words back to what the machine set up, with the contents through the item
  // interface.
  void RestoreOptions() {
    PublishOptions(machineOptions_);
    UpdateOptions([](VNOptionSet& options) { options.OptionWord4 |= kOptions4LegacyDirQuery; });
  }

  IServerObject* server_ = nullptr;
  std::shared_ptr<const VNOptionSet> machineOptions_;
};

}  // namespace vntest

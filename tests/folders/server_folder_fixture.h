// Folder tests over the sample server: the folder store of folder_fixture.h with the
// simulated client's server object of the sample server (a copy with a few objects of its
// own), items opened by handle, and folders loaded from them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/folders/folder_fixture.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {

// Objects the sample server lacks: a collection without dates.
inline constexpr const char* kExtraServerObjects =
    "[Collection-900]\n"
    "name = Undated\n"
    "parent = Workspace-10\n"
    "owner = User-2\n"
    "description = Notes kept by hand\n";

class ServerFolderTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path sample = std::filesystem::path(HostPath("sample-server"));
    std::filesystem::copy(std::string(source) + "/samples/server", sample, std::filesystem::copy_options::recursive);
    std::ofstream(sample / "objects" / "99-folder-tests.txt") << kExtraServerObjects;
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(sample.string(), "", &error)) << error;
    vnclient::sim::ClearFailures();
    IServerMapStore* map = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&map)),
              S_OK);
    store_->serverObject = MapEntry(map, 1);
    map->Release();
    ASSERT_NE(store_->serverObject, nullptr);
  }

  // An entry of a server map store, loaded first (a server of the user's map, or a mapped
  // object of a server's object map).
  static IServerObject* MapEntry(IServerMapStore* map, LONG number) {
    LONG status = -1;
    EXPECT_EQ(map->Load(&status), S_OK);
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_I4;
    key.lVal = number;
    IServerObject* entry = nullptr;
    EXPECT_EQ(map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &entry), S_OK);
    return entry;
  }
  void TearDown() override {
    if (store_ && store_->serverObject) {
      store_->serverObject->Release();
      store_->serverObject = nullptr;
    }
    FolderTest::TearDown();
    CoUninitialize();
  }

  // An item of the sample server by handle (a missing object gives an item that is not found).
  IItemObj* Item(const char16_t* handle) {
    IItemObj* item = nullptr;
    BSTR text = SysAllocString(handle);
    EXPECT_EQ(store_->serverObject->OpenItem(text, &item), S_OK);
    SysFreeString(text);
    return item;
  }

  // A folder loaded from the item of the handle below the parent (saved alone, no
  // directory); null when the load fails, with its result in *result.
  VNMAPIFolder* Load(VNMAPIFolder* parent, const char16_t* handle, HRESULT* result = nullptr) {
    Held<IItemObj> item{Item(handle)};
    auto* folder = new VNMAPIFolder(parent);
    const HRESULT hr = folder->LoadFromServerItem(item.p, nullptr, 0);
    if (result) *result = hr;
    if (FAILED(hr)) {
      static_cast<IVNMapiFolder*>(folder)->Release();
      return nullptr;
    }
    return folder;
  }

  // One property of a MAPI object, from MAPI's allocator (null when not found).
  static SPropValue* Prop(IMAPIProp* object, ULONG tag) {
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values)) || !values) return nullptr;
    if (count != 1 || values[0].ulPropTag != tag) {
      MAPIFreeBuffer(values);
      return nullptr;
    }
    return values;
  }
};

// The same over a store whose cache lives in memory (a server folder's messages keep only
// their records in their directory entries), its server showing the sample's content, so
// that its collections load by PROPFIND from it.
class MemoryServerFolderTest : public ServerFolderTest {
 protected:
  std::unique_ptr<TestFolderStore> NewStore() override {
    vncache::UseCacheMode(true);
    return ServerFolderTest::NewStore();
  }
  void SetUp() override {
    ServerFolderTest::SetUp();
    vnclient::sim::SetExtraServers({{vncache::kServerId, "Test", "https://test.example/vncgi/vn.py/", 0x60000}});
  }
  void TearDown() override {
    vnclient::sim::SetExtraServers(vnclient::sim::DefaultExtraServers());
    ServerFolderTest::TearDown();
    vncache::UseCacheMode(false);
  }
};

}  // namespace vntest

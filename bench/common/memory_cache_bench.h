// What the folder and message benchmarks share: a failed step that ends the program, and a
// memory-mode store in a scratch folder with its root folder and the first mapped server's
// object. The caller configures the simulated client first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <stdlib.h>

#include "bench/common/bench_check.h"
#include "bench/common/run_scratch_folder.h"
#include "folders/folder_object.h"
#include "storekit/directories/directory_stores.h"
#include "tests/folders/folder_fixture.h"
#include "vnclient/ids.h"
#include "vnclient/server.h"

class BenchMemoryCache {
 public:
  BenchMemoryCache() {
    // A cache kept for the whole run is never destroyed: its folder still goes at exit.
    scratch_ = MakeRunScratchFolder("vnbench");
    vncache::StageLocations(scratch_);
    ChooseStorageOptions(GetVersion());
    vncache::UseCacheMode(true);
    store_ = std::make_unique<vntest::TestFolderStore>();
    BENCH_CHECK(store_->GetCacheRoot()->Open(0, store_.get()) == S_OK);
    IServerMapStore* map = nullptr;
    BENCH_CHECK(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                                 reinterpret_cast<void**>(&map)) == S_OK);
    LONG status = 0;
    map->Load(&status);
    VARIANT id;
    VariantInit(&id);
    V_VT(&id) = VT_I4;
    id.lVal = 1;
    BENCH_CHECK(map->OpenEntry(id, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault,
                               &store_->serverObject) == S_OK);
    map->Release();
    root_ = new VNMAPIFolder(static_cast<VNFolderStore*>(store_.get()));
    BENCH_CHECK(root_->CreateLocal(FOLDER_ROOT, u"Root", nullptr, 1) == S_OK);
    // A logon makes the views folder and MAPI's standard folders first, so the objects
    // numbered 1 to 4, whose directories are mirrored to files, are never a server folder.
    for (const WCHAR* name : {u"IPM_VIEW", u"IPM_SUBTREE", u"Search Root", u"IPM_VIEWS"}) {
      auto* standard = new VNMAPIFolder(root_);
      BENCH_CHECK(standard->CreateLocal(FOLDER_GENERIC, name, nullptr, 1) == S_OK);
      static_cast<IVNMapiFolder*>(standard)->Release();
    }
  }
  // Whether a folder made below the root is a folder the store makes for server containers
  // (numbered above the logon's first folders).
  static bool IsServerFolderNumber(VNMAPIFolder* folder) {
    return !IsMirroredObjectNumber(folder->Descriptor().GetRecordNumber());
  }
  ~BenchMemoryCache() {
    static_cast<IVNMapiFolder*>(root_)->Release();
    if (store_->serverObject) store_->serverObject->Release();
    store_->serverObject = nullptr;
    store_->Logoff();
    store_->GetCacheRoot()->Release();
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  BenchMemoryCache(const BenchMemoryCache&) = delete;
  BenchMemoryCache& operator=(const BenchMemoryCache&) = delete;

  vntest::TestFolderStore* Store() { return store_.get(); }
  VNMAPIFolder* Root() { return root_; }

 private:
  std::string scratch_;
  std::unique_ptr<vntest::TestFolderStore> store_;
  VNMAPIFolder* root_ = nullptr;
};

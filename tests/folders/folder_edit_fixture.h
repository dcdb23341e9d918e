// The folder tests with the sample server: the desktop client's classes and samples, the
// store's server object, server folders loaded from the sample collections below the root,
// a scripted responder for the user's answers, and the check-in control word reset.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "folders/edit/folder_checkin.h"
#include "storekit/directories/object_directory.h"
#include "platform/testing/ui_responder.h"
#include "state/global_options.h"
#include "tests/folders/folder_fixture.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace vntest {

// The handles of the containers an item is in.
inline std::vector<std::string> ParentsOf(IServerObject* server, const char* handle) {
  std::vector<std::string> parents;
  BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
  IItemObj* item = nullptr;
  server->OpenItem(text, &item);
  SysFreeString(text);
  if (!item) return parents;
  IItemCollection* containers = nullptr;
  if (SUCCEEDED(item->GetChildren(vnclient::kChildrenContainers, &containers)) && containers) {
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    containers->Reset(&atEnd);
    while (atEnd == VARIANT_FALSE) {
      IItemObj* container = nullptr;
      if (containers->Next(&atEnd, &container) != S_OK || !container) break;
      BSTR name = nullptr;
      container->GetHandle(&name);
      parents.push_back(AnsiOfWide(name ? name : u""));
      SysFreeString(name);
      container->Release();
    }
    containers->Release();
  }
  item->Release();
  return parents;
}


class FolderEditTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The client's settings are shared between processes: these tests change them in a state
    // of their own, so that tests running beside them see none of it.
    sharedState_ = std::filesystem::temp_directory_path() / ("vnfolders-" + std::to_string(getpid()) + ".state");
    setenv("VN_CLIENT_SHARED_STATE", sharedState_.c_str(), 1);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    const char* source = std::getenv("VN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::string error;
    ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
    vnclient::sim::ResetServerMapRecords();
    vnclient::sim::ResetObjectCreation();
    IServerMapStore* map = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(&map)),
              S_OK);
    LONG status = -1;
    map->Load(&status);
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_I4;
    key.lVal = 1;
    ASSERT_EQ(map->OpenEntry(key, vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &store_->serverObject),
              S_OK);
    map->Release();
    responder_ = std::make_shared<vnp::testing::ScriptedUiResponder>();
    previousResponder_ = vnp::testing::InstallUiResponder(responder_);
    ReplaceCheckinControl(0, 0);
  }
  void TearDown() override {
    ReplaceCheckinControl(0, 0);
    vnp::testing::InstallUiResponder(previousResponder_);
    if (store_ && store_->serverObject) {
      store_->serverObject->Release();
      store_->serverObject = nullptr;
    }
    vnclient::sim::ResetObjectCreation();
    vnclient::sim::ResetServerMapRecords();
    FolderTest::TearDown();
    CoUninitialize();
    unsetenv("VN_CLIENT_SHARED_STATE");
    std::error_code ignored;
    std::filesystem::remove(sharedState_, ignored);
    std::filesystem::remove(sharedState_.string() + ".notices", ignored);
  }

  // The folder of a sample server container, loaded below the root (or the given parent).
  VNMAPIFolder* ServerFolder(const char* handle, VNMAPIFolder* parent = nullptr) {
    if (!parent) parent = RootFolder();
    BSTR text = SysAllocString(std::u16string(handle, handle + std::strlen(handle)).c_str());
    IItemObj* item = nullptr;
    EXPECT_EQ(store_->serverObject->OpenItem(text, &item), S_OK);
    SysFreeString(text);
    if (!item) return nullptr;
    LONG status = 0;
    item->Fetch(&status);
    MAPIDirectory* directory = nullptr;
    EXPECT_EQ(parent->OpenChildDirectory(MAPI_FOLDER, TRUE, &directory), S_OK);
    auto* folder = new VNMAPIFolder(parent);
    EXPECT_EQ(folder->LoadFromServerItem(item, directory, 0), S_OK);
    if (directory) {
      EXPECT_EQ(directory->Save(0), S_OK);
      directory->Release();
    }
    item->Release();
    return folder;
  }

  // The texts of the boxes asked so far.
  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& box : responder_->Boxes()) texts.push_back(box.text);
    return texts;
  }

  std::shared_ptr<vnp::testing::ScriptedUiResponder> responder_;
  std::shared_ptr<vnp::testing::UiResponder> previousResponder_;
  std::filesystem::path sharedState_;
};

}  // namespace vntest

// Messages of a logged-on store of the sample server: server folders loaded from their items
// below the IPM subtree, and messages loaded from the server's items, reply objects or their
// cache entries.
#pragma once

#include <map>
#include <string>

#include "folders/folder_object.h"
#include "storekit/directories/directory_entry.h"
#include "storekit/directories/object_directory.h"
#include "messages/message_object.h"
#include "store/msg_store.h"
#include "tests/store/msg_store_fixture.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace vntest {

class ServerMessageTest : public LoggedOnStoreTest {
 protected:
  void TearDown() override {
    ReleaseServerObjects();
    LoggedOnStoreTest::TearDown();
  }

  // Lets the test's directories, folders and server object go (before a logoff).
  void ReleaseServerObjects() {
    // The entries let their messages go before the directories and folders do.
    for (auto& [folder, directory] : directories_) {
      for (int i = 0; i < directory->Entries().GetCount(); ++i)
        if (MAPIEntry* entry = directory->Entries().GetAt(i)) entry->SetLinks(nullptr, nullptr);
      directory->Release();
    }
    directories_.clear();
    for (VNMAPIFolder* folder : folders_) static_cast<IVNMapiFolder*>(folder)->Release();
    folders_.clear();
    if (server_) server_->Release();
    server_ = nullptr;
  }

  IServerObject* Server() {
    if (!server_) {
      EXPECT_TRUE(SUCCEEDED(logged_.Object()->ServerLink().GetServerObject(&server_)));
    }
    return server_;
  }

  // The item of a handle ("Document-100"), fetched; the caller releases it.
  IItemObj* OpenItem(const char16_t* handle) {
    IItemObj* item = nullptr;
    BSTR text = SysAllocString(handle);
    EXPECT_EQ(Server()->OpenItem(text, &item), S_OK);
    SysFreeString(text);
    return item;
  }

  // The server folder of a container handle below the IPM subtree, kept for the test; it
  // sends its notices where given (else to its tables).
  VNMAPIFolder* ServerFolder(const char16_t* handle, FolderTableNotices* notices = nullptr) {
    VNMAPIFolder* subtree = nullptr;
    EXPECT_EQ(logged_.Object()->OpenIpmSubtree(&subtree), S_OK);
    auto* folder = new VNMAPIFolder(subtree, notices);
    static_cast<IVNMapiFolder*>(subtree)->Release();
    IItemObj* item = OpenItem(handle);
    EXPECT_EQ(folder->LoadFromServerItem(item, nullptr, 0), S_OK);
    if (item) item->Release();
    folders_.push_back(folder);
    return folder;
  }

  // The folder's directory of messages, held for the test.
  MAPIDirectory* MessageDirectory(VNMAPIFolder* folder) {
    MAPIDirectory*& directory = directories_[folder];
    if (!directory) {
      EXPECT_EQ(folder->OpenChildDirectory(MAPI_MESSAGE, TRUE, &directory), S_OK);
    }
    return directory;
  }

  // A message of the folder loaded from the server's item of the handle into the folder's
  // directory of messages, as a folder load enters it.
  VNMAPIMessage* LoadMessage(VNMAPIFolder* folder, const char16_t* handle, ULONG stateFlags = 0) {
    auto* message = new VNMAPIMessage(folder);
    message->AddStateFlags(stateFlags);
    IItemObj* item = OpenItem(handle);
    MAPIDirectory* directory = MessageDirectory(folder);
    EXPECT_EQ(message->LoadFromServerItem(item, directory, nullptr), S_OK);
    EXPECT_EQ(directory->Save(0), S_OK);
    if (item) item->Release();
    return message;
  }

  // GetProps of one tag through IMessage; the value copied out as text for comparisons.
  static SPropValue* Get(IMessage* message, ULONG tag) {
    SizedSPropTagArray(1, one) = {1, {tag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    if (FAILED(message->GetProps(reinterpret_cast<LPSPropTagArray>(&one), MAPI_UNICODE, &count, &values))) return nullptr;
    return values;
  }

  IServerObject* server_ = nullptr;
  std::vector<VNMAPIFolder*> folders_;
  std::map<VNMAPIFolder*, MAPIDirectory*> directories_;
};

}  // namespace vntest

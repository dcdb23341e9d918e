// The store's OpenServerItem: the provider folder showing the container of a desktop-client
// item of the sample server, found among the store's open folders.
#include <string>

#include "folders/folder_object.h"
#include "server/object_descriptor.h"
#include "tests/provider/msg_store_fixture.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/server.h"

namespace vntest {
namespace {

class MsgStoreServerItemTest : public LoggedOnStoreTest {
 protected:
  // An item of the sample server, through the store's own server object.
  IItemObj* OpenItem(const char16_t* handle) {
    IServerObject* server = nullptr;
    EXPECT_TRUE(SUCCEEDED(logged_.Object()->ServerLink().GetServerObject(&server)));
    if (server == nullptr) return nullptr;
    IItemObj* item = nullptr;
    BSTR text = SysAllocString(handle);
    EXPECT_EQ(server->OpenItem(text, &item), S_OK);
    SysFreeString(text);
    server->Release();
    return item;
  }
  // A folder of the IPM subtree standing for a server container, held open.
  IMAPIFolder* ServerFolder(const char16_t* name, const char* handle) {
    VNMAPIFolder* subtree = nullptr;
    EXPECT_EQ(logged_.Object()->OpenIpmSubtree(&subtree), S_OK);
    if (subtree == nullptr) return nullptr;
    VNMAPIFolder* child = nullptr;
    EXPECT_EQ(subtree->CreateChildFolder(FOLDER_GENERIC, name, nullptr,
                                         kCreateChildWideTexts | kCreateChildNoContainerCheck, &child),
              S_OK);
    static_cast<IVNMapiFolder*>(subtree)->Release();
    if (child == nullptr) return nullptr;
    IMAPIFolder* folder = nullptr;
    EXPECT_EQ(static_cast<IVNMapiFolder*>(child)->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder)),
              S_OK);
    static_cast<IVNMapiFolder*>(child)->Release();
    if (folder == nullptr) return nullptr;
    SPropValue reference{};
    reference.ulPropTag = kPropServerReference;
    reference.Value.lpszA = const_cast<char*>(handle);
    EXPECT_EQ(folder->SetProps(1, &reference, nullptr), S_OK);
    EXPECT_EQ(folder->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    return folder;
  }
  static std::string EntryIdOf(IMAPIProp* object) {
    SPropValue* id = Prop(object, PR_ENTRYID);
    if (id == nullptr) return {};
    std::string bytes(reinterpret_cast<const char*>(id->Value.bin.lpb), id->Value.bin.cb);
    MAPIFreeBuffer(id);
    return bytes;
  }
};

TEST_F(MsgStoreServerItemTest, AnItemOpensTheOpenFolderOfItsContainer) {
  IMAPIFolder* policies = ServerFolder(u"Policies", "Collection-13");
  ASSERT_NE(policies, nullptr);
  IItemObj* document = OpenItem(u"Document-100");  // in Collection-13
  ASSERT_NE(document, nullptr);

  IMAPIFolder* found = nullptr;
  ASSERT_EQ(logged_.Object()->OpenServerItem(0, document, &found), S_OK);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(EntryIdOf(found), EntryIdOf(policies));
  found->Release();
  document->Release();
  policies->Release();
}

TEST_F(MsgStoreServerItemTest, WhatIsNoItemIsRefused) {
  // The store itself has no desktop-client item behind it.
  IMAPIFolder* found = reinterpret_cast<IMAPIFolder*>(this);
  EXPECT_EQ(logged_.Object()->OpenServerItem(0, logged_.store, &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
  found = reinterpret_cast<IMAPIFolder*>(this);
  EXPECT_EQ(logged_.Object()->OpenServerItem(0, nullptr, &found), E_INVALIDARG);
  EXPECT_EQ(found, nullptr);
}

}  // namespace
}  // namespace vntest

// The store's OpenServerItem: the provider folder showing the container of a desktop-client
// item of the sample server, found among the store's open folders.
#include <string>

#include "folders/folder_object.h"
#include "server/object_descriptor.h"
#include "tests/store/msg_store_fixture.h"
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
  // A folder standing for a server container, held open: below the IPM subtree, or below
  // the given folder.
  IMAPIFolder* ServerFolder(const char16_t* name, const char* handle, IMAPIFolder* parent = nullptr) {
    VNMAPIFolder* above = nullptr;
    if (parent == nullptr) EXPECT_EQ(logged_.Object()->OpenIpmSubtree(&above), S_OK);
    else above = GetProviderFolder(parent);
    if (above == nullptr) return nullptr;
    VNMAPIFolder* child = nullptr;
    EXPECT_EQ(above->CreateChildFolder(FOLDER_GENERIC, name, nullptr,
                                       kCreateChildWideTexts | kCreateChildNoContainerCheck, &child),
              S_OK);
    static_cast<IVNMapiFolder*>(above)->Release();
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

TEST_F(MsgStoreServerItemTest, ADocumentInANestedCollectionOpensItsFolderDownTheLineage) {
  // Document-102 lies in Specifications (Collection-18), below Projects, Project Aurora and
  // Design; none of those folders is open when the item is asked for.
  std::string specificationsId;
  {
    IMAPIFolder* projects = ServerFolder(u"Projects", "Workspace-11");
    ASSERT_NE(projects, nullptr);
    IMAPIFolder* finance = ServerFolder(u"Finance", "Workspace-12");
    IMAPIFolder* aurora = ServerFolder(u"Project Aurora", "Collection-15", projects);
    IMAPIFolder* design = ServerFolder(u"Design", "Collection-17", aurora);
    // A folder of the same name elsewhere in the tree is not on the way.
    IMAPIFolder* decoy = ServerFolder(u"Specifications", "Collection-99", finance);
    IMAPIFolder* specifications = ServerFolder(u"Specifications", "Collection-18", design);
    ASSERT_NE(specifications, nullptr);
    specificationsId = EntryIdOf(specifications);
    EXPECT_NE(EntryIdOf(decoy), specificationsId);
    for (IMAPIFolder* folder : {specifications, decoy, design, aurora, finance, projects}) folder->Release();
  }
  IItemObj* document = OpenItem(u"Document-102");
  ASSERT_NE(document, nullptr);
  IMAPIFolder* found = nullptr;
  ASSERT_EQ(logged_.Object()->OpenServerItem(0, document, &found), S_OK);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(EntryIdOf(found), specificationsId);
  found->Release();

  // A container missing on the way is the walk's answer.
  IItemObj* elsewhere = OpenItem(u"Document-100");  // in Policies, which has no folder here
  found = reinterpret_cast<IMAPIFolder*>(this);
  EXPECT_EQ(logged_.Object()->OpenServerItem(0, elsewhere, &found), MAPI_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  elsewhere->Release();
  document->Release();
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

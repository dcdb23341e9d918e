// A folder of a logged-on store reaches what its store holds through the object base: the
// store's server object and the store's own entry identifier in hexadecimal.
#include "folders/folder_object.h"
#include "storekit/vncms_interfaces.h"
#include "tests/store/msg_store_fixture.h"
#include "vnclient/server.h"

namespace vntest {
namespace {

// Every test gets its folder from Subtree and owns the reference it returns, so it ends by
// releasing the folder while the logged-on store is still there.
class StoreBackedObjectTest : public LoggedOnStoreTest {
 protected:
  VNMAPIFolder* Subtree() {
    VNMAPIFolder* subtree = nullptr;
    // An EXPECT does not leave the method, so a failed open still returns the pointer; callers
    // therefore assert that it is not null before using it.
    EXPECT_EQ(logged_.Object()->OpenIpmSubtree(&subtree), S_OK);
    return subtree;
  }
};

TEST_F(StoreBackedObjectTest, AFolderReachesTheStoresServerObject) {
  VNMAPIFolder* subtree = Subtree();
  ASSERT_NE(subtree, nullptr);
  IServerObject* fromFolder = nullptr;
  EXPECT_TRUE(SUCCEEDED(subtree->GetServerObject(&fromFolder)));
  IServerObject* fromStore = nullptr;
  EXPECT_TRUE(SUCCEEDED(logged_.Object()->ServerLink().GetServerObject(&fromStore)));
  ASSERT_NE(fromFolder, nullptr);
  // Both references are still held here, so equal pointers mean one live object and not an address
  // used twice.
  EXPECT_EQ(fromFolder, fromStore) << "one server object per store";
  fromFolder->Release();
  if (fromStore) fromStore->Release();
  static_cast<IVNMapiFolder*>(subtree)->Release();
}

TEST_F(StoreBackedObjectTest, AFoldersHexIdentifierComesWithTheStoresOwn) {
  VNMAPIFolder* subtree = Subtree();
  ASSERT_NE(subtree, nullptr);
  BSTR folderHex = nullptr, storeHex = nullptr;
  ASSERT_EQ(subtree->GetEntryIdHex(&folderHex, &storeHex), S_OK);
  ASSERT_NE(storeHex, nullptr);
  BSTR expected = nullptr;
  // Passing null as the second argument asks the store for its own identifier alone.
  ASSERT_EQ(static_cast<IVNMsgStore*>(logged_.Object())->GetEntryIdHex(&expected, nullptr), S_OK);
  // Copied into strings so that the characters are compared, not the two BSTR pointers.
  EXPECT_EQ(std::u16string(storeHex), std::u16string(expected));
  EXPECT_NE(std::u16string(folderHex), std::u16string(expected));
  SysFreeString(folderHex);
  SysFreeString(storeHex);
  SysFreeString(expected);
  static_cast<IVNMapiFolder*>(subtree)->Release();
}

}  // namespace
}  // namespace vntest

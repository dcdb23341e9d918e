// ItemObj holds one reference to a desktop-client item and releases it exactly once.
#include <gtest/gtest.h>

#include "platform/ole.h"
#include "support/item_holder.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace {

IItemObj* NewItem() {
  IItemObj* item = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IItemObj, reinterpret_cast<void**>(&item)));
  return item;
}

TEST(ItemObj, ReleasesItsReferenceOnceOnDestructionAndAttach) {
  CoInitializeEx(nullptr, 0);
  ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  IItemObj* item = NewItem();
  ASSERT_NE(nullptr, item);
  item->AddRef();  // the test's own reference, to watch the count
  {
    ItemObjOL holder(item);  // takes over the creator's reference
    EXPECT_EQ(item, holder.GetItem());
    EXPECT_EQ(3u, item->AddRef());
    item->Release();
  }
  EXPECT_EQ(2u, item->AddRef());  // the holder released once
  item->Release();

  IItemObj* other = NewItem();
  ASSERT_NE(nullptr, other);
  {
    item->AddRef();
    ItemObj holder(item);  // takes over that reference
    holder.Attach(other);  // releases the first item, holds the second
    EXPECT_EQ(other, holder.GetItem());
    EXPECT_EQ(2u, item->AddRef());  // only the test's reference was left
    item->Release();
  }
  EXPECT_EQ(0u, item->Release());
  CoUninitialize();
}

}  // namespace

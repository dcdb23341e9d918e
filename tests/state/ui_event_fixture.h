// A fresh in-memory registry (the recorded events live there) and the desktop client's
// classes, for the tests of recorded user-interface events and of what records them.
#pragma once

#include <gtest/gtest.h>

#include "platform/host_configuration.h"
#include "platform/ole.h"
#include "support/support_core.h"
#include "vnclient/ids.h"
#include "vnclient/item.h"
#include "vnclient/registration.h"

namespace vntest {

class UIEventFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS);
    GetSupportCore().ResetSettings();
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
  }
  void TearDown() override {
    CoUninitialize();
    GetSupportCore().ResetSettings();
    vnhost::UseDataFolder(nullptr);
  }

  // A new client item; the caller's reference.
  static IItemObj* NewItem() {
    IItemObj* item = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ItemObj, nullptr, CLSCTX_INPROC_SERVER, IID_IItemObj,
                                     reinterpret_cast<void**>(&item)));
    return item;
  }
};

}  // namespace vntest

// A fixture of the client tests that work on the sample server as its map opens it: COM
// initialised, the client's classes registered, the samples loaded anew, the map's records
// cleared, the map loaded and the model's server opened.
#pragma once

#include <string>

#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/registration.h"

namespace vnclient::testing {

class MappedServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::ResetServerMapRecords();
    ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                               reinterpret_cast<void**>(map_.put())),
              S_OK);
    LONG status = -1;
    ASSERT_EQ(map_->Load(&status), S_OK);
    ASSERT_EQ(map_->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server_.put()), S_OK);
  }
  void TearDown() override {
    server_ = Ref<IServerObject>();
    map_ = Ref<IServerMapStore>();
    sim::ResetServerMapRecords();
    CoUninitialize();
  }

  Ref<IServerMapStore> map_;
  Ref<IServerObject> server_;
};

}  // namespace vnclient::testing

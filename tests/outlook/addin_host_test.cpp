/*
 * Runs the add-in host against a real COM add-in and checks the order of the calls it makes. Each
 * host test names add-ins in the registry, starts a host, and compares the event record the add-in
 * wrote there with the expected text. Since that record lives in the registry, it can still be
 * read after the library has been freed. The last test needs no host and drives a COMAddIn object
 * directly through IDispatch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "addin_fixture.h"
#include "addins/com_addin.h"
#include "object_model/application.h"
#include "vnoutlook/addins.h"

namespace {

using addintest::Events;

// The Application is created after the base has initialised COM and released before the base
// uninitialises it; keep that order when adding to either method.
class AddinHostTest : public addintest::AddinFixture {
 protected:
  void SetUp() override {
    AddinFixture::SetUp();
    application_ = vnoutlook::NewApplication(std::make_shared<vnoutlook::HostCore>(16), false);
  }
  void TearDown() override {
    application_->Release();
    AddinFixture::TearDown();
  }
  IDispatch* application_ = nullptr;
};

TEST_F(AddinHostTest, StartupAndQuitRunTheConnectionOrderAndFreeTheLibrary) {
  addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Recording");
  {
    // The inner block ends the host's life before the last check, so that whatever its destructor
    // sends would be in the record too.
    vnoutlook::AddinHost host(application_);
    host.Startup();
    // The 1 is the connect mode for a start-up, and "custom 0" means that the host passed an array
    // without elements, not a null one.
    EXPECT_EQ(Events(), "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); OnStartupComplete");
    EXPECT_TRUE(addintest::AddinLoaded());
    ASSERT_EQ(host.Describe().size(), 1u);
    EXPECT_EQ(host.Describe()[0], u"Recording (VnTest.RecordingAddin.1): connected at start-up");

    host.Quit();
    EXPECT_EQ(Events(),
              "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); OnStartupComplete; OnBeginShutdown; "
              "OnDisconnection(0); Release");
    EXPECT_FALSE(addintest::AddinLoaded()) << "freed once DllCanUnloadNow agreed";
    EXPECT_EQ(host.Addins()[0].state, vnoutlook::AddinState::kDisconnected);
  }
  // Searches again from one character past the first "OnBeginShutdown"; finding none proves that
  // it was sent just once.
  EXPECT_EQ(Events().find("OnBeginShutdown", Events().find("OnBeginShutdown") + 1), std::string::npos)
      << "the host's end after Quit sends nothing more";
}

TEST_F(AddinHostTest, TheUserClosingAnAddinDisconnectsItAlone) {
  addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Recording");
  vnoutlook::AddinHost host(application_);
  host.Startup();
  ASSERT_EQ(host.Disconnect(kRecordingProgId), S_OK);
  // Disconnect mode 1 means closed by the user, where a quit sends 0. No OnBeginShutdown comes
  // before it, as Outlook itself goes on.
  EXPECT_EQ(Events(), "OnConnection(1,VnTest.RecordingAddin.1,custom 0); GetCustomUI(Microsoft.Outlook.Explorer); OnStartupComplete; OnDisconnection(1); Release");
  EXPECT_FALSE(addintest::AddinLoaded());
  host.Quit();
  EXPECT_EQ(Events().find("OnBeginShutdown"), std::string::npos) << "a closed add-in hears nothing of the quit";
}

TEST_F(AddinHostTest, AFailingOrThrowingAddinIsDisabledAndOutlookGoesOn) {
  // An empty "Fail" makes OnConnection return E_FAIL, which is the 0x80004005 in the first text;
  // "throw" makes it throw.
  const struct {
    const char* what;
    const char16_t* fail;
    const char16_t* how;
  } cases[] = {
      {"fails", u"", u"Failing (VnTest.FailingAddin.1): disabled: OnConnection failed 0x80004005"},
      {"throws", u"throw", u"Failing (VnTest.FailingAddin.1): disabled: OnConnection threw"},
  };
  for (const auto& c : cases) {
    // Clears the record and the switch of the previous pass, so that the expected events are those
    // of this case alone.
    SHDeleteKeyW(HKEY_CURRENT_USER, kTestAddinKey);
    addintest::SetString(HKEY_CURRENT_USER, kTestAddinKey, u"Fail", c.fail);
    addintest::NameAddin(HKEY_CURRENT_USER, kFailingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Failing");
    // A working add-in beside the failing one shows that start-up carries on after the failure.
    addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Recording");
    vnoutlook::AddinHost host(application_);
    host.Startup();
    const std::vector<std::u16string> lines = host.Describe();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], c.how) << c.what;
    EXPECT_EQ(host.Addins()[1].state, vnoutlook::AddinState::kConnected) << c.what;
    // The host writes the disabling back to the registry, so it outlives this host.
    EXPECT_EQ(addintest::LoadBehavior(HKEY_CURRENT_USER, kFailingProgId), vnoutlook::kLoadBehaviorDisabled) << c.what;
    EXPECT_EQ(Events(),
              "failing:OnConnection; failing:Release; OnConnection(1,VnTest.RecordingAddin.1,custom 0); "
              "GetCustomUI(Microsoft.Outlook.Explorer); OnStartupComplete")
        << c.what;
    host.Quit();
  }
}

// Three entries give two lines, because the user's entry replaces the machine's entry with the
// same ProgID, even though it says not to load.
TEST_F(AddinHostTest, OnlyLoadBehaviorThreeLoadsAndTheUsersKeyHidesTheMachines) {
  addintest::NameAddin(HKEY_LOCAL_MACHINE, kRecordingProgId, vnoutlook::kLoadBehaviorAtStartup, u"Machine");
  addintest::NameAddin(HKEY_CURRENT_USER, kRecordingProgId, vnoutlook::kLoadBehaviorDisabled, u"User");
  addintest::NameAddin(HKEY_LOCAL_MACHINE, u"VnTest.Unregistered.1", vnoutlook::kLoadBehaviorAtStartup, u"Missing");
  vnoutlook::AddinHost host(application_);
  host.Startup();
  const std::vector<std::u16string> lines = host.Describe();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], u"User (VnTest.RecordingAddin.1): not loaded (LoadBehavior 2)");
  // Only the start of the line is compared, which leaves out the error code after it. The class
  // was never registered, so creating it has to fail.
  EXPECT_EQ(lines[1].rfind(u"Missing (VnTest.Unregistered.1): disabled: CoCreateInstance failed", 0), 0u);
  EXPECT_EQ(Events(), "");
  EXPECT_FALSE(addintest::AddinLoaded());
}

TEST(ComAddInTest, ConnectFalseDisconnectsOnceAndTheObjectIsKept) {
  int disconnects = 0;
  // The class id is only reported back as Guid here; no add-in is created. The callback stands in
  // for the host and counts the requests to disconnect.
  vnoutlook::ComAddInObject* object =
      vnoutlook::NewComAddIn(u"Vn.Progid.1", u"Described", CLSID_RecordingAddin, [&] {
        ++disconnects;
        return S_OK;
      });
  ASSERT_NE(object, nullptr);
  IDispatch* addIn = vnoutlook::ComAddInDispatch(object);
  // Connect must be true first, or setting it to false would have nothing to disconnect.
  vnoutlook::SetComAddInConnected(object, true);
  VARIANT result;
  VariantInit(&result);
  // The lower-case name checks that members are found regardless of case.
  ASSERT_EQ(vnp::InvokeByName(addIn, u"progid", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"Vn.Progid.1");
  VariantClear(&result);
  ASSERT_EQ(vnp::InvokeByName(addIn, u"Guid", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
  EXPECT_EQ(std::u16string(result.bstrVal), u"{5B0D7A12-3C4E-4A21-9B32-6E7F8091A2B3}");
  VariantClear(&result);

  // The variant only borrows addIn without a reference of its own, so it must not be cleared.
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_DISPATCH;
  self.pdispVal = addIn;
  ASSERT_EQ(vnp::InvokeByName(addIn, u"Object", DISPATCH_PROPERTYPUT, &self, 1, nullptr), S_OK);
  VARIANT off;
  VariantInit(&off);
  off.vt = VT_BOOL;
  off.boolVal = VARIANT_FALSE;
  ASSERT_EQ(vnp::InvokeByName(addIn, u"Connect", DISPATCH_PROPERTYPUT, &off, 1, nullptr), S_OK);
  EXPECT_EQ(disconnects, 1);
  // Reports the add-in as disconnected, as a host does afterwards; the second Connect = false must
  // then leave the count at 1.
  vnoutlook::SetComAddInConnected(object, false);
  ASSERT_EQ(vnp::InvokeByName(addIn, u"Connect", DISPATCH_PROPERTYPUT, &off, 1, nullptr), S_OK);
  EXPECT_EQ(disconnects, 1) << "a disconnected add-in is not disconnected again";
  // The object set holds the COMAddIn itself: the host's detach breaks the cycle.
  vnoutlook::DetachComAddIn(object);
  addIn->Release();
}

}  // namespace

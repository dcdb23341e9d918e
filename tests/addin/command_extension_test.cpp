// The add-in object's start-up and shutdown over a small Outlook, without the provider:
// the version read, the sinks advised, what runs only from Outlook 14 on, the
// failures that end the start-up, and the add-in's own MAPI logon.
#include <gtest/gtest.h>

#include <vector>

#include "addin/command_extension.h"
#include "platform/testing/mapi_runtime.h"
#include "tests/addin/fake_outlook.h"

namespace {

using addintest::FakeApplication;

TEST(AddinVersion, TheMajorVersionIsTheLeadingNumber) {
  struct Case {
    const WCHAR* text;
    LONG major;
  };
  const Case cases[] = {{u"16.0.0.1000", 16}, {u"15.0.4569.1506", 15}, {u"14", 14},
                        {u"9.0.2720", 9},     {u"", 0},               {u"v16.0", 0}};
  for (const Case& c : cases) EXPECT_EQ(MajorVersionOf(c.text), c.major);
  EXPECT_EQ(MajorVersionOf(nullptr), 0);
}

class AddinObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin_)), S_OK);
    extension_ = static_cast<CCommandExtension*>(addin_);
  }
  void TearDown() override {
    if (addin_ != nullptr) addin_->Release();
    if (application_ != nullptr) application_->Release();
    vnp::testing::SetMapiLogonResult(S_OK);
    vnp::testing::SetMapiInitializeResult(S_OK);
    vnp::testing::RecordMapiEntryCalls(false);
    CoUninitialize();
  }
  void Connect(const char16_t* version) {
    application_ = new FakeApplication(version);
    ASSERT_EQ(addin_->OnConnection(static_cast<IDispatch*>(application_), ext_cm_Startup, nullptr, nullptr), S_OK);
  }
  size_t MapiCalls() { return vnp::testing::MapiEntryCalls().size(); }

  _IDTExtensibility2* addin_ = nullptr;
  CCommandExtension* extension_ = nullptr;
  FakeApplication* application_ = nullptr;
};

// Outlook before 14 gets the Application and Explorer sinks and nothing else; disconnection
// lets them go.
TEST_F(AddinObjectTest, OldOutlooksGetTheSinksOnly) {
  for (const char16_t* version : {u"12.0.0.6672", u"9.0.0.2711"}) {
    SCOPED_TRACE(std::string(version, version + 3));
    if (addin_ != nullptr) addin_->Release();
    ASSERT_EQ(CCommandExtension::Create(IID__IDTExtensibility2, reinterpret_cast<void**>(&addin_)), S_OK);
    extension_ = static_cast<CCommandExtension*>(addin_);
    Connect(version);
    vnp::testing::RecordMapiEntryCalls(true);
    EXPECT_EQ(addin_->OnStartupComplete(nullptr), S_OK);
    EXPECT_EQ(application_->Sinks(), 1u);
    EXPECT_EQ(application_->Explorer()->Sinks(), 1u);
    EXPECT_EQ(MapiCalls(), 0u) << "no MAPI logon";
    EXPECT_EQ(extension_->ProviderModule(), nullptr);
    EXPECT_EQ(extension_->Monitor(), nullptr);
    EXPECT_FALSE(extension_->CustomIcons());

    EXPECT_EQ(addin_->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
    EXPECT_EQ(application_->Sinks(), 0u);
    EXPECT_EQ(application_->Explorer()->Sinks(), 0u);
    EXPECT_EQ(extension_->Application(), nullptr);
    addin_->Release();
    addin_ = nullptr;
    application_->Release();
    application_ = nullptr;
  }
}

// A failing Version or ActiveExplorer ends the start-up with that failure, before the steps
// after it.
TEST_F(AddinObjectTest, AFailingVersionOrExplorerEndsTheStartup) {
  Connect(u"16.0.0.1000");
  application_->failVersion = RPC_E_WRONG_THREAD;
  vnp::testing::RecordMapiEntryCalls(true);
  EXPECT_EQ(addin_->OnStartupComplete(nullptr), RPC_E_WRONG_THREAD);
  EXPECT_EQ(application_->Sinks(), 0u);

  application_->failVersion = S_OK;
  application_->failExplorer = E_ACCESSDENIED;
  EXPECT_EQ(addin_->OnStartupComplete(nullptr), E_ACCESSDENIED);
  EXPECT_EQ(application_->Sinks(), 1u) << "the Application sink is advised before the explorer is asked for";
  EXPECT_EQ(application_->Explorer()->Sinks(), 0u);
  EXPECT_EQ(MapiCalls(), 0u);
}

// The Quit event shuts the add-in down; disconnection after it finds the sinks still to let go.
TEST_F(AddinObjectTest, QuitShutsDownAndDisconnectionLetsTheSinksGo) {
  Connect(u"12.0.0.6672");
  ASSERT_EQ(addin_->OnStartupComplete(nullptr), S_OK);
  EXPECT_EQ(application_->Fire(0xF007), S_OK);
  EXPECT_EQ(application_->Sinks(), 1u) << "the Application sink stays until disconnection";
  EXPECT_EQ(addin_->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
  EXPECT_EQ(application_->Sinks(), 0u);
}

// The add-in's own logon: every answer, and MAPI left uninitialised by a failed one.
TEST_F(AddinObjectTest, LogonAnswersAndAFailedLogonUninitialisesMapi) {
  struct Case {
    HRESULT initialize;
    HRESULT logon;
    LONG answer;
  };
  const Case cases[] = {{MAPI_E_CALL_FAILED, S_OK, kLogonInitializeFailed},
                        {S_OK, MAPI_E_USER_CANCEL, kLogonCancelled},
                        {S_OK, MAPI_E_LOGON_FAILED, kLogonRefused},
                        {S_OK, MAPI_E_NOT_ENOUGH_MEMORY, kLogonOtherFailure}};
  for (const Case& c : cases) {
    vnp::testing::SetMapiInitializeResult(c.initialize);
    vnp::testing::SetMapiLogonResult(c.logon);
    MapiLogonSession session;
    EXPECT_EQ(session.Logon(), c.answer);
    EXPECT_FALSE(session.LoggedOn());
    EXPECT_EQ(session.Session(), nullptr);
    vnp::testing::SetMapiInitializeResult(S_OK);
    vnp::testing::SetMapiLogonResult(S_OK);
    // Nothing initialised MAPI for this test: a logon now finds it uninitialised.
    IMAPISession* other = nullptr;
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_USE_DEFAULT, &other), MAPI_E_NOT_INITIALIZED);
  }
}

// Outlook 16 whose logon is refused runs with its sinks only: no provider, no monitor.
TEST_F(AddinObjectTest, ARefusedLogonLeavesTheSinksOnly) {
  Connect(u"16.0.0.1000");
  vnp::testing::SetMapiLogonResult(MAPI_E_LOGON_FAILED);
  vnp::testing::RecordMapiEntryCalls(true);
  EXPECT_EQ(addin_->OnStartupComplete(nullptr), S_OK);
  const std::vector<vnp::testing::MapiEntryCall> calls = vnp::testing::MapiEntryCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].entry, vnp::testing::MapiEntry::kLogonEx);
  EXPECT_EQ(calls[1].flags, kAddinLogonFlags);
  EXPECT_TRUE(calls[1].profile.empty());
  EXPECT_FALSE(calls[1].withPassword);
  EXPECT_EQ(extension_->ProviderModule(), nullptr);
  EXPECT_EQ(extension_->Monitor(), nullptr);
  EXPECT_EQ(application_->Sinks(), 1u);
  EXPECT_EQ(addin_->OnDisconnection(ext_dm_HostShutdown, nullptr), S_OK);
}

}  // namespace

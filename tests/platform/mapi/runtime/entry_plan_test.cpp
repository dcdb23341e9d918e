// MAPIInitialize and MAPILogonEx failing on demand, and the record of what callers passed to
// them and to OpenMsgStore.
#include <gtest/gtest.h>

#include "platform/testing/mapi_runtime.h"
#include "runtime_fixture.h"

namespace rttest {
namespace {

using vnp::testing::MapiEntry;
using vnp::testing::MapiEntryCall;

// Puts the planned results back and stops recording, whatever the test did.
struct EntryPlanReset {
  // A destructor also runs when a failed ASSERT leaves the test early; otherwise a planned failure
  // would carry over into the next test.
  ~EntryPlanReset() {
    vnp::testing::SetMapiInitializeResult(S_OK);
    vnp::testing::SetMapiLogonResult(S_OK);
    vnp::testing::RecordMapiEntryCalls(false);
  }
};

// This needs a process in which MAPI is not initialised: an initialisation left over from
// elsewhere would turn the first logon's answer into MAPI_E_LOGON_FAILED.
TEST(MapiEntryPlan, AFailingInitializeInitialisesNothing) {
  EntryPlanReset reset;
  vnp::testing::SetMapiInitializeResult(MAPI_E_CALL_FAILED);
  EXPECT_EQ(MAPIInitialize(nullptr), MAPI_E_CALL_FAILED);
  // Had it counted, the logon would reach the profile check and fail differently.
  Ref<IMAPISession> session;
  EXPECT_EQ(MAPILogonEx(0, const_cast<LPWSTR>(u"absent"), nullptr, MAPI_EXTENDED, session.out()),
            MAPI_E_NOT_INITIALIZED);
  EXPECT_EQ(session.p, nullptr);

  vnp::testing::SetMapiInitializeResult(S_OK);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  // The same logon as before, now stopped by the absent profile, so the initialisation alone made
  // the difference.
  EXPECT_EQ(MAPILogonEx(0, const_cast<LPWSTR>(u"absent"), nullptr, MAPI_EXTENDED, session.out()),
            MAPI_E_LOGON_FAILED);
  MAPIUninitialize();
}

class EntryPlanTest : public RuntimeTest {
 protected:
  // Being a member, it is destroyed after TearDown but before the RuntimeTest base.
  EntryPlanReset reset_;
};

TEST_F(EntryPlanTest, LogonAnswersThePlannedFailureWithoutASession) {
  const HRESULT failures[] = {MAPI_E_USER_CANCEL, MAPI_E_LOGON_FAILED, MAPI_E_NETWORK_ERROR};
  AddStore(u"Store");
  for (const HRESULT failure : failures) {
    vnp::testing::SetMapiLogonResult(failure);
    Ref<IMAPISession> session;
    EXPECT_EQ(MAPILogonEx(0, Name(), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, session.out()), failure);
    EXPECT_EQ(session.p, nullptr);
  }
  // With the plan withdrawn, the same profile logs on, so the failures above came from the plan
  // and not from the setup.
  vnp::testing::SetMapiLogonResult(S_OK);
  Ref<IMAPISession> session;
  Logon(session);
  EXPECT_EQ(StoreIds(session.p).size(), 1u);
}

TEST_F(EntryPlanTest, CallersFlagsAreRecordedAndTheInterfaceReachesTheProvidersLogon) {
  AddStore(u"Store");
  // Recording starts after the fixture's setup, so the first record is this test's own
  // MAPIInitialize.
  vnp::testing::RecordMapiEntryCalls(true);
  MAPIINIT init{MAPI_INIT_VERSION, MAPI_MULTITHREAD_NOTIFICATIONS};
  ASSERT_EQ(MAPIInitialize(&init), S_OK);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  constexpr ULONG kLogonFlags = MAPI_LOGON_UI | MAPI_USE_DEFAULT | MAPI_NO_MAIL | MAPI_NEW_SESSION;
  Ref<IMAPISession> session;
  ASSERT_EQ(MAPILogonEx(0x1234, Name(), nullptr, kLogonFlags, session.out()), S_OK);
  const std::vector<BYTE> id = StoreIds(session.p).at(0);
  // The result is dropped: the call matters only for its effect on the event log, which is
  // compared in full after the store is opened.
  ProviderEvents();
  Ref<IMAPIProp> store;
  // The output parameter is typed for a message store whatever interface is requested, hence the
  // cast. The pointer received is an IMAPIProp and must be used as one.
  ASSERT_EQ(session->OpenMsgStore(0x77, static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                  &IID_IMAPIProp, MDB_NO_DIALOG | MDB_NO_MAIL, reinterpret_cast<LPMDB*>(store.out())),
            S_OK);
  EXPECT_EQ(ProviderEvents(), "MSProviderInit;Logon;Logon for {00020303-0000-0000-C000-000000000046};");
  // Both objects are released before the two MAPIUninitialize calls, which balance the two
  // initialisations above.
  session.reset();
  store.reset();
  MAPIUninitialize();
  MAPIUninitialize();

  const std::vector<MapiEntryCall> calls = vnp::testing::MapiEntryCalls();
  // Two initialisations, one logon and one store opening; the MAPIUninitialize calls leave no
  // record.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].entry, MapiEntry::kInitialize);
  EXPECT_TRUE(calls[0].withOptions);
  EXPECT_EQ(calls[0].flags, MAPI_MULTITHREAD_NOTIFICATIONS);
  EXPECT_EQ(calls[1].entry, MapiEntry::kInitialize);
  EXPECT_FALSE(calls[1].withOptions);
  EXPECT_EQ(calls[2].entry, MapiEntry::kLogonEx);
  EXPECT_EQ(calls[2].flags, kLogonFlags);
  EXPECT_EQ(calls[2].uiParam, 0x1234u);
  EXPECT_EQ(calls[2].profile, profile_);
  EXPECT_FALSE(calls[2].withPassword);
  EXPECT_EQ(calls[3].entry, MapiEntry::kOpenMsgStore);
  EXPECT_EQ(calls[3].flags, MDB_NO_DIALOG | MDB_NO_MAIL);
  EXPECT_EQ(calls[3].uiParam, 0x77u);
  EXPECT_TRUE(IsEqualIID(calls[3].interfaceId, IID_IMAPIProp));

  // Stopped, nothing more is kept.
  vnp::testing::RecordMapiEntryCalls(false);
  // The list is empty afterwards although four calls had been recorded, so stopping also drops the
  // old records. The vector above was filled before that.
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  MAPIUninitialize();
  EXPECT_TRUE(vnp::testing::MapiEntryCalls().empty());
}

TEST_F(EntryPlanTest, AnInterfaceTheStoreDoesNotOfferFailsTheLogon) {
  AddStore(u"Store");
  Ref<IMAPISession> session;
  Logon(session);
  const std::vector<BYTE> id = StoreIds(session.p).at(0);
  Ref<IMsgStore> store;
  // A folder interface is requested from a store, so the opening fails and the output stays null.
  EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(id.data())),
                                  &IID_IMAPIFolder, MDB_NO_DIALOG, store.out()),
            MAPI_E_INTERFACE_NOT_SUPPORTED);
  EXPECT_EQ(store.p, nullptr);
}

}  // namespace
}  // namespace rttest

// Logon, the message-store table, store logon through the provider (MSProviderInit,
// IMSProvider::Logon with the unwrapped identifier), entry identifiers routed by provider
// UID, the status table, bad identifiers and failing providers, logoff in MAPI's order and
// the fast shutdown.
#include "runtime_fixture.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace rttest {
namespace {

// Exercises a session from logon to shutdown against the test provider. Most tests add a store
// service, log on, take the wrapped store identifiers from the message-store table and open a
// store with one of them. The provider's event log shows which of its methods the runtime called
// and in what order; it is read once to empty it before the step under test. Some tests set
// properties of the test provider through ConfigureMsgService to make its logon fail or return no
// logon object.
class SessionTest : public RuntimeTest {};

TEST_F(SessionTest, LogonNeedsInitialisationAndAProfile) {
  // The initialisation given up here is taken again by MAPIInitialize below, so the rest of the
  // test runs initialised.
  MAPIUninitialize();
  Ref<IMAPISession> session;
  EXPECT_EQ(MAPILogonEx(0, Name(), nullptr, MAPI_EXTENDED, session.out()), MAPI_E_NOT_INITIALIZED);
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  WCHAR missing[] = u"No such profile";
  EXPECT_EQ(MAPILogonEx(0, missing, nullptr, MAPI_EXTENDED, session.out()), MAPI_E_LOGON_FAILED);
  // Without MAPI_NEW_SESSION a second logon shares the session.
  Ref<IMAPISession> first;
  Ref<IMAPISession> second;
  Ref<IMAPISession> third;
  ASSERT_EQ(MAPILogonEx(0, Name(), nullptr, MAPI_EXTENDED, first.out()), S_OK);
  ASSERT_EQ(MAPILogonEx(0, Name(), nullptr, MAPI_EXTENDED, second.out()), S_OK);
  ASSERT_EQ(MAPILogonEx(0, Name(), nullptr, MAPI_EXTENDED | MAPI_NEW_SESSION, third.out()), S_OK);
  // The object pointers are compared: a shared session is the very same object, while
  // MAPI_NEW_SESSION has to give another one.
  EXPECT_EQ(first.p, second.p);
  EXPECT_NE(first.p, third.p);
}

TEST_F(SessionTest, StoresOpenThroughTheProviderWithTheUnwrappedIdentifier) {
  AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  const std::vector<std::vector<BYTE>> ids = StoreIds(session.p);
  ASSERT_EQ(ids.size(), 1u);
  const std::vector<BYTE>& wrapped = ids[0];
  // A wrapped identifier starts with four flag bytes and the 16-byte wrapping UID, and the library
  // name begins at offset 22. "VNRTPROV.dll" with its null fills bytes 22 to 34, so a size above
  // 36 leaves room behind it for the provider's own identifier.
  ASSERT_GT(wrapped.size(), 36u);
  EXPECT_EQ(std::memcmp(wrapped.data() + 4, MUID_STORE_WRAP.ab, 16), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(wrapped.data() + 22), "VNRTPROV.dll");
  // Empties the log, so that the next comparison sees only what opening the store causes.
  ProviderEvents();

  Ref<IMsgStore> store;
  OpenStore(session.p, wrapped, store);
  EXPECT_EQ(ProviderEvents(), "MSProviderInit;Logon;");
  LPSPropValue value = nullptr;
  ASSERT_EQ(HrGetOneProp(store.p, PR_DISPLAY_NAME_W, &value), S_OK);
  EXPECT_EQ(std::u16string(value->Value.lpszW), u"Store A");
  MAPIFreeBuffer(value);
  // The store's own PR_ENTRYID is the identifier the table gave.
  ASSERT_EQ(HrGetOneProp(store.p, PR_ENTRYID, &value), S_OK);
  EXPECT_EQ(std::vector<BYTE>(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb), wrapped);
  MAPIFreeBuffer(value);
  // Opening it again in the session answers the same store, without a second logon.
  Ref<IMsgStore> again;
  OpenStore(session.p, wrapped, again);
  EXPECT_EQ(again.p, store.p);
  EXPECT_EQ(ProviderEvents(), "");

  // Identifiers carrying the store's UID go to its logon.
  Ref<IMAPIFolder> documents;
  OpenFolder(store.p, testprov::kDocumentsNumber, documents);
  LPSPropValue folderId = nullptr;
  ASSERT_EQ(HrGetOneProp(documents.p, PR_ENTRYID, &folderId), S_OK);
  ULONG type = 0;
  Ref<IMAPIFolder> routed;
  // The session sees only the identifier, and its provider UID decides where the call goes. The
  // exact log below shows that the logon object's OpenEntry answered, and that opening the folder
  // through the store recorded nothing.
  ASSERT_EQ(session->OpenEntry(folderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(folderId->Value.bin.lpb), nullptr, 0,
                               &type, routed.out_unknown()),
            S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);
  EXPECT_EQ(ProviderEvents(), "IMSLogon::OpenEntry;");
  // Starts as FALSE, so TRUE can come only from the call.
  ULONG same = FALSE;
  EXPECT_EQ(session->CompareEntryIDs(folderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(folderId->Value.bin.lpb),
                                     folderId->Value.bin.cb, reinterpret_cast<LPENTRYID>(folderId->Value.bin.lpb), 0,
                                     &same),
            S_OK);
  EXPECT_TRUE(same);
  // A wrapped store identifier opens the store through the session too.
  Ref<IMsgStore> byEntry;
  ASSERT_EQ(session->OpenEntry(static_cast<ULONG>(wrapped.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(wrapped.data())),
                               nullptr, 0, &type, byEntry.out_unknown()),
            S_OK);
  EXPECT_EQ(type, MAPI_STORE);
  // A foreign UID is unknown; a too short identifier is invalid.
  std::vector<BYTE> foreign(folderId->Value.bin.lpb, folderId->Value.bin.lpb + folderId->Value.bin.cb);
  // The provider UID fills bytes 4 to 19. Changing its first byte gives a UID that no open store
  // has, while the length stays valid.
  foreign[4] ^= 0xFF;
  EXPECT_EQ(session->OpenEntry(static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data()), nullptr,
                               0, &type, routed.out_unknown()),
            MAPI_E_UNKNOWN_ENTRYID);
  // Three bytes do not even cover the four flag bytes in front of the UID.
  EXPECT_EQ(session->OpenEntry(3, reinterpret_cast<LPENTRYID>(foreign.data()), nullptr, 0, &type, routed.out_unknown()),
            MAPI_E_INVALID_ENTRYID);
  // Both sides are the same bytes, yet the call fails: the comparison belongs to the provider the
  // UID names, and there is none.
  EXPECT_EQ(session->CompareEntryIDs(static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data()),
                                     static_cast<ULONG>(foreign.size()), reinterpret_cast<LPENTRYID>(foreign.data()), 0,
                                     &same),
            MAPI_E_UNKNOWN_ENTRYID);
  // Freed only here, because the calls above read the identifier straight from this buffer.
  MAPIFreeBuffer(folderId);
}

TEST_F(SessionTest, TheDefaultStoreIsFoundByItsResourceFlag) {
  AddStore(u"Store A");
  AddStore(u"Store B");
  Ref<IMAPISession> session;
  Logon(session);
  std::vector<std::vector<BYTE>> ids = StoreIds(session.p);
  ASSERT_EQ(ids.size(), 2u);
  // The second store is made the default, so a search that merely took the first row would not
  // pass.
  ASSERT_EQ(session->SetDefaultStore(1, static_cast<ULONG>(ids[1].size()), reinterpret_cast<LPENTRYID>(ids[1].data())),
            S_OK);
  // As the upload recovery finds the user's default store.
  Ref<IMAPITable> table;
  ASSERT_EQ(session->GetMsgStoresTable(0, table.out()), S_OK);
  SRestriction isDefault{};
  isDefault.rt = RES_BITMASK;
  // BMR_NEZ accepts a row when the masked bit is set, whatever other resource flags the row
  // carries. An equality test would miss a default store with further flags.
  isDefault.res.resBitMask = SBitMaskRestriction{BMR_NEZ, PR_RESOURCE_FLAGS, STATUS_DEFAULT_STORE};
  SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(table.p, reinterpret_cast<LPSPropTagArray>(&columns), &isDefault, nullptr, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[1].Value.lpszW), u"Store B");
  FreeProws(rows);
  std::vector<BYTE> unknown = ids[0];
  // Only the last byte changes, so the wrapper and the library name still fit. The whole
  // identifier has to match a store of the profile.
  unknown.back() ^= 0xFF;
  EXPECT_EQ(session->SetDefaultStore(1, static_cast<ULONG>(unknown.size()), reinterpret_cast<LPENTRYID>(unknown.data())),
            MAPI_E_NOT_FOUND);
}

TEST_F(SessionTest, TheStatusTableShowsTheRowTheProviderWrote) {
  AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  Ref<IMsgStore> store;
  // The store is opened before the status table is read, since the row under test is written by
  // the provider.
  OpenStore(session.p, StoreIds(session.p).at(0), store);
  Ref<IMAPITable> status;
  ASSERT_EQ(session->GetStatusTable(0, status.out()), S_OK);
  SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_STATUS_CODE, PR_PROVIDER_DLL_NAME_W}};
  LPSRowSet rows = nullptr;
  ASSERT_EQ(HrQueryAllRows(status.p, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 1u);
  EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[0].Value.lpszW), u"Store A");
  EXPECT_EQ(rows->aRow[0].lpProps[1].Value.l, static_cast<LONG>(STATUS_AVAILABLE));
  EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[2].Value.lpszW), u"VNRTPROV.dll");
  FreeProws(rows);
}

TEST_F(SessionTest, BadStoreIdentifiersAndFailingProvidersGiveMapiErrors) {
  const MAPIUID service = AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  std::vector<BYTE> wrapped = StoreIds(session.p).at(0);
  Ref<IMsgStore> store;
  // A library the profile does not know.
  std::vector<BYTE> otherDll = wrapped;
  constexpr std::string_view kUnknownLibrary = "VNRTNONE.dll";
  constexpr size_t kLibraryNameOffset = 22;
  // Keeps the copy below inside the buffer: 22 bytes in front and 12 characters of name need at
  // least 34 bytes.
  ASSERT_GE(otherDll.size(), kLibraryNameOffset + kUnknownLibrary.size());
  // Both library names are 12 characters long, so the old terminating null and everything behind
  // it stay in place. Only the library is wrong in this identifier.
  std::copy(kUnknownLibrary.begin(), kUnknownLibrary.end(), otherDll.begin() + kLibraryNameOffset);
  // The 25-byte case ends three characters into the library name, without a null. The 8-byte case
  // ends inside the wrapping UID.
  struct Case {
    std::vector<BYTE> id;
    HRESULT expected;
  } cases[] = {
      {otherDll, MAPI_E_NOT_FOUND},
      {std::vector<BYTE>(wrapped.begin(), wrapped.begin() + 25), MAPI_E_INVALID_ENTRYID},
      {std::vector<BYTE>(8, 0), MAPI_E_INVALID_ENTRYID},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(c.id.size()), reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(c.id.data())),
                                    nullptr, MDB_NO_DIALOG, store.out()),
              c.expected);
  // One reference serves all the cases, so a store handed out by any of the failing calls would
  // show here.
  EXPECT_EQ(store.p, nullptr);
  // The session describes its last failure.
  LPMAPIERROR error = nullptr;
  ASSERT_EQ(session->GetLastError(MAPI_E_NOT_FOUND, MAPI_UNICODE, &error), S_OK);
  ASSERT_NE(error, nullptr);
  // The code handed in is the one described. The last case of the loop ended with
  // MAPI_E_INVALID_ENTRYID, not with this one.
  EXPECT_EQ(error->ulLowLevelError, static_cast<ULONG>(MAPI_E_NOT_FOUND));
  EXPECT_FALSE(std::u16string(error->lpszError).empty());
  MAPIFreeBuffer(error);
  // A provider whose Logon fails: its error reaches the caller, and nothing stays open.
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  SPropValue fail{};
  fail.ulPropTag = testprov::PR_TESTPROV_FAIL_LOGON;
  fail.Value.l = MAPI_E_LOGON_FAILED;
  MAPIUID uid = service;
  // The session is already logged on when the property is set, so the provider has to meet the new
  // value at the next store logon.
  ASSERT_EQ(admin->ConfigureMsgService(&uid, 0, 0, 1, &fail), S_OK);
  EXPECT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(wrapped.size()), reinterpret_cast<LPENTRYID>(wrapped.data()),
                                  nullptr, MDB_NO_DIALOG, store.out()),
            MAPI_E_LOGON_FAILED);
}

TEST_F(SessionTest, AStoreWithoutALogonObjectIsAcceptedAndRouted) {
  const MAPIUID service = AddStore(u"Store A");
  Ref<IMsgServiceAdmin> admin;
  ServiceAdmin(admin);
  SPropValue alone{};
  alone.ulPropTag = testprov::PR_TESTPROV_NO_LOGON;
  alone.Value.b = TRUE;
  MAPIUID uid = service;
  // Set before the store is opened, because the provider decides during its Logon whether to
  // return a logon object.
  ASSERT_EQ(admin->ConfigureMsgService(&uid, 0, 0, 1, &alone), S_OK);
  Ref<IMAPISession> session;
  Logon(session);
  ProviderEvents();
  Ref<IMsgStore> store;
  OpenStore(session.p, StoreIds(session.p).at(0), store);
  EXPECT_EQ(ProviderEvents(), "MSProviderInit;Logon;Logon without logon object;");
  // Identifiers of the store reach the store itself.
  Ref<IMAPIFolder> documents;
  OpenFolder(store.p, testprov::kDocumentsNumber, documents);
  LPSPropValue id = nullptr;
  ASSERT_EQ(HrGetOneProp(documents.p, PR_ENTRYID, &id), S_OK);
  ULONG type = 0;
  Ref<IMAPIFolder> routed;
  // With no logon object to ask, the session has to pass the identifier to the open store. The
  // route by UID must exist in both arrangements.
  EXPECT_EQ(session->OpenEntry(id->Value.bin.cb, reinterpret_cast<LPENTRYID>(id->Value.bin.lpb), nullptr, 0, &type,
                               routed.out_unknown()),
            S_OK);
  EXPECT_EQ(type, MAPI_FOLDER);
  MAPIFreeBuffer(id);
  // Gives up the test's own reference to the store before Logoff.
  store.reset();
  ASSERT_EQ(session->Logoff(0, 0, 0), S_OK);
  const std::string log = ProviderEvents();
  EXPECT_NE(EventAt(log, "StoreLogoff"), std::string::npos) << log;
  // EventAt has to match a whole event, as a plain search for "Logoff" would also hit
  // "StoreLogoff". No such event may appear, because there is no logon object to log off.
  EXPECT_EQ(EventAt(log, "Logoff"), std::string::npos) << log;
}

// As MAPI does, the runtime keeps a provider's library while the session lives: objects of
// the provider that the client still holds after Logoff run from it, releases included.
TEST_F(SessionTest, TheProviderLibraryStaysLoadedUntilTheSessionGoes) {
  const MAPIUID service = AddStore(u"Store A");
  // The order matters: the setting for the second round is written to the profile and would stay
  // in force for a round after it.
  for (bool withLogonObject : {true, false}) {
    SCOPED_TRACE(withLogonObject ? "with a logon object" : "without a logon object");
    if (!withLogonObject) {
      Ref<IMsgServiceAdmin> admin;
      ServiceAdmin(admin);
      SPropValue alone{};
      alone.ulPropTag = testprov::PR_TESTPROV_NO_LOGON;
      alone.Value.b = TRUE;
      MAPIUID uid = service;
      ASSERT_EQ(admin->ConfigureMsgService(&uid, 0, 0, 1, &alone), S_OK);
    }
    // Comes after the configuration, which itself runs the provider's ServiceEntry, and before the
    // count is taken, so that the count covers the session alone.
    LetGoOfProvider();
    // The unloads are compared with this starting value, since earlier work and the first round
    // may have added to the count.
    const DWORD unloads = ProviderUnloads();
    {
      // Declared first in the block and therefore released last, after the store and the folder.
      // The end of the block is where the session goes.
      Ref<IMAPISession> session;
      Logon(session);
      Ref<IMsgStore> store;
      OpenStore(session.p, StoreIds(session.p).at(0), store);
      Ref<IMAPIFolder> documents;
      OpenFolder(store.p, testprov::kDocumentsNumber, documents);
      store.reset();
      ASSERT_EQ(session->Logoff(0, 0, 0), S_OK);
      EXPECT_EQ(ProviderUnloads(), unloads);
      LPSPropValue name = nullptr;
      // Reading a property after Logoff runs the provider's code, which must still be loaded. The
      // release of the folder below needs it as well.
      EXPECT_EQ(HrGetOneProp(documents.p, PR_DISPLAY_NAME_W, &name), S_OK);
      MAPIFreeBuffer(name);
      documents.reset();
      EXPECT_EQ(ProviderUnloads(), unloads);
    }
    // Exactly one more unload: the library goes with the session, neither kept for good nor let go
    // twice.
    EXPECT_EQ(ProviderUnloads(), unloads + 1);
  }
}

TEST_F(SessionTest, LogoffRunsStoreLogoffThenLogonLogoffThenReleases) {
  AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  {
    // The block drops the client's reference before the log is emptied. "Store released" must
    // still appear after Logoff, which shows that the session holds the store open until then.
    Ref<IMsgStore> store;
    OpenStore(session.p, StoreIds(session.p).at(0), store);
  }
  ProviderEvents();
  ASSERT_EQ(session->Logoff(0, 0, 0), S_OK);
  const std::string log = ProviderEvents();
  const size_t storeLogoff = EventAt(log, "StoreLogoff");
  const size_t logoff = EventAt(log, "Logoff");
  const size_t released = EventAt(log, "Logon released");
  const size_t shutdown = EventAt(log, "Shutdown");
  // A missing event has the position npos, the largest size_t, and would satisfy a comparison as
  // the later one. Presence is therefore checked before order.
  ASSERT_NE(storeLogoff, std::string::npos) << log;
  ASSERT_NE(logoff, std::string::npos) << log;
  ASSERT_NE(released, std::string::npos) << log;
  ASSERT_NE(shutdown, std::string::npos) << log;
  EXPECT_LT(storeLogoff, logoff);
  EXPECT_LT(logoff, released);
  EXPECT_LT(released, shutdown);
  // Only the presence of this event is required; its place among the others is left open.
  EXPECT_NE(EventAt(log, "Store released"), std::string::npos) << log;
  // After logoff the session opens nothing more.
  Ref<IMAPITable> table;
  // The session object itself is still referenced and has to answer with an error.
  EXPECT_EQ(session->GetMsgStoresTable(0, table.out()), MAPI_E_END_OF_SESSION);
}

TEST_F(SessionTest, FastShutdownAsksEveryProviderAndSkipsTheOrderlyLogoff) {
  AddStore(u"Store A");
  Ref<IMAPISession> session;
  Logon(session);
  {
    Ref<IMsgStore> store;
    OpenStore(session.p, StoreIds(session.p).at(0), store);
  }
  ProviderEvents();
  Ref<IMAPIClientShutdown> shutdown;
  // The fast shutdown is an interface of the session object, and its three calls are made in the
  // order MAPI lays down.
  ASSERT_EQ(session->QueryInterface(IID_IMAPIClientShutdown, shutdown.out_void()), S_OK);
  ASSERT_EQ(shutdown->QueryFastShutdown(), S_OK);
  ASSERT_EQ(shutdown->NotifyProcessShutdown(), S_OK);
  ASSERT_EQ(shutdown->DoFastShutdown(), S_OK);
  const std::string log = ProviderEvents();
  // Position 0 means these three events come first and directly after one another; others may
  // follow.
  EXPECT_EQ(log.find("QueryFastShutdown;NotifyProcessShutdown;DoFastShutdown;"), 0u) << log;
  EXPECT_EQ(EventAt(log, "StoreLogoff"), std::string::npos) << log;
  // Skipping the logoff does not skip the release of the provider object.
  EXPECT_NE(EventAt(log, "Provider released"), std::string::npos) << log;
}

}  // namespace
}  // namespace rttest

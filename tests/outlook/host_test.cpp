// The host: its logon, a start that fails at each step, and its user-interface thread,
// which delivers MAPI notifications and runs idle routines.
#include <atomic>

#include "outlook_fixture.h"
#include "platform/testing/mapi_runtime.h"

namespace outlooktest {
namespace {

// Starts and stops the host under chosen MAPI results and looks at what each step leaves: the
// session, the stores, the COM registration and the recorded MAPI calls. The forced results and
// the recording are set through global functions, not on the host, so TearDown puts them back
// before the base class cleans up. The thread tests hand a ThreadNotes to an advise sink or idle
// routine and compare the thread it noted with the host's. One of them drives the work with
// RunPass, the other leaves it to the host's loop.
class HostTest : public OutlookTest {
 protected:
  void TearDown() override {
    vnp::testing::SetMapiInitializeResult(S_OK);
    vnp::testing::SetMapiLogonResult(S_OK);
    vnp::testing::RecordMapiEntryCalls(false);
    OutlookTest::TearDown();
  }
};

TEST_F(HostTest, LogsOnToTheNamedOrTheDefaultProfileAndOpensTheDefaultStore) {
  // Recording begins before the first start, so that the logons of both starts are counted.
  vnp::testing::RecordMapiEntryCalls(true);
  StartHost();
  ASSERT_NE(host_.Session(), nullptr);
  host_.Stop();
  EXPECT_EQ(host_.Session(), nullptr);
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  ASSERT_EQ(admin->SetDefaultProfile(Name(), 0), S_OK);
  vnoutlook::HostOptions byDefault = Options();
  // An empty name asks for the default profile, which was set just above. It shows in the second
  // logon as an empty profile name together with MAPI_USE_DEFAULT.
  byDefault.profile.clear();
  ASSERT_EQ(host_.Start(byDefault), S_OK);

  std::vector<vnp::testing::MapiEntryCall> logons;
  std::vector<vnp::testing::MapiEntryCall> storeOpens;
  // The calls keep their order, so index 0 belongs to the start with the named profile and index 1
  // to the default one.
  for (const auto& call : vnp::testing::MapiEntryCalls()) {
    if (call.entry == vnp::testing::MapiEntry::kLogonEx) logons.push_back(call);
    if (call.entry == vnp::testing::MapiEntry::kOpenMsgStore) storeOpens.push_back(call);
  }
  ASSERT_EQ(logons.size(), 2u);
  EXPECT_EQ(logons[0].profile, profile_);
  EXPECT_EQ(logons[0].flags, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_LOGON_UI);
  EXPECT_EQ(logons[1].profile, u"");
  EXPECT_EQ(logons[1].flags, MAPI_EXTENDED | MAPI_NEW_SESSION | MAPI_LOGON_UI | MAPI_USE_DEFAULT);
  ASSERT_EQ(storeOpens.size(), 2u) << "each start opens the default store";
  EXPECT_EQ(storeOpens[0].flags, MDB_NO_DIALOG | MDB_WRITE);
}

TEST_F(HostTest, OpensEveryStoreOfTheProfileAdvisesItsTreeAndClosesEachBeforeTheLogoff) {
  // Added before the start, because the host opens the profile's stores while starting.
  AddStore(u"Archive");
  vnp::testing::RecordMapiEntryCalls(true);
  StartHost();
  std::vector<vnoutlook::StoreView> stores = host_.Stores();
  ASSERT_EQ(stores.size(), 2u) << "every store of the store table";
  std::vector<ULONG> openFlags;
  for (const auto& call : vnp::testing::MapiEntryCalls())
    if (call.entry == vnp::testing::MapiEntry::kOpenMsgStore) openFlags.push_back(call.flags);
  ASSERT_EQ(openFlags.size(), 2u);
  for (size_t i = 0; i < stores.size(); ++i) {
    const vnoutlook::StoreView& store = stores[i];
    // The mailbox is recognised by its entry identifier, so the test does not depend on which
    // store comes first.
    const bool mailbox = store.entryId == storeId_;
    EXPECT_EQ(store.isDefault, mailbox);
    EXPECT_EQ(Narrow(store.displayName), mailbox ? "Mailbox" : "Archive");
    // Pairs opening i with store i, which holds only while the host lists stores in the order it
    // opened them. Just the store that is not the default gets MDB_NO_MAIL.
    EXPECT_EQ(openFlags[i], mailbox ? ULONG{MDB_NO_DIALOG | MDB_WRITE} : ULONG{MDB_NO_DIALOG | MDB_WRITE | MDB_NO_MAIL});
    EXPECT_NE(store.supportMask & STORE_NOTIFY_OK, 0u);
    EXPECT_TRUE(store.hasIpmSubtree);
    EXPECT_TRUE(store.advised);
    EXPECT_FALSE(store.closed);
  }
  // With exactly two stores the other index is 1 - archive: if the default is at 0, the archive is
  // at 1 and the mailbox at 1 - 1 = 0.
  const size_t archive = stores[0].isDefault ? 1 : 0;

  // A message made in the archive's IPM subtree reaches the host's sink of that store only.
  {
    // The block releases the test's own references before the host stops. The message is never
    // saved; creating it is enough to cause the notification.
    Ref<IMsgStore> store;
    OpenStore(host_.Session(), stores[archive].entryId, store);
    Ref<IMAPIFolder> subtree;
    OpenFolder(store.p, testprov::kSubtreeNumber, subtree);
    Ref<IMessage> message;
    ASSERT_EQ(subtree->CreateMessage(nullptr, 0, message.out()), S_OK);
  }
  host_.RunPass();
  // The views are copies, so the counts are fetched again after the pass.
  stores = host_.Stores();
  EXPECT_GE(stores[archive].notifications, 1u);
  EXPECT_EQ(stores[1 - archive].notifications, 0u);

  // At quit: each store logged off by the host, newest first, then the session's logoff.
  rttest::ProviderEvents();
  host_.Stop();
  const std::string events = rttest::ProviderEvents();
  // Position 0 means the log begins with the two store logoffs, so nothing of the session's end
  // came before them.
  EXPECT_EQ(events.find("StoreLogoff;StoreLogoff;"), 0u) << events;
  for (const vnoutlook::StoreView& store : host_.Stores()) {
    EXPECT_TRUE(store.closed);
    EXPECT_EQ(store.logoffResult, S_OK);
    EXPECT_EQ(store.logoffFlags, ULONG{LOGOFF_COMPLETE});
  }
}

TEST_F(HostTest, AProfileWithoutStoresStartsWithNone) {
  Ref<IProfAdmin> admin;
  ASSERT_EQ(MAPIAdminProfiles(0, admin.out()), S_OK);
  ASSERT_EQ(admin->CreateProfile(const_cast<LPWSTR>(u"Empty profile"), nullptr, 0, 0), S_OK);
  vnoutlook::HostOptions options = Options();
  options.profile = u"Empty profile";
  ASSERT_EQ(host_.Start(options), S_OK);
  EXPECT_TRUE(host_.Stores().empty());
  // The host is stopped first, so that the profile is no longer in use when it is deleted.
  host_.Stop();
  admin->DeleteProfile(const_cast<LPWSTR>(u"Empty profile"), 0);
}

TEST_F(HostTest, AFailedStartAnswersTheFailureAndLeavesNoOutlookBehind) {
  // Each case lets one step fail. A null profile keeps the fixture's own; the last case forces
  // nothing and fails because the name is unknown.
  const struct {
    HRESULT initialize;
    HRESULT logon;
    const char16_t* profile;
    HRESULT expected;
  } cases[] = {
      {MAPI_E_CALL_FAILED, S_OK, nullptr, MAPI_E_CALL_FAILED},
      {S_OK, MAPI_E_USER_CANCEL, nullptr, MAPI_E_USER_CANCEL},
      {S_OK, MAPI_E_LOGON_FAILED, nullptr, MAPI_E_LOGON_FAILED},
      {S_OK, S_OK, u"no such profile", MAPI_E_LOGON_FAILED},
  };
  for (const auto& c : cases) {
    // Both results are set in every round, so that the failure of one case does not carry over
    // into the next.
    vnp::testing::SetMapiInitializeResult(c.initialize);
    vnp::testing::SetMapiLogonResult(c.logon);
    vnoutlook::HostOptions options = Options();
    if (c.profile != nullptr) options.profile = c.profile;
    EXPECT_EQ(host_.Start(options), c.expected);
    EXPECT_FALSE(host_.Running());
    EXPECT_EQ(host_.Session(), nullptr);
    Ref<IUnknown> running;
    // MK_E_UNAVAILABLE means that no running Application object is registered under the class.
    EXPECT_EQ(GetActiveObject(vnoutlook::CLSID_OutlookApplication, nullptr, running.out()), MK_E_UNAVAILABLE);
    CLSID clsid{};
    EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Outlook.Application", &clsid))) << "nothing registered";
  }
  vnp::testing::SetMapiInitializeResult(S_OK);
  vnp::testing::SetMapiLogonResult(S_OK);
  // The same host object starts normally after four failures, so a failed start must leave nothing
  // in it that blocks another.
  StartHost();
  EXPECT_TRUE(host_.Running());
}

// An advise sink and an idle routine that note the thread they ran on.
struct ThreadNotes {
  // Atomic, because the host's thread writes these while the test's thread reads them.
  std::atomic<int> calls{0};
  std::atomic<DWORD> thread{0};
  // A manual-reset event stays set after the first call, so a wait that begins later still
  // succeeds.
  HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~ThreadNotes() { CloseHandle(called); }
  // The thread is stored before the event is set, so whoever wakes on the event reads a valid
  // identifier.
  void Note() {
    thread = GetCurrentThreadId();
    ++calls;
    SetEvent(called);
  }
};

// Forwards each notification to the notes it refers to. Release only counts and does not delete,
// so the sink must be unadvised before it leaves its scope.
class NotingSink final : public IMAPIAdviseSink {
 public:
  explicit NotingSink(ThreadNotes& notes) : notes_(notes) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMAPIAdviseSink)) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IMAPIAdviseSink*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override { return --references_; }  // lives on the test's stack
  ULONG OnNotify(ULONG, LPNOTIFICATION) override {
    notes_.Note();
    return 0;
  }

 private:
  ThreadNotes& notes_;
  std::atomic<ULONG> references_{1};
};

// The parameter is the pointer given at registration, so the notes have to outlive the routine's
// registration.
BOOL STDAPICALLTYPE NoteIdle(LPVOID parameter) {
  static_cast<ThreadNotes*>(parameter)->Note();
  return TRUE;
}

TEST_F(HostTest, TheUiThreadDeliversNotificationsAndRunsIdleRoutinesWhenATestAsks) {
  StartHost();
  // The thread comparisons below would prove nothing if the test ran on the host's thread itself.
  ASSERT_NE(host_.UiThreadId(), GetCurrentThreadId());
  // Outlook advises on a folder from its thread; the change comes from another one.
  Ref<IMsgStore> store;
  Ref<IMAPIFolder> documents;
  std::vector<BYTE> id;
  OpenDocuments(store, documents, &id);
  ThreadNotes notified;
  NotingSink sink(notified);
  ULONG connection = 0;
  host_.RunOnUiThread([&] {
    EXPECT_EQ(host_.Session()->Advise(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(id.data()),
                                      fnevObjectModified, &sink, &connection),
              S_OK);
  });
  Ref<IMessage> message;
  ASSERT_EQ(documents->CreateMessage(nullptr, 0, message.out()), S_OK);

  ThreadNotes idle;
  // An interval of zero makes the routine due on each pass, which is why two passes give exactly
  // two calls.
  FTG routine = FtgRegisterIdleRoutine(NoteIdle, &idle, 0, 0, FIRONONE);
  ASSERT_NE(routine, FTG_NULL);
  EXPECT_GE(host_.RunPass(), 1u);
  EXPECT_EQ(notified.calls.load(), 1);
  EXPECT_EQ(notified.thread.load(), host_.UiThreadId());
  EXPECT_EQ(idle.calls.load(), 1) << "one pass, each routine once";
  EXPECT_EQ(idle.thread.load(), host_.UiThreadId());
  host_.RunPass();
  EXPECT_EQ(idle.calls.load(), 2);
  // The routine and the sink are both withdrawn before the stack objects they point to are
  // destroyed.
  DeregisterIdleRoutine(routine);
  host_.RunOnUiThread([&] { EXPECT_EQ(host_.Session()->Unadvise(connection), S_OK); });
}

TEST_F(HostTest, OutlooksOwnLoopRunsDueIdleRoutinesByItself) {
  vnoutlook::HostOptions options = Options();
  options.idle = vnoutlook::IdleRoutines::kWhenTheQueueEmpties;
  ASSERT_EQ(host_.Start(options), S_OK);
  ThreadNotes idle;
  FTG routine = FtgRegisterIdleRoutine(NoteIdle, &idle, 0, 0, FIRONONE);
  ASSERT_NE(routine, FTG_NULL);
  // The ten seconds are only an upper bound; the wait ends with the first call. No RunPass is made
  // here, so the call must come from the host's own loop.
  EXPECT_EQ(WaitForSingleObject(idle.called, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(idle.thread.load(), host_.UiThreadId());
  // Deregistered on the thread that runs it, so that no pass is under way.
  host_.RunOnUiThread([&] { DeregisterIdleRoutine(routine); });
}

}  // namespace
}  // namespace outlooktest

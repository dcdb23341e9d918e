// The monitor's notices: each kind the add-in handles becomes its pending request or its
// answer, every fetched notice is acknowledged, a failed fetch ends the worker's loop, and
// each worker subscribes under an id of its own.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "addin/checkin_notices.h"
#include "addin/exec_result_request.h"
#include "platform/testing/foreign_window.h"
#include "posted_notices.h"
#include "support/registry_keys.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"

namespace {

// The class number sits above the shift and the object number 5 below it, so a worker that takes
// the value apart arrives at the handle Document-5, which the cases below expect as text.
constexpr LONG kDocumentFive = (3 << kNoticeClassShift) | 5;  // class 3: Document

// Appends a word to the test's string for each pass, so the string shows both which passes ran and
// in what order. It holds a reference, so the string is declared ahead of the worker that is given
// this object and outlives it.
class RecordingPasses final : public ServiceSyncPasses {
 public:
  explicit RecordingPasses(std::string& log, HRESULT addAnswer = S_OK) : log_(log), addAnswer_(addAnswer) {}
  HRESULT Remove() override {
    log_ += "remove;";
    return S_OK;
  }
  HRESULT Add() override {
    // The pass is logged before its answer is returned, so a failing pass still shows up as tried.
    log_ += "add;";
    return addAnswer_;
  }

 private:
  std::string& log_;
  HRESULT addAnswer_;
};

class CheckinNoticesTest : public ::testing::Test {
 protected:
  // The classes are registered before the poster is created from its class id, and the worker
  // begins before it subscribes. Subscribe's outcome is read from the subscriber id, where 0 would
  // mean that no subscription was made.
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(S_OK, vnclient::RegisterClientClasses());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NotificationObject, nullptr, CLSCTX_INPROC_SERVER, IID_INotificationObject,
                                     reinterpret_cast<void**>(&poster_)));
    ASSERT_EQ(S_OK, worker_.Begin());
    worker_.Subscribe();
    ASSERT_NE(0u, worker_.Subscriber());
  }
  void TearDown() override {
    worker_.End();
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the poster may still be
    // null here. It is released before COM is closed.
    if (poster_ != nullptr) poster_->Release();
    CoUninitialize();
  }

  // ASSERT_EQ leaves only this helper when it fails; the calling test is marked as failed but goes
  // on with its next statement.
  void Post(LONG kind, LONG parameter, LONG value, const WCHAR* text) {
    BSTR url = SysAllocString(text);
    ASSERT_EQ(S_OK, poster_->Post(kind, parameter, value, 0, url));
    SysFreeString(url);
  }
  // The worker's notices of these kinds not yet acknowledged.
  LONG Unacknowledged(ULONG mask) {
    INoticeList* list = nullptr;
    // A failed fetch answers -1, and so does a count that could not be read, so neither can pass
    // for "none left".
    if (FAILED(poster_->FetchPending(worker_.Subscriber(), mask, vnclient::kPendingUnacknowledged, &list))) return -1;
    LONG count = -1;
    list->GetCount(&count);
    list->Release();
    return count;
  }

  MyBackgroundOlkUiRefresh dispatcher_;
  // The worker keeps the dispatcher's address, so dispatcher_ is declared first: it is built
  // before the worker and destroyed after it. The null second argument means that the tests on
  // worker_ run without add or remove passes.
  NoticeWorker worker_{&dispatcher_, nullptr};
  INotificationObject* poster_ = nullptr;
};

// Each case has a dispatcher and a worker of its own, because a request left pending by one case
// would otherwise be read as the result of the next.
TEST_F(CheckinNoticesTest, EachNoticeBecomesItsRequestAndIsAcknowledged) {
  struct Case {
    const char* name;
    LONG kind, parameter, value;
    const WCHAR* text;
    LONG requestKind, requestValue;
    std::u16string texts[3];
  };
  // A lock-state request carries 1 for a running editor and 0 for an ended one, the notice's text
  // first and the handle made from its value last. An item change is cut into location, folder and
  // item instead, and gives no request when the text has no '/' or the parameter is 1.
  const Case cases[] = {
      {"editor running", kNoticeEditorRunning, 0x02000007, kDocumentFive, u"Report.docx", kUiRequestLockState, 1,
       {u"Report.docx", u"", u"Document-5"}},
      {"editor ended", kNoticeEditorEnded, 0x02000007, kDocumentFive, u"Report.docx", kUiRequestLockState, 0,
       {u"Report.docx", u"", u"Document-5"}},
      {"item changed", kNoticeItemChanged, 0x108, kDocumentFive, u"http://srv/View/Folder-7\\Document-5",
       kUiRequestReselect, 0, {u"http://srv/View/", u"Folder-7", u"Document-5"}},
      {"item changed without '/'", kNoticeItemChanged, kNoticeItemChangedParameter, kDocumentFive,
       u"Folder-7\\Document-5", kUiRequestNone, 0, {}},
      {"item added", kNoticeItemChanged, 1, kDocumentFive, u"http://srv/View/Folder-7\\Document-5", kUiRequestNone,
       0, {}},
      {"subscribed, not handled", 0x800, 0, kDocumentFive, u"x", kUiRequestNone, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MyBackgroundOlkUiRefresh dispatcher;
    NoticeWorker worker(&dispatcher, nullptr);
    ASSERT_EQ(S_OK, worker.Begin());
    worker.Subscribe();
    Post(c.kind, c.parameter, c.value, c.text);
    EXPECT_EQ(S_OK, worker.PumpNotifications());
    const UiRequest request = dispatcher.PendingRequest();
    EXPECT_EQ(c.requestKind, request.kind);
    // Where no request is expected, only its kind is checked; the other fields then say nothing
    // about the notice.
    if (c.requestKind != kUiRequestNone) {
      EXPECT_EQ(c.requestValue, request.value);
      EXPECT_EQ(0, request.retries);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(c.texts[i], request.texts[i]) << i;
    }
    INoticeList* list = nullptr;
    // The mask has all bits set, so kinds the worker does not handle are counted too. The 0x800
    // case would leave 1 here if only handled notices were acknowledged.
    ASSERT_EQ(S_OK, poster_->FetchPending(worker.Subscriber(), 0xFFFFFFFF, vnclient::kPendingUnacknowledged, &list));
    LONG left = -1;
    list->GetCount(&left);
    list->Release();
    EXPECT_EQ(0, left) << "every fetched notice is acknowledged";
    worker.End();
  }
}

// The notice's parameter 4 selects the section ending in "4", and its value 0x0B000042 is what the
// worker stores there as ServerId. The section and the notice carry the same text, VnRequest:7.
TEST_F(CheckinNoticesTest, RecordedRequestIsAnsweredFromItsNotice) {
  constexpr LONG kRequest = 4;
  const std::u16string section = std::u16string(kExecResultSection) + u"4";
  {
    // The inner block ends this key object's life before the worker writes to the same section.
    VNClientRegistryKey key(section.c_str());
    key.WriteString(nullptr, u"VnRequest:7");
    key.SetDword(u"Time", kRequestWaiting);
  }
  Post(kNoticeRecordedRequest, kRequest, 0x0B000042, u"VnRequest:7");
  EXPECT_EQ(S_OK, worker_.PumpNotifications());
  VNClientRegistryKey key(section.c_str());
  EXPECT_EQ(0x0B000042u, key.QueryDword(u"ServerId", 0));
  // The fallback is the waiting mark itself, so a Time value that has gone missing fails the check
  // just as an unchanged one does. ServerId falls back to 0 for the same reason.
  EXPECT_NE(kRequestWaiting, key.QueryDword(u"Time", kRequestWaiting));
  VNClientRegistryKey parent(u"VNCMS\\ExecResult");
  parent.DeleteSubKey(u"4");
}

TEST_F(CheckinNoticesTest, ServerObjectNoticesAreFetchedOnlyWithoutTheClientsService) {
  // The machine may already have the service, so the counts depend on it. With it, both notices
  // stay, giving 1 and then 2; without it, the first is taken and only the second stays, giving 0
  // and then 1.
  const bool serviceRegistered = ClientComServerPresent(kNotificationServiceKey);
  Post(kNoticeServerObject, 0, kDocumentFive, u"");
  EXPECT_EQ(S_OK, worker_.PumpNotifications());
  EXPECT_EQ(serviceRegistered ? 1 : 0, Unacknowledged(kNoticeServerObject));

  HKEY key = nullptr;
  // Creating the key is enough to make the service count as present, and RegCreateKeyExW just
  // opens one that exists. The worker subscribed long before, so the second half also shows that
  // presence is looked up again for a later pump.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, kNotificationServiceKey, 0, nullptr, 0, KEY_WRITE,
                                           nullptr, &key, nullptr));
  RegCloseKey(key);
  Post(kNoticeServerObject, 0, kDocumentFive, u"second");
  EXPECT_EQ(S_OK, worker_.PumpNotifications());
  EXPECT_EQ(serviceRegistered ? 2 : 1, Unacknowledged(kNoticeServerObject)) << "left to the client's service";
  // Only a key this test made is removed; one that was there before belongs to the machine.
  if (!serviceRegistered) RegDeleteKeyW(HKEY_CLASSES_ROOT, kNotificationServiceKey);
}

TEST_F(CheckinNoticesTest, ServerObjectNoticeAsksThatServerForItsPendingNotice) {
  // With the service registered the worker would leave these notices alone, so no server would be
  // asked and the read counts would stay at 0.
  if (ClientComServerPresent(kNotificationServiceKey)) GTEST_SKIP() << "the client's service takes these notices";
  constexpr LONG kArchiveServer = 2;
  constexpr LONG kBranchServer = 4;
  constexpr LONG kNoSuchServer = 99;
  struct Case {
    const char* name;
    LONG value;
    unsigned long archiveReads, branchReads;
  };
  // Here the notice's value is a server id. Id 99 matches no server, so neither counter moves, yet
  // its notice is acknowledged like the others.
  const Case cases[] = {
      {"mapped server", kArchiveServer, 1, 0},
      {"another mapped server", kBranchServer, 0, 1},
      {"no server of that id", kNoSuchServer, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sessions are reset for each case because the expected reads are those of one case, not
    // a running total.
    vnclient::sim::ResetServerSession(kArchiveServer);
    vnclient::sim::ResetServerSession(kBranchServer);
    Post(kNoticeServerObject, 0, c.value, u"");
    EXPECT_EQ(S_OK, worker_.PumpNotifications());
    EXPECT_EQ(c.archiveReads, vnclient::sim::ServerNoticeReads(kArchiveServer));
    EXPECT_EQ(c.branchReads, vnclient::sim::ServerNoticeReads(kBranchServer));
    EXPECT_EQ(0, Unacknowledged(kNoticeServerObject));
  }
}

TEST_F(CheckinNoticesTest, FailedFetchSetsItsStatusAndEndsTheLoop) {
  // The status starts as running so that the change to kMonitorFetchFailed can be seen.
  worker_.status = kMonitorRunning;
  // Taking the subscription away behind the worker's back leaves it with an id the notification
  // object no longer knows, which makes its next fetch fail.
  ASSERT_EQ(S_OK, poster_->Register(worker_.Subscriber(), vnclient::kUnsubscribe, 0, 0));
  EXPECT_TRUE(FAILED(worker_.PumpNotifications()));
  EXPECT_EQ(kMonitorFetchFailed, worker_.status.load());
}

TEST_F(CheckinNoticesTest, EachWorkerSubscribesUnderAnIdOfItsOwn) {
  MyBackgroundOlkUiRefresh dispatcher;
  NoticeWorker second(&dispatcher, nullptr);
  ASSERT_EQ(S_OK, second.Begin());
  second.Subscribe();
  EXPECT_NE(0u, second.Subscriber());
  EXPECT_NE(worker_.Subscriber(), second.Subscriber());
  // The upper half of the id is the low 16 bits of the process id: process 0x12345 gives 0x2345
  // there. Two workers of one process share that half, so the lower half has to tell them apart.
  EXPECT_EQ(GetCurrentProcessId() & 0xFFFF, second.Subscriber() >> 16);
  // Both ids are taken: a further subscription under either is refused.
  EXPECT_EQ(S_FALSE, poster_->Register(second.Subscriber(), vnclient::kSubscribe, 0, 0));
  EXPECT_EQ(S_FALSE, poster_->Register(worker_.Subscriber(), vnclient::kSubscribe, 0, 0));
  second.End();
}

TEST_F(CheckinNoticesTest, DetachedWorkerPostsNoMoreRequestsAndRunsNoPasses) {
  std::string log;
  MyBackgroundOlkUiRefresh dispatcher;
  NoticeWorker worker(&dispatcher, new RecordingPasses(log));
  ASSERT_EQ(S_OK, worker.Begin());
  worker.Subscribe();
  // Detaching comes after subscribing, so the notices still reach the worker and the pump still
  // succeeds. Of the two posted, one would otherwise set a lock-state request and the other would
  // log both passes.
  worker.Detach();
  Post(kNoticeEditorEnded, 0, kDocumentFive, u"Report.docx");
  Post(kNoticeServersChanged, 0, 0, u"");
  EXPECT_EQ(S_OK, worker.PumpNotifications());
  EXPECT_EQ(kUiRequestNone, dispatcher.PendingRequest().kind);
  EXPECT_EQ("", log);
  worker.End();
}

}  // namespace

// --- the client's server list ---

namespace {

// A null count deletes the value, which is how the tests clean up. The section is opened first,
// and nothing is done when it cannot be opened.
void SetServerCount(const DWORD* count) {
  VNClientRegistryKey servers(kClientServersSection);
  if (count != nullptr) {
    servers.SetDword(kClientServerCountValue, *count);
  } else if (servers.Open() == ERROR_SUCCESS) {
    RegDeleteValueW(servers.GetOpenKey(), kClientServerCountValue);
  }
}

TEST_F(CheckinNoticesTest, GrowingServerCountRunsAnAddPassWhileTheWatchIsOn) {
  struct Case {
    const char* name;
    LONG watch;
    DWORD count;
    HRESULT addAnswer;
    std::string passes;
    LONG watchAfter;
  };
  // The watch holds the last count acted upon. Growth from 2 to 3 moves it to 3 only if the pass
  // succeeds; after a failure it stays at 2, so the next check sees the same growth again. A drop
  // from 3 to 2 leaves it at 3.
  const Case cases[] = {
      {"grew", 2, 3, S_OK, "add;", 3},
      {"grew, pass failed", 2, 3, E_FAIL, "add;", 2},
      {"shrank", 3, 2, S_OK, "", 3},
      {"same", 3, 3, S_OK, "", 3},
      {"watch off", kServerCountWatchOff, 5, S_OK, "", kServerCountWatchOff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    MyBackgroundOlkUiRefresh dispatcher;
    NoticeWorker worker(&dispatcher, new RecordingPasses(log, c.addAnswer));
    // The watch is set by hand and the check called directly, so no subscription is needed in this
    // test.
    worker.serverCount = c.watch;
    SetServerCount(&c.count);
    worker.CheckServerCount();
    EXPECT_EQ(c.passes, log);
    EXPECT_EQ(c.watchAfter, worker.serverCount.load());
  }
  SetServerCount(nullptr);
}

TEST_F(CheckinNoticesTest, ServerListNoticeRemovesThenAddsAndTurnsTheWatchOn) {
  for (LONG kind : {kNoticeServersMapped, kNoticeServersChanged}) {
    SCOPED_TRACE(kind);
    std::string log;
    MyBackgroundOlkUiRefresh dispatcher;
    NoticeWorker worker(&dispatcher, new RecordingPasses(log));
    ASSERT_EQ(S_OK, worker.Begin());
    worker.Subscribe();
    // The watch starts switched off, so the 4 expected below can only have been taken from the
    // registry while the notice was handled.
    worker.serverCount = kServerCountWatchOff;
    const DWORD count = 4;
    SetServerCount(&count);
    Post(kind, 0, 0, u"");
    EXPECT_EQ(S_OK, worker.PumpNotifications());
    EXPECT_EQ("remove;add;", log);
    EXPECT_EQ(4, worker.serverCount.load());
    // The watch now follows the count.
    const DWORD more = 5;
    SetServerCount(&more);
    // With the watch at 4, a count of 5 is growth and adds one more "add;" without a remove pass.
    worker.CheckServerCount();
    EXPECT_EQ("remove;add;add;", log);
    EXPECT_EQ(5, worker.serverCount.load());
    worker.End();
  }
  SetServerCount(nullptr);
}

}  // namespace

// --- editors of checked-out documents ---

namespace {

constexpr ULONG kWatcher = 0x7E570001;  // the test's own subscription to what the worker posts
constexpr ULONG kCollectionSeven = (2u << kNoticeClassShift) | 7;  // class 2: Collection
// An arbitrary process id; the tests only care whether it equals the id a window reports as its
// owner.
constexpr DWORD kReflector = 4242;

using Seen = addintest::PostedNotice;

class EditorProcessesTest : public CheckinNoticesTest {
 protected:
  void SetUp() override {
    CheckinNoticesTest::SetUp();
    // The watcher's subscription goes through poster_, so it follows the base SetUp that creates
    // it and is given up in TearDown before the base releases it.
    poster_->Register(kWatcher, vnclient::kSubscribe, 0, 0);
  }
  void TearDown() override {
    poster_->Register(kWatcher, vnclient::kUnsubscribe, 0, 0);
    CheckinNoticesTest::TearDown();
  }

  // A null process stands for an editor that has already ended, so the next check finishes the
  // record unless a wizard holds it back. Reflector 0 means there is no wizard to wait for.
  void AddEditor(const std::u16string& text, HANDLE process = nullptr, DWORD reflector = 0) {
    auto editor = std::make_unique<MonitoredEditorProcess>();
    editor->text = text;
    editor->process = process;
    editor->reflectorProcessId = reflector;
    editor->itemHandle = static_cast<ULONG>(kDocumentFive);
    editor->folderHandle = kCollectionSeven;
    worker_.Editors().Add(std::move(editor));
  }

  // What the worker posted since the last call.
  std::vector<Seen> Posted() { return addintest::TakePostedNotices(poster_, kWatcher); }
};

// One check finishes one ended editor, the oldest first, and the other record waits for the next
// cycle.
TEST_F(EditorProcessesTest, TwoEditorsEndingInOneCycleAreFinishedInTwo) {
  AddEditor(u"A.docx|");
  AddEditor(u"B.docx|");
  // An ending posts two notices: the end itself and an item change whose text is the record's text
  // with folder and item appended, as in "A.docx|Collection-7\Document-5". The folder's handle is
  // the first one's parameter but the second one's value.
  const auto ended = [](const std::u16string& text) {
    return std::vector<Seen>{
        {kNoticeEditorEnded, static_cast<LONG>(kCollectionSeven), kDocumentFive, text},
        {kNoticeItemChanged, kNoticeItemChangedParameter, static_cast<LONG>(kCollectionSeven),
         text + u"Collection-7\\Document-5"}};
  };
  worker_.CheckEditorProcesses();
  EXPECT_EQ(ended(u"A.docx|"), Posted());
  EXPECT_EQ(1u, worker_.Editors().Count());
  worker_.CheckEditorProcesses();
  EXPECT_EQ(ended(u"B.docx|"), Posted());
  EXPECT_EQ(0u, worker_.Editors().Count());
  worker_.CheckEditorProcesses();
  EXPECT_TRUE(Posted().empty());
}

TEST_F(EditorProcessesTest, RunningEditorIsReportedOnceAndKeptWhileItRuns) {
  // The test's own process is sure to be running for as long as the checks last.
  HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(nullptr, self);
  AddEditor(u"A.docx", self);
  worker_.CheckEditorProcesses();
  EXPECT_EQ((std::vector<Seen>{{kNoticeEditorRunning, static_cast<LONG>(kCollectionSeven), kDocumentFive,
                                u"A.docx"}}),
            Posted());
  worker_.CheckEditorProcesses();
  EXPECT_TRUE(Posted().empty()) << "still running";
  EXPECT_EQ(1u, worker_.Editors().Count());
}

TEST_F(EditorProcessesTest, WizardOfTheReflectorKeepsTheRecordUntilItCloses) {
  struct Case {
    const char* name;
    DWORD windowProcess;
    bool waits;
  };
  const Case cases[] = {{"the reflector's wizard", kReflector, true}, {"another program's", kReflector + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window has the wizard's class and caption in both cases, so only the owning process
    // decides whether the record waits.
    auto wizard = std::make_unique<vnp::testing::ForeignWindow>(kCheckinWizardClass, CheckinWizardCaption(),
                                                                c.windowProcess);
    AddEditor(u"A.docx", nullptr, kReflector);
    worker_.CheckEditorProcesses();
    // Finishing a record posts two notices, the end and the item change; a record that waits posts
    // none.
    EXPECT_EQ(c.waits ? 0u : 2u, Posted().size());
    if (c.waits) {
      worker_.CheckEditorProcesses();
      EXPECT_TRUE(Posted().empty()) << "the wizard is still open";
      // Destroying the window is the only change between a check that keeps the record and the one
      // that finishes it.
      wizard.reset();
      worker_.CheckEditorProcesses();
      EXPECT_EQ(2u, Posted().size());
    }
    EXPECT_EQ(0u, worker_.Editors().Count());
  }
}

TEST(EditorProcessList, RecordsLeftFromACycleStayAheadOfThoseAddedMeanwhile) {
  EditorProcessList list;
  for (const char16_t* text : {u"first", u"second"}) {
    auto editor = std::make_unique<MonitoredEditorProcess>();
    editor->text = text;
    list.Add(std::move(editor));
  }
  auto taken = list.TakeAll();
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ(0u, list.Count());
  auto added = std::make_unique<MonitoredEditorProcess>();
  added->text = u"added";
  list.Add(std::move(added));
  // The records taken go back in front of the newer one, giving first, second, added. Appending
  // them instead would let a newer editor overtake those already waiting.
  list.PutBack(std::move(taken));
  const auto order = list.TakeAll();
  ASSERT_EQ(3u, order.size());
  EXPECT_EQ(u"first", order[0]->text);
  EXPECT_EQ(u"second", order[1]->text);
  EXPECT_EQ(u"added", order[2]->text);
}

}  // namespace

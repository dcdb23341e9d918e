// The request executor's event sink: the five events routed with their arguments, unknown
// members refused, the progress window moved only forward (with the received position in 64
// bits, clamped) and the connection given up on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "folders/load/folder_propfind.h"
#include "folders/load/folder_propfind_sink.h"
#include "server/progress_ui.h"
#include "support/com_object_base.h"
#include "support/core_link.h"
#include "vnclient/progress_window.h"
#include "vnclient/registration.h"
#include "vnclient/request.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {
namespace {

// Notes what each handler received.
class NotingLink : public GatewayLink {
 public:
  std::vector<std::string> notes;

 protected:
  // The type is noted, not the value: a Long is VT_I4, which is 3, hence the note "1 value 3".
  void OnEvent1Value(const VARIANT& value) override { notes.push_back("1 value " + std::to_string(V_VT(&value))); }
  void OnEvent1Object(IDispatch* object) override { notes.push_back(object ? "1 object" : "1 null object"); }
  // The one handler that writes the flag, which lets the test see an answer travel back through
  // the by-reference argument.
  void OnEvent2(VARIANT_BOOL* cancel) override {
    notes.push_back(cancel ? "2 cancel" : "2");
    if (cancel) *cancel = VARIANT_TRUE;
  }
  void OnEvent3(const VARIANT& first, const VARIANT& second, VARIANT_BOOL* cancel) override {
    notes.push_back("3 " + std::to_string(first.lVal) + " " + std::to_string(second.lVal) + (cancel ? " cancel" : ""));
  }
  void OnEvent4(const VARIANT& first, LONG value, VARIANT_BOOL* cancel) override {
    notes.push_back("4 " + std::to_string(first.lVal) + " " + std::to_string(value) + (cancel ? " cancel" : ""));
  }
  void OnEvent5(LONG first, LONG second) override {
    notes.push_back("5 " + std::to_string(first) + " " + std::to_string(second));
  }
};

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  v.lVal = value;
  return v;
}

// Only the pointer goes into the variant, so the flag must live until the event has been answered.
VARIANT CancelRef(VARIANT_BOOL* cancel) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL | VT_BYREF;
  v.pboolVal = cancel;
  return v;
}

// Invokes with the arguments in the caller's order (DISPPARAMS holds them reversed).
HRESULT Fire(IDispatch* sink, DISPID member, std::vector<VARIANT> arguments) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return sink->Invoke(member, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

// A table of events is fired at one sink. Known members must leave exactly one note with their
// arguments in the caller's order; too few arguments give DISP_E_TYPEMISMATCH and members 0 and 6
// give DISP_E_MEMBERNOTFOUND, in both cases without a handler running.
TEST(GatewayLinkTest, RoutesEachEventWithItsArgumentsAndRefusesOthers) {
  auto* link = new NotingLink();
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT object;
  VariantInit(&object);
  V_VT(&object) = VT_DISPATCH;
  // The link is put in without AddRef and no variant here is cleared, so its reference count stays
  // as it was.
  object.pdispVal = link;  // any dispatch object
  struct Case {
    DISPID member;
    std::vector<VARIANT> arguments;
    HRESULT result;
    const char* note;
  } cases[] = {
      {1, {Long(7)}, S_OK, "1 value 3"},
      {1, {object}, S_OK, "1 object"},
      {2, {CancelRef(&cancel)}, S_OK, "2 cancel"},
      {3, {Long(11), Long(12), CancelRef(&cancel)}, S_OK, "3 11 12 cancel"},
      {4, {Long(0x32000000), Long(4096), CancelRef(&cancel)}, S_OK, "4 838860800 4096 cancel"},
      {5, {Long(-201), Long(500)}, S_OK, "5 -201 500"},
      {4, {Long(1)}, DISP_E_TYPEMISMATCH, nullptr},
      {6, {Long(1)}, DISP_E_MEMBERNOTFOUND, nullptr},
      {0, {}, DISP_E_MEMBERNOTFOUND, nullptr},
  };
  for (auto& c : cases) {
    const size_t before = link->notes.size();
    EXPECT_EQ(Fire(link, c.member, c.arguments), c.result) << c.member;
    if (c.note) {
      ASSERT_EQ(link->notes.size(), before + 1);
      EXPECT_EQ(link->notes.back(), c.note);
    } else {
      EXPECT_EQ(link->notes.size(), before) << c.member;
    }
  }
  EXPECT_EQ(cancel, VARIANT_TRUE);  // the handler's answer reached the caller
  // The sink answers as its event interface and as IDispatch.
  IDispatch* events = nullptr;
  ASSERT_EQ(link->QueryInterface(DIID__IGatewayHandlerEvents, reinterpret_cast<void**>(&events)), S_OK);
  events->Release();
  link->Release();
}

TEST(GatewayLinkTest, ReceivedPositionIsComputedIn64BitsAndClamped) {
  // 838860800 / 3500 rounds down to 239674. Twenty of those are 4793480, a little short of
  // position 20, so the answer is 19; twenty-one give 20 in the same way. The negative value
  // counts as 0 and the large ones stop at kPropfindProgressEnd.
  struct Case {
    LONG value;
    LONG position;
  } cases[] = {
      {0, 0},
      {0x32000000 / 3500 * 20, 19},  // rounding down
      {0x32000000 / 3500 * 21, 20},
      {0x32000000, kPropfindProgressEnd},  // past the request's share
      {INT32_MAX, kPropfindProgressEnd},   // 32-bit arithmetic would turn this negative
      {-5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(XGatewayLink::PositionOfReceived(c.value), c.position) << c.value;
}

class ProgressSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, for a thread that was already initialized; that too has to
    // be paired with CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
    vnclient::sim::ScriptProgressCancel(-1);
    vnclient::sim::ClearProgressLog();
  }
  void TearDown() override {
    vnclient::sim::ScriptProgressCancel(-1);
    vnclient::sim::ClearProgressLog();
    CoUninitialize();
  }
  // The positions the window was moved to, in order.
  static std::vector<LONG> Positions() {
    std::vector<LONG> positions;
    // "SetPosition " is 12 characters long, so the number starts at index 12.
    for (const auto& call : vnclient::sim::ProgressLog())
      if (call.rfind("SetPosition ", 0) == 0) positions.push_back(std::stol(call.substr(12)));
    return positions;
  }
};

// The sink puts received data ten above its own position: 20 steps move the window to 30 and 30
// steps to 40. The 5, the second 30 and the 25 would give 15, 40 and 35, none beyond the highest
// reached, so they leave no entry.
TEST_F(ProgressSinkTest, MovesTheWindowOnlyForwardAndAnswersItsCancel) {
  VNClientProgressUI progress(u"Load");
  ASSERT_EQ(progress.StartFormatted(0, 0, 100, 100, u"Opening"), S_OK);
  vnclient::sim::ClearProgressLog();
  PropfindWorkerShare share;
  share.progress = &progress;
  auto* link = new XGatewayLink(&share);
  // Starts as true so that the false seen after an event must have been written by the sink.
  VARIANT_BOOL cancel = VARIANT_TRUE;
  // 239674 + 1: rounding up makes n steps reach position n instead of falling just below it.
  const LONG perStep = 0x32000000 / 3500 + 1;
  for (LONG steps : {20, 5, 30, 30, 25}) {
    ASSERT_EQ(Fire(link, vnclient::kDispidGatewayReceived, {Long(0), Long(steps * perStep), CancelRef(&cancel)}), S_OK);
    EXPECT_EQ(cancel, VARIANT_FALSE);
  }
  ASSERT_EQ(Fire(link, vnclient::kDispidGatewayStep, {CancelRef(&cancel)}), S_OK);  // would go back to 10
  ASSERT_EQ(Fire(link, vnclient::kDispidGatewayReceived, {Long(0), Long(INT32_MAX), CancelRef(&cancel)}), S_OK);
  EXPECT_EQ(Positions(), (std::vector<LONG>{30, 40, kPropfindProgressEnd}));
  EXPECT_EQ(link->HighestPosition(), kPropfindProgressEnd);

  // The user's Cancel is answered at every event that asks, and kept.
  vnclient::sim::ScriptProgressCancel(0);
  ASSERT_EQ(Fire(link, vnclient::kDispidGatewayWaiting, {Long(0), Long(0), CancelRef(&cancel)}), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  // The window no longer reports a Cancel, yet the next event is still answered with true, from
  // the answer kept earlier.
  vnclient::sim::ScriptProgressCancel(-1);
  cancel = VARIANT_FALSE;
  ASSERT_EQ(Fire(link, vnclient::kDispidGatewayStep, {CancelRef(&cancel)}), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  // Once the caller took the window away the sink moves nothing.
  share.progress = nullptr;
  vnclient::sim::ClearProgressLog();
  ASSERT_EQ(Fire(link, vnclient::kDispidGatewayReceived, {Long(0), Long(INT32_MAX), CancelRef(&cancel)}), S_OK);
  EXPECT_TRUE(vnclient::sim::ProgressLog().empty());
  link->Release();
}

// A progress window of the waiting thread's apartment, answering as a real one does: a call
// from another thread completes only once the owning thread has come round to it, which that
// thread does between its looks at the worker's share (each under the share's lock).
constexpr CLSID kApartmentWindowClass = {0x5A1E2101, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// Bounds the waits of both threads, so a deadlock ends as a failed check and not as a test that
// hangs.
constexpr auto kOwnerRoundLimit = std::chrono::seconds(5);

// The handshake between a worker's window call and the owning thread. The worker sets callWaiting
// and sleeps; the owner sets cameRound and wakes it. Both flags are guarded by the mutex, and
// answeredInTime turns false if the owner did not come within the limit.
struct OwnerRound {
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id owner;
  bool callWaiting = false;
  bool cameRound = false;
  bool answeredInTime = true;
};
// A global, because COM creates the window through the factory, whose CreateInstance has no
// argument to pass the round in. It must be set before a call that waits.
OwnerRound* ownerRound = nullptr;

class ApartmentWindow final : public MyIUnknownImpl2<IProgressWindow, IID_IProgressWindow> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetOption(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE StartWaiting() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE StartRunning() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTitle(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetLine1(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetLine2(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFurtherSetting(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetScale(LONG, LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetRangeStart(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetRangeEnd(LONG position) override {
    end_ = position;
    return S_OK;
  }
  // This and IsCancelled are the calls that wait for the owner; the other methods answer at once
  // on whatever thread.
  HRESULT STDMETHODCALLTYPE SetPosition(LONG) override {
    WaitForTheOwner();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRangeStart(LONG* position) override {
    *position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRangeEnd(LONG* position) override {
    *position = end_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsCancelled(VARIANT_BOOL* cancelled) override {
    WaitForTheOwner();
    *cancelled = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExtraOperation() override { return S_OK; }

 private:
  static void WaitForTheOwner() {
    std::unique_lock<std::mutex> hold(ownerRound->mutex);
    // The owner would wait for itself, so its own calls go straight through.
    if (std::this_thread::get_id() == ownerRound->owner) return;
    ownerRound->callWaiting = true;
    // Reset under the lock before the owner is told, so the answer to an earlier call cannot serve
    // for this one.
    ownerRound->cameRound = false;
    ownerRound->changed.notify_all();
    if (!ownerRound->changed.wait_for(hold, kOwnerRoundLimit, [] { return ownerRound->cameRound; }))
      ownerRound->answeredInTime = false;
    ownerRound->callWaiting = false;
  }
  LONG end_ = 0;
};

class ApartmentWindowFactory final : public MyIUnknownImpl2<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // A new window starts with one reference. QueryInterface adds the caller's, and the Release
    // drops the first, which also destroys the window if the interface was refused.
    auto* window = new ApartmentWindow;
    const HRESULT hr = window->QueryInterface(riid, object);
    window->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

class ApartmentProgress final : public SimpleTaskProgressUI {
 public:
  const CLSID& GetProgressClsid() override { return kApartmentWindowClass; }
};

// The worker makes two window calls, a move and a look at Cancel, each of which ends only when
// this thread grants it. Before granting, this thread takes the share's lock. Were the worker
// holding that lock during the call, the grant would be late: the worker's five seconds would run
// out first and answeredInTime would be false.
TEST_F(ProgressSinkTest, TheWorkerCallsTheWindowWithoutHoldingTheLockItsOwnerTakes) {
  OwnerRound round;
  round.owner = std::this_thread::get_id();
  ownerRound = &round;
  auto* factory = new ApartmentWindowFactory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kApartmentWindowClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  {
    // The inner scope ends the progress and its window before the class is revoked and ownerRound
    // is cleared.
    ApartmentProgress progress;
    ASSERT_EQ(progress.StartFormatted(0, 0, 100, 100, u"Opening"), S_OK);
    PropfindWorkerShare share;
    share.progress = &progress;
    auto* link = new XGatewayLink(&share);
    // The worker's events: a move of the window, then a look at its Cancel.
    std::thread worker([link] {
      VARIANT_BOOL cancel = VARIANT_TRUE;
      Fire(link, vnclient::kDispidGatewayReceived, {Long(0), Long(INT32_MAX), CancelRef(&cancel)});
    });
    for (int call = 0; call < 2; ++call) {
      {
        std::unique_lock<std::mutex> hold(round.mutex);
        ASSERT_TRUE(round.changed.wait_for(hold, kOwnerRoundLimit, [&] { return round.callWaiting; }));
      }
      // The owner's look at the share, as its wait does between messages; then its turn.
      { std::lock_guard hold(share.lock); }
      std::lock_guard<std::mutex> hold(round.mutex);
      round.cameRound = true;
      // Cleared here too: the loop may come back before the worker wakes and would take the old
      // flag for the second call.
      round.callWaiting = false;
      round.changed.notify_all();
    }
    worker.join();
    EXPECT_TRUE(round.answeredInTime);
    // Taken away, the window is no longer called.
    share.TakeAwayProgress();
    EXPECT_FALSE(share.IsCancelled());
    link->Release();
  }
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  factory->Release();
  ownerRound = nullptr;
}

TEST_F(ProgressSinkTest, ConnectsToTheExecutorAndDisconnectsOnEveryPath) {
  // Compared at the end: the objects made here must be gone by then, so a connection left standing
  // would show as a count that is too high.
  const LONG objects = VnsupGetObjectCount();
  IUnknown* mapStore = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                             reinterpret_cast<void**>(&mapStore)),
            S_OK);
  // A map store has no events: nothing to connect to.
  auto* link = new GatewayLink();
  EXPECT_EQ(link->Connect(mapStore), E_NOINTERFACE);
  // S_FALSE means there was nothing to disconnect, here after a failed Connect and later after a
  // second Disconnect.
  EXPECT_EQ(link->Disconnect(), S_FALSE);
  mapStore->Release();
  IRequestExecutor* executor = nullptr;

  IServerObject* server = nullptr;
  IServerMapStore* store = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ServerMapStore, nullptr, CLSCTX_INPROC_SERVER, IID_IServerMapStore,
                             reinterpret_cast<void**>(&store)),
            S_OK);
  LONG status = -1;
  ASSERT_EQ(store->Load(&status), S_OK);
  ASSERT_EQ(store->OpenEntry(Long(1), vnclient::kEntryKindServer, vnclient::kOpenEntryDefault, &server), S_OK);
  store->Release();
  // The executor comes with a reference of its own, so the server can be released before it is
  // used.
  ASSERT_EQ(server->GetRequestExecutor(&executor), S_OK);
  server->Release();
  ASSERT_EQ(link->Connect(executor), S_OK);
  EXPECT_TRUE(link->IsConnected());
  EXPECT_EQ(link->Connect(executor), E_UNEXPECTED);  // one connection per sink
  EXPECT_EQ(link->Disconnect(), S_OK);
  EXPECT_FALSE(link->IsConnected());
  EXPECT_EQ(link->Disconnect(), S_FALSE);
  link->Release();
  executor->Release();
  EXPECT_EQ(VnsupGetObjectCount(), objects);
}

}  // namespace
}  // namespace vntest

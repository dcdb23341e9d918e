// The online check: shared state between processes, the questions and the settings that
// answer them, the peer that checks in another process, and the mapping of results.
#include <atomic>
#include <thread>
#include <vector>

#include "server/online_check.h"
#include "server_link_fixture.h"
#include "vnclient/client_settings.h"
#include "vnclient/server.h"

namespace vntest {
namespace {

using vnclient::sim::Failure;
using vnclient::sim::Operation;

constexpr const WCHAR* kStoreSettings = u"VNCMS\\Settings";
constexpr const WCHAR* kServiceSettings = u"VNCXP\\Settings";
constexpr long kNetworkDown = 1;

class OnlineCheck : public ServerLinkTest {
 protected:
  void SetUp() override {
    ServerLinkTest::SetUp();
    settings_ = NewSettings();
    ASSERT_NE(settings_, nullptr);
  }
  void TearDown() override {
    if (settings_ != nullptr) settings_->Release();
    ServerLinkTest::TearDown();
  }
  HRESULT Run(IServerObject* server = nullptr) {
    return RunOnlineCheck(GetModuleHandleW(nullptr), IDS_STORE_TITLE, settings_, server);
  }
  ULONG Setting(ULONG number) {
    ULONG value = 0;
    settings_->GetSetting(number, &value);
    return value;
  }
  IServerObject* OpenServer(ULONG id) {
    store_.serverId = id;
    EXPECT_EQ(store_.link.Attach(&store_), S_OK);
    IServerObject* server = nullptr;
    store_.link.GetServerObject(&server);
    return server;
  }

  IClientSettings* settings_ = nullptr;
  FakeStore store_;
};

TEST_F(OnlineCheck, OfflineStateAnswersWithoutANetworkTestUnlessIgnoredOnce) {
  settings_->SetOptionFlags(vnclient::kClientOptionOffline | vnclient::kClientOptionLoggedOn);
  vnclient::sim::InjectFailure(Operation::kOnlineTest, Failure::Status(kNetworkDown));
  EXPECT_EQ(Run(), MAPI_E_USER_CANCEL);
  EXPECT_TRUE(responder_->Boxes().empty());  // no test ran, so no question
  EXPECT_EQ(SharedFlags(), vnclient::kClientOptionOffline | vnclient::kClientOptionLoggedOn);

  vnclient::sim::ClearFailures();
  SetDword(kStoreSettings, u"IgnoreOfflineStatus", 1);
  EXPECT_EQ(Run(), S_OK);
  EXPECT_EQ(VNClientRegistryKey(kStoreSettings).QueryDword(u"IgnoreOfflineStatus", 7), 0u);
  EXPECT_EQ(SharedFlags(), vnclient::kClientOptionLoggedOn);  // other flags kept
  EXPECT_EQ(Setting(vnclient::kSettingCheckingProcess), 0u);
}

TEST_F(OnlineCheck, AskBeforeTheCheckOnceAndGoOfflineOnCancel) {
  SetDword(kServiceSettings, u"AskMeBeforeOnlineCheck", 1);
  responder_->AnswerNextBox(IDCANCEL);
  EXPECT_EQ(Run(), MAPI_E_USER_CANCEL);
  const auto boxes = responder_->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Vantorial Message Store");
  EXPECT_EQ(boxes[0].text.rfind(u"Vantorial messaging services are about to start.", 0), 0u);
  EXPECT_EQ(boxes[0].type & (MB_OKCANCEL | MB_TOPMOST), MB_OKCANCEL | MB_TOPMOST);
  EXPECT_EQ(SharedFlags(), vnclient::kClientOptionOffline | vnclient::kClientOptionAsked);
  EXPECT_EQ(Setting(vnclient::kSettingCheckingProcess), 0u);

  // Asked already: a later check (allowed once through the offline state) asks nothing.
  SetDword(kStoreSettings, u"IgnoreOfflineStatus", 1);
  EXPECT_EQ(Run(), S_OK);
  EXPECT_EQ(responder_->Boxes().size(), 1u);
}

TEST_F(OnlineCheck, NetworkQuestionDecidesOnlyTheSharedState) {
  struct Case {
    DWORD noWarning;
    DWORD peerGoesOffline;  // 2: not set
    int answer;             // 0: no box expected
    ULONG offline;
  };
  for (const Case& c : {Case{0, 2, IDYES, vnclient::kClientOptionOffline}, Case{0, 2, IDNO, 0},
                        Case{1, 0, 0, 0}, Case{1, 2, 0, vnclient::kClientOptionOffline}}) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kClientKeyPath);
    ResetSharedState();
    SetDword(kServiceSettings, u"NoOfflineWarning", c.noWarning);
    if (c.peerGoesOffline != 2) SetDword(kServiceSettings, u"PeerGoesOfflineOnWarning", c.peerGoesOffline);
    auto responder = std::make_shared<vnp::testing::ScriptedUiResponder>();
    vnp::testing::InstallUiResponder(responder);
    if (c.answer != 0) responder->AnswerNextBox(c.answer);
    vnclient::sim::InjectFailure(Operation::kOnlineTest, Failure::Status(kNetworkDown));
    EXPECT_EQ(Run(), MAPI_E_USER_CANCEL);
    const auto boxes = responder->Boxes();
    ASSERT_EQ(boxes.size(), c.answer != 0 ? 1u : 0u);
    if (!boxes.empty()) {
      EXPECT_EQ(boxes[0].text.rfind(u"Network connection is not available at this time.", 0), 0u);
      EXPECT_EQ(boxes[0].type & (MB_YESNO | MB_ICONQUESTION), MB_YESNO | MB_ICONQUESTION);
    }
    EXPECT_EQ(SharedFlags(), c.offline);
  }
  vnp::testing::InstallUiResponder(responder_);
}

TEST_F(OnlineCheck, ServerCheckCodesMapToResults) {
  struct Case {
    long code;
    HRESULT expected;
  };
  for (const Case& c : {Case{0, S_OK}, Case{2, MAPI_E_USER_CANCEL}, Case{-101, MAPI_E_USER_CANCEL}, Case{-503, 1},
                        Case{-7, E_FAIL}}) {
    IServerObject* server = OpenServer(1);
    ASSERT_NE(server, nullptr);
    if (c.code != 0) vnclient::sim::InjectFailure(Operation::kServerCheck, Failure::Status(c.code));
    EXPECT_EQ(Run(server), c.expected) << c.code;
    EXPECT_TRUE(responder_->Boxes().empty()) << c.code;  // an offline server asks nothing
    EXPECT_EQ(SharedFlags(), 0u) << c.code;
    server->Release();
  }
}

TEST_F(OnlineCheck, ProcessAliveness) {
  EXPECT_EQ(IsProcessAlive(0), 0);
  EXPECT_EQ(IsProcessAlive(GetCurrentProcessId()), 1);
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartPeer(u"remove 999999", &info));
  const DWORD ended = info.dwProcessId;
  FinishChildProgram(info);
  EXPECT_EQ(IsProcessAlive(ended), 0);
}

constexpr int kLockFreeWaitMs = 60000;
constexpr int kLockFreePollMs = 50;

TEST_F(OnlineCheck, ACheckerThatIsNotCheckingIsNotAwaited) {
  // The running flag names a live process (this one) that does not hold the check's lock,
  // as a process that reused a dead checker's id would: the check goes ahead at once.
  settings_->SetOptionFlags(vnclient::kClientOptionCheckRunning);
  settings_->SetSetting(vnclient::kSettingCheckingProcess, GetCurrentProcessId());
  // The lock is the user's: a peer check of a test running alongside may hold it a while.
  for (int waited = 0; IsOnlineCheckLockHeld() && waited < kLockFreeWaitMs; waited += kLockFreePollMs) {
    Sleep(kLockFreePollMs);
  }
  ASSERT_EQ(IsOnlineCheckLockHeld(), 0);
  EXPECT_EQ(WaitForPeerOnlineCheck(settings_), S_OK);
  EXPECT_EQ(Run(), S_OK);
  EXPECT_EQ(SharedFlags(), 0u);

  // A checker that died: its id names no process.
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(StartPeer(u"remove 999999", &info));
  const DWORD ended = info.dwProcessId;
  FinishChildProgram(info);
  settings_->SetOptionFlags(vnclient::kClientOptionCheckRunning);
  settings_->SetSetting(vnclient::kSettingCheckingProcess, ended);
  EXPECT_EQ(Run(), S_OK);
}

// Another process runs its check (slow network test); this one waits for its outcome.
class PeerCheck : public OnlineCheck {
 protected:
  bool StartChecker(const char16_t* network) {
    if (!StartPeer(std::u16string(u"online-check 1500 ") + network, &peer_)) return false;
    // Until it has announced itself.
    for (int i = 0; i < 3000; ++i) {
      if ((SharedFlags() & vnclient::kClientOptionCheckRunning) && IsOnlineCheckLockHeld()) return true;
      Sleep(5);
    }
    return false;
  }
  DWORD FinishChecker() { return FinishChildProgram(peer_); }
  PROCESS_INFORMATION peer_{};
};

TEST_F(PeerCheck, AwaitedCheckThatEndsOfflineCancelsWithoutATestOfOurOwn) {
  ASSERT_TRUE(StartChecker(u"down"));
  EXPECT_EQ(Setting(vnclient::kSettingCheckingProcess), peer_.dwProcessId);
  vnclient::sim::InjectFailure(Operation::kOnlineTest, Failure::Status(kNetworkDown));
  EXPECT_EQ(Run(), MAPI_E_USER_CANCEL);
  EXPECT_TRUE(responder_->Boxes().empty());  // no network test here, so no question
  EXPECT_EQ(FinishChecker(), 1u);            // the peer found no network and went offline
  EXPECT_EQ(SharedFlags(), vnclient::kClientOptionOffline);
}

TEST_F(PeerCheck, AwaitedCheckThatEndsOnlineLetsOursRun) {
  ASSERT_TRUE(StartChecker(u"up"));
  EXPECT_EQ(Run(), S_OK);
  EXPECT_EQ(FinishChecker(), 0u);
  EXPECT_EQ(SharedFlags(), 0u);
  EXPECT_EQ(Setting(vnclient::kSettingCheckingProcess), 0u);
}

TEST(ClientSettingsLinkLock, ConcurrentFlagChangesAreNotLost) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  vnclient::RegisterClientClasses();
  ClientSettingsLink link;  // no store: every thread gets objects of its own
  link.SetOptionFlags(0);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&link, t] {
      const ULONG bit = 0x100u << t;
      for (int round = 0; round < kRounds; ++round) {
        link.ChangeOptionFlags(0, bit);
        link.ChangeOptionFlags(bit, 0);
      }
      link.ChangeOptionFlags(0, bit);
    });
  for (auto& thread : threads) thread.join();
  ULONG flags = 0;
  ASSERT_EQ(link.GetOptionFlags(&flags), S_OK);
  EXPECT_EQ(flags, 0xFF00u);
  link.SetOptionFlags(0);
}

TEST(ClientSettingsLinkOwner, OwnerThreadKeepsOneObjectWorkersGetTheirOwn) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  vnclient::RegisterClientClasses();
  FakeStore store;
  IClientSettings* first = nullptr;
  IClientSettings* second = nullptr;
  ASSERT_EQ(store.settingsLink.Acquire(&first), S_OK);
  ASSERT_EQ(store.settingsLink.Acquire(&second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(store.settingsLink.Create(), S_FALSE);
  IClientSettings* worker = nullptr;
  std::thread([&] { store.settingsLink.Acquire(&worker); }).join();
  ASSERT_NE(worker, nullptr);
  EXPECT_NE(worker, first);
  worker->Release();
  first->Release();
  second->Release();

  // Logon turns client bit 0 on and marks the store; a second store finds it on.
  store.settingsLink.SetOptionFlags(0);
  EXPECT_EQ(store.settingsLink.EnsureOptionBit0(1), S_OK);
  EXPECT_EQ(store.flags & kStoreFlagTurnedOnClientBit0, kStoreFlagTurnedOnClientBit0);
  FakeStore other;
  EXPECT_EQ(other.settingsLink.EnsureOptionBit0(1), S_OK);
  EXPECT_EQ(other.flags & kStoreFlagTurnedOnClientBit0, 0u);

  // Setting 1: bit 0 and the notification switches that enable the window of setting 10.
  store.settingsLink.SetSetting(vnclient::kSettingGeneral, 0x00050001);
  store.settingsLink.SetSetting(vnclient::kSettingNotifyWindow, 0x1234);
  EXPECT_EQ(store.settingsLink.IsSetting1Bit0Set(), 1);
  EXPECT_EQ(store.settingsLink.MaskSetting1High(0x00040000), 0x00040000u);
  EXPECT_EQ(store.settingsLink.GetNotifyWindow(0x00040000), reinterpret_cast<HWND>(0x1234));
  EXPECT_EQ(store.settingsLink.GetNotifyWindow(0x00020000), nullptr);
  store.settingsLink.SetOptionFlags(0);
  store.settingsLink.SetSetting(vnclient::kSettingGeneral, 0);
  store.settingsLink.SetSetting(vnclient::kSettingNotifyWindow, 0);
}

}  // namespace
}  // namespace vntest

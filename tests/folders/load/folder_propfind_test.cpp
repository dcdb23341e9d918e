// The PROPFIND load over the simulated client: the request as the client recorded it, the
// retries with reduced property sets, cancel and the bounded wait, the worker's apartment,
// the reading of the reply and the server's class maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <functional>
#include <thread>

#include "folders/load/failed_folder_loads.h"
#include "folders/load/folder_load_support.h"
#include "folders/load/folder_propfind.h"
#include "storekit/directories/object_directory.h"
#include "storekit/tables/table_engine.h"
#include "platform/host_configuration.h"
#include "platform/testing/clock.h"
#include "tests/folders/folder_fixture.h"
#include "platform/win32/kernel/threads.h"
#include "server/progress_ui.h"
#include "state/service_settings.h"
#include "support/core_link.h"
#include "support/registry_keys.h"
#include "tests/support/support_machine_fixture.h"
#include "vnclient/registration.h"
#include "vnclient/simulation.h"
#include "vnclient/vnclient.h"

namespace vntest {
namespace {

using vnclient::sim::Failure;
using vnclient::sim::Operation;
using vnclient::sim::ReplyForm;

constexpr ULONG kServerId = 1;
constexpr const char16_t* kCollectionHandle = u"Collection-14";
// The messages and documents of that collection in the sample server.
constexpr size_t kCollectionMessages = 5;

// What one attempt of a load meets at the server.
struct Plan {
  long status = 0;       // a planned server status, 0 for none
  ReplyForm form = ReplyForm::kModel;
  int delayMs = 0;       // the server answers this late
};

// The folder as the load sees it; each attempt's names come with the next planned answer.
class FakeFolder : public PropfindLoadFolder {
 public:
  ULONG GetPropfindServerId() override { return kServerId; }
  int GetPropfindClassCode() override { return classCode; }
  std::u16string GetPropfindHandle() override { return kCollectionHandle; }
  std::u16string GetPropfindDisplayName() override { return u"Reports"; }
  int GetLevelAfterMalformedRetry() override { return kChildPropsAfterMalformed; }
  HRESULT AddPropfindChildNames(std::vector<std::u16string>& names, ULONG& fetchMask, int level) override {
    levels.push_back(level);
    names.push_back(u"displayname");
    if (level < kChildPropsReduced) names.push_back(u"getcontentlength");
    if (level < kChildPropsAfterMalformed) names.push_back(u"zpv_0x1000001F");
    fetchMask |= kWidenedMask;
    const size_t attempt = levels.size() - 1;
    if (attempt < plans.size()) {
      const Plan& plan = plans[attempt];
      if (plan.status != 0 || plan.delayMs != 0)
        vnclient::sim::InjectFailure(Operation::kRequest, Failure{plan.status, 0, 1, plan.delayMs});
      vnclient::sim::PlanReplyForm(plan.form, 1);
    }
    return S_OK;
  }
  void MarkPropfindLoadFailed() override { ++markedFailed; }
  void ReportPropfindUnknownError() override { ++reportedUnknown; }

  static constexpr ULONG kWidenedMask = 0x100000;
  int classCode = 2;
  std::vector<Plan> plans;
  std::vector<int> levels;
  int markedFailed = 0;
  int reportedUnknown = 0;
};

// The simulated client with its classes registered, serving the sample server.
void UseSampleClient() {
  ASSERT_EQ(vnclient::RegisterClientClasses(), S_OK);
  const char* source = std::getenv("VN_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::string error;
  ASSERT_TRUE(vnclient::sim::Configure(std::string(source) + "/samples/server", "", &error)) << error;
}

// The limits every folder's load asks for are kept while the registry is unchanged: each
// answer equals a fresh read of the settings, whatever changed since the last one.
class PropfindLimitsTest : public SupportMachineTest {
 protected:
  static void RemoveSetting(const WCHAR* name) {
    const std::u16string path = std::u16string(kClientKeyPath) + u"\\" + kServiceSettingsSection;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(PropfindLimitsTest, AKeptCopyAnswersAsAFreshRead) {
  constexpr size_t kMB = size_t{1} << 20;
  auto settings = [] { return std::make_unique<VNClientRegistryKey>(kServiceSettingsSection); };
  ASSERT_EQ(settings()->SetDword(u"PropfindReplyLimitMB", 8), ERROR_SUCCESS);
  ASSERT_EQ(settings()->SetDword(u"PropfindWaitSeconds", 30), ERROR_SUCCESS);
  struct Case {
    const char* name;
    std::function<void()> change;
    size_t replyMB;
    DWORD waitSeconds;
  };
  const Case cases[] = {
      {"nothing changed", [] {}, 8, 30},
      {"a limit set to what it holds", [&] { settings()->SetDword(u"PropfindReplyLimitMB", 8); }, 8, 30},
      {"the reply limit changed", [&] { settings()->SetDword(u"PropfindReplyLimitMB", 16); }, 16, 30},
      {"the wait removed", [] { RemoveSetting(u"PropfindWaitSeconds"); }, 16, 900},
      {"another registry database", [] { ASSERT_EQ(vnhost::UseDataFolder(nullptr), ERROR_SUCCESS); }, 1024, 900},
  };
  ASSERT_EQ(PropfindLimits::FromSettings().replyCapBytes, 8 * kMB);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // Asked twice: the first may read, the second answers from what it kept.
    for (int ask = 0; ask < 2; ++ask) {
      const PropfindLimits limits = PropfindLimits::FromSettings();
      EXPECT_EQ(limits.replyCapBytes, c.replyMB * kMB);
      EXPECT_EQ(limits.waitLimitMs, c.waitSeconds * 1000);
    }
  }
}

class PropfindLoadTest : public SupportMachineTest {
 protected:
  void SetUp() override {
    SupportMachineTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_NO_FATAL_FAILURE(UseSampleClient());
    Reset();
    objectsBefore_ = VnsupGetObjectCount();
  }
  void TearDown() override {
    // No event sink outlives a load, whatever its end.
    EXPECT_EQ(VnsupGetObjectCount(), objectsBefore_);
    Reset();
    CoUninitialize();
    SupportMachineTest::TearDown();
  }
  static void Reset() {
    vnclient::sim::ClearFailures();
    vnclient::sim::ClearRecordedRequests();
    vnclient::sim::PlanReplyForm(ReplyForm::kModel);
    vnclient::sim::ScriptProgressCancel(-1);
    vnclient::sim::ClearProgressLog();
  }
  // The requests of the load once every worker it started has ended. A worker left behind
  // ends in host time; the bound only keeps a fault from hanging the run.
  static std::vector<vnclient::sim::RecordedRequest> RequestsWhenDone(size_t expected) {
    constexpr auto kPatience = std::chrono::minutes(2);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (vnclient::sim::RecordedRequests().size() < expected && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return vnclient::sim::RecordedRequests();
  }
  // Waits until every support object a left worker held is released: it records its request
  // before it lets go of its event sink. The bound only keeps a fault from hanging the run.
  void WaitForLeftWorkersToLetGo() const {
    constexpr auto kPatience = std::chrono::minutes(2);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (VnsupGetObjectCount() != objectsBefore_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  FakeFolder folder_;
  PropfindLoadRecord record_;
  LONG objectsBefore_ = 0;
};

TEST_F(PropfindLoadTest, SendsTheRequestAsTheClientRecordsItAndScansTheReply) {
  ASSERT_EQ(LoadChildrenByPropfind(record_, folder_, 0, nullptr, true), S_OK);
  const auto requests = vnclient::sim::RecordedRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "PROPFIND/Collection-14");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Depth");
  EXPECT_EQ(request.headers[0].type, VT_I4);
  EXPECT_EQ(request.headers[0].text, "1");
  EXPECT_EQ(request.headers[1].name, "VN-Class-Scope");
  EXPECT_EQ(request.headers[1].type, VT_BSTR);
  EXPECT_EQ(request.headers[1].text, "MailMessage;Document");
  EXPECT_EQ(request.settingValues.at(-1), 0);
  EXPECT_EQ(static_cast<ULONG>(request.settingValues.at(0)), kPropfindFetchMask | FakeFolder::kWidenedMask);
  EXPECT_EQ(static_cast<ULONG>(request.settingValues.at(3)), kPropfindFetchMask2);
  EXPECT_EQ(request.switches, (std::vector<long>{1, 1, 1}));
  EXPECT_EQ(request.bodyNames, (std::vector<std::string>{"displayname", "getcontentlength", "zpv_0x1000001F"}));
  EXPECT_EQ(folder_.levels, (std::vector<int>{kChildPropsFull}));
  // Only the messages and documents of the collection come back, each with its handle.
  ASSERT_TRUE(record_.replyObjects);
  ASSERT_EQ(record_.replyObjects->size(), kCollectionMessages);
  for (const auto& object : *record_.replyObjects) EXPECT_NE(object.ClassCode(), 2) << object.Handle();
  EXPECT_EQ(record_.ReplyText().size(), record_.replyLength);
  EXPECT_EQ(record_.attempts, 1);

  // Without a contents table no names are asked for; other classes have no class scope.
  struct Case {
    int classCode;
    size_t headers;
  } cases[] = {{20, 2}, {6, 1}};
  for (const auto& c : cases) {
    vnclient::sim::ClearRecordedRequests();
    folder_.classCode = c.classCode;
    PropfindLoadRecord record;
    ASSERT_EQ(LoadChildrenByPropfind(record, folder_, 0, nullptr, false), S_OK);
    const auto again = vnclient::sim::RecordedRequests();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].headers.size(), c.headers) << c.classCode;
    EXPECT_TRUE(again[0].bodyNames.empty());
    EXPECT_EQ(static_cast<ULONG>(again[0].settingValues.at(0)), kPropfindFetchMask);
  }
}

TEST_F(PropfindLoadTest, RetriesOncePerReductionThenReturnsTheFailure) {
  const Plan corrupt{0, ReplyForm::kCorrupt, 0};
  struct Case {
    const char* what;
    std::vector<Plan> plans;
    HRESULT result;
    std::vector<int> levels;
  } cases[] = {
      {"-203", {{-203}}, S_OK, {1, 2}},
      {"-223", {{-223}}, S_OK, {1, 2}},
      {"-201", {{-201}}, S_OK, {1, 3}},
      {"corrupt", {corrupt}, S_OK, {1, 2}},
      {"-203 twice", {{-203}, {-203}}, kLoadMalformedReply, {1, 2}},
      {"-201 twice", {{-201}, {-201}}, kLoadRequestTooLarge, {1, 3}},
      {"corrupt twice", {corrupt, corrupt}, kReplyCorrupt, {1, 2}},
      {"-203 then -201", {{-203}, {-201}}, S_OK, {1, 2, 3}},
      {"-201 then -223, then -203", {{-201}, {-223}, {-203}}, kLoadMalformedReply, {1, 3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    FakeFolder folder;
    folder.plans = c.plans;
    PropfindLoadRecord record;
    VNClientProgressUI progress(u"Load");
    EXPECT_EQ(LoadChildrenByPropfind(record, folder, 0, &progress, true), c.result);
    EXPECT_EQ(folder.levels, c.levels);
    EXPECT_EQ(record.attempts, static_cast<int>(c.levels.size()));
    EXPECT_EQ(vnclient::sim::RecordedRequests().size(), c.levels.size());
    // A load that ends without its children after its retries lists the folder as failed.
    EXPECT_EQ(folder.markedFailed, c.result == S_OK ? 0 : 1);
    EXPECT_EQ(folder.reportedUnknown, 0);
    EXPECT_EQ(record.replyObjects != nullptr, c.result == S_OK);
    // The window's title tells a retry from the first attempt.
    const auto log = vnclient::sim::ProgressLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetTitle Opening 'Reports'"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "SetTitle Retrying to open 'Reports'"),
              static_cast<long>(c.levels.size()) - 1);
  }
}

TEST_F(PropfindLoadTest, CancelAndOtherFailuresEndTheLoad) {
  struct Case {
    const char* what;
    Plan plan;
    HRESULT result;
    int markedFailed;
    int reportedUnknown;
  } cases[] = {
      {"cancelled at the server", {-1}, kLoadCancelled, 1, 0},
      {"busy", {-103}, E_FAIL, 1, 1},
      {"aborted", {-300}, E_FAIL, 1, 1},
      {"empty reply", {0, ReplyForm::kEmpty}, E_FAIL, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    FakeFolder folder;
    folder.plans = {c.plan};
    PropfindLoadRecord record;
    EXPECT_EQ(LoadChildrenByPropfind(record, folder, 0, nullptr, true), c.result);
    EXPECT_EQ(record.attempts, 1);
    EXPECT_EQ(folder.markedFailed, c.markedFailed);
    EXPECT_EQ(folder.reportedUnknown, c.reportedUnknown);
    EXPECT_FALSE(record.replyObjects);
  }
  // A reply of 0 bytes reads as an empty text, which holds no multistatus.
  Reset();
  FakeFolder folder;
  folder.plans = {{0, ReplyForm::kEmpty}};
  PropfindLoadRecord record;
  LoadChildrenByPropfind(record, folder, 0, nullptr, true);
  EXPECT_EQ(record.result, S_OK);
  EXPECT_EQ(record.replyLength, 0u);
  ASSERT_NE(record.replyText, nullptr);
  EXPECT_EQ(record.replyText[0], '\0');
}

// In test time: the server's delay, the caller's patience after Cancel and its limit are
// counts of the tick clock, which a driver moves on while the load waits.
TEST_F(PropfindLoadTest, TheProgressWindowsCancelEndsTheLoadEvenWhenTheServerHangs) {
  constexpr ULONGLONG kClockStart = 0;  // a tick count of 0 must not hide a Cancel
  constexpr int kHangMs = 3600 * 1000;  // the server answers only after the test
  struct Case {
    const char* what;
    int delayMs;         // the server's answer comes this late
    bool cancelInHang;   // the user presses Cancel once the server hangs
    bool cancelAtStart;  // the window answers Cancel from its first call
    DWORD graceMs;       // the caller's patience after Cancel
    DWORD limitMs;       // and in all
    HRESULT result;
  } cases[] = {
      {"cancel reaches the request", 0, false, true, 5000, 60000, kLoadCancelled},
      {"cancel while the server hangs", kHangMs, true, false, 100, 60000, kLoadCancelled},
      {"the wait's limit", kHangMs, false, false, 100, 300, E_ABORT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    FakeFolder folder;
    folder.plans = {{0, ReplyForm::kModel, c.delayMs}};
    PropfindLoadRecord record;
    record.limits = {size_t{1} << 30, c.limitMs, c.graceMs};
    if (c.cancelAtStart) vnclient::sim::ScriptProgressCancel(0);
    HRESULT result = S_OK;
    ULONGLONG waited = 0;
    {
      vnp::testing::ScopedTickClock clock(kClockStart);
      std::atomic<bool> loadEnded{false};
      std::thread driver;
      if (c.delayMs > 0) {
        driver = std::thread([&] {
          // Once the server hangs in its delay, the user may cancel; then time passes in
          // steps of the caller's patience until the load gives up.
          EXPECT_TRUE(vnp::testing::WaitForTestTimeSleepers(1, 120000));
          if (c.cancelInHang) vnclient::sim::ScriptProgressCancel(0);
          while (!loadEnded) {
            vnp::testing::AdvanceTickClock(c.graceMs);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        });
      }
      VNClientProgressUI progress(u"Load");
      result = LoadChildrenByPropfind(record, folder, 0, &progress, true);
      waited = GetTickCount64() - kClockStart;
      loadEnded = true;
      if (driver.joinable()) driver.join();
    }  // the host clock wakes the hanging server
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(folder.markedFailed, 1);
    EXPECT_FALSE(record.replyObjects);
    // The caller left the hanging server long before it answered, and not before its limit.
    if (c.delayMs > 0) {
      EXPECT_LT(waited, static_cast<ULONGLONG>(c.delayMs));
    }
    if (c.result == E_ABORT) {
      EXPECT_GE(waited, c.limitMs);
    }
    // The worker the caller left ends by itself, after the window is gone, with the request
    // cancelled.
    const auto requests = RequestsWhenDone(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, -1);
    WaitForLeftWorkersToLetGo();
    EXPECT_EQ(VnsupGetObjectCount(), objectsBefore_) << "the left worker let go of its event sink";
  }
}

TEST_F(PropfindLoadTest, TheWorkerRunsInItsOwnApartmentAndItsFailureToEnterOneIsAFailure) {
  static DWORD enteredOn = 0;
  record_.enterApartment = [] {
    enteredOn = GetCurrentThreadId();
    return CoInitialize(nullptr);
  };
  ASSERT_EQ(LoadChildrenByPropfind(record_, folder_, 0, nullptr, true), S_OK);
  EXPECT_EQ(enteredOn, record_.threadId);
  EXPECT_NE(enteredOn, GetCurrentThreadId());

  // Without an apartment the worker asks nothing; the load fails instead of reading an
  // empty reply, which would make every cached message vanish.
  PropfindLoadRecord record;
  record.enterApartment = [] { return static_cast<HRESULT>(CO_E_NOTINITIALIZED); };
  FakeFolder folder;
  EXPECT_EQ(LoadChildrenByPropfind(record, folder, 0, nullptr, true), E_FAIL);
  EXPECT_EQ(record.detail, static_cast<ULONG>(CO_E_NOTINITIALIZED));
  EXPECT_FALSE(record.replyObjects);
  EXPECT_EQ(folder.reportedUnknown, 1);
  EXPECT_EQ(vnclient::sim::RecordedRequests().size(), 1u);  // the first load's only
}

TEST_F(PropfindLoadTest, TheReplyIsReadToItsSizeOrItsEndWithinTheCap) {
  // A stream that delivers fewer bytes than it announced: the text is what came.
  folder_.plans = {{0, ReplyForm::kShortStream}};
  ASSERT_EQ(LoadChildrenByPropfind(record_, folder_, 0, nullptr, true), S_OK);
  EXPECT_GT(record_.replyStat.cbSize.QuadPart, record_.replyLength);
  EXPECT_EQ(record_.replyText[record_.replyLength], '\0');
  EXPECT_EQ(record_.replyObjects->size(), kCollectionMessages);
  const size_t whole = record_.replyLength;

  // A reply larger than the cap is refused, not read.
  struct Case {
    size_t cap;
    HRESULT result;
  } cases[] = {{whole - 1, E_UNEXPECTED}, {whole, S_OK}};
  for (const auto& c : cases) {
    FakeFolder folder;
    PropfindLoadRecord record;
    record.limits = {c.cap, 60000, 5000};
    EXPECT_EQ(LoadChildrenByPropfind(record, folder, 0, nullptr, true), c.result) << c.cap;
    EXPECT_EQ(record.attempts, 1);
  }
}

TEST_F(PropfindLoadTest, TheClientsReplyIsHeldInPlaceAndAnyOtherStreamIsCopied) {
  // The client's reply stream hands its bytes over: the load views them, holding the stream.
  ASSERT_EQ(LoadChildrenByPropfind(record_, folder_, 0, nullptr, true), S_OK);
  ASSERT_TRUE(record_.replyText);
  EXPECT_EQ(record_.replyText.Writable(), nullptr);
  EXPECT_EQ(record_.replyText[record_.replyLength], '\0');

  // A stream without that is read into a buffer of the load's own, to its announced size.
  const std::string reply = std::string(record_.ReplyText());
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, reply.size());
  ASSERT_NE(memory, nullptr);
  std::memcpy(GlobalLock(memory), reply.data(), reply.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(memory, TRUE, &stream), S_OK);
  struct Case {
    size_t cap;
    HRESULT result;
  } cases[] = {{reply.size(), S_OK}, {reply.size() - 1, E_UNEXPECTED}};
  for (const auto& c : cases) {
    PropfindWorkerShare share;
    share.replyCapBytes = c.cap;
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(share.ReadReplyStream(stream), c.result) << c.cap;
    if (FAILED(c.result)) {
      EXPECT_FALSE(share.replyText);
      continue;
    }
    ASSERT_NE(share.replyText.Writable(), nullptr);
    EXPECT_EQ(std::string_view(share.replyText.get(), share.replyLength), reply);
    EXPECT_EQ(share.replyText[share.replyLength], '\0');
  }
  stream->Release();
}

TEST_F(PropfindLoadTest, ClassMapsComeFromTheClassEnumerator) {
  record_.serverId = kServerId;
  ASSERT_EQ(record_.LoadClassMaps(), S_OK);
  ASSERT_FALSE(record_.classMaps.empty());
  const auto weblog = std::find_if(record_.classMaps.begin(), record_.classMaps.end(),
                                   [](const VnxClassMap& map) { return map.name == "WeblogEntry"; });
  ASSERT_NE(weblog, record_.classMaps.end());
  EXPECT_EQ(weblog->classCode, 33);
  EXPECT_EQ(weblog->baseCode, 3);
  // A second read replaces the maps.
  const size_t count = record_.classMaps.size();
  ASSERT_EQ(record_.LoadClassMaps(), S_OK);
  EXPECT_EQ(record_.classMaps.size(), count);
}

// The folder's side: a server collection of the store loads its contents by one request and
// hands the reply's objects to the sync.
class PropfindFolderTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, 0)));
    ASSERT_NO_FATAL_FAILURE(UseSampleClient());
    // The store's server shows the sample's content.
    vnclient::sim::SetExtraServers({{vncache::kServerId, "Test", "https://test.example/vncgi/vn.py/", 0x60000}});
    vnclient::sim::ClearFailures();
    FailedFolderLoadList::Process().Clear();
  }
  void TearDown() override {
    FailedFolderLoadList::Process().Clear();
    vnclient::sim::ClearFailures();
    vnclient::sim::SetExtraServers(vnclient::sim::DefaultExtraServers());
    CoUninitialize();
    FolderTest::TearDown();
  }
  // A child of the root that stands for a server collection; each under a name of its own,
  // as a folder's children are.
  VNMAPIFolder* Collection(const char* handle) {
    const std::u16string name = u"Reports " + std::u16string(1, static_cast<char16_t>(u'A' + made_++));
    VNMAPIFolder* folder = MakeChild(RootFolder(), name.c_str());
    VNObjectDescriptor::SetServerHandle(folder->Descriptor(), handle, store_.get());
    return folder;
  }

  int made_ = 0;
};

TEST_F(PropfindFolderTest, LoadsTheCollectionIntoItsMessageDirectory) {
  FolderRef folder{Collection("Collection-14")};
  // A contents refresh of the collection takes this way, one request, unless the machine
  // option "LegacyDirQuery" sends it through the item interface.
  const auto machineOptions = CurrentOptions();
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy);
    UpdateOptions([legacy](VNOptionSet& options) {
      if (legacy) options.OptionWord4 |= kOptions4LegacyDirQuery;
      else options.OptionWord4 &= ~kOptions4LegacyDirQuery;
    });
    vnclient::sim::ClearRecordedRequests();
    const HRESULT refreshed = folder->RefreshFromServer(kRefreshContents, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vnclient::sim::RecordedRequests().size(), legacy ? 0u : 1u);
    if (!legacy) {
      EXPECT_EQ(refreshed, S_OK);
    }
  }
  PublishOptions(machineOptions);
  MAPIDirectory* messages = nullptr;
  ASSERT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, nullptr, &messages, nullptr), S_OK);
  EXPECT_EQ(messages, nullptr);  // without a contents table the sync opens and keeps its own
  LONG count = 0;
  ASSERT_EQ(folder->CountCachedChildren(kChildMessages, &count), S_OK);
  EXPECT_EQ(count, static_cast<LONG>(kCollectionMessages));
  EXPECT_EQ(folder->GetMessagesLoaded(), static_cast<LONG>(kCollectionMessages));
  // A load that fails leaves the cached messages as they are.
  vnclient::sim::InjectFailure(Operation::kRequest, Failure::Status(-203, 2));
  EXPECT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, nullptr, &messages, nullptr), kLoadMalformedReply);
  ASSERT_EQ(folder->CountCachedChildren(kChildMessages, &count), S_OK);
  EXPECT_EQ(count, static_cast<LONG>(kCollectionMessages));
}

// Each attempt names the contents table's columns at its own level: all of them first, fewer
// after a malformed reply (none when the table shows the body), none after a request that
// asked too much.
TEST_F(PropfindFolderTest, EachAttemptNamesTheTablesColumnsAtItsLevel) {
  constexpr ULONG kCustomColumn = 0x8514000B;
  SizedSPropTagArray(3, plainColumns) = {3, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, kCustomColumn}};
  SizedSPropTagArray(4, bodyColumns) = {4, {PR_SUBJECT_W, PR_MESSAGE_DELIVERY_TIME, kCustomColumn, PR_BODY_W}};
  struct Case {
    const char* name;
    const SPropTagArray* columns;
    long status;
    bool bodyShown;
    bool retryNamesColumns;
  } cases[] = {
      {"malformed reply", reinterpret_cast<const SPropTagArray*>(&plainColumns), -203, false, true},
      {"malformed reply, body shown", reinterpret_cast<const SPropTagArray*>(&bodyColumns), -203, true, false},
      {"too much asked", reinterpret_cast<const SPropTagArray*>(&plainColumns), -201, false, false},
  };
  const auto names = [](const vnclient::sim::RecordedRequest& request, const char* name) {
    return std::count(request.bodyNames.begin(), request.bodyNames.end(), name);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRef folder{Collection("Collection-14")};
    Held<IMAPITable> table;
    ASSERT_EQ(folder->GetContentsTable(0, table.out()), S_OK);
    ASSERT_EQ(table->SetColumns(const_cast<LPSPropTagArray>(c.columns), 0), S_OK);
    MAPITable* contents = dynamic_cast<MAPITable*>(table.p);
    ASSERT_NE(contents, nullptr);
    vnclient::sim::ClearRecordedRequests();
    vnclient::sim::InjectFailure(Operation::kRequest, Failure::Status(c.status));
    MAPIDirectory* messages = nullptr;
    ASSERT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, contents, &messages, nullptr), S_OK);
    if (messages != nullptr) messages->Release();
    const auto requests = vnclient::sim::RecordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    // Collections always ask for the mail names; the first attempt for every column the
    // server keeps.
    for (const auto& request : requests) EXPECT_EQ(names(request, "getattachmentcount"), 1);
    EXPECT_EQ(names(requests[0], "zpv_0x8514000B"), 1);
    EXPECT_EQ(names(requests[0], "zpv_0x1000001F"), c.bodyShown ? 1 : 0);
    EXPECT_EQ(names(requests[1], "zpv_0x8514000B"), c.retryNamesColumns ? 1 : 0);
    EXPECT_EQ(names(requests[1], "zpv_0x1000001F"), 0);
  }
}

TEST_F(PropfindFolderTest, ACancelledLoadListsTheFolderAndAFailureReportsIt) {
  FolderRef folder{Collection("Collection-14")};
  MAPIDirectory* messages = nullptr;
  vnclient::sim::InjectFailure(Operation::kRequest, Failure::Status(-1));
  EXPECT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, nullptr, &messages, nullptr), kLoadCancelled);
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(folder.p), S_OK);
  // A failure the server does not explain is the unknown error, in the folder's last error,
  // and lists the folder as failed as well.
  FailedFolderLoadList::Process().Clear();
  vnclient::sim::InjectFailure(Operation::kRequest, Failure::Status(-300));
  EXPECT_EQ(folder->LoadContentsByPropfind(kRefreshContents, nullptr, nullptr, &messages, nullptr), E_FAIL);
  EXPECT_NE(ErrorText(static_cast<IMAPIFolder*>(folder.p), E_FAIL).find(u"unknown error"), std::u16string::npos);
  EXPECT_EQ(FailedFolderLoadList::Process().Contains(folder.p), S_OK);
  EXPECT_EQ(messages, nullptr);
}

}  // namespace
}  // namespace vntest

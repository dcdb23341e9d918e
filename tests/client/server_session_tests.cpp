// What the store's server link relies on in the client: the servers of the map with their
// versions and sessions, notices chosen by state and shared through a file between
// programs, the post-login helper's routing run, and the progress window's own window.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "com/client_runtime.h"
#include "com_test_support.h"
#include "model/change_notices.h"
#include "test_support.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// Checks the client in two groups. The fixture tests create COM objects once the simulated server
// is set up, and reset its sessions and planned failures before and after, since these would
// otherwise reach the next test. The notice tests need no COM: they point NoticeQueues objects at
// one file, so that what one object writes another has to read back, and some write the file by
// hand to try full or damaged content. Their file names carry the process id, which keeps parallel
// runs apart.
class ServerSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    sim::SetExtraServers(sim::DefaultExtraServers());
    for (unsigned long id = 1; id <= 6; ++id) sim::ResetServerSession(id);
    sim::ClearFailures();
  }
  void TearDown() override {
    sim::ClearFailures();
    for (unsigned long id = 1; id <= 6; ++id) sim::ResetServerSession(id);
    // The tests hold their COM references in local variables, which are gone before TearDown runs,
    // so the objects are released before COM is closed.
    CoUninitialize();
  }
};

TEST_F(ServerSessions, MapHoldsServersOfEachVersionWithSessionsOfTheirOwn) {
  auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
  LONG status = -1;
  ASSERT_EQ(store->Load(&status), S_OK);
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  store->BeginEnum(&atEnd);
  std::vector<std::pair<ULONG, ULONG>> servers;
  while (!atEnd) {
    Ref<IServerObject> server;
    // Next hands out a server and says in the same call whether the end is reached, so the last
    // server arrives with atEnd set and is still recorded below. Leaving on any other result keeps
    // a failing Next from looping forever.
    if (store->Next(&atEnd, server.put()) != S_OK) break;
    ULONG id = 0, version = 0;
    server->GetId(&id);
    server->GetVersion(&version);
    servers.emplace_back(id, version);
  }
  // The high 16 bits hold the main version: server 2's 0x30000 is the version 3 server used
  // further down, and server 4 differs from server 3 only in the low bits. The order of the map
  // counts too.
  EXPECT_EQ(servers, (std::vector<std::pair<ULONG, ULONG>>{
                         {1, 0x60000}, {2, 0x30000}, {3, 0x40000}, {4, 0x40001}, {5, 0x50000}, {6, 0x60000}}));

  // Each server's option flags and login are its own.
  Ref<IServerObject> five, one;
  ASSERT_EQ(store->OpenEntry(Long(5), kEntryKindServer, kOpenEntryDefault, five.put()), S_OK);
  ASSERT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, one.put()), S_OK);
  five->SetOptionFlags(kServerOptionServerCheck);
  LONG code = 0;
  EXPECT_EQ(five->CheckServer(&code), S_OK);  // the login's check signs the user in
  LONG loggedIn = 0;
  five->GetLoginState(&loggedIn);
  EXPECT_NE(loggedIn, 0);
  // loggedIn still holds server 5's nonzero answer, and flags below starts at 1, so the zeros
  // expected here have to be written by server 1's own getters.
  one->GetLoginState(&loggedIn);
  EXPECT_EQ(loggedIn, 0);
  ULONG flags = 1;
  one->GetOptionFlags(&flags);
  EXPECT_EQ(flags, 0u);
  BSTR url = nullptr;
  five->GetUrl(&url);
  EXPECT_EQ(Take(url), "https://regional.halvik.example/vncgi/vn.py/");
  // A version 3 server has no SDK property set.
  Ref<IServerObject> two;
  ASSERT_EQ(store->OpenEntry(Long(2), kEntryKindServer, kOpenEntryDefault, two.put()), S_OK);
  Ref<IPropertySet> set;
  EXPECT_EQ(two->GetPropertySet(Bstr("SDKProps"), set.put()), E_FAIL);

  // Unmapping one server leaves the others.
  ASSERT_EQ(store->RemoveEntry(Long(4), &status), S_OK);
  LONG count = 0;
  store->GetCount(&count);
  // The loaded map shows the removal at once, without a Save: six servers become five.
  EXPECT_EQ(count, 5);
  Ref<IServerObject> gone;
  EXPECT_EQ(store->OpenEntry(Long(4), kEntryKindServer, kOpenEntryDefault, gone.put()), E_INVALIDARG);
}

TEST_F(ServerSessions, LoginCheckAnswersThePlannedLoginResult) {
  auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
  LONG status = -1;
  store->Load(&status);
  Ref<IServerObject> server;
  ASSERT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server.put()), S_OK);
  server->SetOptionFlags(kServerOptionServerCheck);
  // Both signs are tried because a positive result is a failure too: for 2, CheckServer answers
  // E_FAIL, hands the 2 back in code and leaves the user signed out.
  for (long planned : {-503L, -1L, 2L}) {
    sim::InjectFailure(sim::Operation::kLogin, sim::Failure::Status(planned));
    LONG code = 0;
    EXPECT_EQ(server->CheckServer(&code), E_FAIL);
    EXPECT_EQ(code, planned);
    LONG loggedIn = 1;
    server->GetLoginState(&loggedIn);
    EXPECT_EQ(loggedIn, 0);
  }
  // Without the login option a check does not sign in.
  server->SetOptionFlags(0);
  LONG code = 0;
  EXPECT_EQ(server->CheckServer(&code), S_OK);
  LONG loggedIn = 1;
  server->GetLoginState(&loggedIn);
  EXPECT_EQ(loggedIn, 0);
  EXPECT_EQ(sim::ServerCheckOptionFlags(1), 0u);
}

TEST_F(ServerSessions, PostLoginHelperRoutesAListOfItems) {
  auto helper = CreateByClass<IPostLoginHelper>(CLSID_PostLoginHelper, IID_IPostLoginHelper);
  LONG result = -1;
  EXPECT_EQ(helper->Run(Long(0), &result), E_UNEXPECTED);  // no server yet
  auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
  LONG status = -1;
  store->Load(&status);
  Ref<IServerObject> server;
  ASSERT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server.put()), S_OK);
  ASSERT_EQ(helper->SetServerObject(server.get(), &result), S_OK);
  EXPECT_EQ(helper->Run(Long(0), &result), S_OK);
  // The result counts the routed items. A 0 in place of a list is accepted and routes nothing,
  // while another number, such as the 5 at the end, is refused.
  EXPECT_EQ(result, 0);

  auto list = CreateByClass<IItemCollection>(CLSID_ItemCollection, IID_IItemCollection);
  for (const char* handle : {"Document-109", "Document-110"}) {
    Ref<IItemObj> item;
    ASSERT_EQ(server->OpenItem(Bstr(handle), item.put()), S_OK);
    ASSERT_EQ(list->Add(item.get(), Long(0), NoValue()), S_OK);
  }
  VARIANT routed;
  VariantInit(&routed);
  V_VT(&routed) = VT_DISPATCH;
  // The VARIANT borrows the pointer without adding a reference. It must therefore not go to
  // VariantClear, which would release a reference it does not own, and list has to outlive the Run
  // calls.
  routed.pdispVal = list.get();
  EXPECT_EQ(helper->Run(routed, &result), S_OK);
  EXPECT_EQ(result, 2);
  // An item that names no server object cannot be routed.
  Ref<IItemObj> unsaved;
  ASSERT_EQ(server->NewItem(Bstr("Document"), unsaved.put()), S_OK);
  ASSERT_EQ(list->Add(unsaved.get(), Long(0), NoValue()), S_OK);
  // routed still points at the same list, which now holds three items; the one that cannot be
  // routed fails the whole call.
  EXPECT_EQ(helper->Run(routed, &result), E_INVALIDARG);
  EXPECT_EQ(helper->Run(Long(5), &result), E_INVALIDARG);
}

TEST_F(ServerSessions, ProgressWindowHasAWindowOnceStarted) {
  auto window = CreateByClass<IProgressWindow>(CLSID_ProgressWindow, IID_IProgressWindow);
  // Starts as a non-null value, so the nullptr expected before StartWaiting has to come from
  // GetWindow.
  HWND handle = reinterpret_cast<HWND>(1);
  window->GetWindow(&handle);
  EXPECT_EQ(handle, nullptr);
  window->StartWaiting();
  window->GetWindow(&handle);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(IsWindow(handle));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(handle, &rect));
  EXPECT_GT(rect.right - rect.left, 0);
  window = Ref<IProgressWindow>();  // releasing closes it
  // Only the handle's value is left by now; IsWindow may be asked about a handle whose window is
  // gone.
  EXPECT_FALSE(IsWindow(handle));
}

TEST(SharedNoticeQueues, ProgramsSharingTheFileSeeEachOthersNoticesByState) {
  const std::string file = ::testing::TempDir() + "notices-" + std::to_string(getpid());
  model::NoticeQueues first, second;  // as two programs
  first.SetSharedFile(file);
  second.SetSharedFile(file);
  EXPECT_TRUE(first.Subscribe(7));
  EXPECT_FALSE(second.Subscribe(7));  // registered already
  // Subscriber 7 was registered through first, yet posts made through second have to reach it,
  // because the queues live in the file and not in either object.
  second.Post({kNoticeContainerChanged, kChangeAdded, 5, "u\\a"});
  second.Post({kNoticeObjectRemoved, 0, 6, "u"});
  std::vector<model::ChangeNotice> out;
  // Fetching new notices marks them as handed out. The mask lets only notice 5 through here, so
  // the wider fetch that follows finds just notice 6 as new; after that both count as delivered,
  // and both stay unacknowledged. Each Fetch replaces what out held.
  ASSERT_TRUE(first.Fetch(7, kMaskContainerChanged, kPendingNew, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value, 5);
  ASSERT_TRUE(first.Fetch(7, 0x04030055, kPendingNew, out));
  ASSERT_EQ(out.size(), 1u);  // the first was handed out already
  EXPECT_EQ(out[0].value, 6);
  ASSERT_TRUE(first.Fetch(7, 0x04030055, kPendingDelivered, out));
  EXPECT_EQ(out.size(), 2u);
  ASSERT_TRUE(first.Fetch(7, 0x04030055, kPendingUnacknowledged, out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_FALSE(first.Fetch(7, 0x04030055, 0x100, out));  // no state named
  // The notice is named by its value and URL, and either program may acknowledge it: second does
  // so for what first fetched, and only notice 6 stays open.
  EXPECT_TRUE(second.Acknowledge(7, 5, "u\\a"));
  ASSERT_TRUE(first.Fetch(7, 0x04030055, kPendingUnacknowledged, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].value, 6);
  first.Unsubscribe(7);
  EXPECT_FALSE(second.IsSubscribed(7));

  // A file another program left short or damaged reads as no queues.
  std::FILE* damaged = std::fopen(file.c_str(), "wb");
  ASSERT_NE(damaged, nullptr);
  // Begins with the magic number that the next test writes too, followed by a subscriber count far
  // above the limit with no subscribers behind it, so a reader cannot rely on the count.
  const unsigned char bytes[] = {0x56, 0x4E, 0x4E, 0x31, 0xFF, 0xFF, 0xFF, 0x7F};
  std::fwrite(bytes, 1, sizeof bytes, damaged);
  std::fclose(damaged);
  EXPECT_FALSE(first.IsSubscribed(7));
  // Subscribing over a damaged file starts a usable one again, which second then reads.
  EXPECT_TRUE(first.Subscribe(8));
  EXPECT_TRUE(second.IsSubscribed(8));
  std::remove(file.c_str());
}

// What one program writes, every other reads back: a subscriber beyond the file's limit, a
// notice whose URL it cannot hold or a subscriber listed twice never wipes the other queues.
TEST(SharedNoticeQueues, TheFileNeverHoldsMoreThanItsReadersBelieve) {
  // These have to agree with the format and limits NoticeQueues uses, or the cases below no longer
  // sit right at the edge.
  constexpr uint32_t kFileMagic = 0x314E4E56;
  constexpr uint32_t kMaxSubscribers = 4096;
  constexpr size_t kMaxUrlBytes = 64 * 1024;
  const std::string file = ::testing::TempDir() + "notices-full-" + std::to_string(getpid());
  // Lays the file out by hand in 32-bit words of the host's byte order: magic number, subscriber
  // count, then number, process id and notice count for each subscriber. For {7} that makes five
  // words, 20 bytes. The ASSERT inside leaves only the lambda, not the test.
  auto write = [&](const std::vector<uint32_t>& subscribers) {
    std::string bytes;
    auto put = [&](uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(kFileMagic);
    put(static_cast<uint32_t>(subscribers.size()));
    for (uint32_t subscriber : subscribers) {
      put(subscriber);
      put(0);  // no process: never taken for ended
      put(0);  // no notices
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  };
  std::vector<uint32_t> full;
  for (uint32_t i = 1; i <= kMaxSubscribers; ++i) full.push_back(i);
  write(full);
  model::NoticeQueues queues;
  queues.SetSharedFile(file);
  // The file already holds 4096 subscribers, so number 4097 is refused. Subscribe also answers
  // false for one that is registered already, as for 2 below, so only IsSubscribed tells the two
  // cases apart.
  EXPECT_FALSE(queues.Subscribe(kMaxSubscribers + 1));
  EXPECT_FALSE(queues.IsSubscribed(kMaxSubscribers + 1));
  EXPECT_TRUE(queues.IsSubscribed(1));
  EXPECT_FALSE(queues.Subscribe(2));  // one already there is still answered as such

  write({7});
  // One byte over the limit: this notice is dropped on its own, and the file stays readable, so
  // the next post still reaches subscriber 7.
  queues.Post({kNoticeContainerChanged, 0, 5, std::string(kMaxUrlBytes + 1, 'u')});
  queues.Post({kNoticeContainerChanged, 0, 6, "u"});
  const std::vector<model::ChangeNotice> pending = queues.Pending(7, 0x04030055);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].value, 6);

  write({7, 8, 7});  // damaged: read as no queues, as any inconsistent file
  // Subscriber 8 is listed only once, but the repeated 7 makes the whole file count as invalid.
  EXPECT_FALSE(queues.IsSubscribed(8));
  std::remove(file.c_str());
}

TEST(SharedNoticeQueues, SubscribersOfEndedProgramsAreDropped) {
  const std::string file = ::testing::TempDir() + "notices-ended-" + std::to_string(getpid());
  model::NoticeQueues queues;
  queues.SetSharedFile(file);
  // A real second process is needed, because a subscriber is dropped by the process id stored with
  // it, and that process has to have ended.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    model::NoticeQueues other;
    other.SetSharedFile(file);
    other.Subscribe(99);
    // Leaves without running destructors or the test framework's exit work, so the child neither
    // unsubscribes 99 nor reports results of its own.
    _exit(0);
  }
  int status = 0;
  // Has to come before the check: until the child is waited for, its process id still exists, even
  // if it has already exited.
  waitpid(child, &status, 0);
  EXPECT_FALSE(queues.IsSubscribed(99));
  std::remove(file.c_str());
}

}  // namespace
}  // namespace vnclient::testing

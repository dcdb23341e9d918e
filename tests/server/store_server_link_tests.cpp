// The store's server link: attaching to a server of the map, logging in (with the online
// check and the retry block), URL matching, custom classes and the lineage query.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/clock.h"
#include "server/container_lineage.h"
#include "server/object_handles.h"
#include "server_link_fixture.h"
#include "tests/common/other_program_window.h"
#include "vnclient/item.h"
#include "vnclient/item_collection.h"
#include "vnclient/server.h"

namespace vntest {
namespace {

using vnclient::sim::Failure;
using vnclient::sim::Operation;

// System time counts in steps of 100 nanoseconds.
constexpr ULONGLONG kSecond = 10000000;
constexpr const char* kServerUrl = "https://dms.halvik.example/vncgi/vn.py/";

// Each UTF-16 unit is cut to one char, which is enough for handles in plain ASCII. A null BSTR is
// a valid empty string and gives an empty result.
std::string Narrow(BSTR text) { return text != nullptr ? std::string(text, text + SysStringLen(text)) : std::string(); }

class StoreLink : public ServerLinkTest {
 protected:
  // Attaches the store to a server of the map.
  HRESULT AttachTo(ULONG serverId) {
    // The id is read during Attach, so it has to be set first. Tests may call this again to attach
    // the same store to another server.
    store_.serverId = serverId;
    return store_.link.Attach(&store_);
  }
  static std::u16string LastErrorText(FakeStore& store) {
    // A record without a text gives null, which must not reach the string constructor.
    return store.lastError.Text() != nullptr ? std::u16string(store.lastError.Text()) : std::u16string();
  }
  FakeStore store_;
};

TEST_F(StoreLink, AttachesToEachServerOfTheMapWithItsVersion) {
  struct Case {
    ULONG id;
    ULONG version;
    const char16_t* name;
  };
  // The high word of a version is the main number, so 0x40001 on server 4 still counts as version
  // 4.
  for (const Case& c : {Case{1, 0x60000, u"Halvik Research"}, Case{2, 0x30000, u"Archive Server"},
                        Case{3, 0x40000, u"Legacy Server"}, Case{4, 0x40001, u"Branch Server"},
                        Case{5, 0x50000, u"Regional Server"}, Case{6, 0x60000, u"Cloud Server"}}) {
    // A new store for each server keeps the name and version of the last one from passing as the
    // result.
    FakeStore store;
    store.serverId = c.id;
    ASSERT_EQ(store.link.Attach(&store), S_OK) << c.id;
    EXPECT_EQ(store.link.GetServerVersion(), c.version) << c.id;
    EXPECT_TRUE(std::u16string(store.link.GetServerName()) == c.name) << c.id;
    IServerObject* server = nullptr;
    // S_FALSE is a success here: the object comes from Attach and was not made by this call. It is
    // handed out with a reference, which the caller must release.
    EXPECT_EQ(store.link.GetServerObject(&server), S_FALSE);  // it exists already
    ASSERT_NE(server, nullptr);
    server->Release();
  }
}

TEST_F(StoreLink, WithoutAServerObjectAttachFailsOnlyWhenTheStoreRequiresIt) {
  // S_FALSE means attached without a server object. The store stays usable, and the version falls
  // back to an assumed one so that code choosing by version still has a number.
  EXPECT_EQ(AttachTo(0), S_FALSE);
  EXPECT_EQ(store_.link.GetServerVersion(), kAssumedServerVersion);
  EXPECT_EQ(AttachTo(99), S_FALSE);  // not in the map
  IServerObject* server = nullptr;
  EXPECT_EQ(store_.link.GetServerObject(&server), E_INVALIDARG);
  EXPECT_EQ(server, nullptr);
  // Matching needs the server's own URL, which a link without a server object does not have.
  EXPECT_EQ(store_.link.MatchServerUrl(u"https://x/y", nullptr, nullptr), E_UNEXPECTED);

  // With this flag the same attach turns into a failure, and a text for the user goes into the
  // store's last-error record.
  store_.flags = kStoreFlagRequiresServerObject;
  EXPECT_EQ(AttachTo(0), E_UNEXPECTED);
  EXPECT_EQ(store_.lastError.Result(), E_UNEXPECTED);
  EXPECT_TRUE(LastErrorText(store_) ==
              u"Vantorial Message Store encountered an internal processing error and could not complete the operation.");
  IServerObject* none = nullptr;
  EXPECT_EQ(store_.link.GetServerObject(&none), E_UNEXPECTED);
}

TEST_F(StoreLink, LoginRunsTheOnlineCheckOnceThenReportsLoggedIn) {
  OtherProgramWindow drive(kDriveUiWindowClass, "pump");
  ASSERT_TRUE(drive.Started());
  ASSERT_EQ(AttachTo(1), S_OK);
  // The first login runs the check and sends the notice. The second finds the session open,
  // answers S_FALSE and must not send another one.
  EXPECT_EQ(store_.link.Login(), S_OK);
  EXPECT_EQ(store_.link.Login(), S_FALSE);  // the server reports the user as logged in
  // One login notice, for the first login only.
  const auto notices = drive.Received();
  ASSERT_EQ(notices.size(), 1u);
  const std::u16string text = u"User login in progress for 'aruiz' on 'Halvik Research'...";
  const auto& bytes = notices[0].bytes;
  // The message starts at byte 58: 24 lead bytes, 32 for the 16-unit caption and 2 for its
  // terminator. The size is checked first because the copy below reads up to 58 plus the text.
  ASSERT_GE(bytes.size(), 58u + 2 * text.size());
  std::u16string message(text.size(), u'\0');
  std::memcpy(message.data(), bytes.data() + 26 + 2 * 16, 2 * text.size());
  EXPECT_TRUE(message == text);
  // The flag for a running check is shared between programs, so leaving it set after the login
  // would make the others believe a check is still going on.
  EXPECT_EQ(SharedFlags() & (vnclient::kClientOptionCheckRunning | vnclient::kClientOptionOffline), 0u);
}

TEST_F(StoreLink, FailuresMapToTheirResultsAndBlockRetriesForThreeSeconds) {
  SYSTEMTIME start{2026, 3, 0, 2, 10, 0, 0, 0};
  vnp::testing::SetSystemClock(start);
  struct Case {
    Operation operation;
    long status;
    HRESULT expected;
  };
  // The server offline (2, -101), the user cancelling the login dialog (-1), no
  // authentication data (-503), another server failure (-7).
  for (const Case& c : {Case{Operation::kServerCheck, 2, MAPI_E_USER_CANCEL},
                        Case{Operation::kServerCheck, -101, MAPI_E_USER_CANCEL},
                        Case{Operation::kLogin, -503, E_ACCESSDENIED}, Case{Operation::kLogin, -7, E_FAIL}}) {
    // Each case gets a fresh store, since the retry block of the one before would otherwise decide
    // the first login.
    FakeStore store;
    store.serverId = 1;
    ASSERT_EQ(store.link.Attach(&store), S_OK);
    vnclient::sim::ResetServerSession(1);
    // The failure is used up by one call, which is why the login three seconds later succeeds
    // without anything being cleared.
    vnclient::sim::InjectFailure(c.operation, Failure::Status(c.status));
    EXPECT_EQ(store.link.Login(), c.expected) << c.status;
    // An offline server asks nothing and leaves the shared state online.
    EXPECT_TRUE(responder_->Boxes().empty()) << c.status;
    EXPECT_EQ(SharedFlags() & vnclient::kClientOptionOffline, 0u) << c.status;
    // Within 3 seconds the link does not try again (the server would now succeed).
    vnp::testing::AdvanceSystemClock(2 * kSecond);
    // The block answers MAPI_E_USER_CANCEL whatever the first failure was, so after -503 the
    // result changes from E_ACCESSDENIED to this one.
    EXPECT_EQ(store.link.Login(), MAPI_E_USER_CANCEL) << c.status;
    // Now exactly three seconds have passed since the failure, and the block no longer applies at
    // that point.
    vnp::testing::AdvanceSystemClock(kSecond);
    EXPECT_EQ(store.link.Login(), S_OK) << c.status;
  }
  vnp::testing::UseHostClock();
}

TEST_F(StoreLink, GoingOfflineAndBack) {
  SYSTEMTIME start{2026, 3, 0, 2, 10, 0, 0, 0};
  vnp::testing::SetSystemClock(start);
  ASSERT_EQ(AttachTo(1), S_OK);
  // No network: the user stops the services, which leaves every program offline.
  vnclient::sim::InjectFailure(Operation::kOnlineTest, Failure::Status(1));
  // The answer has to be queued before Login, which shows the box and waits for the reply within
  // the call.
  responder_->AnswerNextBox(IDYES);
  EXPECT_EQ(store_.link.Login(), MAPI_E_USER_CANCEL);
  // The whole word is compared, so this also proves that the flag for a running check was taken
  // back.
  EXPECT_EQ(SharedFlags(), vnclient::kClientOptionOffline);
  // The retry block has to be over before the next login. Otherwise its result, which is the same
  // code, would hide whether the offline state is respected.
  vnp::testing::AdvanceSystemClock(3 * kSecond);
  EXPECT_EQ(store_.link.Login(), MAPI_E_USER_CANCEL);  // offline: no test, no question
  // Still the one box from the first login: the offline state alone decided the second.
  EXPECT_EQ(responder_->Boxes().size(), 1u);
  // Allowed through once, the check runs again and the shared state is online again.
  SetDword(u"VNCMS\\Settings", u"IgnoreOfflineStatus", 1);
  // The clock moves past the block again, so that only the registry value can let this login
  // through.
  vnp::testing::AdvanceSystemClock(3 * kSecond);
  EXPECT_EQ(store_.link.Login(), S_OK);
  EXPECT_EQ(SharedFlags(), 0u);
  EXPECT_EQ(store_.link.Login(), S_FALSE);
  vnp::testing::UseHostClock();
}

TEST_F(StoreLink, LoginOptionsFollowTheServerVersionAndAreRestored) {
  std::vector<vnclient::sim::MappedServer> servers = vnclient::sim::DefaultExtraServers();
  for (auto& server : servers) server.loadSchemaOnLogon = true;
  // The list is copied, changed and handed back whole. SetUp installs the default list again for
  // the next test.
  vnclient::sim::SetExtraServers(servers);
  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 |= kOptions2SchemaAtExplorerLogon; });
  struct Case {
    ULONG id;
    ULONG during;  // besides the server check's own 0x400
  };
  // Version 5 and later replace the schema option by their own login option.
  for (const Case& c : {Case{3, vnclient::kServerOptionLoadSchema}, Case{4, vnclient::kServerOptionLoadSchema},
                        Case{5, vnclient::kServerOptionModernLogin}, Case{6, vnclient::kServerOptionModernLogin}}) {
    FakeStore store;
    store.serverId = c.id;
    ASSERT_EQ(store.link.Attach(&store), S_OK);
    IServerObject* server = nullptr;
    ASSERT_EQ(store.link.GetServerObject(&server), S_FALSE);
    // 0x2 stands for an option somebody set before. The login has to add its own bits and not
    // replace the word.
    server->SetOptionFlags(0x2);
    ASSERT_EQ(store.link.Login(), S_OK) << c.id;
    // During the check server 5 sees 0x2, the modern login option and 0x400 together. For server 3
    // the schema option takes the middle place.
    EXPECT_EQ(vnclient::sim::ServerCheckOptionFlags(c.id), 0x2 | c.during | vnclient::kServerOptionServerCheck) << c.id;
    ULONG after = 0;
    server->GetOptionFlags(&after);
    // The bits added for the login are gone and the earlier 0x2 is still there, so later calls on
    // this server object run with the caller's options.
    EXPECT_EQ(after, 0x2u) << c.id;
    server->Release();
  }
  // Without the global option only a version 5 server adds its option.
  UpdateOptions([](VNOptionSet& options) { options.OptionWord2 &= ~kOptions2SchemaAtExplorerLogon; });
  // Server 3 is still logged in from the loop. Without a new session Login would answer S_FALSE,
  // and the check whose flags are read below would not run.
  vnclient::sim::ResetServerSession(3);
  FakeStore store;
  store.serverId = 3;
  ASSERT_EQ(store.link.Attach(&store), S_OK);
  ASSERT_EQ(store.link.Login(), S_OK);
  // The server itself still asks for the schema, but a version 4 server gets no extra option while
  // the global one is off.
  EXPECT_EQ(vnclient::sim::ServerCheckOptionFlags(3), vnclient::kServerOptionServerCheck);
}

TEST_F(StoreLink, ExplorerLogonSchemaOptionFromTheServerElseByVersion) {
  std::vector<vnclient::sim::MappedServer> servers = vnclient::sim::DefaultExtraServers();
  // The extra servers start with number 2, so index 1 is server 3.
  servers[1].loadSchemaOnLogon = true;  // server 3
  vnclient::sim::SetExtraServers(servers);
  struct Case {
    ULONG id;
    int answer;
  };
  // Server 2 (version 3) has no property set: servers before version 4 load the schema.
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{4, 0}}) {
    FakeStore store;
    store.serverId = c.id;
    ASSERT_EQ(store.link.Attach(&store), S_OK);
    EXPECT_EQ(store.link.LoadSchemaOnExplorerLogon(), c.answer) << c.id;
  }
  // Without a server there is nothing to ask, and the answer is not to load the schema.
  EXPECT_EQ(ReadExplorerLogonSchemaOption(nullptr), 0);
}

TEST_F(StoreLink, MatchServerUrlComparesAndSplits) {
  ASSERT_EQ(AttachTo(1), S_OK);
  const std::u16string base = u"https://dms.halvik.example/vncgi/vn.py/";
  // The comparison ignores case but not the closing slash: the same URL without it is another
  // address and gives S_FALSE.
  EXPECT_EQ(store_.link.MatchServerUrl(base.c_str(), nullptr, nullptr), S_OK);
  EXPECT_EQ(store_.link.MatchServerUrl(u"HTTPS://DMS.HALVIK.EXAMPLE/VNCGI/VN.PY/", nullptr, nullptr), S_OK);
  EXPECT_EQ(store_.link.MatchServerUrl(u"https://dms.halvik.example/vncgi/vn.py", nullptr, nullptr), S_FALSE);

  struct Case {
    std::u16string url;
    HRESULT result;
    const char* first;
    const char* second;
  };
  // "Document-" and 400 digits make a handle of 409 characters, checked in full below so that a
  // cut would show.
  std::u16string longChild(u"Document-");
  longChild.append(400, u'7');
  const std::string longChildNarrow = "Document-" + std::string(400, '7');
  const Case cases[] = {
      {base + u"Collection-15\\Document-101", S_OK, "Collection-15", "Document-101"},
      {u"HTTPS://DMS.halvik.example/VNCGI/vn.py/Collection-15", S_OK, "Collection-15", "(untouched)"},
      // A URL longer than any fixed buffer is read whole.
      {base + u"Collection-15\\" + longChild, S_OK, "Collection-15", longChildNarrow.c_str()},
      {u"https://other.example/vncgi/vn.py/Collection-15\\Document-1", S_FALSE, "", "(untouched)"},
      {u"no slash at all", E_UNEXPECTED, "", "(untouched)"},
  };
  for (const Case& c : cases) {
    AString first, second;
    // The preset text tells an output that was not written from one set to empty. A URL with a
    // single handle, or one that does not match, must leave the second output as it was.
    second.Assign("(untouched)");
    // S_FALSE means a well-formed URL of another server; E_UNEXPECTED means a text that cannot be
    // split at a slash. The first output is empty in both cases.
    EXPECT_EQ(store_.link.MatchServerUrl(c.url.c_str(), &first, &second), c.result);
    EXPECT_STREQ(first.GetTextOrEmpty(), c.first);
    EXPECT_STREQ(second.GetTextOrEmpty(), c.second);
  }
}

TEST_F(StoreLink, CustomTypeCodesResolveToTheirServersBaseClass) {
  // The client's custom-class keys for the class Contract (mapped as number 2, code 34).
  VNClientRegistryKey maps(u"VNSUP\\CustomTypes\\Maps");
  maps.Create();
  maps.SetDword(u"0043006F006E00740072006100630074", 2);
  // The class key lies below the server's address, so the base class belongs to this server and
  // not to the code as such.
  VNClientRegistryKey contract(u"VNSUP\\CustomTypes\\Classes\\https://dms.halvik.example/\\Contract");
  contract.Create();
  contract.WriteString(nullptr, u"Document");
  ASSERT_EQ(AttachTo(1), S_OK);
  // Code 34 is 32 plus the mapped number 2. The number leads to the class name, and the name leads
  // to the base class stored under the server's address.
  EXPECT_EQ(store_.link.ResolveCustomTypeCode(34), kTypeDocument);
  // Codes outside the custom range come back unchanged, including 0 and the limits 32 and 256.
  for (int code : {0, 2, 32, 256, 1000}) EXPECT_EQ(store_.link.ResolveCustomTypeCode(code), code);
  // 40 lies in the custom range but would need a class mapped as number 8.
  EXPECT_EQ(store_.link.ResolveCustomTypeCode(40), 0);  // a code no class is mapped to
  // Another server of the map has no such class.
  FakeStore other;
  other.serverId = 5;
  ASSERT_EQ(other.link.Attach(&other), S_OK);
  // The map entry for number 2 exists for server 5 too, but there is no class key below its
  // address.
  EXPECT_EQ(other.link.ResolveCustomTypeCode(34), kTypeUnknown);
  // From several threads at once: each call builds its handle in its own buffer.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (store_.link.ResolveCustomTypeCode(34) != kTypeDocument) ++wrong;
    });
  // All threads must have ended before the counter is read and before the store they use goes
  // away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

class Lineage : public StoreLink {
 protected:
  void SetUp() override {
    StoreLink::SetUp();
    // The lineage query puts a file below Cache, so the locations are staged before the store is
    // attached and used.
    StageLocations();
    ASSERT_EQ(AttachTo(1), S_OK);
  }
  // The caller releases the item. A handle that could not be opened gives null, which the tests
  // check before they go on.
  IItemObj* Open(const char16_t* handle) {
    IServerObject* server = nullptr;
    EXPECT_EQ(store_.link.GetServerObject(&server), S_FALSE);
    IItemObj* item = nullptr;
    // OpenItem takes a BSTR, which carries its length in front of the text, so a plain literal
    // will not do. It is freed here once the call is over.
    BSTR text = SysAllocString(handle);
    server->OpenItem(text, &item);
    SysFreeString(text);
    server->Release();
    return item;
  }
  static std::vector<std::string> Handles(IItemCollection* results) {
    std::vector<std::string> handles;
    VARIANT_BOOL atEnd = VARIANT_FALSE;
    // Reset also reports whether the set is empty, and then the loop below is not entered.
    results->Reset(&atEnd);
    while (!atEnd) {
      IItemObj* item = nullptr;
      // A failed call or a null item ends the loop even if the end flag was not set. The flag is
      // tested after the item was recorded, so an item delivered together with it is not lost.
      if (results->Next(&atEnd, &item) != S_OK || item == nullptr) break;
      BSTR handle = nullptr;
      item->GetHandle(&handle);
      handles.push_back(Narrow(handle));
      SysFreeString(handle);
      item->Release();
    }
    return handles;
  }
};

TEST_F(Lineage, ResultSetRunsFromTheTopContainerDown) {
  IItemObj* item = Open(u"Collection-18");
  ASSERT_NE(item, nullptr);
  IItemCollection* results = nullptr;
  ASSERT_EQ(store_.link.FetchLineage(item, &results), S_OK);
  ASSERT_NE(results, nullptr);
  // The queried container is part of its own lineage and comes last.
  EXPECT_EQ(Handles(results), (std::vector<std::string>{"Workspace-10", "Workspace-11", "Collection-15",
                                                        "Collection-17", "Collection-18"}));
  results->Release();
  item->Release();
  EXPECT_EQ(CacheFileCount(), 0u);  // the query's file is gone
}

TEST_F(Lineage, AContainersLineageForTheStoreListsItFirstThenItsContainersBelowTheRoot) {
  IItemObj* item = Open(u"Collection-18");
  ASSERT_NE(item, nullptr);
  IItemCollection* results = nullptr;
  ASSERT_EQ(FetchDocumentToMessage(store_.link, 0, item, &results), S_OK);
  ASSERT_NE(results, nullptr);
  // The plain query gives 10, 11, 15, 17, 18. Here the root Workspace-10 is left out and the item
  // itself moves to the front, while the containers between keep their order from the top down.
  EXPECT_EQ(Handles(results), (std::vector<std::string>{"Collection-18", "Workspace-11", "Collection-15",
                                                        "Collection-17"}));
  results->Release();
  item->Release();
  // A container right below the root has no containers to walk.
  item = Open(u"Collection-13");
  ASSERT_EQ(FetchDocumentToMessage(store_.link, 0, item, &results), S_OK);
  // Once the root is left out, the item itself is all that remains.
  EXPECT_EQ(Handles(results), std::vector<std::string>{"Collection-13"});
  results->Release();
  item->Release();
  IItemObj* document = Open(u"Document-102");
  // A pointer that is not null, and is not used as a collection, shows that the refusal really
  // sets the output to null. Callers who release whatever they got depend on that.
  results = reinterpret_cast<IItemCollection*>(this);
  EXPECT_EQ(FetchDocumentToMessage(store_.link, 0, document, &results), E_INVALIDARG);
  EXPECT_EQ(results, nullptr);
  document->Release();
  EXPECT_EQ(CacheFileCount(), 0u);
}

TEST_F(Lineage, OtherItemsAreRefusedWithoutAFile) {
  IItemObj* document = Open(u"Document-109");
  ASSERT_NE(document, nullptr);
  IItemCollection* results = nullptr;
  EXPECT_EQ(store_.link.FetchLineage(document, &results), E_INVALIDARG);
  EXPECT_EQ(results, nullptr);
  // A null item gets the same result as an item that is no container.
  EXPECT_EQ(store_.link.FetchLineage(nullptr, &results), E_INVALIDARG);
  document->Release();
  EXPECT_EQ(CacheFileCount(), 0u);
}

TEST_F(Lineage, FailuresAndAThrowingCompletionStayInsideTheLink) {
  struct Case {
    bool throwing;
    long status;
    HRESULT expected;
    const char16_t* text;
  };
  // The status is printed as an unsigned 32-bit number: -300 becomes 4294967296 - 300 =
  // 4294966996.
  for (const Case& c : {Case{true, 0, E_UNEXPECTED, u"LINEAGE QUERY THREW EXCEPTION"},
                        Case{false, -300, E_FAIL, u"LINEAGE QUERY INITIATE ERROR: CODE 4294966996"}}) {
    FakeStore store;
    store.serverId = 1;
    ASSERT_EQ(store.link.Attach(&store), S_OK);
    // The exception is raised in the completion of the next query and must be turned into a result
    // by the link, not reach the caller.
    if (c.throwing) vnclient::sim::ThrowOnNextLineageCompletion();
    else vnclient::sim::InjectFailure(Operation::kQuery, Failure::Status(c.status));
    // The item is opened through the fixture's own store, which is attached to the same server 1.
    // The injected failure is aimed at the query, so opening still works.
    IItemObj* item = Open(u"Collection-27");
    ASSERT_NE(item, nullptr);
    IItemCollection* results = nullptr;
    EXPECT_EQ(store.link.FetchLineage(item, &results), c.expected);
    EXPECT_EQ(results, nullptr);
    EXPECT_EQ(store.lastError.Result(), c.expected);
    EXPECT_TRUE(LastErrorText(store) == c.text);
    item->Release();
    // The query's file has to be removed on the failing paths too, also when the completion
    // throws.
    EXPECT_EQ(CacheFileCount(), 0u);
  }
}

}  // namespace
}  // namespace vntest

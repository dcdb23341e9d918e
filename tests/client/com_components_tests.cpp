// The client's components reached by class identifier, as the system reaches them: the map
// store and server, PROPFIND requests with their events, lineage through result sets,
// change notices, settings shared between processes, progress windows, markup conversion,
// the online test and the server check.
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/parser.h>

#include "com/client_runtime.h"
#include "com/client_settings.h"
#include "com/small_objects.h"
#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/registration.h"

namespace vnclient::testing {
namespace {

// Drives the client's components against the simulated server and checks results, statuses and
// side effects. Before each test the fixture registers the classes, configures the sample folder
// and opens entry 1 of the server map as server_, the source of searchers, executors, queries and
// the object map. Propfind builds a request, Execute sends it through server_, and ReadBody drains
// the reply's stream. Planned failures and logs live outside the fixture's objects, so a test
// plans or clears them just before the call they concern. The registration test uses no fixture,
// since it registers and revokes the classes itself.
class Components : public ::testing::Test {
 protected:
  // A failed ASSERT in here skips the test body but not TearDown, so CoUninitialize still pairs
  // with CoInitializeEx.
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    // Drops failures that an earlier test planned and didn't use up, before the calls below can
    // meet them.
    sim::ClearFailures();
    auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
    ASSERT_TRUE(store);
    store->SetAlternativeLocation(Bstr(""));
    LONG status = -1;
    ASSERT_EQ(store->Load(&status), S_OK);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server_.put()), S_OK);
  }
  void TearDown() override {
    sim::ClearFailures();
    // Let go before CoUninitialize, since a COM object must not be released after its apartment is
    // closed.
    server_ = Ref<IServerObject>();
    CoUninitialize();
  }
  // A PROPFIND request of the names for a handle.
  Ref<IRequest> Propfind(const std::string& handle, VARIANT depth, std::vector<std::string> names) {
    auto request = CreateByClass<IRequest>(CLSID_Request, IID_IRequest);
    request->SetMethod(Bstr("POST"));
    // The request travels as a POST whose URL carries the real method and the handle, as in
    // PROPFIND/Collection-14. The depth goes in a header and the names in the content.
    request->SetUrl(Bstr("PROPFIND/" + handle));
    request->SetHeader(Bstr("Depth"), depth);
    // A string inside the variant is freed here although the variant came by value, so this method
    // takes it over and the caller must not clear it again.
    VariantClear(&depth);
    auto list = CreateByClass<IPropertyNameList>(CLSID_PropertyNameList, IID_IPropertyNameList);
    for (const auto& name : names) list->Add(Bstr(name));
    Ref<IRequestContent> content;
    request->GetContent(content.put());
    VARIANT value;
    VariantInit(&value);
    // The variant borrows the pointer without a reference of its own, so it is not cleared; list
    // keeps the object alive until the method returns.
    V_VT(&value) = VT_DISPATCH;
    value.pdispVal = list.get();
    EXPECT_EQ(content->SetNameList(value), S_OK);
    return request;
  }
  // Gives the reply object as VT_DISPATCH, or a status number as VT_I4 when the request failed.
  // The caller owns the variant and has to clear it when it holds an object. The request itself is
  // only borrowed.
  VARIANT Execute(IRequest* request) {
    VARIANT argument, result;
    VariantInit(&argument);
    V_VT(&argument) = VT_DISPATCH;
    argument.pdispVal = request;
    EXPECT_EQ(server_->ExecuteRequest(argument, Long(kExecuteDefault), Long(0), &result), S_OK);
    return result;
  }
  static std::string ReadBody(IDispatch* reply) {
    Ref<IReplyBody> body;
    EXPECT_EQ(reply->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(body.put())), S_OK);
    VARIANT value;
    body->GetValue(&value);
    Ref<IStream> stream;
    // QueryInterface adds a reference for stream, which is why the variant holding the first one
    // can be cleared before reading.
    value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.put()));
    VariantClear(&value);
    std::string bytes;
    char buffer[4096];
    // The count ends the loop: a stream at its end may report success with zero bytes, so testing
    // success alone could loop forever.
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) bytes.append(buffer, got);
    return bytes;
  }
  Ref<IServerObject> server_;
};

TEST_F(Components, ServerObjectDescribesTheMappedServer) {
  BSTR text = nullptr;
  server_->GetUrl(&text);
  EXPECT_EQ(Take(text), "https://dms.halvik.example/vncgi/vn.py/");
  server_->GetName(&text);
  EXPECT_EQ(Take(text), "Halvik Research");
  ULONG version = 0, user = 0;
  server_->GetVersion(&version);
  server_->GetUserNumber(&user);
  EXPECT_EQ(version, 0x60000u);
  EXPECT_EQ(user, 2u);
  Ref<IItemCollection> classes;
  ASSERT_EQ(server_->OpenCollection(Bstr("ClassEnumerator"), classes.put()), S_OK);
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Only the enumerator's first entry is read, so the test depends on WeblogEntry being listed
  // first.
  Ref<IItemObj> weblog;
  classes->Next(&atEnd, weblog.put());
  LONG code = 0, base = 0;
  weblog->GetClassCode(&code);
  weblog->GetBaseClassCode(&base);
  weblog->GetClassNameText(&text);
  EXPECT_EQ(Take(text), "WeblogEntry");
  EXPECT_EQ(code, 33);
  EXPECT_EQ(base, 3);
  // Login and the SDK property set.
  LONG loggedIn = 0;
  // Any success code will do for the login; the state is then tested just for being nonzero.
  EXPECT_TRUE(SUCCEEDED(server_->Login()));
  server_->GetLoginState(&loggedIn);
  EXPECT_NE(loggedIn, 0);
  Ref<IPropertySet> sdk;
  ASSERT_EQ(server_->GetPropertySet(Bstr("SDKProps"), sdk.put()), S_OK);
  VARIANT schema;
  EXPECT_EQ(sdk->GetValue(Bstr("LoadSchemaOnExplorerLogon"), &schema), S_OK);
  EXPECT_EQ(V_VT(&schema), VT_I4);
}

TEST_F(Components, PropfindThroughTheServerObjectAnswersAMultistatus) {
  auto request = Propfind("Collection-14", Long(1), {"displayname", "getcontentlength", "from"});
  VARIANT scope;
  VariantInit(&scope);
  V_VT(&scope) = VT_BSTR;
  scope.bstrVal = com::NewBstr("MailMessage;Document");
  // The header narrows the answer to the named classes, which are separated by semicolons in one
  // string.
  request->SetHeader(Bstr("VN-Class-Scope"), scope);
  VariantClear(&scope);
  VARIANT result = Execute(request.get());
  ASSERT_EQ(V_VT(&result), VT_DISPATCH);
  // The pointer passed here is the variant's own, so result is cleared only after the body has
  // been read.
  const std::string body = ReadBody(result.pdispVal);
  VariantClear(&result);
  // The name reply.xml serves the parser's messages and no such file is read. XML_PARSE_NONET
  // forbids fetching anything from the network while parsing.
  xmlDocPtr doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "reply.xml", "UTF-8", XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr) << body;
  int responses = 0;
  // Counts direct children of the root only. libxml2 keeps the namespace prefix out of the name,
  // so the prefix the server chose doesn't matter, and the element test passes over text nodes.
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next)
    responses += n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == "response";
  xmlFreeDoc(doc);
  EXPECT_EQ(responses, 5);
  // The depth must be a number; a text depth is a malformed request.
  VARIANT textDepth;
  VariantInit(&textDepth);
  V_VT(&textDepth) = VT_BSTR;
  textDepth.bstrVal = com::NewBstr("1");
  // The temporary request lives until the end of the whole expression, so its raw pointer stays
  // valid during Execute.
  result = Execute(Propfind("Collection-14", textDepth, {"displayname"}).get());
  ASSERT_EQ(V_VT(&result), VT_I4);
  EXPECT_EQ(result.lVal, kStatusBadRequest);
  // Every planned status comes back as the integer result.
  for (long status : {-1L, -103L, -201L, -203L, -223L, -300L, -400L}) {
    // Planned anew in each round, right before the request it is meant for. ExecuteRequest itself
    // still returns S_OK, as the helper checks; only the variant tells of the failure.
    sim::InjectFailure(sim::Operation::kRequest, sim::Failure::Status(status));
    result = Execute(Propfind("Collection-14", Long(1), {"displayname"}).get());
    ASSERT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(result.lVal, status);
  }
}

TEST_F(Components, ExecutorFiresEventsAndHonoursCancel) {
  for (bool cancel : {false, true}) {
    Ref<IRequestExecutor> executor;
    ASSERT_EQ(server_->GetRequestExecutor(executor.put()), S_OK);
    Ref<IConnectionPointContainer> container;
    ASSERT_EQ(executor->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.put())), S_OK);
    Ref<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(DIID__IGatewayHandlerEvents, point.put()), S_OK);
    // The raw pointer holds the creation reference, which Release gives back at the end of the
    // round, after the last look at the events. The second argument is the only difference between
    // the two rounds: 1 answers the step event with a cancel.
    auto* sink = new RecordingSink(kDispidGatewayStep, cancel ? 1 : 0);
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    LONG status = 99;
    ASSERT_EQ(executor->Execute(Propfind("Collection-15", Long(1), {"displayname"}).get(), &status), S_OK);
    // A cancelled run still returns S_OK, so a caller has to read the status to notice it.
    EXPECT_EQ(status, cancel ? kStatusCancelled : kStatusOk);
    ASSERT_FALSE(sink->events.empty());
    // Started comes first and finished last in both rounds, so a listener that opens something on
    // the first event can close it on the last even after a cancel.
    EXPECT_EQ(sink->events.front(), kDispidGatewayStarted);
    EXPECT_EQ(sink->events.back(), kDispidGatewayFinished);
    if (!cancel) {
      EXPECT_NE(std::find(sink->events.begin(), sink->events.end(), kDispidGatewayReceived), sink->events.end());
    }
    // The connection point lets go of the sink while the test still holds its own reference.
    point->Unadvise(cookie);
    sink->Release();
  }
}

TEST_F(Components, LineageQueryLoadsIntoAResultSet) {
  ScratchFolder scratch;
  // Callers name the result file by its Windows path; it must land in the host folder it names.
  const std::filesystem::path hostFile = scratch.path() / "VNC1.tmp";
  std::string path = hostFile.string();  // "/tmp/x" is "\tmp\x" in the platform's Windows form
  std::replace(path.begin(), path.end(), '/', '\\');
  // Guards the test itself: without a backslash the path would already be a host path, and finding
  // hostFile would prove nothing about the translation.
  ASSERT_NE(path.find('\\'), std::string::npos);
  Ref<IDispatch> created;
  ASSERT_EQ(server_->NewQuery(created.put()), S_OK);
  Ref<IQuery> query;
  ASSERT_EQ(created->QueryInterface(IID_IQuery, reinterpret_cast<void**>(query.put())), S_OK);
  query->SetOptions(kQueryLineage);
  query->SetStartHandle(Bstr("Collection-18"));
  LONG status = -1;
  // The number 18 names the same object as the start handle Collection-18.
  ASSERT_EQ(query->RunLineageQuery(Bstr(path), 18, 0, 0, 0, &status), S_OK);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(hostFile));
  // The query keeps the status of its last run, so it can be asked for again later.
  query->GetCompletionStatus(&status);
  EXPECT_EQ(status, 0);
  auto results = CreateByClass<IItemCollection>(CLSID_ItemCollection, IID_IItemCollection);
  ASSERT_EQ(results->Load(kLoadLineage, Bstr(path), &status), S_OK);
  EXPECT_EQ(status, 0);
  std::vector<std::string> handles;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Asked before the first Next, so that an empty set is never read; each Next then refreshes the
  // flag.
  results->AtEnd(&atEnd);
  while (!atEnd) {
    Ref<IItemObj> item;
    ASSERT_EQ(results->Next(&atEnd, item.put()), S_OK);
    BSTR handle = nullptr;
    item->GetHandle(&handle);
    handles.push_back(Take(handle));
  }
  // The start object is part of its own lineage and comes last, after the workspaces and
  // collections above it.
  EXPECT_EQ(handles, (std::vector<std::string>{"Workspace-10", "Workspace-11", "Collection-15", "Collection-17",
                                               "Collection-18"}));
  // A failed run still returns S_OK and puts -300 into the status alone, so testing only the
  // result would miss it.
  sim::InjectFailure(sim::Operation::kQuery, sim::Failure::Status(-300));
  ASSERT_EQ(query->RunLineageQuery(Bstr(path), 18, 0, 0, 0, &status), S_OK);
  EXPECT_EQ(status, -300);
}

TEST_F(Components, SearchRunsThroughTheSearcherAndPersistsItsResults) {
  auto query = CreateByClass<IQuery>(CLSID_Query, IID_IQuery);
  query->SetScope(Bstr("Workspace-10"));
  query->SetLimit(kDefaultQueryLimit);
  Ref<IQueryCondition> root, either;
  ASSERT_EQ(query->GetConditionRoot(root.put()), S_OK);
  // The group is added to the root and filled afterwards through the pointer it hands back, so
  // conditions added to either show up under root.
  ASSERT_EQ(root->AddGroup(Bstr("or"), either.put()), S_OK);
  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BSTR;
  value.bstrVal = com::NewBstr("lunch");
  ASSERT_EQ(either->AddCondition(Bstr("subject"), Bstr("startswith"), value), S_OK);
  VariantClear(&value);
  value.bstrVal = com::NewBstr("Floor plan");
  // VariantClear has set the type back to VT_EMPTY, so the variant has to be typed again before it
  // is reused.
  V_VT(&value) = VT_BSTR;
  ASSERT_EQ(either->AddCondition(Bstr("displayname"), Bstr("eq"), value), S_OK);
  VariantClear(&value);
  // An unknown operator is refused and adds nothing: the description still shows two conditions,
  // and index 2 is out of range.
  EXPECT_EQ(either->AddCondition(Bstr("displayname"), Bstr("resembles"), Long(1)), E_INVALIDARG);
  // Items are reached by index and compare by kind, operator, name and value.
  EXPECT_EQ(sim::DescribeConditions(root.get()), R"(and(or(subject startswith "lunch", displayname eq "Floor plan")))");
  Ref<IQueryCondition> first, second, again;
  ASSERT_EQ(either->GetItem(0, first.put()), S_OK);
  ASSERT_EQ(either->GetItem(1, second.put()), S_OK);
  EXPECT_EQ(either->GetItem(2, again.put()), E_INVALIDARG);
  EXPECT_EQ(first->Compare(second.get()), S_FALSE);
  // The or group is the root's first item, and what GetItem returns for it has to compare equal to
  // the pointer AddGroup gave.
  ASSERT_EQ(root->GetItem(0, again.put()), S_OK);
  EXPECT_EQ(again->Compare(either.get()), S_OK);
  // Cleared so that the one search counted below can only be this test's.
  sim::ClearRecordedSearches();
  Ref<ISearcher> searcher;
  ASSERT_EQ(server_->GetSearcher(searcher.put()), S_OK);
  Ref<IRequest> request, asRequest;
  ASSERT_EQ(searcher->NewRequest(request.put()), S_OK);
  searcher->Reset();
  auto errors = CreateByClass<IErrorCollector>(CLSID_ErrorCollector, IID_IErrorCollector);
  // The collector is set on the request that the searcher made, not on the query that is executed.
  // The failing search at the end still reaches it.
  request->SetErrorObject(errors.get());
  // A query also serves as a request, and it is this interface that the searcher executes.
  ASSERT_EQ(query->QueryInterface(IID_IRequest, reinterpret_cast<void**>(asRequest.put())), S_OK);
  LONG status = -1;
  ASSERT_EQ(searcher->Execute(asRequest.get(), &status), S_OK);
  ASSERT_EQ(status, 0);
  Ref<IItemCollection> results;
  ASSERT_EQ(searcher->GetResult(Long(kSearchResultItems), results.put()), S_OK);
  LONG count = 0;
  results->GetCount(&count);
  EXPECT_EQ(count, 2);
  // The client keeps what it was asked.
  const auto recorded = sim::RecordedSearches();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].scope, "Workspace-10");
  EXPECT_EQ(recorded[0].limit, static_cast<size_t>(kDefaultQueryLimit));
  EXPECT_EQ(recorded[0].conditions, sim::DescribeConditions(root.get()));
  // The results persist through a stream and load back into a fresh result set.
  Ref<IPersistStream> persist;
  ASSERT_EQ(results->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(persist.put())), S_OK);
  Ref<IStream> stream;
  // With a null handle the stream allocates its own memory, and TRUE has that memory freed with
  // the stream's last release.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
  // FALSE asks the object to leave its dirty flag as it is.
  ASSERT_EQ(persist->Save(stream.get(), FALSE), S_OK);
  LARGE_INTEGER start{};
  // Saving leaves the position behind the last byte written; without going back to the start, Load
  // would begin reading there.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  auto loaded = CreateByClass<IPersistStream>(CLSID_ItemCollection, IID_IPersistStream);
  ASSERT_EQ(loaded->Load(stream.get()), S_OK);
  Ref<IItemCollection> reloaded;
  loaded->QueryInterface(IID_IItemCollection, reinterpret_cast<void**>(reloaded.put()));
  std::vector<std::string> handles;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  // Reset both puts the cursor at the first item and reports an empty set, which the loop then
  // skips.
  reloaded->Reset(&atEnd);
  while (!atEnd) {
    Ref<IItemObj> item;
    reloaded->Next(&atEnd, item.put());
    BSTR handle = nullptr;
    item->GetHandle(&handle);
    handles.push_back(Take(handle));
  }
  EXPECT_EQ(handles, (std::vector<std::string>{"Document-110", "MailMessage-163"}));
  // A failing search lands in the request's error collector.
  sim::InjectFailure(sim::Operation::kQuery, sim::Failure::Status(-203));
  ASSERT_EQ(searcher->Execute(asRequest.get(), &status), S_OK);
  EXPECT_EQ(status, -203);
  LONG code = 0;
  errors->GetCode(&code);
  EXPECT_EQ(code, -203);
}

TEST_F(Components, AbortEndsASlowSearchRunningOnAnotherThread) {
  auto query = CreateByClass<IQuery>(CLSID_Query, IID_IQuery);
  query->SetScope(Bstr("Workspace-10"));
  Ref<IRequest> asRequest;
  ASSERT_EQ(query->QueryInterface(IID_IRequest, reinterpret_cast<void**>(asRequest.put())), S_OK);
  Ref<ISearcher> searcher;
  ASSERT_EQ(server_->GetSearcher(searcher.put()), S_OK);
  // Slow enough that only the abort can end it while the test waits.
  constexpr int kSlowSearchMs = 60000;
  sim::InjectFailure(sim::Operation::kQuery, sim::Failure::Slow(kSlowSearchMs));
  sim::ClearRecordedSearches();
  // Atomic because the worker writes it while this thread reads it. The starting 1 is what the
  // check after the sleep takes for still running.
  std::atomic<LONG> status{1};
  // The searcher writes to a local, and status changes only once Execute has returned. Both
  // threads share the test's variables by reference, so the join has to come before they go out of
  // scope.
  std::thread running([&] {
    LONG answer = 1;
    searcher->Execute(asRequest.get(), &answer);
    status = answer;
  });
  // The abort reaches the search while it waits, not before it started.
  Sleep(50);
  EXPECT_EQ(status.load(), 1);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(searcher->Abort(), S_OK);
  running.join();
  // Half of the planned wait is 30000 ms: ample for an abort on a busy machine, yet far below the
  // 60000 ms of a search that ran its course.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kSlowSearchMs / 2));
  EXPECT_EQ(status.load(), kStatusCancelledQuiet);
  Ref<IItemCollection> results;
  // An aborted search leaves nothing to fetch, and the searcher says so with E_PENDING instead of
  // handing out an empty list.
  EXPECT_EQ(searcher->GetResult(Long(kSearchResultItems), results.put()), E_PENDING);
  // Only searches that ran to the end are recorded, so the aborted one leaves no trace.
  EXPECT_TRUE(sim::RecordedSearches().empty());
  // An aborted searcher runs nothing more; a new one searches again.
  LONG again = 1;
  ASSERT_EQ(searcher->Execute(asRequest.get(), &again), S_OK);
  EXPECT_EQ(again, kStatusCancelledQuiet);
  Ref<ISearcher> fresh;
  ASSERT_EQ(server_->GetSearcher(fresh.put()), S_OK);
  // The abort belongs to the searcher and not to the query, so the same query runs again here. It
  // runs at normal speed because the aborted search used up the planned delay.
  ASSERT_EQ(fresh->Execute(asRequest.get(), &again), S_OK);
  EXPECT_EQ(again, kStatusOk);
  EXPECT_EQ(sim::RecordedSearches().size(), 1u);
}

TEST_F(Components, UploadIsNoticedPerSubscriberUntilAcknowledged) {
  auto notices = CreateByClass<INotificationObject>(CLSID_NotificationObject, IID_INotificationObject);
  // Shifting the process id up by 16 bits makes the numbers differ between test processes: id
  // 5000, or 0x1388, gives 0x13881234 and 0x13881235. Higher bits of a large id are shifted out.
  const ULONG first = (static_cast<ULONG>(getpid()) << 16) | 0x1234, second = first + 1;
  // Both subscribe before the upload, so that its notice can become pending for each of them.
  ASSERT_EQ(notices->Register(first, kSubscribe, 0, 0), S_OK);
  ASSERT_EQ(notices->Register(second, kSubscribe, 0, 0), S_OK);
  Ref<IItemObj> upload;
  server_->NewItem(Bstr("MailMessage"), upload.put());
  upload->SetParentHandle(Bstr("Collection-14"));
  upload->SetDisplayName(Bstr("Uploaded mail"));
  LONG status = -1;
  ASSERT_EQ(upload->Create(&status), S_OK);
  ULONG id = 0;
  // The item gets its number in Create, so it can't be read any earlier.
  upload->GetObjectId(&id);
  for (ULONG subscriber : {first, second}) {
    Ref<INoticeList> list;
    ASSERT_EQ(notices->FetchPending(subscriber, 0x04030055, kPendingUnacknowledged, list.put()), S_OK);
    LONG count = 0, value = 0, kind = 0, flags = -1;
    list->GetCount(&count);
    ASSERT_EQ(count, 1);
    BSTR url = nullptr;
    list->GetNotice(0, &value, &url);
    // The value packs the class code into the top byte and the object number into the lower 24
    // bits. A MailMessage, class 19, with number 170 would give 0x130000AA.
    EXPECT_EQ(value, static_cast<LONG>((19u << 24) | id));
    // The address joins the server's URL, the parent's handle and the new item's handle, with a
    // backslash between the last two.
    EXPECT_EQ(com::Utf8(url), "https://dms.halvik.example/vncgi/vn.py/Collection-14\\MailMessage-" + std::to_string(id));
    // A notice has no number of its own here: subscriber, value and address together say which one
    // is meant.
    ASSERT_EQ(notices->GetNoticeKind(subscriber, &kind, &flags, value, url), S_OK);
    EXPECT_EQ(kind, kNoticeContainerChanged);
    EXPECT_EQ(flags, kChangeAdded);
    // Only the first subscriber acknowledges, so the counts after the loop, 0 and 1, show that the
    // second one's notice was not touched.
    if (subscriber == first) {
      EXPECT_EQ(notices->Acknowledge(subscriber, 0, 0, value, url), S_OK);
    }
    // Freed at the end of the round because GetNoticeKind and Acknowledge both still need it.
    SysFreeString(url);
  }
  Ref<INoticeList> left;
  LONG count = -1;
  notices->FetchPending(first, 0x04030055, kPendingUnacknowledged, left.put());
  left->GetCount(&count);
  EXPECT_EQ(count, 0);
  notices->FetchPending(second, 0x04030055, kPendingUnacknowledged, left.put());
  left->GetCount(&count);
  EXPECT_EQ(count, 1);
  // Ends both subscriptions so that they gather no notices from later tests.
  notices->Register(first, kUnsubscribe, 0, 0);
  notices->Register(second, kUnsubscribe, 0, 0);
}

TEST_F(Components, SettingsAreSharedBetweenProcesses) {
  ScratchFolder scratch;
  const std::string state = (scratch.path() / "client-settings").string();
  // Points the settings at a scratch file before they are used, which keeps the test away from the
  // user's own. The child inherits the variable and so opens the same file.
  setenv("VN_CLIENT_SHARED_STATE", state.c_str(), 1);
  auto settings = CreateByClass<IClientSettings>(CLSID_ClientSettings, IID_IClientSettings);
  ASSERT_EQ(settings->SetSetting(kSettingCheckingProcess, static_cast<ULONG>(getpid())), S_OK);
  ASSERT_EQ(settings->SetOptionFlags(kClientOptionLoggedOn), S_OK);
  const pid_t child = fork();
  if (child == 0) {
    // The other process: sees the parent's values and leaves its own.
    Ref<IClientSettings> own(com::ClientSettings::New());
    ULONG checking = 0, flags = 0;
    // The child reads through an object of its own and not through the copy of settings that fork
    // gave it, so the values have to come from the shared state.
    own->GetSetting(kSettingCheckingProcess, &checking);
    own->GetOptionFlags(&flags);
    // The parent stored its own process id, and getppid gives the child the same number from the
    // system, independent of the settings.
    const bool saw = checking == static_cast<ULONG>(getppid()) && flags == kClientOptionLoggedOn;
    // SetOptionFlags takes the complete value, so the child adds its flag to those it has read;
    // passing its own flag alone would drop the parent's.
    own->SetOptionFlags(flags | kClientOptionOffline);
    own->SetSetting(kSettingNotifyWindow, 0x1234);
    // _exit leaves at once, without exit handlers or destructors, and keeps the child from going
    // on with the rest of the tests. Its code carries the verdict, since a failed expectation in
    // here would not reach the parent.
    _exit(saw ? 0 : 1);
  }
  int exitStatus = -1;
  ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
  // The exit code means something only after a normal exit, so that is tested first; a child ended
  // by a signal fails as well.
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << "the child did not see the parent's settings";
  ULONG flags = 0, window = 0;
  settings->GetOptionFlags(&flags);
  settings->GetSetting(kSettingNotifyWindow, &window);
  EXPECT_EQ(flags, kClientOptionLoggedOn | kClientOptionOffline);
  EXPECT_EQ(window, 0x1234u);
  // kSettingCount bounds the setting numbers and is itself refused.
  EXPECT_EQ(settings->GetSetting(kSettingCount, &window), E_INVALIDARG);
  unsetenv("VN_CLIENT_SHARED_STATE");
}

// Setting what the file holds already writes nothing; a file cut short is written whole
// even when its first bytes are what the change makes.
TEST_F(Components, SettingsWriteOnlyWhatChanges) {
  ScratchFolder scratch;
  const std::string state = (scratch.path() / "client-settings").string();
  setenv("VN_CLIENT_SHARED_STATE", state.c_str(), 1);
  Ref<IClientSettings> settings(com::ClientSettings::New());
  ASSERT_EQ(settings->SetOptionFlags(kClientOptionLoggedOn), S_OK);
  ASSERT_EQ(settings->SetSetting(kSettingNotifyWindow, 0x1234), S_OK);
  // A fixed time long past serves as a mark on the file. Comparing with the time of the previous
  // write would miss a second write within the same second.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // A missing file gives 0, which also differs from the mark, so a row that lost the file would
  // count as written.
  auto modified = [&] {
    struct stat info {};
    return stat(state.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
  };
  struct Case {
    const char* name;
    std::function<HRESULT()> set;
    bool written;
  };
  // The rows run in order on one file. The first three ask for what it already holds, the third by
  // adding a flag that is set; the last two bring a new value and a new flag.
  const Case cases[] = {
      {"the same flags", [&] { return settings->SetOptionFlags(kClientOptionLoggedOn); }, false},
      {"the same setting", [&] { return settings->SetSetting(kSettingNotifyWindow, 0x1234); }, false},
      {"flags changed by nothing", [&] { return settings->ChangeOptionFlags(0, kClientOptionLoggedOn, nullptr); }, false},
      {"another setting", [&] { return settings->SetSetting(kSettingNotifyWindow, 0x4321); }, true},
      {"other flags", [&] { return settings->ChangeOptionFlags(0, kClientOptionOffline, nullptr); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mark is set again for each row, since a row that writes moves the time.
    ASSERT_EQ(utimensat(AT_FDCWD, state.c_str(), old, 0), 0);
    ASSERT_EQ(c.set(), S_OK);
    EXPECT_EQ(modified() != old[0].tv_sec, c.written);
  }
  // Cut to the magic and the flags: the same flags set again still make the whole file.
  ASSERT_EQ(truncate(state.c_str(), 8), 0);
  ULONG flags = 0;
  ASSERT_EQ(settings->GetOptionFlags(&flags), S_OK);
  // A file that is too short reads as flags 0 without an error, although the bytes of the flags
  // are still in it.
  EXPECT_EQ(flags, 0u);
  ASSERT_EQ(settings->SetOptionFlags(kClientOptionLoggedOn | kClientOptionOffline), S_OK);
  // More than the 8 bytes left by the cut shows that the write was not skipped as unchanged.
  EXPECT_GT(std::filesystem::file_size(state), 8u);
  ASSERT_EQ(settings->GetOptionFlags(&flags), S_OK);
  EXPECT_EQ(flags, kClientOptionLoggedOn | kClientOptionOffline);
  unsetenv("VN_CLIENT_SHARED_STATE");
}

// Without a private runtime folder the settings live in the user's home, never in the
// shared temporary folder where another user could make the folder first; a link there
// is refused.
TEST_F(Components, SettingsLiveInAFolderNoOtherUserCanMakeFirst) {
  ScratchFolder scratch;
  const std::string home = (scratch.path() / "home").string();
  const std::string openRuntime = (scratch.path() / "open-runtime").string();
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(openRuntime.c_str(), 0755), 0);
  // The umask may take bits away from the mode given to mkdir; chmod sets exactly 0755, so others
  // can enter the folder however the test is started.
  ASSERT_EQ(chmod(openRuntime.c_str(), 0755), 0);
  const char* savedHome = std::getenv("HOME");
  // Copied into a string because the pointer from getenv may no longer hold after the variable is
  // changed.
  const std::string previousHome = savedHome != nullptr ? savedHome : "";
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string previousRuntime = savedRuntime != nullptr ? savedRuntime : "";
  // This variable would name the file outright, so it has to go before the choice between runtime
  // folder and home can be tested.
  unsetenv("VN_CLIENT_SHARED_STATE");
  setenv("HOME", home.c_str(), 1);
  const std::string inHome = home + "/.vnclient/client-settings";
  // Three runtime folders that don't qualify: none at all, an empty name, and one that others can
  // enter. Each has to fall back to the home.
  struct {
    const char* runtime;  // null: unset
    std::string path;
  } cases[] = {{nullptr, inHome}, {"", inHome}, {openRuntime.c_str(), inHome}};
  for (const auto& c : cases) {
    if (c.runtime == nullptr)
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", c.runtime, 1);
    EXPECT_EQ(com::ClientSettings::SharedStatePath(), c.path) << (c.runtime ? c.runtime : "(unset)");
  }
  struct stat info {};
  // Nothing in the test makes this folder, so SharedStatePath has made it, open to its owner
  // alone. lstat looks at the entry itself and would not follow a link.
  ASSERT_EQ(lstat((home + "/.vnclient").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A link in the folder's place is refused.
  const std::string linkedHome = (scratch.path() / "linked").string();
  ASSERT_EQ(mkdir(linkedHome.c_str(), 0700), 0);
  // The target is the private folder just checked, so it can only be the link that gets refused.
  ASSERT_EQ(symlink((home + "/.vnclient").c_str(), (linkedHome + "/.vnclient").c_str()), 0);
  setenv("HOME", linkedHome.c_str(), 1);
  EXPECT_EQ(com::ClientSettings::SharedStatePath(), "");
  // The environment belongs to the whole process, so both variables are put back for later tests.
  // One that was empty before ends up unset.
  if (previousHome.empty()) unsetenv("HOME"); else setenv("HOME", previousHome.c_str(), 1);
  if (previousRuntime.empty()) unsetenv("XDG_RUNTIME_DIR"); else setenv("XDG_RUNTIME_DIR", previousRuntime.c_str(), 1);
}

TEST_F(Components, ProgressWindowRecordsAndCancelsAsScripted) {
  sim::ClearProgressLog();
  // Cancel takes effect with the third call on the window: SetTitle and the first IsCancelled
  // pass, SetPosition 25 is the third, and the question after it is answered with true.
  sim::ScriptProgressCancel(3);
  {
    auto progress = CreateByClass<IProgressWindow>(CLSID_ProgressWindow2, IID_IProgressWindow);
    // Starts as true so that the first answer has to overwrite it to pass.
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    progress->SetTitle(Bstr("Opening 'Reports'"));
    progress->IsCancelled(&cancelled);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    progress->SetPosition(25);
    progress->IsCancelled(&cancelled);
    EXPECT_EQ(cancelled, VARIANT_TRUE);
    progress->SetPosition(30);
    progress->IsCancelled(&cancelled);
    EXPECT_EQ(cancelled, VARIANT_TRUE) << "Cancel is sticky";
    EXPECT_EQ(progress->ExtraOperation(), S_OK);
  }
  // An item operation given the window ends as cancelled once the user pressed Cancel.
  {
    // The block ends the window's life before the log is read, which is why Close is its last
    // entry.
    auto progress = CreateByClass<IProgressWindow>(CLSID_ProgressWindow, IID_IProgressWindow);
    Ref<IItemObj> item;
    ASSERT_EQ(server_->OpenItem(Bstr("Collection-15"), item.put()), S_OK);
    item->SetProgress(progress.get());
    LONG status = 0;
    // A cancelled fetch answers S_FALSE, which SUCCEEDED accepts; the status is what tells it from
    // a finished one.
    EXPECT_EQ(item->FetchChildren(kFetchVersions, &status), S_FALSE);
    EXPECT_EQ(status, kStatusCancelled);
  }
  // Switches the script off, so that windows of later tests aren't cancelled.
  sim::ScriptProgressCancel(-1);
  const auto log = sim::ProgressLog();
  // Stops the test on a short log, since the checks below index up to entry 2.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "SetTitle Opening 'Reports'");
  EXPECT_EQ(log[2], "SetPosition 25");
  EXPECT_EQ(log.back(), "Close");
}

TEST_F(Components, MarkupConversionIsLateBound) {
  auto conversion = CreateByClass<IDispatch>(CLSID_MarkupConversion, IID_IDispatch);
  VARIANT converter;
  // The converter is a property whose value is an object, and converting is a method of that
  // object. Both are reached by dispatch number, with no interface of their own.
  ASSERT_EQ(vnp::InvokeById(conversion.get(), kDispidMarkupConverter, DISPATCH_PROPERTYGET, nullptr, 0, &converter), S_OK);
  ASSERT_EQ(V_VT(&converter), VT_DISPATCH);
  VARIANT argument, converted;
  VariantInit(&argument);
  V_VT(&argument) = VT_BSTR;
  argument.bstrVal = com::NewBstr("<b>Caf&#233;</b> &amp; Bar&unknown;");
  ASSERT_EQ(vnp::InvokeById(converter.pdispVal, kDispidConvertMarkup, DISPATCH_METHOD, &argument, 1, &converted), S_OK);
  // The tags are dropped and the known references decoded, &#233; to é and &amp; to &, while the
  // unknown one stays as it was written.
  EXPECT_EQ(com::Utf8(converted.bstrVal), "Café & Bar&unknown;");
  VariantClear(&argument);
  VariantClear(&converted);
  // Releases the converter object, which had to stay alive for the call above.
  VariantClear(&converter);
}

TEST_F(Components, OnlineTestAndServerCheckAnswerAsPlanned) {
  ULONG flags = 0;
  server_->GetOptionFlags(&flags);
  // The option decides what NewQuery creates: while it is set, the new object answers to
  // IOnlineTest. It is put back straight after that call, so the rest of the test works with the
  // original flags.
  server_->SetOptionFlags(flags | kServerOptionOnlineTest);
  Ref<IDispatch> created;
  ASSERT_EQ(server_->NewQuery(created.put()), S_OK);
  server_->SetOptionFlags(flags);
  Ref<IOnlineTest> test;
  ASSERT_EQ(created->QueryInterface(IID_IOnlineTest, reinterpret_cast<void**>(test.put())), S_OK);
  LONG value = -1;
  ASSERT_EQ(test->Test(0, 0, NoValue(), &value), S_OK);
  EXPECT_EQ(value, 0);
  sim::InjectFailure(sim::Operation::kOnlineTest, sim::Failure::Status(1));
  test->Test(0, 0, NoValue(), &value);
  EXPECT_NE(value, 0) << "offline";
  LONG code = 0;
  EXPECT_EQ(server_->CheckServer(&code), S_OK);
  // Negative and positive codes arrive unchanged in code, while the result is E_FAIL for each of
  // them.
  for (long planned : {-503L, -101L, 2L}) {
    sim::InjectFailure(sim::Operation::kServerCheck, sim::Failure::Status(planned));
    EXPECT_EQ(server_->CheckServer(&code), E_FAIL);
    EXPECT_EQ(code, planned);
  }
  // HTTP status 401 reaches the caller of Login as COM's access denied.
  sim::InjectFailure(sim::Operation::kLogin, sim::Failure::Http(401));
  EXPECT_EQ(server_->Login(), E_ACCESSDENIED);
}

}  // namespace
}  // namespace vnclient::testing

namespace vnclient::testing {
namespace {

TEST_F(Components, ServerNoticeReachesSubscribersAndMappingsCanBeRemoved) {
  auto notices = CreateByClass<INotificationObject>(CLSID_NotificationObject, IID_INotificationObject);
  const ULONG subscriber = 0x7001;
  notices->Register(subscriber, kSubscribe, 0, 0);
  auto poster = CreateByClass<IServerNotice>(CLSID_ServerNotice, IID_IServerNotice);
  ULONG cookie = 0;
  ASSERT_EQ(poster->OpenPosting(&cookie), S_OK);
  BYTE notice[kServerNoticeSize] = {};
  // The notice begins with its own size, which PostNotice checks: the array below says 20 and is
  // refused.
  notice[0] = kServerNoticeSize;
  notice[4] = 2;   // class code: Collection
  notice[16] = 27; // object value
  BYTE wrongSize[kServerNoticeSize] = {20};
  EXPECT_EQ(poster->PostNotice(wrongSize, kServerNoticeRemoved, cookie), E_INVALIDARG);
  // Only the cookie from OpenPosting is accepted, and one that is off by one is refused. Neither
  // refused notice is delivered, as the count of 1 below shows.
  EXPECT_EQ(poster->PostNotice(notice, kServerNoticeRemoved, cookie + 1), E_INVALIDARG);
  ASSERT_EQ(poster->PostNotice(notice, kServerNoticeRemoved, cookie), S_OK);
  ASSERT_EQ(poster->ClosePosting(cookie), S_OK);
  Ref<INoticeList> list;
  ASSERT_EQ(notices->FetchPending(subscriber, kMaskObjectRemoved, kPendingUnacknowledged, list.put()), S_OK);
  LONG count = 0, value = 0;
  list->GetCount(&count);
  ASSERT_EQ(count, 1);
  BSTR url = nullptr;
  list->GetNotice(0, &value, &url);
  // Class code 2 from byte 4 goes into the top byte and object value 27 from byte 16 into the
  // rest, the same packing as for an upload.
  EXPECT_EQ(value, (2 << 24) | 27);
  // The address is the server's alone; unlike the notice of an upload, it names no parent or item.
  EXPECT_EQ(Take(url), "https://dms.halvik.example/vncgi/vn.py/");
  notices->Register(subscriber, kUnsubscribe, 0, 0);

  // The object map: shortcuts numbered from 1; the server's own mapping can be removed.
  Ref<IServerMapStore> objects;
  ASSERT_EQ(server_->GetObjectMap(objects.put()), S_OK);
  LONG status = -1;
  objects->Load(&status);
  Ref<IServerObject> mapped;
  ASSERT_EQ(objects->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, mapped.put()), S_OK);
  BSTR name = nullptr;
  mapped->GetName(&name);
  EXPECT_EQ(Take(name), "Project Aurora");
  // This removal takes effect without a Begin before it or a Save after it, as the count shows.
  ASSERT_EQ(objects->RemoveEntry(Long(1), &status), S_OK);
  EXPECT_EQ(status, 0);
  objects->GetCount(&count);
  EXPECT_EQ(count, 1);
  auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
  store->Load(&status);
  // Leaves the server map without its first entry. The next test can open that entry again because
  // SetUp configures the sample folder anew.
  ASSERT_EQ(store->RemoveEntry(Long(1), &status), S_OK);
  EXPECT_EQ(status, 0);
  Ref<IServerObject> gone;
  EXPECT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, gone.put()), E_INVALIDARG);
}

}  // namespace
}  // namespace vnclient::testing

namespace vnclient::testing {
namespace {

TEST_F(Components, WorkspaceListAndShortcuts) {
  Ref<IRequestExecutor> executor;
  ASSERT_EQ(server_->GetRequestExecutor(executor.put()), S_OK);
  LONG status = -1;
  ASSERT_EQ(executor->ListObjects(Bstr("Workspace"), kListIncludeMapped, 100, &status), S_OK);
  EXPECT_EQ(status, 0);
  Ref<IItemCollection> workspaces;
  ASSERT_EQ(executor->GetResult(Long(kSearchResultItems), workspaces.put()), S_OK);
  LONG count = 0;
  workspaces->GetCount(&count);
  EXPECT_EQ(count, 3);
  // There are three workspaces, so a limit of 2 has to cut the list, where 100 above did not.
  ASSERT_EQ(executor->ListObjects(Bstr("Workspace"), kListIncludeMapped, 2, &status), S_OK);
  executor->GetResult(Long(kSearchResultItems), workspaces.put());
  workspaces->GetCount(&count);
  EXPECT_EQ(count, 2) << "the limit holds";
  // An unknown class gives S_FALSE, which SUCCEEDED would accept, so the bad request shows in the
  // status only.
  EXPECT_EQ(executor->ListObjects(Bstr("Gadget"), 0, 100, &status), S_FALSE);
  EXPECT_EQ(status, kStatusBadRequest);

  Ref<IItemCollection> shortcuts;
  ASSERT_EQ(server_->GetShortcutList(shortcuts.put()), S_OK);
  shortcuts->GetCount(&count);
  ASSERT_EQ(count, 2);
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  Ref<IItemObj> second;
  shortcuts->Next(&atEnd, second.put());
  // Overwrites the first shortcut, as only the second is examined. The list has two entries, so
  // atEnd has to be true after this call.
  shortcuts->Next(&atEnd, second.put());
  LONG mapNumber = 0;
  second->GetListExtra(&mapNumber);
  // Map numbers count from 1, so the second shortcut carries 2, the number OpenEntry would take.
  EXPECT_EQ(mapNumber, 2);
  BSTR name = nullptr;
  second->GetDisplayName(&name);
  EXPECT_EQ(Take(name), "Finance");
  EXPECT_EQ(atEnd, VARIANT_TRUE);
}

}  // namespace
}  // namespace vnclient::testing

namespace vnclient::testing {
namespace {

TEST(Registration, RegisteredClassesAreCreatedThroughTheRegistry) {
  CoInitializeEx(nullptr, 0);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  char16_t value[64] = {};
  // The size counts bytes, not characters: 128 go in for the 64 characters, and the length of the
  // value comes back.
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InprocServer32", nullptr,
                         RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  // RegGetValueW makes sure that a string it returns ends in a null, so the buffer can be turned
  // into a string directly.
  EXPECT_EQ(std::u16string(value), u"vnclient.dll");
  // Out of the class table, a class is found through its registry key and the library.
  RevokeClientClasses();
  Ref<IErrorCollector> errors;
  ASSERT_EQ(CoCreateInstance(CLSID_ErrorCollector, nullptr, CLSCTX_INPROC_SERVER, IID_IErrorCollector,
                             reinterpret_cast<void**>(errors.put())),
            S_OK);
  LONG code = -1;
  errors->GetCode(&code);
  EXPECT_EQ(code, 0);
  // Released while COM is still running, because CoUninitialize may unload the library that holds
  // the object's code.
  errors = Ref<IErrorCollector>();
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  // Unregistering has to take the key away again, so the same query must now fail.
  EXPECT_NE(RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{A0483504-A25D-11D1-BDB2-000086139E6F}\\InprocServer32", nullptr,
                         RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  CoUninitialize();
}

}  // namespace
}  // namespace vnclient::testing

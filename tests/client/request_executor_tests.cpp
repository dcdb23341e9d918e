// The request executor as tests drive it: what it records of each request, the reply forms
// it answers on demand (corrupt, empty, a stream cut short) and its progress events with a
// cancel at any of them.
#include <libxml/parser.h>

#include <algorithm>

#include "com_test_support.h"
#include "test_support.h"
#include "vnclient/registration.h"
#include "vnclient/reply_bytes.h"

namespace vnclient::testing {
namespace {

// Exercises the request executor against the simulated server, from building a request to reading
// its reply and its record. The fixture opens a server object once per test; Propfind then puts a
// new executor into executor_, Execute or Run sends the request on it, and ReadReply fetches the
// reply from that same executor. The calls therefore have to come in that order, and a reply has
// to be read before the next Propfind replaces its executor. Planned failures, reply forms, chunk
// size and recorded requests live in sim, outside the fixture. The last test goes past executor_
// and sends its requests through the server object.
constexpr const char* kCollection = "Collection-14";

class RequestExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, 0);
    ASSERT_EQ(RegisterClientClasses(), S_OK);
    std::string error;
    ASSERT_TRUE(sim::Configure(SampleFolder(), "", &error)) << error;
    // The sim state outlives a fixture, so it is reset here too: the tests count recorded requests
    // from zero and expect the model's reply unless they plan another.
    sim::ClearFailures();
    sim::ClearRecordedRequests();
    sim::PlanReplyForm(sim::ReplyForm::kModel);
    sim::SetReceiveChunkBytes(0);
    auto store = CreateByClass<IServerMapStore>(CLSID_ServerMapStore, IID_IServerMapStore);
    LONG status = -1;
    ASSERT_EQ(store->Load(&status), S_OK);
    ASSERT_EQ(store->OpenEntry(Long(1), kEntryKindServer, kOpenEntryDefault, server_.put()), S_OK);
  }
  void TearDown() override {
    sim::ClearFailures();
    sim::PlanReplyForm(sim::ReplyForm::kModel);
    sim::SetReceiveChunkBytes(0);
    // The references go before CoUninitialize. Left to the member destructors, which run after
    // TearDown, they would be released when COM is already closed on this thread.
    executor_ = Ref<IRequestExecutor>();
    server_ = Ref<IServerObject>();
    CoUninitialize();
  }

  // A PROPFIND of the collection as the folder loader builds it, on a new executor: the
  // names go through the executor's settings into the body.
  Ref<IRequest> Propfind(const std::vector<std::string>& names) {
    // Dropping the old executor also drops the way to its reply, since ReadReply asks whatever
    // executor_ holds now.
    executor_ = Ref<IRequestExecutor>();
    EXPECT_EQ(server_->GetRequestExecutor(executor_.put()), S_OK);
    auto request = CreateByClass<IRequest>(CLSID_Request, IID_IRequest);
    request->SetMethod(Bstr("POST"));
    request->SetHeader(Bstr("Depth"), Long(1));
    VARIANT scope;
    VariantInit(&scope);
    V_VT(&scope) = VT_BSTR;
    scope.bstrVal = com::NewBstr("MailMessage;Document");
    request->SetHeader(Bstr("VN-Class-Scope"), scope);
    // The variant owns the string made by NewBstr; clearing it here, after SetHeader has returned,
    // frees it.
    VariantClear(&scope);
    request->SetUrl(Bstr(std::string("PROPFIND/") + kCollection));
    Ref<IRequestSettings> settings;
    executor_->GetSettings(settings.put());
    settings->SetValue(Long(-1), Long(0));
    settings->SetValue(Long(0), Long(0x107C6));
    // 0x80000046 does not fit a positive LONG, so the cast makes it negative; the recording test
    // masks it back to 32 bits before comparing.
    settings->SetValue(Long(3), Long(static_cast<LONG>(0x80000046u)));
    Ref<IPropertyNameList> list;
    settings->GetNameList(list.put());
    for (const auto& name : names) list->Add(Bstr(name));
    Ref<IRequestContent> content;
    request->GetContent(content.put());
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_DISPATCH;
    // The variant only borrows the pointer, without an AddRef. That is why it is not cleared
    // afterwards: VariantClear would release a reference that list still holds.
    value.pdispVal = list.get();
    EXPECT_EQ(content->SetNameList(value), S_OK);
    return request;
  }

  // The reply's bytes as its stream delivers them, and the size its Stat announces. The
  // bytes the stream hands over in place are the same, from its position, NUL-terminated.
  std::string ReadReply(uint64_t* announced) {
    Ref<IResponse> response;
    EXPECT_EQ(executor_->GetResponse(response.put()), S_OK);
    Ref<IReplyBody> body;
    EXPECT_EQ(response->GetBody(body.put()), S_OK);
    VARIANT value;
    body->GetValue(&value);
    Ref<IStream> stream;
    // The stream takes its own reference before VariantClear gives up the one the variant holds.
    value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.put()));
    VariantClear(&value);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    *announced = stat.cbSize.QuadPart;
    Ref<IReplyBytes> inPlace;
    EXPECT_EQ(stream->QueryInterface(IID_IReplyBytes, reinterpret_cast<void**>(inPlace.put())), S_OK);
    const char* held = nullptr;
    ULONGLONG heldLength = 0;
    // Asked before the first Read, while the position is still at the start, so the bytes held in
    // place cover the whole reply.
    EXPECT_EQ(inPlace->GetBytes(&held, &heldLength), S_OK);
    std::string bytes;
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) bytes.append(buffer, got);
    // Compared only after the stream was read to its end, which also shows that moving the
    // position leaves the held bytes as they were.
    EXPECT_EQ(std::string_view(held, heldLength), bytes);
    // The length does not count the terminator, so the NUL sits at index heldLength.
    EXPECT_EQ(held[heldLength], '\0');
    // From the end there is nothing left; the bytes read before stay valid.
    const char* rest = nullptr;
    // Starts at 1 so that a GetBytes that leaves the length unwritten fails the check for 0.
    ULONGLONG restLength = 1;
    EXPECT_EQ(inPlace->GetBytes(&rest, &restLength), S_OK);
    EXPECT_EQ(restLength, 0u);
    EXPECT_EQ(rest, held + heldLength);
    return bytes;
  }

  // Connects a sink, runs the request and disconnects.
  // Runs the request on the executor it was built for.
  LONG Execute(Ref<IRequest> request) {
    // 99 is a marker: it comes back if the executor returns without writing a status.
    LONG status = 99;
    EXPECT_EQ(executor_->Execute(request.get(), &status), S_OK);
    return status;
  }

  // The request must come from the latest Propfind, as it runs on the current executor_. The sink
  // is connected before Execute so that it sees the events from the first one on, and its lists
  // are complete when Run returns. Unadvise ends the connection, while the caller's own reference
  // keeps the sink alive for the checks.
  LONG Run(IRequest* request, RecordingSink* sink) {
    Ref<IConnectionPointContainer> container;
    EXPECT_EQ(executor_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.put())), S_OK);
    Ref<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID__IGatewayHandlerEvents, point.put()), S_OK);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
    LONG status = 99;
    EXPECT_EQ(executor_->Execute(request, &status), S_OK);
    point->Unadvise(cookie);
    return status;
  }

  Ref<IServerObject> server_;
  // Replaced by each Propfind and shared by Execute, Run and ReadReply.
  Ref<IRequestExecutor> executor_;
};

TEST_F(RequestExecutorTest, RecordsMethodPathHeadersBodyNamesAndSettings) {
  Execute(Propfind({"displayname", "", "zpv_0x0037001F"}));
  // Planned between the two requests, so the first still ends in kStatusOk and only the second is
  // answered with -203.
  sim::InjectFailure(sim::Operation::kRequest, sim::Failure::Status(-203));
  Execute(Propfind({"displayname"}));
  const auto recorded = sim::RecordedRequests();
  ASSERT_EQ(recorded.size(), 2u);
  const auto& first = recorded[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "PROPFIND/Collection-14");
  ASSERT_EQ(first.headers.size(), 2u);
  EXPECT_EQ(first.headers[0].name, "Depth");
  // The record keeps the type the header was set with as well as its text: Long(1) is recorded as
  // VT_I4 with the text "1".
  EXPECT_EQ(first.headers[0].type, VT_I4);
  EXPECT_EQ(first.headers[0].text, "1");
  EXPECT_EQ(first.headers[1].name, "VN-Class-Scope");
  EXPECT_EQ(first.headers[1].type, VT_BSTR);
  EXPECT_EQ(first.headers[1].text, "MailMessage;Document");
  // The empty name has to keep its place between the other two; dropping it would shift the names
  // after it.
  EXPECT_EQ(first.bodyNames, (std::vector<std::string>{"displayname", "", "zpv_0x0037001F"}));
  EXPECT_EQ(first.settingValues.at(-1), 0);
  EXPECT_EQ(first.settingValues.at(0), 0x107C6);
  // The stored value may be negative. Where unsigned long has 64 bits, the cast gives
  // 0xFFFFFFFF80000046, and the mask cuts that to 0x80000046; with 32 bits the mask changes
  // nothing.
  EXPECT_EQ(static_cast<unsigned long>(first.settingValues.at(3)) & 0xFFFFFFFFu, 0x80000046u);
  EXPECT_EQ(first.status, kStatusOk);
  // A planned failure is recorded with the request it answered.
  EXPECT_EQ(recorded[1].status, -203);
  EXPECT_EQ(recorded[1].bodyNames, (std::vector<std::string>{"displayname"}));
}

TEST_F(RequestExecutorTest, AnswersThePlannedReplyForms) {
  ASSERT_EQ(Execute(Propfind({"displayname"})), kStatusOk);
  uint64_t announced = 0;
  const std::string model = ReadReply(&announced);
  // A floor for the baseline: with an empty model reply, the later comparisons with it would prove
  // nothing.
  ASSERT_GT(model.size(), 100u);
  EXPECT_EQ(announced, model.size());

  struct Case {
    sim::ReplyForm form;
    const char* what;
  } cases[] = {{sim::ReplyForm::kCorrupt, "corrupt"}, {sim::ReplyForm::kEmpty, "empty"},
               {sim::ReplyForm::kShortStream, "short stream"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Planned for one reply only, so the request at the end of this round can show the return to
    // the model's form.
    sim::PlanReplyForm(c.form, 1);
    ASSERT_EQ(Execute(Propfind({"displayname"})), kStatusOk);
    const std::string bytes = ReadReply(&announced);
    switch (c.form) {
      case sim::ReplyForm::kCorrupt: {
        // Well-formed XML whose property set has three children.
        xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "r.xml", "UTF-8", XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr);
        // Steps from the root to its first child, then to that node's second child. This counts on
        // a reply without whitespace nodes between the elements; the name check below stops the
        // test if the step lands elsewhere.
        xmlNode* propstat = xmlDocGetRootElement(doc)->children->children->next;
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(propstat->name)), "propstat");
        // Counts elements only, so text nodes inside the propstat would not change the result.
        EXPECT_EQ(xmlChildElementCount(propstat), 3u);
        xmlFreeDoc(doc);
        EXPECT_EQ(announced, bytes.size());
        break;
      }
      case sim::ReplyForm::kEmpty:
        EXPECT_TRUE(bytes.empty());
        EXPECT_EQ(announced, 0u);
        break;
      // Only kShortStream gets here. The bytes equal the model's, but Stat announces more than the
      // stream delivers, so a reader has to go by what Read returns and not by the announced size.
      default:
        EXPECT_EQ(bytes, model);
        EXPECT_GT(announced, bytes.size());
        break;
    }
    // The plan is used up: the next reply is the model's again.
    ASSERT_EQ(Execute(Propfind({"displayname"})), kStatusOk);
    EXPECT_EQ(ReadReply(&announced), model);
  }
}

TEST_F(RequestExecutorTest, ReportsTheReplyInRisingChunksAndCancelsAtAnyEvent) {
  // Small chunks split the reply into several received events; the checks below need at least
  // three.
  sim::SetReceiveChunkBytes(200);
  Ref<RecordingSink> whole(static_cast<RecordingSink*>(new RecordingSink(0, 0)));
  auto request = Propfind({"displayname", "getcontentlength"});
  ASSERT_EQ(Run(request.get(), whole.get()), kStatusOk);
  uint64_t announced = 0;
  const std::string reply = ReadReply(&announced);
  ASSERT_GE(whole->received.size(), 3u);
  EXPECT_TRUE(std::is_sorted(whole->received.begin(), whole->received.end()));
  // is_sorted lets equal neighbours pass, so this check rules them out. Totals of 200, 400, 450
  // pass both; 200, 200, 400 passes only the first.
  EXPECT_EQ(std::adjacent_find(whole->received.begin(), whole->received.end()), whole->received.end());
  // The events carry running totals, not chunk sizes, so the last one equals the length of the
  // reply.
  EXPECT_EQ(static_cast<size_t>(whole->received.back()), reply.size());
  for (DISPID event : {kDispidGatewayStep, kDispidGatewayWaiting, kDispidGatewayReceived})
    EXPECT_NE(std::find(whole->events.begin(), whole->events.end(), event), whole->events.end()) << event;
  EXPECT_EQ(whole->events.back(), kDispidGatewayFinished);
  EXPECT_EQ(whole->finishedStatus, kStatusOk);

  struct Case {
    DISPID event;
    // Which occurrence of the event cancels. For the received event it is the second, so the
    // cancel falls in the middle of a reply that has begun to arrive.
    int nth;
  } cases[] = {{kDispidGatewayStep, 1}, {kDispidGatewayWaiting, 1}, {kDispidGatewayReceived, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    Ref<RecordingSink> sink(static_cast<RecordingSink*>(new RecordingSink(c.event, c.nth)));
    // Propfind brings a new executor, so the E_PENDING expected below cannot be mixed up with the
    // reply of an earlier run.
    auto cancelled = Propfind({"displayname"});
    EXPECT_EQ(Run(cancelled.get(), sink.get()), kStatusCancelled);
    EXPECT_EQ(sink->finishedStatus, kStatusCancelled);
    // Nothing after the cancelled event but the end.
    const auto at = std::find(sink->events.rbegin(), sink->events.rend(), c.event);
    // Counted from the back, the finished event is at 0 and the cancelled one at 1. One more event
    // between them would make this 2.
    EXPECT_EQ(at - sink->events.rbegin(), 1);
    Ref<IResponse> response;
    // A cancelled request leaves no response to fetch, not even the part that had arrived, yet it
    // is still recorded with its status.
    EXPECT_EQ(executor_->GetResponse(response.put()), E_PENDING);
    EXPECT_EQ(sim::RecordedRequests().back().status, kStatusCancelled);
  }
}

// The forms the property requests of one mail meet on a real server, answered through the
// server object's ExecuteRequest: a value's "]]>" left in its section (no DOM document
// then), the failed propstat first, and a result that is neither status nor reply.
TEST_F(RequestExecutorTest, ServerObjectAnswersTheRealServersForms) {
  // The literal is split after \x9F because a hex escape takes all the hex digits that follow it,
  // and the "e" of the next word would be read as one of them.
  const std::string body = "<html><body><p>Keep <code>a]]>b</code> and <![CDATA[x]]> as written: Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC</p></body></html>";
  // Builds a new request on each call and overwrites the result, so the caller has to clear the
  // variant before it calls again.
  auto execute = [&](VARIANT* result) {
    auto request = CreateByClass<IRequest>(CLSID_Request, IID_IRequest);
    request->SetMethod(Bstr("POST"));
    request->SetUrl(Bstr("PROPFIND/MailMessage-881"));
    request->SetHeader(Bstr("Depth"), Long(0));
    Ref<IRequestContent> content;
    request->GetContent(content.put());
    content->Reset(0, 0);
    // The names come as XML text here instead of a name list; the record at the end still has to
    // show them as "body" and "nosuchname".
    content->SetText(Bstr("<propfind>\r\n<prop><body/><nosuchname/></prop>\r\n</propfind>\r\n"));
    return server_->ExecuteRequest(DispatchValue(request.get()), Long(4), NoValue(), result);
  };
  // The reply's bytes, and whether it answered a DOM document.
  auto replyOf = [](VARIANT& result, bool* parsed) {
    std::string bytes;
    // Without an object there is no reply to read: the answer is an empty string, and *parsed
    // keeps its earlier value.
    if (V_VT(&result) != VT_DISPATCH) return bytes;
    Ref<IXMLDOMDocument> document;
    *parsed = SUCCEEDED(result.pdispVal->QueryInterface(IID_IXMLDOMDocument, reinterpret_cast<void**>(document.put())));
    Ref<IReplyBody> reply;
    EXPECT_EQ(result.pdispVal->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(reply.put())), S_OK);
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(reply->GetValue(&value), S_OK);
    Ref<IStream> stream;
    value.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream.put()));
    VariantClear(&value);
    char buffer[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got) bytes.append(buffer, got);
    return bytes;
  };
  // The status line of each propstat in order, and the body's text (libxml2).
  auto readPropstats = [](const std::string& bytes, std::string* bodyText) {
    std::vector<std::string> statuses;
    xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "r.xml", "UTF-8", XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr);
    // EXPECT_NE does not stop the lambda, and ASSERT_NE cannot be used where a value is returned,
    // so the null document is handled here.
    if (!doc) return statuses;
    for (xmlNode* at = xmlDocGetRootElement(doc)->children; at; at = at->next) {
      // Skips the text nodes that whitespace between elements would leave, along with elements of
      // another name.
      if (at->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(at->name)) != "response") continue;
      for (xmlNode* propstat = at->children; propstat; propstat = propstat->next) {
        if (propstat->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(propstat->name)) != "propstat") continue;
        for (xmlNode* part = propstat->children; part; part = part->next) {
          const std::string name = reinterpret_cast<const char*>(part->name);
          xmlChar* text = xmlNodeGetContent(part);
          if (name == "status") statuses.emplace_back(reinterpret_cast<const char*>(text));
          if (name == "prop")
            for (xmlNode* value = part->children; value; value = value->next)
              if (std::string(reinterpret_cast<const char*>(value->name)) == "body") {
                // Returns an allocated copy that joins the text and CDATA sections below the node,
                // so a value split over several sections comes back in one piece. The copy has to
                // be freed with xmlFree.
                xmlChar* held = xmlNodeGetContent(value);
                *bodyText = reinterpret_cast<const char*>(held);
                xmlFree(held);
              }
          xmlFree(text);
        }
      }
    }
    xmlFreeDoc(doc);
    return statuses;
  };

  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(execute(&result), S_OK);
  bool parsed = false;
  std::string model = replyOf(result, &parsed);
  VariantClear(&result);
  EXPECT_TRUE(parsed);
  std::string bodyText;
  EXPECT_EQ(readPropstats(model, &bodyText),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"}));
  // The value contains "]]>", so this also shows that the model's form carries it through a parse
  // unchanged.
  EXPECT_EQ(bodyText, body);

  sim::PlanReplyForm(sim::ReplyForm::kUnsplitCdata);
  ASSERT_EQ(execute(&result), S_OK);
  const std::string unsplit = replyOf(result, &parsed);
  VariantClear(&result);
  // The first "]]>" in the value ends its section at "<code>a". The "</code>" after it is then
  // read as markup and closes an element that was never opened, so there is no DOM document.
  EXPECT_FALSE(parsed);
  // The reply cannot be parsed, so the value is looked up in the raw bytes, between the marks of
  // one single section.
  EXPECT_NE(unsplit.find("<body><![CDATA[" + body + "]]></body>"), std::string::npos) << unsplit;

  sim::PlanReplyForm(sim::ReplyForm::kFailedPropstatFirst);
  ASSERT_EQ(execute(&result), S_OK);
  const std::string failedFirst = replyOf(result, &parsed);
  VariantClear(&result);
  EXPECT_TRUE(parsed);
  // Emptied so that the text read from the first reply cannot satisfy the check below.
  bodyText.clear();
  EXPECT_EQ(readPropstats(failedFirst, &bodyText),
            (std::vector<std::string>{"HTTP/1.1 404 Not Found", "HTTP/1.1 200 OK"}));
  EXPECT_EQ(bodyText, body);

  sim::PlanReplyForm(sim::ReplyForm::kNoResult);
  ASSERT_EQ(execute(&result), S_OK);
  // The call itself succeeds; only the empty variant shows that neither a status nor a reply came
  // back.
  EXPECT_EQ(V_VT(&result), VT_EMPTY);
  VariantClear(&result);
  // Each plan was used up by its request, which ran and was recorded all the same.
  ASSERT_EQ(execute(&result), S_OK);
  EXPECT_EQ(replyOf(result, &parsed), model);
  VariantClear(&result);
  const auto recorded = sim::RecordedRequests();
  // One for each execute call: the model's form, the three planned forms and the model's form
  // again after kNoResult.
  ASSERT_EQ(recorded.size(), 5u);
  for (const auto& request : recorded) {
    EXPECT_EQ(request.path, "PROPFIND/MailMessage-881");
    EXPECT_EQ(request.bodyNames, (std::vector<std::string>{"body", "nosuchname"}));
    EXPECT_EQ(request.status, kStatusOk);
  }
}

}  // namespace
}  // namespace vnclient::testing

/*
 * Runs a POST PROPFIND request against the runtime's model and hands the answer back as COM
 * objects. The caller fills in the request's method, URL, headers and content; the executor's
 * settings supply the property names when the content has none. Execute reads all of this, builds
 * a body and for the mail tree an item list, and stores the response in both the executor and the
 * request, whose GetResponse answers E_PENDING until then. The server's outcome travels in the
 * status argument, while Execute's HRESULT fails only for null arguments. Planned failures and
 * reply forms change single runs for tests.
 */
#include "com/requests.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "com/byte_stream.h"
#include "com/client_runtime.h"
#include "com/item_collection.h"
#include "com/item_obj.h"
#include "com/request_records.h"
#include "com/reply_room.h"
#include "com/small_objects.h"
#include "com/wide_text.h"
#include "model/propfind_reply.h"
#include "vnclient/status.h"

namespace vnclient::com {
namespace {

// Compared exactly in Execute: "post" in lower case ends in kStatusNotImplemented.
constexpr const char* kMethodPost = "POST";
constexpr const char* kDepthHeader = "Depth";
constexpr const char* kClassScopeHeader = "VN-Class-Scope";
constexpr const char* kMailTreeName = "mail_message_tree";
constexpr LONG kEventPercentScale = 0x32000000;  // DISPID 4 reports bytes on this scale
constexpr LONG kWorkspaceListSelector = 78;
constexpr int kHttpOk = 200;
// A multistatus whose response has a property set with a third child: well-formed XML the
// server never sends.
constexpr const char* kCorruptReply =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus><response><href>Document-1</href><propstat><prop>"
    "<displayname>x</displayname></prop><status>HTTP/1.1 200 OK</status><status>HTTP/1.1 200 OK</status></propstat>"
    "</response></multistatus>\n";
// How many bytes a short reply stream announces beyond what it holds.
constexpr uint64_t kShortStreamMissingBytes = 4096;
// Where the model ends one CDATA section after a value's "]]" and opens the next.
constexpr std::string_view kCdataSplit = "]]><![CDATA[";

// The reply as the real server writes it: each value in one section, its "]]>" unescaped.
void JoinSplitCdata(std::string& body) {
  // Copies what lies around each seam: "a]]" + "]]><![CDATA[" + ">b" becomes "a]]>b". A body
  // without a seam comes out unchanged.
  std::string joined;
  joined.reserve(body.size());
  for (size_t at = 0;;) {
    const size_t split = body.find(kCdataSplit, at);
    joined.append(body, at, split == std::string::npos ? std::string::npos : split - at);
    if (split == std::string::npos) break;
    at = split + kCdataSplit.size();
  }
  body = std::move(joined);
}

// A null list gives no names, and a name whose GetName fails is left out, so the result can be
// shorter than GetCount says.
std::vector<std::string> NamesOf(IPropertyNameList* list) {
  std::vector<std::string> names;
  if (!list) return names;
  LONG count = 0;
  list->GetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    // Starts as null for each name, so a GetName that fails without writing leaves nothing to free
    // twice; SysFreeString accepts null.
    BSTR name = nullptr;
    if (SUCCEEDED(list->GetName(i, &name))) names.push_back(Utf8(name));
    SysFreeString(name);
  }
  return names;
}

}  // namespace

// --- content ---

HRESULT RequestContent::SetText(BSTR body) {
  text_ = Utf8(body);
  // Text and name list exclude each other. Execute asks for the list first, so one left over from
  // an earlier call would win over the new text.
  names_ = Ref<IPropertyNameList>();
  return S_OK;
}

HRESULT RequestContent::Reset(LONG, LONG) {
  text_.clear();
  names_ = Ref<IPropertyNameList>();
  return S_OK;
}

HRESULT RequestContent::SetNameList(VARIANT names) {
  if (V_VT(&names) != VT_DISPATCH || !names.pdispVal) return E_INVALIDARG;
  // Queried into a local, so an object of the wrong kind leaves the present text and list as they
  // were.
  Ref<IPropertyNameList> list;
  if (FAILED(names.pdispVal->QueryInterface(IID_IPropertyNameList, reinterpret_cast<void**>(list.put()))))
    return E_NOINTERFACE;
  names_ = std::move(list);
  text_.clear();
  return S_OK;
}

HRESULT RequestContent::GetText(BSTR* body) { return ReturnText(text_, body); }

// --- reply and response ---

Reply::Reply(std::shared_ptr<const std::string> body, IItemCollection* items)
    : body_(std::move(body)), items_(Ref<IItemCollection>::AddRefOf(items)) {}

// The item list is refused when there is none because the forwarding methods of IItemCollection
// use items_ without a check. The DOM document is a separate object, so it is answered before the
// base class is asked.
HRESULT Reply::QueryInterface(REFIID riid, void** object) {
  if (IsEqualIID(riid, IID_IXMLDOMDocument)) return QueryDocument(object);
  if (IsEqualIID(riid, IID_IItemCollection) && !items_) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  return ComObject::QueryInterface(riid, object);
}

HRESULT Reply::QueryDocument(void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  Ref<IXMLDOMDocument> document;
  // A thread without COM cannot make the document yet; a later request may.
  if (!documentTried_ && SUCCEEDED(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IXMLDOMDocument, reinterpret_cast<void**>(document.put())))) {
    // Set once the document object exists, whatever the parse then gives: a malformed body is
    // parsed once and refused from then on, while a failed CoCreateInstance is tried again.
    documentTried_ = true;
    VARIANT source;
    VariantInit(&source);
    V_VT(&source) = VT_UNKNOWN;
    // The VARIANT owns the stream from here; the VariantClear below releases it.
    source.punkVal = NewByteStream(body_);
    VARIANT_BOOL parsed = VARIANT_FALSE;
    // load answers S_FALSE for XML that does not parse, which SUCCEEDED would let through, hence
    // the comparison with S_OK.
    if (document->load(source, &parsed) == S_OK && parsed == VARIANT_TRUE) document_ = std::move(document);
    VariantClear(&source);
  }
  if (!document_) return E_NOINTERFACE;
  return document_->QueryInterface(IID_IXMLDOMDocument, object);
}

// Each call makes a new stream over the shared body. With 1000 bytes held and 4096 announced on
// top, the stream claims 5096; a null body counts as 0.
HRESULT Reply::GetValue(VARIANT* body) {
  if (!body) return E_POINTER;
  VariantInit(body);
  V_VT(body) = VT_UNKNOWN;
  body->punkVal = NewByteStream(body_, (body_ ? body_->size() : 0) + announcedExtra_);
  return S_OK;
}

HRESULT Response::GetReply(IDispatch** reply) { return HandOut(reply_.get(), reply); }

HRESULT Response::GetBody(IReplyBody** body) {
  if (!body) return E_POINTER;
  *body = nullptr;
  if (!reply_) return E_PENDING;
  return reply_->QueryInterface(IID_IReplyBody, reinterpret_cast<void**>(body));
}

HRESULT Response::GetHttpStatus(LONG* httpStatus) { return httpStatus ? (*httpStatus = httpStatus_, S_OK) : E_POINTER; }

// --- request ---

Request::Request() : content_(RequestContent::New()) {}

// The map holds plain VARIANTs, which do not free their strings or release their objects by
// themselves.
Request::~Request() {
  for (auto& [name, value] : headers_) VariantClear(&value);
}

HRESULT Request::SetMethod(BSTR method) { return method_ = Utf8(method), S_OK; }
HRESULT Request::SetUrl(BSTR url) { return url_ = Utf8(url), S_OK; }
HRESULT Request::GetContent(IRequestContent** content) { return HandOut(content_.get(), content); }
HRESULT Request::GetMethod(BSTR* method) { return ReturnText(method_, method); }
HRESULT Request::GetUrl(BSTR* url) { return ReturnText(url_, url); }

HRESULT Request::SetHeader(BSTR name, VARIANT value) {
  // A name seen for the first time gets a zeroed slot, which is VT_EMPTY, so clearing works for
  // new and repeated names alike. Names are case-sensitive: "depth" would be a second header that
  // Execute does not find.
  VARIANT& slot = headers_[Utf8(name)];
  VariantClear(&slot);
  return VariantCopy(&slot, &value);
}

// The caller owns the copy and must clear it. A missing header gives S_FALSE with VT_EMPTY, so
// clearing is valid then too.
HRESULT Request::GetHeader(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  auto it = headers_.find(Utf8(name));
  if (it == headers_.end()) return S_FALSE;
  return VariantCopy(value, &it->second);
}

std::vector<sim::RecordedHeader> Request::DescribeHeaders() const {
  std::vector<sim::RecordedHeader> described;
  for (const auto& [name, value] : headers_) {
    // The type is kept beside the text so that a VT_I4 2 and a VT_BSTR "2" can be told apart.
    sim::RecordedHeader header{name, V_VT(&value), {}};
    LONG number = 0;
    if (V_VT(&value) == VT_I4 && VariantToLong(value, number)) header.text = std::to_string(number);
    else VariantToText(value, header.text);
    described.push_back(std::move(header));
  }
  return described;
}

HRESULT Request::GetResponse(IResponse** response) {
  if (!response) return E_POINTER;
  *response = nullptr;
  return response_ ? HandOut(response_.get(), response) : E_PENDING;
}

HRESULT Request::SetErrorObject(IUnknown* collector) {
  errors_ = Ref<IUnknown>::AddRefOf(collector);
  return S_OK;
}

// S_FALSE with a null pointer means no collector was set; Execute reports errors only on S_OK.
HRESULT Request::GetErrorObject(IUnknown** collector) {
  if (!collector) return E_POINTER;
  *collector = errors_.get();
  if (*collector) (*collector)->AddRef();
  return *collector ? S_OK : S_FALSE;
}

// --- settings ---

RequestSettings::RequestSettings() : names_(PropertyNameList::New()) {}

HRESULT RequestSettings::SetSwitch(LONG index, LONG value) {
  // The index goes straight into a fixed array, so both ends are checked.
  if (index < 0 || index >= vnclient::kRequestSwitchCount) return E_INVALIDARG;
  switches_[index] = value;
  return S_OK;
}

// Both VARIANTs must convert to a LONG, or nothing is stored. A repeated key replaces the earlier
// value.
HRESULT RequestSettings::SetValue(VARIANT index, VARIANT value) {
  LONG key = 0, number = 0;
  if (!VariantToLong(index, key) || !VariantToLong(value, number)) return E_INVALIDARG;
  values_[key] = number;
  return S_OK;
}

// A key never set gives S_FALSE and VT_EMPTY, which differs from a stored 0.
HRESULT RequestSettings::GetValue(VARIANT index, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  LONG key = 0;
  if (!VariantToLong(index, key)) return E_INVALIDARG;
  auto it = values_.find(key);
  if (it == values_.end()) return S_FALSE;
  V_VT(value) = VT_I4;
  value->lVal = it->second;
  return S_OK;
}

HRESULT RequestSettings::GetNameList(IPropertyNameList** names) { return HandOut(names_.get(), names); }

// A copy, so a recorded request keeps the values of its own run when the settings change later.
std::map<long, long> RequestSettings::Values() const { return {values_.begin(), values_.end()}; }

std::vector<long> RequestSettings::Switches() const { return {std::begin(switches_), std::end(switches_)}; }

// --- executor ---

RequestExecutor::RequestExecutor()
    : events_(static_cast<IConnectionPointContainer*>(this), DIID__IGatewayHandlerEvents),
      settings_(static_cast<RequestSettings*>(RequestSettings::New())) {
  // The two container methods below consult only this list, so a sink can find the events only
  // once they are added.
  points_.Add(&events_);
}

HRESULT RequestExecutor::GetSettings(IRequestSettings** settings) {
  return HandOut(static_cast<IRequestSettings*>(settings_.get()), settings);
}

// The HTTP status of the last Execute, or 0 when the run ended before there was one.
HRESULT RequestExecutor::GetExtraCode(ULONG* code) { return code ? (*code = extraCode_, S_OK) : E_POINTER; }
HRESULT RequestExecutor::GetResponse(IResponse** response) {
  if (!response) return E_POINTER;
  *response = nullptr;
  return response_ ? HandOut(response_.get(), response) : E_PENDING;
}

HRESULT RequestExecutor::EnumConnectionPoints(IEnumConnectionPoints** enumerator) {
  return points_.EnumConnectionPoints(enumerator);
}

HRESULT RequestExecutor::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  return points_.FindConnectionPoint(riid, point);
}

// Fires an event whose last argument is the sinks' cancel answer.
bool RequestExecutor::Cancelled(DISPID event, LONG first, LONG second) {
  // With no sink there is nobody to cancel, so the run goes on.
  if (events_.SinkCount() == 0) return false;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT arguments[3];
  for (auto& a : arguments) VariantInit(&a);
  UINT count = 0;
  // The step event carries the cancel flag alone; the others put two VT_I4 values before it.
  if (event != vnclient::kDispidGatewayStep) {
    V_VT(&arguments[count]) = VT_I4;
    arguments[count++].lVal = first;
    V_VT(&arguments[count]) = VT_I4;
    arguments[count++].lVal = second;
  }
  // Sinks write their answer through this pointer into the local, so it must be read only after
  // FireDispatch returns.
  V_VT(&arguments[count]) = VT_BOOL | VT_BYREF;
  arguments[count++].pboolVal = &cancel;
  events_.FireDispatch(event, arguments, count);
  return cancel != VARIANT_FALSE;
}

// The request as the executor was given it, for tests (sim::RecordedRequests).
sim::RecordedRequest RequestExecutor::Describe(IRequest* request) const {
  sim::RecordedRequest recorded;
  BSTR text = nullptr;
  request->GetMethod(&text);
  recorded.method = Utf8(text);
  SysFreeString(text);
  // The first string is already freed; without the reset a GetUrl that fails would have it freed
  // again.
  text = nullptr;
  request->GetUrl(&text);
  recorded.path = Utf8(text);
  SysFreeString(text);
  // Headers and body names can be read only from this library's own classes; for another
  // implementation of the interfaces they stay empty.
  if (auto* typed = dynamic_cast<Request*>(request)) recorded.headers = typed->DescribeHeaders();
  Ref<IRequestContent> content;
  request->GetContent(content.put());
  if (auto* body = dynamic_cast<RequestContent*>(content.get())) {
    if (body->Names()) recorded.bodyNames = NamesOf(body->Names());
    else if (!body->Text().empty()) recorded.bodyNames = model::ParsePropfindBody(body->Text());
  }
  recorded.settingValues = settings_->Values();
  recorded.switches = settings_->Switches();
  return recorded;
}

HRESULT RequestExecutor::Execute(IRequest* request, LONG* status) {
  if (!request || !status) return E_POINTER;
  // Cleared first, so after a failed or cancelled run GetResponse answers E_PENDING rather than
  // the previous reply.
  response_ = Ref<IResponse>();
  extraCode_ = 0;
  auto& runtime = ClientRuntime::Get();
  sim::RecordedRequest recorded = Describe(request);
  const auto started = std::chrono::steady_clock::now();
  // Every exit after this point goes through here, so each run is recorded and announced as
  // finished. It may be called only once per run, since it moves the record away.
  auto finish = [&](LONG answer, LONG http) {
    *status = answer;
    extraCode_ = static_cast<ULONG>(http);
    recorded.status = answer;
    recorded.executionMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    RecordRequest(std::move(recorded));
    if (answer != vnclient::kStatusOk) {
      Ref<IUnknown> errors;
      if (request->GetErrorObject(errors.put()) == S_OK) ReportError(errors.get(), answer, http, "PROPFIND");
    }
    // Fired last: a sink can already read the extra code and, after success, the response from the
    // executor.
    if (events_.SinkCount()) {
      VARIANT arguments[2];
      for (auto& a : arguments) VariantInit(&a);
      V_VT(&arguments[0]) = VT_I4;
      arguments[0].lVal = answer;
      V_VT(&arguments[1]) = VT_I4;
      arguments[1].lVal = http;
      events_.FireDispatch(vnclient::kDispidGatewayFinished, arguments, 2);
    }
    return S_OK;
  };
  if (events_.SinkCount()) {
    VARIANT started;
    VariantInit(&started);
    V_VT(&started) = VT_DISPATCH;
    // Borrowed for the length of the call, without AddRef, so this VARIANT must not be cleared.
    started.pdispVal = request;
    events_.FireDispatch(vnclient::kDispidGatewayStarted, &started, 1);
  }
  if (Cancelled(vnclient::kDispidGatewayStep, 0, 0)) return finish(vnclient::kStatusCancelled, 0);
  if (auto failure = runtime.Failures().Apply(model::Operation::kRequest)) return finish(failure->status, failure->httpStatus);

  // The request as the server reads it: POST "PROPFIND/<handle>", Depth as a number.
  if (recorded.method != kMethodPost || recorded.path.rfind(model::kPropfindUrlPrefix, 0) != 0)
    return finish(vnclient::kStatusNotImplemented, 0);
  model::PropfindRequest propfind;
  propfind.handle = recorded.path.substr(model::kPropfindUrlPrefix.size());
  VARIANT header;
  BSTR name = NewBstr(kDepthHeader);
  const bool hasDepth = request->GetHeader(name, &header) == S_OK;
  SysFreeString(name);
  if (hasDepth) {
    if (V_VT(&header) != VT_I4) {  // the server takes the depth as a number only
      VariantClear(&header);
      return finish(vnclient::kStatusBadRequest, 0);
    }
    propfind.depth = header.lVal;
  }
  // GetHeader initialises the VARIANT even when the header is missing, so this is valid on both
  // paths and leaves it free for the next header.
  VariantClear(&header);
  name = NewBstr(kClassScopeHeader);
  if (request->GetHeader(name, &header) == S_OK) {
    std::string scope;
    if (VariantToText(header, scope)) propfind.classScope = model::SplitClassScope(scope);
  }
  SysFreeString(name);
  VariantClear(&header);
  Ref<IRequestContent> content;
  request->GetContent(content.put());
  auto* body = dynamic_cast<RequestContent*>(content.get());
  // Names in the content win, and a name list counts even when it is empty. Only content with
  // neither list nor text falls back to the settings' names.
  if (body && (body->Names() || !body->Text().empty())) propfind.names = recorded.bodyNames;
  else propfind.names = NamesOf(settings_->Names());
  const auto values = settings_->Values();
  const auto fetchMask = values.find(vnclient::kRequestValueFetchMask);
  // A missing value counts like 0; any other number turns the standard properties on.
  propfind.standardProperties = fetchMask != values.end() && fetchMask->second != 0;

  if (Cancelled(vnclient::kDispidGatewayWaiting, 0, 0)) return finish(vnclient::kStatusCancelled, 0);
  // The plan is used up only here, so a request refused or cancelled earlier leaves it for the
  // next one. From here on even a failing run consumes it.
  const sim::ReplyForm form = TakeReplyForm();
  propfind.failedPropstatFirst = form == sim::ReplyForm::kFailedPropstatFirst;
  // Only a request for this one name takes the tree path; with a second name beside it, it is
  // answered as an ordinary property request.
  const bool tree = propfind.names.size() == 1 && propfind.names.front() == kMailTreeName;
  Ref<IItemCollection> items;
  model::PropfindReply reply;
  if (tree) {
    // The mail itself first, then its attachments.
    const auto mail = runtime.Model().GetByHandle(propfind.handle);
    if (!mail) return finish(vnclient::kStatusHttpFailure, 404);
    // The raw pointer holds the first reference until the Ref below takes it over.
    auto* list = new ItemCollection();
    list->Append(ItemObj::New(*mail));
    for (uint32_t id : runtime.Model().SubItems(mail->id))
      if (IItemObj* sub = ItemObj::ForObject(id)) list->Append(sub);
    items = Ref<IItemCollection>(list);
    // The body is an empty multistatus because the items themselves carry the answer.
    reply.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus>\n</multistatus>\n";
  } else {
    reply = model::BuildPropfindReply(runtime.Model(), propfind, TakeReplyRoom());
    if (!reply.result.ok()) return finish(reply.result.status, reply.result.httpStatus);
  }
  // Applied after the body is built, so a planned form changes the tree reply too.
  if (form == sim::ReplyForm::kCorrupt) reply.body = kCorruptReply;
  else if (form == sim::ReplyForm::kEmpty) reply.body.clear();
  else if (form == sim::ReplyForm::kUnsplitCdata) JoinSplitCdata(reply.body);
  auto bytes = ShareReplyBody(std::move(reply.body));
  // The reply arrives in chunks; each one is reported with the bytes received so far.
  const size_t chunk = ReceiveChunkBytes();
  // With 10000 bytes and chunks of 4096 the events report 4096, 8192 and 10000. An empty body
  // still gives one event, with 0. The chunk size must be above zero, or a body with content would
  // never finish.
  for (size_t received = 0;;) {
    received = std::min(bytes->size(), received + chunk);
    // The event carries a LONG, so larger counts stay at INT32_MAX.
    const LONG reported = static_cast<LONG>(std::min<size_t>(received, INT32_MAX));
    if (Cancelled(vnclient::kDispidGatewayReceived, kEventPercentScale, reported))
      return finish(vnclient::kStatusCancelled, 0);
    if (received == bytes->size()) break;
  }
  auto* made = new Reply(bytes, items.get());
  if (form == sim::ReplyForm::kShortStream) made->AnnounceMore(kShortStreamMissingBytes);
  // Reply reaches IDispatch through two bases, so the cast picks one of them. The Ref takes over
  // the reference from new.
  Ref<IDispatch> replyObject(static_cast<IReplyBody*>(made));
  response_ = Ref<IResponse>(Response::New(replyObject.get(), kHttpOk));
  // The request hands out the same response object as the executor.
  if (auto* typed = dynamic_cast<Request*>(request)) typed->SetResponse(response_.get());
  return finish(vnclient::kStatusOk, kHttpOk);
}

// A refusal returns S_FALSE with the reason in *status and keeps the earlier list, which GetResult
// goes on handing out.
HRESULT RequestExecutor::ListObjects(BSTR className, ULONG, LONG limit, LONG* status) {
  if (!status) return E_POINTER;
  auto& runtime = ClientRuntime::Get();
  if (auto failure = runtime.Failures().Apply(model::Operation::kQuery)) return *status = failure->status, S_FALSE;
  auto& model = runtime.Model();
  const auto code = model.Classes().CodeOf(Utf8(className));
  if (!code) return *status = vnclient::kStatusBadRequest, S_FALSE;
  auto* list = new ItemCollection();
  const uint32_t user = model.Info().currentUser;
  for (uint32_t id : model.Ids()) {
    // Counts the items kept, not the ids looked at: with limit 2 the walk ends after two readable
    // objects of the class. Zero or less means no limit.
    if (limit > 0 && list->Size() >= static_cast<size_t>(limit)) break;
    auto item = model.Get(id);
    if (item && item->classCode == *code && (model.RightsOf(user, id) & model::kRightRead)) list->Append(ItemObj::New(*item));
  }
  listed_ = Ref<IItemCollection>(list);
  *status = 0;
  return S_OK;
}

HRESULT RequestExecutor::GetResult(VARIANT selector, IItemCollection** results) {
  if (!results) return E_POINTER;
  *results = nullptr;
  LONG which = 0;
  // Any other selector is refused, even when a list is ready.
  if (!VariantToLong(selector, which) || which != kWorkspaceListSelector) return E_INVALIDARG;
  return listed_ ? HandOut(listed_.get(), results) : E_PENDING;
}

HRESULT ExecuteForReply(IRequest* request, LONG, VARIANT* result) {
  // Taken before Execute, which would otherwise use up the plan as its own reply form. It is spent
  // even when the request then fails.
  const bool noResult = TakeReplyFormIf(sim::ReplyForm::kNoResult);
  Ref<IRequestExecutor> executor(RequestExecutor::New());
  LONG status = 0;
  const HRESULT hr = executor->Execute(request, &status);
  if (FAILED(hr)) return hr;
  if (status != 0) {
    // Written without clearing, so the caller must pass an empty VARIANT.
    V_VT(result) = VT_I4;
    result->lVal = status;
    return S_OK;
  }
  Ref<IResponse> response;
  executor->GetResponse(response.put());
  IDispatch* reply = nullptr;
  if (!response || FAILED(response->GetReply(&reply)) || !reply) return E_FAIL;
  if (noResult) {
    // GetReply gave a reference that would otherwise pass to the result, so it is released here.
    reply->Release();
    return S_OK;  // the result stays VT_EMPTY
  }
  V_VT(result) = VT_DISPATCH;
  result->pdispVal = reply;
  return S_OK;
}

}  // namespace vnclient::com

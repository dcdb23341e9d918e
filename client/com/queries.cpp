/*
 * Builds condition trees, runs searches and lineage queries over the client's model, and returns
 * the results as files or collections. A caller fills a Query through its setters and its
 * condition root; Query::Search copies that state into a SearchSpec, records it and runs it.
 * RunSearch writes the outcome to a result-set file, while Searcher::Execute turns it into a
 * collection that GetResult hands out afterwards. Outcomes of a run travel as a status number
 * beside S_OK; failing HRESULTs mean the call itself was unusable. Planned failures are asked for
 * before the model is searched.
 */
#include "com/queries.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "com/client_runtime.h"
#include "com/item_collection.h"
#include "com/item_obj.h"
#include "com/local_files.h"
#include "com/result_set_local_file.h"
#include "com/requests.h"
#include "com/small_objects.h"
#include "com/wide_text.h"
#include "model/propfind_reply.h"
#include "vnclient/simulation.h"
#include "vnclient/status.h"

namespace vnclient::com {
namespace {

// Reported when the query itself succeeded but its result file could not be written. Like a server
// status it arrives with S_OK, so a caller has to look at both.
constexpr LONG kStatusFileNotWritten = -1;

// Every search the client ran, for tests to see what the server was asked.
std::mutex g_recordedMutex;
// Guarded by g_recordedMutex; it grows with each search until ClearRecordedSearches empties it.
std::vector<sim::RecordedSearch> g_recorded;

// Escapes quotes and backslashes, so that the end of a text stays recognisable: a"b becomes
// "a\"b".
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Writes the tree depth first. An and-group over the leaves p < 5 and q < "x" reads and(p < 5, q <
// "x"); a group without children reads and().
void AppendDescription(std::string& out, const model::Condition& c) {
  switch (c.kind) {
    case model::Condition::Kind::kCompare:
      out.append(c.property).append(1, ' ').append(c.op).append(1, ' ');
      if (c.value.kind == model::ValueKind::kDate) {
        // The mark keeps a date apart from a quoted text and a bare number.
        out += '@';
        model::AppendIso8601(out, c.value.number);
      } else if (c.value.kind == model::ValueKind::kText) {
        AppendQuoted(out, c.value.text);
      } else {
        out += std::to_string(c.value.number);
      }
      // A leaf is complete here; the closing parenthesis below belongs to groups.
      return;
    case model::Condition::Kind::kAnd: out += "and("; break;
    case model::Condition::Kind::kOr: out += "or("; break;
    case model::Condition::Kind::kNot: out += "not("; break;
  }
  for (size_t i = 0; i < c.children.size(); ++i) {
    if (i != 0) out += ", ";
    AppendDescription(out, c.children[i]);
  }
  out += ')';
}

std::string Describe(const model::Condition& c) {
  std::string out;
  AppendDescription(out, c);
  return out;
}

void RecordSearch(const model::SearchSpec& spec) {
  // The description is built before the lock is taken, so other threads wait only for the append.
  sim::RecordedSearch record{spec.scopeHandle, spec.limit, spec.itemTypes, Describe(spec.root)};
  std::lock_guard lock(g_recordedMutex);
  g_recorded.push_back(std::move(record));
}

// Any name but "or" and "not" yields an and-group, so callers check the name first, as AddGroup
// does with IsGroupOperator.
model::Condition::Kind GroupKind(const std::string& op) {
  if (op == "or") return model::Condition::Kind::kOr;
  if (op == "not") return model::Condition::Kind::kNot;
  return model::Condition::Kind::kAnd;
}

}  // namespace

// Copies the whole subtree by value. The nodes stay shared with condition objects callers hold, so
// a search works on its copy and later edits do not reach it.
model::Condition ConditionNode::ToCondition() const {
  model::Condition c;
  c.kind = kind;
  c.property = property;
  c.op = op;
  c.value = value;
  for (const auto& child : children) c.children.push_back(child->ToCondition());
  return c;
}

// The leaf joins the tree only after its property, operator and value have passed, so a refused
// condition leaves the group unchanged.
HRESULT QueryCondition::AddCondition(BSTR property, BSTR op, VARIANT value) {
  auto leaf = std::make_shared<ConditionNode>();
  leaf->kind = model::Condition::Kind::kCompare;
  leaf->property = Utf8(property);
  leaf->op = Utf8(op);
  if (leaf->property.empty() || !model::IsCompareOperator(leaf->op)) return E_INVALIDARG;
  std::string text;
  LONG number = 0;
  // The order decides the kind of the value: a date first, then whatever VariantToText accepts,
  // and a number only for what it refuses.
  if (V_VT(&value) == VT_DATE) leaf->value = model::PropertyValue::Date(model::FromOleDate(value.date));
  else if (VariantToText(value, text)) leaf->value = model::PropertyValue::Text(text);
  else if (VariantToLong(value, number)) leaf->value = model::PropertyValue::Int(number);
  else return DISP_E_TYPEMISMATCH;
  node_->children.push_back(std::move(leaf));
  return S_OK;
}

// The new node is held both by the tree and by the object handed out, so conditions added to that
// object belong to the query without a further call.
HRESULT QueryCondition::AddGroup(BSTR op, IQueryCondition** group) {
  if (!group) return E_POINTER;
  const std::string name = Utf8(op);
  if (!model::IsGroupOperator(name)) return E_INVALIDARG;
  auto node = std::make_shared<ConditionNode>();
  node->kind = GroupKind(name);
  node_->children.push_back(node);
  *group = New(node);
  return S_OK;
}

HRESULT QueryCondition::GetCount(LONG* count) {
  return count ? (*count = static_cast<LONG>(node_->children.size()), S_OK) : E_POINTER;
}

// Later children move down: after removing index 1 of three, the former index 2 is index 1. An
// object handed out for the removed child keeps its node alive, but changes to it no longer reach
// this group.
HRESULT QueryCondition::Remove(LONG index) {
  if (index < 0 || static_cast<size_t>(index) >= node_->children.size()) return E_INVALIDARG;
  node_->children.erase(node_->children.begin() + index);
  return S_OK;
}

// Each call wraps the same node in a new object, so the objects differ while their edits meet in
// one tree.
HRESULT QueryCondition::GetItem(LONG index, IQueryCondition** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  if (index < 0 || static_cast<size_t>(index) >= node_->children.size()) return E_INVALIDARG;
  *item = New(node_->children[static_cast<size_t>(index)]);
  return S_OK;
}

HRESULT QueryCondition::Compare(IQueryCondition* other) {
  auto* typed = dynamic_cast<QueryCondition*>(other);
  if (!typed) return E_INVALIDARG;
  // Compares the conditions' contents, not the nodes' identity. S_FALSE also passes SUCCEEDED, so
  // a caller must test for S_OK.
  return node_->ToCondition() == typed->node_->ToCondition() ? S_OK : S_FALSE;
}

Query::Query() : itemTypeList_(PropertyNameList::New()) {}

HRESULT Query::SetOptions(ULONG options) { return options_ = options, S_OK; }
HRESULT Query::GetItemTypeList(IPropertyNameList** list) { return HandOut(itemTypeList_.get(), list); }
HRESULT Query::GetContent(IRequestContent** content) {
  if (content) *content = nullptr;
  return E_NOTIMPL;  // a query has conditions, not a body
}
HRESULT Query::GetHeader(BSTR, VARIANT* value) {
  if (!value) return E_POINTER;
  // The caller's variant is taken as uninitialised: VariantInit frees nothing it may have held.
  VariantInit(value);
  return S_FALSE;
}
HRESULT Query::GetMethod(BSTR* method) { return ReturnText("SEARCH", method); }
HRESULT Query::GetUrl(BSTR* url) { return ReturnText(scope_, url); }
HRESULT Query::GetResponse(IResponse** response) {
  if (response) *response = nullptr;
  return E_PENDING;  // results come from the searcher
}
HRESULT Query::SetErrorObject(IUnknown* collector) {
  errors_ = Ref<IUnknown>::AddRefOf(collector);
  return S_OK;
}
// The caller receives a counted reference to release, or null with S_FALSE when no collector is
// set.
HRESULT Query::GetErrorObject(IUnknown** collector) {
  if (!collector) return E_POINTER;
  *collector = errors_.get();
  if (*collector) (*collector)->AddRef();
  return *collector ? S_OK : S_FALSE;
}
HRESULT Query::SetStartHandle(BSTR handle) { return startHandle_ = Utf8(handle), S_OK; }
HRESULT Query::SetScope(BSTR handle) { return scope_ = Utf8(handle), S_OK; }
// A refused limit leaves the previous one in force. The check also protects the cast to size_t in
// Search, where -1 would become a huge limit.
HRESULT Query::SetLimit(LONG limit) { return limit > 0 ? (limit_ = limit, S_OK) : E_INVALIDARG; }
// The object shares root_, so conditions added through it count in the next search.
HRESULT Query::GetConditionRoot(IQueryCondition** root) {
  if (!root) return E_POINTER;
  *root = QueryCondition::New(root_);
  return S_OK;
}
HRESULT Query::SetItemTypes(BSTR classNames) { return itemTypes_ = model::SplitClassScope(Utf8(classNames)), S_OK; }
namespace {
// Set by the simulation switch at the end of this file.
std::atomic<bool> g_throwLineageCompletion{false};
}  // namespace

// Answers the status of the last RunSearch or RunLineageQuery on this object; a run through
// Searcher::Execute does not set it. The exception switch is cleared by the first query that
// throws, and a query without a lineage run leaves it set.
HRESULT Query::GetCompletionStatus(LONG* status) {
  if (!status) return E_POINTER;
  // The real client's completion can fail with an exception; tests ask for one.
  if (lineageRun_ && g_throwLineageCompletion.exchange(false)) throw std::runtime_error("lineage completion failed");
  *status = completion_;
  return S_OK;
}

HRESULT Query::RunLineageQuery(BSTR resultFile, ULONG objectId, LONG, LONG, LONG, LONG* status) {
  if (!status) return E_POINTER;
  // Set before anything can fail, so that a failed lineage run counts as one too in
  // GetCompletionStatus.
  lineageRun_ = true;
  auto& runtime = ClientRuntime::Get();
  if (auto failure = runtime.Failures().Apply(model::Operation::kQuery)) return *status = completion_ = failure->status, S_OK;
  model::ResultSet results;
  const auto result = model::RunLineageQuery(runtime.Model(), objectId, results);
  if (!result.ok()) return *status = completion_ = result.status, S_OK;
  *status = completion_ = WriteResultSet(resultFile, results) ? 0 : kStatusFileNotWritten;
  return S_OK;
}

namespace {

// A planned slow search waits in steps, so that an abort ends it within one step.
constexpr DWORD kAbortCheckMs = 10;

// Takes the planned answer of the query and waits its delay; the status to answer instead
// of searching (0: search), kStatusCancelledQuiet when the wait was aborted.
LONG PlannedAnswer(const std::atomic<bool>* aborted) {
  auto failure = ClientRuntime::Get().Failures().Take(model::Operation::kQuery);
  if (!failure) return kStatusOk;
  // The flag is read before each step. A delay of 25 sleeps three times, at 0, 10 and 20, so the
  // wait is rounded up to whole steps.
  for (int waited = 0; waited < failure->delayMs; waited += static_cast<int>(kAbortCheckMs)) {
    if (aborted && aborted->load()) return kStatusCancelledQuiet;
    Sleep(kAbortCheckMs);
  }
  // A planned status of 0 only delays: the caller then goes on to the real search.
  return failure->status;
}

}  // namespace

LONG Query::Search(model::ResultSet& results, const std::atomic<bool>* aborted) {
  auto& runtime = ClientRuntime::Get();
  if (const LONG planned = PlannedAnswer(aborted)) return planned;
  // Catches an abort that came during the last sleep, or before a search for which nothing was
  // planned.
  if (aborted && aborted->load()) return kStatusCancelledQuiet;
  model::SearchSpec spec;
  // Without a scope the search starts at the model's root.
  spec.scopeHandle = scope_.empty() ? runtime.Model().HandleOf(runtime.Model().Info().root) : scope_;
  spec.itemTypes = itemTypes_;
  // Names of the item-type list that are class names select classes too.
  const auto classes = runtime.Model().Classes();
  // Names that are no classes are skipped. The cast relies on the list being the PropertyNameList
  // made in the constructor.
  for (const auto& name : static_cast<PropertyNameList*>(itemTypeList_.get())->Names())
    if (classes.CodeOf(name)) spec.itemTypes.push_back(name);
  spec.root = root_->ToCondition();
  spec.limit = static_cast<size_t>(limit_);
  // Recorded before the run, so a search the model refuses is listed too, while one ended by a
  // planned failure or an abort is not.
  RecordSearch(spec);
  return model::RunSearch(runtime.Model(), spec, results).status;
}

HRESULT Query::RunSearch(BSTR resultFile, LONG* status) {
  if (!status) return E_POINTER;
  model::ResultSet results;
  *status = completion_ = Search(results);
  // The file is written only after a successful search.
  if (*status != 0) return S_OK;
  *status = completion_ = WriteResultSet(resultFile, results) ? 0 : kStatusFileNotWritten;
  return S_OK;
}

HRESULT Searcher::NewRequest(IRequest** request) {
  if (!request) return E_POINTER;
  // Kept so that Execute can find the error collector set on this request; a further call replaces
  // it.
  request_ = Ref<IRequest>(Request::New());
  return HandOut(request_.get(), request);
}

HRESULT Searcher::Reset() {
  // Drops the results only: the request and an abort stay in force.
  results_ = Ref<IItemCollection>();
  return S_OK;
}

HRESULT Searcher::Execute(IRequest* query, LONG* status) {
  if (!query || !status) return E_POINTER;
  Ref<IQuery> typedQuery;
  // Two steps, because another class could answer IQuery as well, and Search exists only on Query.
  if (FAILED(query->QueryInterface(IID_IQuery, reinterpret_cast<void**>(typedQuery.put())))) return E_NOINTERFACE;
  auto* typed = dynamic_cast<Query*>(typedQuery.get());
  if (!typed) return E_INVALIDARG;
  model::ResultSet results;
  *status = typed->Search(results, &aborted_);
  if (*status != 0) {
    // The failure goes to the collector of the searcher's request, else the query's own.
    Ref<IUnknown> errors;
    // Any answer but S_OK, such as S_FALSE for no collector, moves on to the query's own.
    if (!request_ || request_->GetErrorObject(errors.put()) != S_OK) query->GetErrorObject(errors.put());
    ReportError(errors.get(), *status, 0, "Search");
    return S_OK;
  }
  auto* list = new ItemCollection();
  auto& model = ClientRuntime::Get().Model();
  // An entry whose handle the model cannot resolve is left out, so the collection may be shorter
  // than the results.
  for (const auto& entry : results.entries)
    if (auto item = model.GetByHandle(entry.handle)) list->Append(ItemObj::New(*item), entry.extra);
  results_ = Ref<IItemCollection>(list);
  return S_OK;
}

HRESULT Searcher::Abort() {
  // A search running on another thread ends at its next step with the status "cancelled";
  // an aborted searcher runs no search again.
  aborted_ = true;
  return S_OK;
}

HRESULT Searcher::GetResult(VARIANT selector, IItemCollection** results) {
  if (!results) return E_POINTER;
  *results = nullptr;
  LONG which = 0;
  if (!VariantToLong(selector, which) || which != vnclient::kSearchResultItems) return E_INVALIDARG;
  // E_PENDING until an Execute has succeeded, and again after Reset.
  return results_ ? HandOut(results_.get(), results) : E_PENDING;
}

// The arguments have no effect; the value is 0 unless a failure is planned for this operation.
HRESULT OnlineTest::Test(LONG, LONG, VARIANT, LONG* value) {
  if (!value) return E_POINTER;
  auto failure = ClientRuntime::Get().Failures().Apply(model::Operation::kOnlineTest);
  *value = failure ? failure->status : 0;
  return S_OK;
}

}  // namespace vnclient::com

namespace vnclient::sim {

void ThrowOnNextLineageCompletion() { com::g_throwLineageCompletion = true; }

// Null or a foreign implementation gives an empty string.
std::string DescribeConditions(IQueryCondition* node) {
  auto* typed = dynamic_cast<com::QueryCondition*>(node);
  return typed ? com::Describe(typed->Node().ToCondition()) : std::string();
}

// Returns a copy made under the lock, so a test can walk it while searches go on.
std::vector<RecordedSearch> RecordedSearches() {
  std::lock_guard lock(com::g_recordedMutex);
  return com::g_recorded;
}

void ClearRecordedSearches() {
  std::lock_guard lock(com::g_recordedMutex);
  com::g_recorded.clear();
}

}  // namespace vnclient::sim

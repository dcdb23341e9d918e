// Queries over a server: the lineage of a container (the chain of containers from the top
// down to it) and searches (scope, limit, a tree of conditions, item types). Results are
// written as result-set files that IItemCollection::Load reads; the searcher runs a search
// query as a request and hands its results out as a collection.
#pragma once

#include "platform/ole.h"
#include "vnclient/ids.h"

struct IItemCollection;
struct IPropertyNameList;
struct IRequest;

namespace vnclient {

// Query options.
constexpr ULONG kQueryLineage = 0x380000;

// Condition operators of AddCondition, and group operators of AddGroup.
// Conditions: "eq", "ne", "lt", "lte", "gt", "gte", "contains", "startswith".
// Groups: "and", "or", "not".
constexpr LONG kDefaultQueryLimit = 4000;

// ISearcher::GetResult selector (VT_I4).
constexpr LONG kSearchResultItems = 78;

}  // namespace vnclient

// A node of a condition tree: a group holding items, each a condition or a sub-group.
struct IQueryCondition : public IDispatch {
  // value: VT_BSTR, VT_I4 or VT_DATE.
  virtual HRESULT STDMETHODCALLTYPE AddCondition(BSTR property, BSTR op, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddGroup(BSTR op, IQueryCondition** group) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(LONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(LONG index) = 0;
  // S_OK when the two trees are equal (the same kind, operator, name and value, and equal
  // items in the same order), S_FALSE when not.
  virtual HRESULT STDMETHODCALLTYPE Compare(IQueryCondition* other) = 0;
  // The item at index (0 first): a condition or a group, sharing this tree.
  virtual HRESULT STDMETHODCALLTYPE GetItem(LONG index, IQueryCondition** item) = 0;
};

struct IQuery : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetOptions(ULONG options) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStartHandle(BSTR handle) = 0;
  // Writes the containers above objectId, top first and the object last, to resultFile.
  virtual HRESULT STDMETHODCALLTYPE RunLineageQuery(BSTR resultFile, ULONG objectId, LONG reserved1,
                                                    LONG reserved2, LONG reserved3, LONG* status) = 0;
  // May be called after a run; *status 0 when the query completed.
  virtual HRESULT STDMETHODCALLTYPE GetCompletionStatus(LONG* status) = 0;
  // Scope: the handle of the container searched ("Collection-12"), its subtree included.
  virtual HRESULT STDMETHODCALLTYPE SetScope(BSTR handle) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLimit(LONG limit) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConditionRoot(IQueryCondition** root) = 0;
  // Class names separated by ';' ("MailMessage;Document"); empty means every class.
  virtual HRESULT STDMETHODCALLTYPE SetItemTypes(BSTR classNames) = 0;
  // The item-type list to fill: class names select the classes searched, other names are
  // properties the results should carry.
  virtual HRESULT STDMETHODCALLTYPE GetItemTypeList(IPropertyNameList** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunSearch(BSTR resultFile, LONG* status) = 0;
};

// Runs search queries. A query object also answers IRequest, as which the searcher executes
// it; the request the searcher makes carries the error collector of the execution.
struct ISearcher : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE NewRequest(IRequest** request) = 0;
  // Forgets the last request and results.
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  // query: the query object as IRequest; *status 0 when the results are there.
  virtual HRESULT STDMETHODCALLTYPE Execute(IRequest* query, LONG* status) = 0;
  // Ends a running Execute (on another thread) with the status kStatusCancelledQuiet; the
  // searcher runs nothing after it.
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  // selector VT_I4 kSearchResultItems: the results, a collection that also answers IPersistStream.
  virtual HRESULT STDMETHODCALLTYPE GetResult(VARIANT selector, IItemCollection** results) = 0;
};

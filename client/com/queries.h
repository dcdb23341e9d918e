// Query objects over the model: lineage and search queries writing result-set files, their
// condition trees, the searcher that runs a search into a collection, and the online test.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "model/queries.h"
#include "vnclient/item_collection.h"
#include "vnclient/online_test.h"
#include "vnclient/property_names.h"
#include "vnclient/query.h"
#include "vnclient/request.h"

namespace vnclient::com {

// A condition group; its children are shared with the query that owns the tree.
struct ConditionNode {
  model::Condition::Kind kind = model::Condition::Kind::kAnd;
  std::string property, op;
  model::PropertyValue value;
  std::vector<std::shared_ptr<ConditionNode>> children;
  model::Condition ToCondition() const;
};

class QueryCondition : public ComObject<QueryCondition, IQueryCondition> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IQueryCondition;
  explicit QueryCondition(std::shared_ptr<ConditionNode> node) : node_(std::move(node)) {}
  HRESULT AddCondition(BSTR property, BSTR op, VARIANT value) override;
  HRESULT AddGroup(BSTR op, IQueryCondition** group) override;
  HRESULT GetCount(LONG* count) override;
  HRESULT Remove(LONG index) override;
  HRESULT Compare(IQueryCondition* other) override;
  HRESULT GetItem(LONG index, IQueryCondition** item) override;
  const ConditionNode& Node() const { return *node_; }

 private:
  std::shared_ptr<ConditionNode> node_;
};

// A query; it also answers IRequest, so that a searcher can execute it as a request.
class Query : public ComObject<Query, IQuery, IRequest> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IQuery;
  template <class I>
  static const IID& IidOf() {
    return IID_IRequest;
  }
  Query();

  HRESULT SetOptions(ULONG options) override;
  HRESULT SetStartHandle(BSTR handle) override;
  HRESULT RunLineageQuery(BSTR resultFile, ULONG objectId, LONG, LONG, LONG, LONG* status) override;
  HRESULT GetCompletionStatus(LONG* status) override;
  HRESULT SetScope(BSTR handle) override;
  HRESULT SetLimit(LONG limit) override;
  HRESULT GetConditionRoot(IQueryCondition** root) override;
  HRESULT SetItemTypes(BSTR classNames) override;
  HRESULT GetItemTypeList(IPropertyNameList** list) override;
  HRESULT RunSearch(BSTR resultFile, LONG* status) override;

  // IRequest: a query carries no HTTP request of its own; only the error collector counts.
  HRESULT SetMethod(BSTR) override { return S_OK; }
  HRESULT SetUrl(BSTR) override { return S_OK; }
  HRESULT GetContent(IRequestContent** content) override;
  HRESULT SetHeader(BSTR, VARIANT) override { return S_OK; }
  HRESULT GetHeader(BSTR, VARIANT* value) override;
  HRESULT GetMethod(BSTR* method) override;
  HRESULT GetUrl(BSTR* url) override;
  HRESULT GetResponse(IResponse** response) override;
  HRESULT SetErrorObject(IUnknown* collector) override;
  HRESULT GetErrorObject(IUnknown** collector) override;
  // Both bases declare these; one implementation serves both.
  HRESULT QueryInterface(REFIID riid, void** object) override { return ComObject::QueryInterface(riid, object); }
  ULONG AddRef() override { return ComObject::AddRef(); }
  ULONG Release() override { return ComObject::Release(); }
  HRESULT GetTypeInfoCount(UINT* count) override { return vnp::DispatchImpl<IQuery>::GetTypeInfoCount(count); }
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return vnp::DispatchImpl<IQuery>::GetTypeInfo(index, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return vnp::DispatchImpl<IQuery>::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argumentError) override {
    return vnp::DispatchImpl<IQuery>::Invoke(member, riid, lcid, flags, params, result, exception, argumentError);
  }

  // Runs the search into results; the server status. A planned slow search stops waiting,
  // answering kStatusCancelledQuiet, once `aborted` is set.
  LONG Search(model::ResultSet& results, const std::atomic<bool>* aborted = nullptr);

 private:
  ULONG options_ = 0;
  std::string startHandle_;
  std::string scope_;
  LONG limit_ = 4000;
  std::vector<std::string> itemTypes_;
  Ref<IPropertyNameList> itemTypeList_;
  std::shared_ptr<ConditionNode> root_ = std::make_shared<ConditionNode>();
  LONG completion_ = 0;
  bool lineageRun_ = false;
  Ref<IUnknown> errors_;
};

class Searcher : public ComObject<Searcher, ISearcher> {
 public:
  static constexpr const IID& kPrimaryIid = IID_ISearcher;
  HRESULT NewRequest(IRequest** request) override;
  HRESULT Reset() override;
  HRESULT Execute(IRequest* query, LONG* status) override;
  HRESULT Abort() override;
  HRESULT GetResult(VARIANT selector, IItemCollection** results) override;

 private:
  Ref<IRequest> request_;
  Ref<IItemCollection> results_;
  std::atomic<bool> aborted_{false};  // set by Abort, from any thread, for good
};

class OnlineTest : public ComObject<OnlineTest, IOnlineTest> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IOnlineTest;
  HRESULT Test(LONG reserved1, LONG reserved2, VARIANT caption, LONG* value) override;
};

}  // namespace vnclient::com

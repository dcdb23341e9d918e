// Query objects over the model: lineage and search queries writing result-set files, their
// condition trees, the searcher that runs a search into a collection, and the online test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "model/queries.h"
#include "vnclient/item_collection.h"
#include "vnclient/online_test.h"
#include "vnclient/query.h"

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
  const ConditionNode& Node() const { return *node_; }

 private:
  std::shared_ptr<ConditionNode> node_;
};

class Query : public ComObject<Query, IQuery> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IQuery;
  HRESULT SetOptions(ULONG options) override;
  HRESULT SetStartHandle(BSTR handle) override;
  HRESULT RunLineageQuery(BSTR resultFile, ULONG objectId, LONG, LONG, LONG, LONG* status) override;
  HRESULT GetCompletionStatus(LONG* status) override;
  HRESULT SetScope(BSTR handle) override;
  HRESULT SetLimit(LONG limit) override;
  HRESULT GetConditionRoot(IQueryCondition** root) override;
  HRESULT SetItemTypes(BSTR classNames) override;
  HRESULT RunSearch(BSTR resultFile, LONG* status) override;

  // Runs the search into results; the server status.
  LONG Search(model::ResultSet& results);

 private:
  ULONG options_ = 0;
  std::string startHandle_;
  std::string scope_;
  LONG limit_ = 4000;
  std::vector<std::string> itemTypes_;
  std::shared_ptr<ConditionNode> root_ = std::make_shared<ConditionNode>();
  LONG completion_ = 0;
};

class Searcher : public ComObject<Searcher, ISearcher> {
 public:
  static constexpr const IID& kPrimaryIid = IID_ISearcher;
  HRESULT NewRequest(IQuery** query) override;
  HRESULT Reset() override;
  HRESULT Execute(IUnknown* request, LONG* status) override;
  HRESULT Abort() override;
  HRESULT GetResult(VARIANT selector, IItemCollection** results) override;

 private:
  Ref<IItemCollection> results_;
};

class OnlineTest : public ComObject<OnlineTest, IOnlineTest> {
 public:
  static constexpr const IID& kPrimaryIid = IID_IOnlineTest;
  HRESULT Test(LONG reserved1, LONG reserved2, VARIANT caption, LONG* value) override;
};

}  // namespace vnclient::com

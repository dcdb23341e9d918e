// Queries over the model: the lineage of an object (its containers from the top down, the
// object last) and searches (a scope's subtree, item types, a tree of conditions, a limit).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/result_set_file.h"
#include "model/server_model.h"

namespace vnclient::model {

// A node of a condition tree. Groups combine their children ("and", "or", "not" of the
// first child); conditions compare a property with a value: "eq", "ne", "lt", "lte", "gt",
// "gte" (numbers and dates by value, texts ignoring case; a date property compares with a
// date text of ISO 8601 or HTTP form by value), "contains" and "startswith" (texts, ignoring
// case). Properties: "displayname", "summary", "description", "body", "content" (the
// content's bytes), "contentType", "fileName" or "document", "creationdate",
// "getlastmodified", "expiration_date", "size" or "getcontentlength", "owner", "entitytype"
// (the class, "File" for documents, custom classes by their base too), "postedDate" (the
// item's own, else its creation) and any named property ("subject", "from", "to", "cc",
// "messageID", "received" of mail).
struct Condition {
  enum class Kind { kAnd, kOr, kNot, kCompare } kind = Kind::kAnd;
  std::string property;
  std::string op;
  PropertyValue value;  // kText, kInt or kDate
  std::vector<Condition> children;
  bool operator==(const Condition&) const = default;
};

// Group operators and comparison operators the trees accept.
bool IsGroupOperator(const std::string& op);
bool IsCompareOperator(const std::string& op);

struct SearchSpec {
  std::string scopeHandle;               // the container searched, its subtree included
  std::vector<std::string> itemTypes;    // class names; empty: every class
  Condition root;                        // an empty "and" matches everything
  size_t limit = 4000;
};

// The object's lineage as result entries; status -400/404 for an unknown object.
OpResult RunLineageQuery(const ServerModel& model, uint32_t objectId, ResultSet& results);
// Objects the current user may read, in tree order (each once), at most limit of them.
OpResult RunSearch(const ServerModel& model, const SearchSpec& spec, ResultSet& results);
bool Matches(const ServerModel& model, const ServerItem& item, const Condition& condition);

}  // namespace vnclient::model

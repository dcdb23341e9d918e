/*
 * Evaluates condition trees against items, walks a container's subtree to collect the matches, and
 * lists an object with its containers. RunSearch checks the tree once with ValidTree and then
 * calls Matches for the items it may read. Matches recurses through the groups; at a comparison it
 * fetches the property with ValueOf and picks a date, number or text comparison from the kinds of
 * both sides. The query functions write into the caller's ResultSet and touch it only after their
 * checks have passed.
 */
#include "model/queries.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "vnclient/status.h"

namespace vnclient::model {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of a property of an item, in the form the comparison needs. Mail keeps its
// header fields ("subject", "from", "to", "cc", "messageID", "received") as named properties.
std::optional<PropertyValue> ValueOf(const ServerModel& model, const ServerItem& item, const std::string& name) {
  // The built-in names are tested before the property maps, so a named property called "summary"
  // can't replace the item's own field.
  if (name == "displayname" || name == "name") return PropertyValue::Text(item.name);
  if (name == "summary") return PropertyValue::Text(item.summary);
  if (name == "description") return PropertyValue::Text(item.description);
  if (name == "body") return PropertyValue::Text(item.body);
  // An item without content has no value here, which differs from empty content: only the latter
  // can satisfy "eq" with an empty text.
  if (name == "content") return item.content ? std::optional(PropertyValue::Text(*item.content)) : std::nullopt;
  if (name == "contentType" || name == "getcontenttype") return PropertyValue::Text(item.contentType);
  if (name == "fileName" || name == "document") return PropertyValue::Text(item.fileName);
  if (name == "creationdate") return PropertyValue::Date(item.created);
  if (name == "getlastmodified") return PropertyValue::Date(item.modified != kNoDate ? item.modified : item.created);
  if (name == "expiration_date") return item.expires != kNoDate ? std::optional(PropertyValue::Date(item.expires)) : std::nullopt;
  if (name == "size" || name == "getcontentlength") return PropertyValue::Int(static_cast<int64_t>(item.ContentSize()));
  if (name == "owner") return PropertyValue::Text(model.NameOf(item.owner));
  // A named property hides a custom one of the same name. Both come before the "postedDate"
  // fallback, so a stored posting date wins over the creation date.
  if (auto it = item.properties.find(name); it != item.properties.end()) return it->second;
  if (auto it = item.customProperties.find(name); it != item.customProperties.end()) return it->second;
  // A post's posting date is its creation.
  if (name == "postedDate") return PropertyValue::Date(item.created);
  return std::nullopt;
}

// "entitytype" names the item's class ("File" reads as Document); a custom class matches
// through its base class too.
bool MatchesEntityType(const ServerModel& model, const ServerItem& item, const Condition& c) {
  const ClassTable classes = model.Classes();
  const auto wanted = classes.CodeOf(c.value.text);
  // A class name the table doesn't know leaves this false, so "eq" fails and "ne" holds for every
  // item.
  const bool same = wanted && (*wanted == item.classCode || *wanted == classes.BaseOf(item.classCode));
  if (c.op == "eq" || c.op == "contains") return same;
  if (c.op == "ne") return !same;
  return false;
}

// Texts are ordered character by character after lowering, so "10" is less than "9". An empty
// right side satisfies both "contains" and "startswith".
bool CompareTexts(const std::string& op, std::string left, std::string right) {
  left = Lower(left);
  right = Lower(right);
  if (op == "contains") return left.find(right) != std::string::npos;
  if (op == "startswith") return left.rfind(right, 0) == 0;
  const int order = left.compare(right);
  if (op == "eq") return order == 0;
  if (op == "ne") return order != 0;
  if (op == "lt") return order < 0;
  if (op == "lte") return order <= 0;
  if (op == "gt") return order > 0;
  if (op == "gte") return order >= 0;
  return false;
}

bool CompareNumbers(const std::string& op, int64_t left, int64_t right) {
  if (op == "eq") return left == right;
  if (op == "ne") return left != right;
  if (op == "lt") return left < right;
  if (op == "lte") return left <= right;
  if (op == "gt") return left > right;
  if (op == "gte") return left >= right;
  return false;
}

std::string AsText(const PropertyValue& v) {
  switch (v.kind) {
    case ValueKind::kText: return v.text;
    case ValueKind::kInt:
    case ValueKind::kBool: return std::to_string(v.number);
    case ValueKind::kDate: return FormatIso8601(v.number);
    case ValueKind::kTextList: {
      std::string joined;
      // The break after each entry keeps a search from matching across two of them: {"ab", "cd"}
      // becomes "ab\ncd\n", in which "bc" isn't found.
      for (const auto& s : v.list) joined += s + "\n";
      return joined;
    }
    default: return v.text;
  }
}

// An empty "and" or "or" passes, because all_of over no children is true. A comparison needs a
// property name and a known operator.
bool ValidTree(const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::kCompare: return !c.property.empty() && IsCompareOperator(c.op);
    case Condition::Kind::kNot:
      if (c.children.size() != 1) return false;
      // The single child of a "not" must itself be valid, so it shares the check of the other
      // groups.
      [[fallthrough]];
    default:
      return std::all_of(c.children.begin(), c.children.end(), ValidTree);
  }
}

}  // namespace

bool IsGroupOperator(const std::string& op) { return op == "and" || op == "or" || op == "not"; }

bool IsCompareOperator(const std::string& op) {
  static const char* const kOps[] = {"eq", "ne", "lt", "lte", "gt", "gte", "contains", "startswith"};
  return std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps);
}

// Without children an "and" is true and an "or" is false. The child count is tested again for
// "not" because this function can be called without ValidTree, and front() needs a child.
bool Matches(const ServerModel& model, const ServerItem& item, const Condition& c) {
  switch (c.kind) {
    case Condition::Kind::kAnd:
      return std::all_of(c.children.begin(), c.children.end(), [&](const Condition& x) { return Matches(model, item, x); });
    case Condition::Kind::kOr:
      return std::any_of(c.children.begin(), c.children.end(), [&](const Condition& x) { return Matches(model, item, x); });
    case Condition::Kind::kNot:
      return c.children.size() == 1 && !Matches(model, item, c.children.front());
    case Condition::Kind::kCompare: break;
  }
  if (c.property == "entitytype" && c.value.kind == ValueKind::kText) return MatchesEntityType(model, item, c);
  const auto value = ValueOf(model, item, c.property);
  // A missing value differs from everything, so "ne" holds and the other operators fail.
  if (!value) return c.op == "ne";
  const bool textOp = c.op == "contains" || c.op == "startswith";
  // A date given as text (ISO 8601 or the HTTP form) compares with a date by value.
  if (value->kind == ValueKind::kDate && c.value.kind == ValueKind::kText && !textOp)
    if (const auto date = ParseConditionDate(c.value.text)) return CompareNumbers(c.op, value->number, *date);
  // A text value is never numeric, so a date text that can't be parsed falls through to the text
  // comparison below.
  const bool numeric = (value->kind == ValueKind::kInt || value->kind == ValueKind::kDate || value->kind == ValueKind::kBool) &&
                       (c.value.kind == ValueKind::kInt || c.value.kind == ValueKind::kDate);
  if (numeric && !textOp) return CompareNumbers(c.op, value->number, c.value.number);
  return CompareTexts(c.op, AsText(*value), AsText(c.value));
}

OpResult RunLineageQuery(const ServerModel& model, uint32_t objectId, ResultSet& results) {
  const auto item = model.Get(objectId);
  if (!item) return {kStatusHttpFailure, kHttpNotFound, 0};
  results.serverId = model.Info().id;
  results.entries.clear();
  std::vector<uint32_t> chain = model.Lineage(objectId);
  // The object goes after its containers, which makes it the last entry.
  chain.push_back(objectId);
  for (uint32_t id : chain) results.entries.push_back({model.HandleOf(id), 0, model.NameOf(id)});
  return {kStatusOk, 0, objectId};
}

// Walks the subtree depth first with an explicit stack. Reaching the limit ends the walk with the
// same status as a complete one, and a limit of 0 gives an empty result.
OpResult RunSearch(const ServerModel& model, const SearchSpec& spec, ResultSet& results) {
  const auto scope = model.GetByHandle(spec.scopeHandle);
  if (!scope) return {kStatusHttpFailure, kHttpNotFound, 0};
  if (!ValidTree(spec.root)) return {kStatusBadRequest, kHttpBadRequest, 0};
  const ServerInfo info = model.Info();
  const ClassTable classes = model.Classes();
  results.serverId = info.id;
  results.entries.clear();
  // Starting with the scope in the set keeps it out of its own results, even if something below it
  // lists it as a child.
  std::unordered_set<uint32_t> seen{scope->id};
  std::vector<uint32_t> pending = model.Children(scope->id);
  // Items are taken from the back, so children A, B, C are stacked as C, B, A and A is visited
  // first.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty() && results.entries.size() < spec.limit) {
    const uint32_t id = pending.back();
    pending.pop_back();
    // An object found in several containers is handled once; this also ends the walk if containers
    // form a loop.
    if (!seen.insert(id).second) continue;
    const auto item = model.Get(id);
    // Skipping here also leaves the object's children off the stack, so a branch below an
    // unreadable container is reached only through another container.
    if (!item || !(model.RightsOf(info.currentUser, id) & kRightRead)) continue;
    const std::string className = classes.NameOf(item->classCode);
    const bool typeWanted = spec.itemTypes.empty() ||
                            std::find(spec.itemTypes.begin(), spec.itemTypes.end(), className) != spec.itemTypes.end();
    if (typeWanted && Matches(model, *item, spec.root))
      results.entries.push_back({FormatHandle(className, id), 0, item->name});
    // Children are stacked whether or not their parent matched, since a match may lie deeper.
    // Reversed again, they come before the parent's siblings: A with children A1 and A2 gives A,
    // A1, A2, B.
    auto children = model.Children(id);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return {kStatusOk, 0, 0};
}

}  // namespace vnclient::model

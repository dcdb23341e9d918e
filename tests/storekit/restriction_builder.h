// Restrictions built in place for the table tests; the nodes, groups and values (deep copies)
// live as long as the builder.
#pragma once

#include <deque>
#include <vector>

#include "tests/storekit/table_test_rows.h"

namespace vntest {

// Nodes, groups and values sit in deques because appending to a deque leaves existing elements
// where they are. Pointers returned earlier therefore stay valid while a larger tree is built from
// them.
class RestrictionBuilder {
 public:
  SRestriction* Property(ULONG relop, const SPropValue& value) {
    SRestriction* r = New(RES_PROPERTY);
    r->res.resProperty = {relop, value.ulPropTag, Value(value)};
    return r;
  }
  SRestriction* Content(ULONG fuzzy, const SPropValue& value) {
    SRestriction* r = New(RES_CONTENT);
    r->res.resContent = {fuzzy, value.ulPropTag, Value(value)};
    return r;
  }
  SRestriction* Exist(ULONG tag) {
    SRestriction* r = New(RES_EXIST);
    // The two zeros fill the structure's reserved fields.
    r->res.resExist = {0, tag, 0};
    return r;
  }
  SRestriction* Bitmask(ULONG relation, ULONG tag, ULONG mask) {
    SRestriction* r = New(RES_BITMASK);
    r->res.resBitMask = {relation, tag, mask};
    return r;
  }
  SRestriction* CompareProps(ULONG relop, ULONG first, ULONG second) {
    SRestriction* r = New(RES_COMPAREPROPS);
    r->res.resCompareProps = {relop, first, second};
    return r;
  }
  SRestriction* Size(ULONG relop, ULONG tag, ULONG bytes) {
    SRestriction* r = New(RES_SIZE);
    r->res.resSize = {relop, tag, bytes};
    return r;
  }
  SRestriction* Not(SRestriction* inner) {
    SRestriction* r = New(RES_NOT);
    // Unlike And and Or, this keeps a pointer to inner, so later changes to inner show through and
    // it must outlive the node.
    r->res.resNot.lpRes = inner;
    return r;
  }
  SRestriction* And(std::vector<SRestriction*> parts) { return Group(RES_AND, parts); }
  SRestriction* Or(std::vector<SRestriction*> parts) { return Group(RES_OR, parts); }
  // A node of the type whose fields the caller fills.
  SRestriction* New(ULONG type) {
    // emplace_back without arguments value-initialises the node, so fields the caller leaves alone
    // are zero.
    SRestriction& r = nodes_.emplace_back();
    r.rt = type;
    return &r;
  }

 private:
  SPropValue* Value(const SPropValue& value) {
    held_.emplace_back(value);
    // SRestriction wants a non-const pointer; the cast exposes the held copy, not the caller's
    // value.
    return const_cast<SPropValue*>(&held_.back().value());
  }
  SRestriction* Group(ULONG type, const std::vector<SRestriction*>& parts) {
    std::vector<SRestriction>& children = groups_.emplace_back();
    // Parts are copied because MAPI expects the children as one contiguous array. Changing a
    // part's own fields after grouping no longer affects the group. The array is complete before
    // its address is taken below, since growth could move it.
    for (SRestriction* part : parts) children.push_back(*part);
    SRestriction* r = New(type);
    r->res.resAnd = {static_cast<ULONG>(children.size()), children.data()};  // resOr has the same layout
    return r;
  }
  std::deque<SRestriction> nodes_;
  std::deque<std::vector<SRestriction>> groups_;
  std::deque<HeldValue> held_;
};

}  // namespace vntest

// Restrictions on provider tables: a restriction kept as a tree of nodes, its test against
// one row object (read through the row property provider first, else GetProps), and the two
// restriction shapes that tables answer without looking at rows.
#pragma once

#include "storekit/properties/prop_values.h"
#include "platform/mapi.h"
#include "support/object_lists.h"

class MAPITable;

// Deeper nesting is refused with MAPI_E_TOO_COMPLEX: restrictions come from any MAPI caller
// and both the build and the test recurse once per level.
constexpr int kMaxRestrictionDepth = 64;

// The flags the tables read row objects with: MAPI_UNICODE and the provider's own read bits,
// which its objects accept.
constexpr ULONG kRowReadFlags = 0x80030000;

// One node of a kept restriction.
class MAPIRestrictionData {
 public:
  MAPIRestrictionData() : value(2) {}
  void ClearChildren() { children.DeleteAll(); }

  CppObjList<MAPIRestrictionData> children;  // AND and OR: one per sub-restriction; NOT: one
  MAPIPropValues value;                      // CONTENT and PROPERTY: a copy of the value
  ULONG propTag = 0;
  ULONG propTag2 = 0;  // COMPAREPROPS
  ULONG fuzzyLevel = 0;
  ULONG relop = 0;
  ULONG size = 0;
  ULONG mask = 0;
  ULONG bitmaskRelation = 0;
  ULONG type = 0;
};

// Fills the node (and its children) from the restriction: MAPI_E_TOO_COMPLEX for kinds that
// are not kept (sub-object, comment and beyond) and beyond the nesting limit, E_INVALIDARG for
// a restriction whose parts are missing, E_OUTOFMEMORY.
HRESULT BuildRestrictionTree(MAPIRestrictionData* node, const SRestriction* restriction);

class MAPIRowMatch;

// One property of a row for a test: the row property provider's copy, or the row's own answer
// (freed with the table's free routine); value is null when the row lacks the property.
struct RowValue {
  explicit RowValue(const MAPITable& owner) : table(owner) {}
  ~RowValue();
  RowValue(const RowValue&) = delete;
  RowValue& operator=(const RowValue&) = delete;

  const MAPITable& table;
  const SPropValue* value = nullptr;
  MAPIPropValues computed;
  LPSPropValue read = nullptr;
};

// The test of one restriction level against the row of a MAPIRowMatch.
class MAPIRestriction {
 public:
  explicit MAPIRestriction(MAPIRowMatch* rowMatch) : rowMatch_(rowMatch) {}

  // Sets `result` to 1 when the row satisfies the restriction. A property the row lacks
  // satisfies no test (RES_NOT inverts that, AND and OR go on). The answer is S_OK, the
  // failure of opening or reading the row (1 for an empty slot), or MAPI_E_TOO_COMPLEX for a
  // kind that is not evaluated or nesting beyond the limit.
  HRESULT Evaluate(const SRestriction& restriction);

  BYTE result = 0;

 private:
  HRESULT EvaluateAt(const SRestriction& restriction, int depth);
  HRESULT EvaluateChild(const SRestriction& restriction, int depth, bool* matched);
  // Reads the tags from the row into `values` (freed by the caller with the table's free
  // routine); a missing value comes back as PT_ERROR.
  HRESULT ReadProps(ULONG count, const ULONG* tags, ULONG* valueCount, LPSPropValue* values);
  // The computed value when the row property provider has one, else the row's own.
  HRESULT ReadOneValue(ULONG tag, bool computedFirst, RowValue& out);

  MAPIRowMatch* rowMatch_;
};

// One row's test.
class MAPIRowMatch {
 public:
  MAPIRowMatch(MAPITable* table, int rowIndex) : table_(table), rowIndex_(rowIndex), state_(this) {}
  // The test of a row object that is not (yet) one of the table's rows, read with the table's
  // routines; the caller keeps it alive for the test.
  MAPIRowMatch(MAPITable* table, IMAPIProp* row) : table_(table), rowIndex_(-1), row_(row), state_(this) {}

  // 0 when the row matches, 1 when it does not, otherwise the failure of the test.
  HRESULT Matches(const SRestriction& restriction);
  // The row object with a reference added (S_OK); E_POINTER when the table has no rows,
  // E_INVALIDARG for an index out of range, 1 and null for an empty slot. A row object given
  // is answered whatever the table holds.
  HRESULT OpenRowObject(IMAPIProp** row);

  MAPITable* table() const { return table_; }

 private:
  MAPITable* table_;
  int rowIndex_;
  IMAPIProp* row_ = nullptr;
  MAPIRestriction state_;
};

// RES_NOT of RES_EXIST on PR_MESSAGE_DELIVERY_TIME.
bool IsNotExistDeliveryTimeRestriction(const SRestriction* restriction);
// RES_AND of exactly RES_EXIST on 0x85780003 and RES_PROPERTY RELOP_NE on 0x85780003 against a
// value whose low 16 bits are 0: the restriction that keeps every row.
bool IsExistNonZero85780003Restriction(const SRestriction* restriction);
// RES_NOT over a property restriction on PR_MESSAGE_DELIVERY_TIME, decided from the delivery
// time of the row's message: 0 when the row matches (the comparison of the row's time with the
// restriction value does not hold), 1 when it does not; E_NOTIMPL when the restriction has
// another shape or the row has no delivery time (the ordinary test then decides).
HRESULT MatchNegatedDeliveryTime(IMAPIProp* row, const SRestriction* restriction);

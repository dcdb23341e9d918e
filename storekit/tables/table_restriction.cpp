// Restrictions kept as trees, tested against row objects, and the shapes tables recognise.
#include "storekit/tables/table_restriction.h"

#include <new>

#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_engine.h"

namespace {

// Two recursive walks over MAPI restrictions share this code: one copies a restriction into a tree
// of nodes, the other tests it directly against a row object without building a tree. In the test,
// MAPIRowMatch supplies the row and one MAPIRestriction per nesting level holds that level's
// result, which its parent combines. The HRESULT says whether the test could be made and `result`
// says whether the row matched, so `result` counts only after S_OK. The last functions recognise
// fixed restriction shapes or decide one from a computed delivery time.
constexpr HRESULT kEmptySlot = 1;

// Declared ahead because BuildAt and BuildChildren call each other, one round per nesting level.
HRESULT BuildAt(MAPIRestrictionData* node, const SRestriction* restriction, int depth);

HRESULT BuildChildren(MAPIRestrictionData* node, ULONG count, const SRestriction* children, int depth) {
  // A null array is accepted only with a count of 0, which gives a node without children.
  if (count != 0 && !children) return E_INVALIDARG;
  for (ULONG i = 0; i < count; ++i) {
    MAPIRestrictionData* child = new (std::nothrow) MAPIRestrictionData;
    if (!child) return E_OUTOFMEMORY;
    HRESULT built = BuildAt(child, &children[i], depth + 1);
    if (SUCCEEDED(built)) built = node->children.Add(child);
    if (FAILED(built)) {
      // The node's list takes the child only when Add succeeds, so until then it must be deleted
      // here. Siblings added earlier stay in the node, so a failed build leaves the tree partly
      // filled.
      delete child;
      return built;
    }
  }
  return S_OK;
}

HRESULT CopyValue(MAPIRestrictionData* node, const SPropValue* value) {
  if (!value) return E_INVALIDARG;
  return node->value.AddValueCopy(*value);
}

HRESULT BuildAt(MAPIRestrictionData* node, const SRestriction* restriction, int depth) {
  if (!node || !restriction) return E_INVALIDARG;
  // The root is depth 0, so depth 64 is still accepted and depth 65 refused.
  if (depth > kMaxRestrictionDepth) return MAPI_E_TOO_COMPLEX;
  // The type is stored before the kind is checked, so a node refused by the default case still
  // carries it.
  node->type = restriction->rt;
  const auto& res = restriction->res;
  switch (restriction->rt) {
    case RES_AND: return BuildChildren(node, res.resAnd.cRes, res.resAnd.lpRes, depth);
    case RES_OR: return BuildChildren(node, res.resOr.cRes, res.resOr.lpRes, depth);
    case RES_NOT:
      if (!res.resNot.lpRes) return E_INVALIDARG;
      return BuildChildren(node, 1, res.resNot.lpRes, depth);
    case RES_CONTENT:
      node->fuzzyLevel = res.resContent.ulFuzzyLevel;
      node->propTag = res.resContent.ulPropTag;
      return CopyValue(node, res.resContent.lpProp);
    case RES_PROPERTY:
      node->relop = res.resProperty.relop;
      node->propTag = res.resProperty.ulPropTag;
      return CopyValue(node, res.resProperty.lpProp);
    case RES_COMPAREPROPS:
      node->propTag = res.resCompareProps.ulPropTag1;
      node->propTag2 = res.resCompareProps.ulPropTag2;
      node->relop = res.resCompareProps.relop;
      return S_OK;
    case RES_BITMASK:
      node->propTag = res.resBitMask.ulPropTag;
      node->mask = res.resBitMask.ulMask;
      node->bitmaskRelation = res.resBitMask.relBMR;
      return S_OK;
    case RES_SIZE:
      node->size = res.resSize.cb;
      node->relop = res.resSize.relop;
      node->propTag = res.resSize.ulPropTag;
      return S_OK;
    case RES_EXIST: node->propTag = res.resExist.ulPropTag; return S_OK;
    default: return MAPI_E_TOO_COMPLEX;
  }
}

// GetProps reports a property it cannot return by putting PT_ERROR in the type half of that
// entry's tag.
bool IsPresent(const SPropValue& value) { return PROP_TYPE(value.ulPropTag) != PT_ERROR; }

// Operand order matters: the test is "a relop b", so RELOP_GT with a = 5 and b = 3 holds. The
// casts are there because the MAPI function takes non-const pointers.
bool Compare(const SPropValue& a, ULONG relop, const SPropValue& b) {
  return FPropCompareProp(const_cast<LPSPropValue>(&a), relop, const_cast<LPSPropValue>(&b)) != 0;
}

}  // namespace

// `value` may point into `read` or `computed`, so it must not be used after the RowValue is gone.
RowValue::~RowValue() { table.FreeBuffer(read); }

HRESULT BuildRestrictionTree(MAPIRestrictionData* node, const SRestriction* restriction) {
  return BuildAt(node, restriction, 0);
}

HRESULT MAPIRestriction::Evaluate(const SRestriction& restriction) { return EvaluateAt(restriction, 0); }

HRESULT MAPIRestriction::EvaluateChild(const SRestriction& restriction, int depth, bool* matched) {
  // The child gets a MAPIRestriction of its own, so its result does not overwrite the parent's;
  // both test the same row through rowMatch_.
  MAPIRestriction child(rowMatch_);
  const HRESULT answer = child.EvaluateAt(restriction, depth + 1);
  *matched = child.result != 0;
  return answer;
}

HRESULT MAPIRestriction::ReadProps(ULONG count, const ULONG* tags, ULONG* valueCount, LPSPropValue* values) {
  *valueCount = 0;
  *values = nullptr;
  IMAPIProp* row = nullptr;
  const HRESULT opened = rowMatch_->OpenRowObject(&row);
  // The test is against S_OK, not FAILED, because an empty slot answers 1, a success code that
  // comes without a row object.
  if (opened != S_OK) return opened;
  // The tag array has room for two tags, so count must not exceed 2.
  SizedSPropTagArray(2, tagArray);
  tagArray.cValues = count;
  for (ULONG i = 0; i < count; ++i) tagArray.aulPropTag[i] = tags[i];
  HRESULT read = row->GetProps(reinterpret_cast<LPSPropTagArray>(&tagArray), kRowReadFlags, valueCount, values);
  row->Release();
  if (read == MAPI_W_ERRORS_RETURNED) read = S_OK;  // the missing values are PT_ERROR
  // Callers index the values up to count without checking again, so a short or absent array is
  // turned into a failure here.
  if (SUCCEEDED(read) && (*valueCount != count || !*values)) read = E_FAIL;
  if (FAILED(read)) {
    // On failure the buffer is freed here and the outputs reset; the caller frees the values only
    // after success.
    rowMatch_->table()->FreeBuffer(*values);
    *values = nullptr;
    *valueCount = 0;
  }
  return read;
}

HRESULT MAPIRestriction::ReadOneValue(ULONG tag, bool computedFirst, RowValue& out) {
  out.value = nullptr;
  if (computedFirst && MAPIRowPropProvider::Computes(tag)) {
    if (FAILED(out.computed.Allocate(1))) return E_OUTOFMEMORY;
    IMAPIProp* row = nullptr;
    const HRESULT opened = rowMatch_->OpenRowObject(&row);
    if (opened != S_OK) return opened;
    const HRESULT computed = MAPIRowPropProvider::GetComputedProp(row, tag, out.computed);
    row->Release();
    // Any other answer from the provider is not an error: the property is then read from the row
    // itself.
    if (computed == S_OK) {
      out.value = &out.computed[0];
      return S_OK;
    }
  }
  ULONG count = 0;
  const HRESULT read = ReadProps(1, &tag, &count, &out.read);
  // FAILED does not catch the empty slot's 1, and out.read is null in that case, so it must return
  // before the value is looked at.
  if (FAILED(read) || read == kEmptySlot) return read;
  if (IsPresent(out.read[0])) out.value = &out.read[0];
  return S_OK;
}

HRESULT MAPIRestriction::EvaluateAt(const SRestriction& restriction, int depth) {
  // Starting from 0 makes the early returns below, such as the one for a lacking property, read as
  // no match.
  result = 0;
  if (depth > kMaxRestrictionDepth) return MAPI_E_TOO_COMPLEX;
  const auto& res = restriction.res;
  switch (restriction.rt) {
    case RES_AND:
    case RES_OR: {
      const bool isAnd = restriction.rt == RES_AND;
      const ULONG count = isAnd ? res.resAnd.cRes : res.resOr.cRes;
      const SRestriction* children = isAnd ? res.resAnd.lpRes : res.resOr.lpRes;
      if (count != 0 && !children) return E_INVALIDARG;
      for (ULONG i = 0; i < count; ++i) {
        bool matched = false;
        const HRESULT answer = EvaluateChild(children[i], depth, &matched);
        // A child that could not be tested ends the whole test, even under OR where a later child
        // might have matched.
        if (answer != S_OK) return answer;
        if (matched != isAnd) {  // the first non-match ends AND, the first match ends OR
          result = matched ? 1 : 0;
          return S_OK;
        }
      }
      // Reached when no child decided the outcome, so an AND without children matches and an OR
      // without children does not.
      result = isAnd ? 1 : 0;
      return S_OK;
    }
    case RES_NOT: {
      if (!res.resNot.lpRes) return E_INVALIDARG;
      bool matched = false;
      const HRESULT answer = EvaluateChild(*res.resNot.lpRes, depth, &matched);
      // An empty slot's 1 leaves here before the inversion, so NOT does not turn a missing row
      // into a match.
      if (answer != S_OK) return answer;
      result = matched ? 0 : 1;
      return S_OK;
    }
    case RES_CONTENT:
    case RES_PROPERTY:
    case RES_BITMASK:
    case RES_SIZE:
    case RES_EXIST: {
      const bool isProperty = restriction.rt == RES_PROPERTY;
      const ULONG tag = restriction.rt == RES_CONTENT    ? res.resContent.ulPropTag
                        : isProperty                      ? res.resProperty.ulPropTag
                        : restriction.rt == RES_BITMASK   ? res.resBitMask.ulPropTag
                        : restriction.rt == RES_SIZE      ? res.resSize.ulPropTag
                                                          : res.resExist.ulPropTag;
      RowValue value(*rowMatch_->table());
      // Only property and existence tests ask the row property provider first; content, bitmask
      // and size tests use the row's own value.
      const bool computedFirst = isProperty || restriction.rt == RES_EXIST;
      const HRESULT read = ReadOneValue(tag, computedFirst, value);
      // A lacking property returns S_OK with result still 0, which an enclosing RES_NOT turns into
      // a match.
      if (read != S_OK || !value.value) return read;
      const SPropValue& rowValue = *value.value;
      bool matched = false;
      switch (restriction.rt) {
        case RES_CONTENT:
          matched = res.resContent.lpProp &&
                    FPropContainsProp(const_cast<LPSPropValue>(&rowValue), res.resContent.lpProp,
                                      res.resContent.ulFuzzyLevel) != 0;
          break;
        case RES_PROPERTY:
          matched = res.resProperty.lpProp && Compare(rowValue, res.resProperty.relop, *res.resProperty.lpProp);
          break;
        case RES_BITMASK: {
          if (PROP_TYPE(rowValue.ulPropTag) != PT_LONG) break;
          const bool anySet = (rowValue.Value.ul & res.resBitMask.ulMask) != 0;
          // With value 0x5 and mask 0x4 a bit is set, so BMR_NEZ matches and BMR_EQZ does not;
          // another relation matches nothing.
          matched = res.resBitMask.relBMR == BMR_NEZ ? anySet : (res.resBitMask.relBMR == BMR_EQZ && !anySet);
          break;
        }
        case RES_SIZE: {
          SPropValue size{};
          // Both sizes are wrapped as PT_LONG values so that Compare can apply the relop. A
          // PT_LONG property takes 4 bytes, so with cb 10 RELOP_LT matches.
          size.ulPropTag = PROP_TAG(PT_LONG, 0);
          size.Value.l = static_cast<LONG>(UlPropSize(const_cast<LPSPropValue>(&rowValue)));
          SPropValue limit{};
          limit.ulPropTag = size.ulPropTag;
          limit.Value.l = static_cast<LONG>(res.resSize.cb);
          matched = Compare(size, res.resSize.relop, limit);
          break;
        }
        default: matched = true; break;  // RES_EXIST: a value was obtained
      }
      result = matched ? 1 : 0;
      return S_OK;
    }
    case RES_COMPAREPROPS: {
      const ULONG tags[2] = {res.resCompareProps.ulPropTag1, res.resCompareProps.ulPropTag2};
      ULONG count = 0;
      LPSPropValue values = nullptr;
      const HRESULT read = ReadProps(2, tags, &count, &values);
      if (read != S_OK) return read;
      // If either property is missing, result stays 0 whatever the relop, RELOP_NE included.
      if (IsPresent(values[0]) && IsPresent(values[1]))
        result = Compare(values[0], res.resCompareProps.relop, values[1]) ? 1 : 0;
      rowMatch_->table()->FreeBuffer(values);
      return S_OK;
    }
    default: return MAPI_E_TOO_COMPLEX;
  }
}

HRESULT MAPIRowMatch::Matches(const SRestriction& restriction) {
  const HRESULT answer = state_.Evaluate(restriction);
  if (answer != S_OK) return answer;
  // S_FALSE is also 1, so a caller sees an empty slot and a row that does not match as the same
  // answer.
  return state_.result ? S_OK : S_FALSE;
}

HRESULT MAPIRowMatch::OpenRowObject(IMAPIProp** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  // The given row object must be tried first, since its rowIndex_ is -1 and would fail the range
  // check below.
  if (row_) {
    row_->AddRef();
    *row = row_;
    return S_OK;
  }
  const MAPITableRows& rows = table_->Rows();
  if (rows.GetCapacity() == 0) return E_POINTER;
  if (rowIndex_ < 0 || rowIndex_ >= rows.GetCount()) return E_INVALIDARG;
  return rows.GetRowAt(rowIndex_, row);
}

bool IsNotExistDeliveryTimeRestriction(const SRestriction* restriction) {
  if (!restriction || restriction->rt != RES_NOT) return false;
  const SRestriction* inner = restriction->res.resNot.lpRes;
  return inner && inner->rt == RES_EXIST && inner->res.resExist.ulPropTag == PR_MESSAGE_DELIVERY_TIME;
}

// The order of the parts counts: RES_EXIST must come first. Only the low 16 bits of the value are
// tested, so 0 and 0x10000 both pass while 1 does not.
bool IsExistNonZero85780003Restriction(const SRestriction* restriction) {
  if (!restriction || restriction->rt != RES_AND || restriction->res.resAnd.cRes != 2) return false;
  const SRestriction* parts = restriction->res.resAnd.lpRes;
  if (!parts) return false;
  const SRestriction& exist = parts[0];
  const SRestriction& property = parts[1];
  return exist.rt == RES_EXIST && exist.res.resExist.ulPropTag == kAllRowsPropTag && property.rt == RES_PROPERTY &&
         property.res.resProperty.relop == RELOP_NE && property.res.resProperty.ulPropTag == kAllRowsPropTag &&
         property.res.resProperty.lpProp && (property.res.resProperty.lpProp->Value.ul & 0xFFFF) == 0;
}

HRESULT MatchNegatedDeliveryTime(IMAPIProp* row, const SRestriction* restriction) {
  if (!restriction || restriction->rt != RES_NOT || !restriction->res.resNot.lpRes) return E_NOTIMPL;
  const SRestriction& inner = *restriction->res.resNot.lpRes;
  if (inner.rt != RES_PROPERTY || inner.res.resProperty.ulPropTag != PR_MESSAGE_DELIVERY_TIME ||
      !inner.res.resProperty.lpProp)
    return E_NOTIMPL;
  MAPIPropValues value(1);
  if (MAPIRowPropProvider::GetComputedProp(row, PR_MESSAGE_DELIVERY_TIME, value) != S_OK) return E_NOTIMPL;
  // The answer is inverted for the NOT: if the restriction is NOT (time >= T) and the row's time
  // is later than T, the comparison holds and the row does not match, giving S_FALSE.
  return Compare(value[0], inner.res.resProperty.relop, *inner.res.resProperty.lpProp) ? S_FALSE : S_OK;
}

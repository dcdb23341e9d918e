// Evaluating restrictions against rows of property values.
#include "mapi/tables/restriction_eval.h"

#include "mapi/base/prop_internal.h"

#include "platform/mapi/base/helpers.h"

namespace vnp::mapi {
namespace {

bool IsString(ULONG type) { return type == PT_STRING8 || type == PT_UNICODE; }

// Applies test to the value, or to each value of a multi-valued property against a single one.
template <typename Test>
bool AnyValue(const SPropValue& rowValue, ULONG wantedType, Test test) {
  const ULONG type = PROP_TYPE(rowValue.ulPropTag);
  // The whole value is tested at once when the row's value is single, or when the wanted value is
  // itself multi-valued and so must be compared list against list.
  if ((type & MV_FLAG) == 0 || (wantedType & MV_FLAG) != 0) return test(rowValue);
  // The multi-valued members of the value union all begin with their count, so reading it through
  // MVi works for each element type.
  const ULONG count = rowValue.Value.MVi.cValues;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue element = MultiValueElement(rowValue, i);
    if (test(element)) return true;
  }
  return false;
}

// Walks the restriction tree recursively and stops as soon as a result is settled. It indexes the
// child arrays of AND and OR without a null check, so a nonzero count must come with an array;
// RestrictionWithinDepth and DuplicateRestriction both refuse a tree that breaks this.
bool Evaluate(const SRestriction& res, ULONG cValues, const SPropValue* props, int depth) {
  if (depth > kMaxRestrictionDepth) return false;
  switch (res.rt) {
    // An AND without children is satisfied, and an OR without children is not.
    case RES_AND:
      for (ULONG i = 0; i < res.res.resAnd.cRes; ++i)
        if (!Evaluate(res.res.resAnd.lpRes[i], cValues, props, depth + 1)) return false;
      return true;
    case RES_OR:
      for (ULONG i = 0; i < res.res.resOr.cRes; ++i)
        if (Evaluate(res.res.resOr.lpRes[i], cValues, props, depth + 1)) return true;
      return false;
    case RES_NOT:
      // A missing child makes NOT unsatisfied rather than true. A child that fails because the row
      // lacks its property does make NOT true.
      return res.res.resNot.lpRes != nullptr && !Evaluate(*res.res.resNot.lpRes, cValues, props, depth + 1);
    case RES_CONTENT: {
      const SContentRestriction& content = res.res.resContent;
      const SPropValue* value = FindRowValue(cValues, props, content.ulPropTag);
      if (value == nullptr || content.lpProp == nullptr) return false;
      return AnyValue(*value, PROP_TYPE(content.lpProp->ulPropTag), [&](const SPropValue& candidate) {
        return FPropContainsProp(const_cast<LPSPropValue>(&candidate), content.lpProp, content.ulFuzzyLevel) != 0;
      });
    }
    case RES_PROPERTY: {
      const SPropertyRestriction& property = res.res.resProperty;
      const SPropValue* value = FindRowValue(cValues, props, property.ulPropTag);
      if (value == nullptr || property.lpProp == nullptr) return false;
      return AnyValue(*value, PROP_TYPE(property.lpProp->ulPropTag), [&](const SPropValue& candidate) {
        return FPropCompareProp(const_cast<LPSPropValue>(&candidate), property.relop, property.lpProp) != 0;
      });
    }
    case RES_COMPAREPROPS: {
      const SComparePropsRestriction& compare = res.res.resCompareProps;
      const SPropValue* first = FindRowValue(cValues, props, compare.ulPropTag1);
      const SPropValue* second = FindRowValue(cValues, props, compare.ulPropTag2);
      if (first == nullptr || second == nullptr) return false;
      // The order matters for operators such as less-than: the value of ulPropTag1 is the left
      // operand and that of ulPropTag2 the right.
      return FPropCompareProp(const_cast<LPSPropValue>(first), compare.relop, const_cast<LPSPropValue>(second)) != 0;
    }
    case RES_BITMASK: {
      const SBitMaskRestriction& bitmask = res.res.resBitMask;
      const SPropValue* value = FindRowValue(cValues, props, bitmask.ulPropTag);
      if (value == nullptr || PROP_TYPE(value->ulPropTag) != PT_LONG) return false;
      // With a value of 6 and a mask of 4 the result is 4, so BMR_NEZ holds and BMR_EQZ does not.
      // With a mask of 1 it is the other way round. Another relBMR never holds.
      const bool anySet = (value->Value.ul & bitmask.ulMask) != 0;
      return bitmask.relBMR == BMR_NEZ ? anySet : (bitmask.relBMR == BMR_EQZ && !anySet);
    }
    case RES_SIZE: {
      const SSizeRestriction& size = res.res.resSize;
      const SPropValue* value = FindRowValue(cValues, props, size.ulPropTag);
      if (value == nullptr) return false;
      const ULONG actual = UlPropSize(const_cast<LPSPropValue>(value));
      // Turns the two sizes into a three-way result, the property's size on the left: 12 bytes
      // against a cb of 10 gives 1, which satisfies a greater-than test.
      return RelopHolds(actual < size.cb ? -1 : (actual > size.cb ? 1 : 0), size.relop);
    }
    case RES_EXIST: return FindRowValue(cValues, props, res.res.resExist.ulPropTag) != nullptr;
    case RES_COMMENT:
      // The comment's own values play no part in the match; without a child restriction it matches
      // every row.
      return res.res.resComment.lpRes == nullptr || Evaluate(*res.res.resComment.lpRes, cValues, props, depth + 1);
    default: return false;  // RES_SUBRESTRICTION and unknown kinds
  }
}

}  // namespace

// Returns a pointer into props, valid only as long as the row is. Two passes are needed because a
// value of the other string width may stand before the exact one.
const SPropValue* FindRowValue(ULONG cValues, const SPropValue* props, ULONG ulPropTag) {
  if (props == nullptr) return nullptr;
  const ULONG wantedType = PROP_TYPE(ulPropTag);
  const ULONG wantedId = PROP_ID(ulPropTag);
  // A value of the very type asked for wins over one of the other string width.
  for (ULONG i = 0; i < cValues; ++i)
    if (props[i].ulPropTag == ulPropTag) return &props[i];
  for (ULONG i = 0; i < cValues; ++i) {
    const ULONG tag = props[i].ulPropTag;
    // A PT_ERROR entry records that the value is absent, so it must not stand in for the property
    // even when any type is accepted.
    if (PROP_ID(tag) != wantedId || PROP_TYPE(tag) == PT_ERROR) continue;
    const ULONG type = PROP_TYPE(tag);
    // String widths may stand in for each other, but only between two single values or two
    // multi-valued ones. A request for 0x3001001F (PT_UNICODE) finds 0x3001001E (PT_STRING8), yet
    // not the multi-valued 0x3001101E.
    if (type == wantedType || wantedType == PT_UNSPECIFIED || (IsString(type) && IsString(wantedType)) ||
        (IsString(type & ~MV_FLAG) && IsString(wantedType & ~MV_FLAG) && (type & MV_FLAG) == (wantedType & MV_FLAG)))
      return &props[i];
  }
  return nullptr;
}

// Counts depth as Evaluate and CopyInto do, so a tree accepted here is not cut off by their limit.
// It also returns false for a nonzero child count without an array, whatever the depth.
bool RestrictionWithinDepth(const SRestriction& restriction, int depth) {
  if (depth > kMaxRestrictionDepth) return false;
  auto within = [depth](ULONG count, const SRestriction* children) {
    for (ULONG i = 0; i < count; ++i)
      if (children == nullptr || !RestrictionWithinDepth(children[i], depth + 1)) return false;
    return true;
  };
  switch (restriction.rt) {
    case RES_AND: return within(restriction.res.resAnd.cRes, restriction.res.resAnd.lpRes);
    case RES_OR: return within(restriction.res.resOr.cRes, restriction.res.resOr.lpRes);
    // An absent single child is acceptable here, unlike a missing array in AND or OR, because
    // Evaluate checks these pointers before following them.
    case RES_NOT: return !restriction.res.resNot.lpRes || within(1, restriction.res.resNot.lpRes);
    case RES_SUBRESTRICTION: return !restriction.res.resSub.lpRes || within(1, restriction.res.resSub.lpRes);
    case RES_COMMENT: return !restriction.res.resComment.lpRes || within(1, restriction.res.resComment.lpRes);
    default: return true;
  }
}

bool RowMatchesRestriction(const SRestriction& restriction, ULONG cValues, const SPropValue* props) {
  return Evaluate(restriction, cValues, props, 0);
}

}  // namespace vnp::mapi

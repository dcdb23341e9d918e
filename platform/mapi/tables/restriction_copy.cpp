// Deep copies of restrictions into MAPI buffer chains.
#include "mapi/tables/restriction_copy.h"

#include "mapi/tables/restriction_eval.h"

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/helpers.h"

namespace vnp::mapi {
namespace {

// Puts the value struct and whatever it points to on root's chain, so that freeing root frees them
// too. A null source is no error and gives a null copy.
SCODE CopyValue(const SPropValue* source, LPVOID root, LPSPropValue* copy) {
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  LPVOID block = nullptr;
  SCODE sc = MAPIAllocateMore(sizeof(SPropValue), root, &block);
  if (FAILED(sc)) return sc;
  *copy = static_cast<LPSPropValue>(block);
  return PropCopyMore(*copy, const_cast<LPSPropValue>(source), MAPIAllocateMore, root);
}

SCODE CopyInto(const SRestriction& source, SRestriction* copy, LPVOID root, int depth);

// Copies count adjacent nodes, one level below the caller's depth. A count of zero gives a null
// pointer, while a nonzero count without an array is refused as malformed. The callers for single
// children pass a count of 1 or 0, so an absent child takes the zero path.
SCODE CopyArray(ULONG count, const SRestriction* source, LPSRestriction* copy, LPVOID root, int depth) {
  *copy = nullptr;
  if (count == 0) return S_OK;
  if (source == nullptr) return MAPI_E_INVALID_PARAMETER;
  LPVOID block = nullptr;
  SCODE sc = MAPIAllocateMore(static_cast<ULONG>(sizeof(SRestriction) * count), root, &block);
  if (FAILED(sc)) return sc;
  *copy = static_cast<LPSRestriction>(block);
  for (ULONG i = 0; i < count; ++i)
    if (FAILED(sc = CopyInto(source[i], &(*copy)[i], root, depth + 1))) return sc;
  return S_OK;
}

SCODE CopyInto(const SRestriction& source, SRestriction* copy, LPVOID root, int depth) {
  // The outermost node has depth 0, so a node at depth 256 is still copied and one at 257 ends the
  // whole copy.
  if (depth > kMaxRestrictionDepth) return MAPI_E_TOO_COMPLEX;
  *copy = source;
  // The struct assignment brought over the scalars but also the source's pointers. Each case that
  // has pointers must replace them with copies, or the result would refer to memory the caller may
  // free.
  switch (source.rt) {
    case RES_AND: return CopyArray(source.res.resAnd.cRes, source.res.resAnd.lpRes, &copy->res.resAnd.lpRes, root, depth);
    case RES_OR: return CopyArray(source.res.resOr.cRes, source.res.resOr.lpRes, &copy->res.resOr.lpRes, root, depth);
    case RES_NOT: return CopyArray(source.res.resNot.lpRes ? 1 : 0, source.res.resNot.lpRes, &copy->res.resNot.lpRes, root, depth);
    case RES_SUBRESTRICTION:
      return CopyArray(source.res.resSub.lpRes ? 1 : 0, source.res.resSub.lpRes, &copy->res.resSub.lpRes, root, depth);
    case RES_CONTENT: return CopyValue(source.res.resContent.lpProp, root, &copy->res.resContent.lpProp);
    case RES_PROPERTY: return CopyValue(source.res.resProperty.lpProp, root, &copy->res.resProperty.lpProp);
    case RES_COMMENT: {
      SCODE sc = CopyArray(source.res.resComment.lpRes ? 1 : 0, source.res.resComment.lpRes,
                           &copy->res.resComment.lpRes, root, depth);
      if (FAILED(sc)) return sc;
      // Clears the pointer taken over from the source, so that a comment without values does not
      // keep the caller's array.
      copy->res.resComment.lpProp = nullptr;
      const ULONG count = source.res.resComment.cValues;
      if (count == 0) return S_OK;
      LPVOID block = nullptr;
      if (FAILED(sc = MAPIAllocateMore(static_cast<ULONG>(sizeof(SPropValue) * count), root, &block))) return sc;
      copy->res.resComment.lpProp = static_cast<LPSPropValue>(block);
      for (ULONG i = 0; i < count; ++i) {
        sc = PropCopyMore(&copy->res.resComment.lpProp[i], &source.res.resComment.lpProp[i], MAPIAllocateMore, root);
        if (FAILED(sc)) return sc;
      }
      return S_OK;
    }
    // These kinds hold only tags, operators and numbers, so the struct assignment already
    // completed them.
    case RES_COMPAREPROPS:
    case RES_BITMASK:
    case RES_SIZE:
    case RES_EXIST: return S_OK;
    default: return MAPI_E_INVALID_PARAMETER;
  }
}

}  // namespace

// Every block is allocated against root, which makes the result one chain with a single owner. The
// out pointer stays null until the whole tree is copied.
SCODE DuplicateRestriction(const SRestriction& restriction, LPSRestriction* copy) {
  *copy = nullptr;
  LPVOID root = nullptr;
  SCODE sc = MAPIAllocateBuffer(sizeof(SRestriction), &root);
  if (FAILED(sc)) return sc;
  sc = CopyInto(restriction, static_cast<LPSRestriction>(root), root, 0);
  if (FAILED(sc)) {
    // Frees the blocks chained so far as well. The chain is followed, not the node pointers, so
    // pointers in a half-built copy that still refer to the source do no harm.
    MAPIFreeBuffer(root);
    return sc;
  }
  *copy = static_cast<LPSRestriction>(root);
  return S_OK;
}

}  // namespace vnp::mapi

// A kept restriction: its tree, and the SRestriction view over the tree built once per Keep.
#include "storekit/tables/kept_restriction.h"

#include <new>

// Keep copies a caller's restriction into an owned tree, and Build turns that tree into the
// SRestriction nodes Passes hands to a row match. Those nodes point into the tree for property
// values and into pool_ for children, so tree_, pool_ and root_ must change together. Keep
// therefore fills a new pool and swaps the old one back when Build fails, which leaves the earlier
// restriction whole.
HRESULT KeptRestriction::Keep(const SRestriction* restriction) {
  auto tree = std::unique_ptr<MAPIRestrictionData>(new (std::nothrow) MAPIRestrictionData);
  if (!tree) return E_OUTOFMEMORY;
  const HRESULT built = BuildRestrictionTree(tree.get(), restriction);
  if (FAILED(built)) return built;
  std::deque<std::vector<SRestriction>> kept;
  pool_.swap(kept);
  SRestriction root{};
  if (!Build(*tree, &root)) {
    pool_.swap(kept);
    return E_INVALIDARG;
  }
  tree_ = std::move(tree);
  root_ = root;
  return S_OK;
}

void KeptRestriction::Clear() {
  tree_.reset();
  pool_.clear();
  root_ = SRestriction{};
}

bool KeptRestriction::Passes(MAPITable* table, IMAPIProp* row) const {
  if (!tree_) return true;
  if (!row) return false;
  MAPIRowMatch match(table, row);
  return match.Matches(root_) == S_OK;
}

bool KeptRestriction::Build(const MAPIRestrictionData& node, SRestriction* out) {
  *out = SRestriction{};
  out->rt = node.type;
  switch (node.type) {
    case RES_AND:
    case RES_OR:
    case RES_NOT: {
      // Nested nodes append to the pool while this reference is in use; a deque growing at its end
      // leaves earlier vectors in place, so the pointers stored below stay good.
      std::vector<SRestriction>& children = pool_.emplace_back(static_cast<size_t>(node.children.GetCount()));
      int n = 0;
      for (int i = 0; i < node.children.GetCapacity(); ++i) {
        const MAPIRestrictionData* child = node.children.GetAt(i);
        // Empty slots are skipped and n counts the filled ones: {A, null, B} gives children[0] =
        // A, children[1] = B and n = 2.
        if (child && !Build(*child, &children[static_cast<size_t>(n++)])) return false;
      }
      if (node.type == RES_NOT) {
        if (n != 1) return false;
        out->res.resNot.lpRes = children.data();
      } else {
        out->res.resAnd.cRes = static_cast<ULONG>(n);  // resOr has the same layout
        out->res.resAnd.lpRes = children.data();
      }
      return true;
    }
    case RES_CONTENT:
      if (node.value.Count() != 1) return false;
      out->res.resContent = {node.fuzzyLevel, node.propTag, node.value.Values()};
      return true;
    case RES_PROPERTY:
      if (node.value.Count() != 1) return false;
      out->res.resProperty = {node.relop, node.propTag, node.value.Values()};
      return true;
    case RES_COMPAREPROPS: out->res.resCompareProps = {node.relop, node.propTag, node.propTag2}; return true;
    case RES_BITMASK: out->res.resBitMask = {node.bitmaskRelation, node.propTag, node.mask}; return true;
    case RES_SIZE: out->res.resSize = {node.relop, node.propTag, node.size}; return true;
    case RES_EXIST: out->res.resExist = {0, node.propTag, 0}; return true;
    // A node type without a case makes Keep answer E_INVALIDARG.
    default: return false;
  }
}

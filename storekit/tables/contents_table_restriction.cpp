// Restrict on the contents tables: the kept restriction, the filtering of the rows it does
// not keep, and the calls that apply a batched restriction before they read the rows.
#include <deque>
#include <memory>
#include <vector>

#include "storekit/tables/contents_table_folder.h"
#include "storekit/tables/contents_tables.h"
#include "storekit/tables/table_restriction.h"

namespace {

constexpr ULONG kStatusComplete = TBLSTAT_COMPLETE;
constexpr ULONG kStatusRestricting = TBLSTAT_RESTRICTING;
constexpr ULONG kStatusMask = 0xFFu << table_flags::kStatusShift;

// An SRestriction over a kept tree: its values and children live in the tree and the pool.
class RestrictionView {
 public:
  // False when the tree holds a node that cannot be shown (a node without its value).
  bool Build(const MAPIRestrictionData& node, SRestriction* out) {
    *out = SRestriction{};
    out->rt = node.type;
    switch (node.type) {
      case RES_AND:
      case RES_OR:
      case RES_NOT: {
        std::vector<SRestriction>& children = pool_.emplace_back(static_cast<size_t>(node.children.GetCount()));
        int n = 0;
        for (int i = 0; i < node.children.GetCapacity(); ++i) {
          const MAPIRestrictionData* child = node.children.GetAt(i);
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
      default: return false;
    }
  }

 private:
  std::deque<std::vector<SRestriction>> pool_;
};

}  // namespace

void MAPITableContentsTable::ClearKeptRestriction() {
  kept_.reset();
  batchPending_ = false;
}

HRESULT MAPITableContentsTable::RestrictImpl(LPSRestriction restriction, ULONG flags) {
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const bool wasFiltered = IsRestricted();
  if (!restriction) {
    ClearKeptRestriction();
    SetFlags(kStatusComplete << table_flags::kStatusShift, kStatusMask);
    SetFlags(0, contents_flags::kRestricted | contents_flags::kRestrictedToAllRows);
    // The rows the restriction removed come back at the next use, sorted again: the order the
    // row cache remembers is not the one the filtered rows took.
    if (wasFiltered) SetFlags(SortOrder().Held() ? table_flags::kSortDeferred : 0, table_flags::kRowsLoaded);
    return S_OK;
  }
  // A restriction the tree cannot hold leaves the one in force as it is.
  auto tree = std::unique_ptr<MAPIRestrictionData>(new (std::nothrow) MAPIRestrictionData);
  if (!tree) return E_OUTOFMEMORY;
  const HRESULT built = BuildRestrictionTree(tree.get(), restriction);
  if (FAILED(built)) return built;
  ClearKeptRestriction();
  kept_ = std::move(tree);
  if (flags & TBL_BATCH) {
    batchPending_ = true;
    SetFlags(kStatusRestricting << table_flags::kStatusShift, kStatusMask);
    return S_OK;
  }
  return ApplyRestriction();
}

HRESULT MAPITableContentsTable::ApplyBatchedRestriction() {
  if (!batchPending_) return S_OK;
  return ApplyRestriction();
}

HRESULT MAPITableContentsTable::ApplyRestriction() {
  batchPending_ = false;
  SetFlags(kStatusComplete << table_flags::kStatusShift, kStatusMask);
  // A new restriction replaces the one in force: it starts from every row.
  if (IsRestricted()) SetFlags(0, table_flags::kRowsLoaded | contents_flags::kRestricted);
  SetFlags(0, contents_flags::kRestrictedToAllRows);
  if (!(Flags() & table_flags::kRowsLoaded)) {
    TakeFolderColumnsIfNone();
    const HRESULT loaded = LoadRows();
    if (FAILED(loaded)) return loaded;
  }
  RestrictionView view;
  SRestriction restriction{};
  if (!kept_ || !view.Build(*kept_, &restriction)) return E_UNEXPECTED;
  if (IsExistNonZero85780003Restriction(&restriction)) {
    SetFlags(contents_flags::kRestrictedToAllRows, 0);
    return S_OK;
  }
  SetFlags(contents_flags::kRestricted, 0);
  const HRESULT filtered = FilterRows();
  ApplyDeferredSort();
  return filtered;
}

HRESULT MAPITableContentsTable::FilterRows() {
  RestrictionView view;
  SRestriction restriction{};
  if (!kept_ || !view.Build(*kept_, &restriction)) return E_UNEXPECTED;
  const int built = Rows().GetCount();
  MAPITableRows matching;
  for (int i = 0; i < built; ++i) {
    const HRESULT matches = RowMatches(i, restriction, nullptr);
    if (FAILED(matches)) return matches;  // the rows stay as they were
    if (matches == S_OK && FAILED(matching.Add(Rows().GetAt(i)))) return E_OUTOFMEMORY;
  }
  // The others are released, not retired: a restriction deletes no row.
  const bool inOrder = Rows().inSortOrder;
  matching.MoveTo(&Rows());
  Rows().inSortOrder = inOrder;
  unfilteredRows_ = built;
  Position().Reset();
  // Rows built again come in the directory's order; the sort runs after the build.
  if (SortOrder().Held()) SetFlags(table_flags::kSortDeferred, 0);
  return S_OK;
}

void MAPITableContentsTable::FilterBuiltRows() {
  if (!IsRestricted() || !kept_ || batchPending_) return;
  if (FAILED(FilterRows())) unfilteredRows_ = Rows().GetCount();
}

bool MAPITableContentsTable::PassesRestriction(IMAPIProp* row) {
  if (!IsRestricted() || !kept_ || batchPending_) return true;
  RestrictionView view;
  SRestriction restriction{};
  if (!row || !view.Build(*kept_, &restriction)) return false;
  MAPIRowMatch match(this, row);
  return match.Matches(restriction) == S_OK;
}

HRESULT MAPITableContentsTable::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::FindRowImpl(restriction, origin, flags);
}

HRESULT MAPITableContentsTable::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) {
    *rows = nullptr;
    return applied;
  }
  return MAPITableOfVNFolder::QueryRowsImpl(rowCount, flags, rows);
}

HRESULT MAPITableContentsTable::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::SeekRowImpl(origin, rowCount, rowsSought);
}

HRESULT MAPITableContentsTable::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableOfVNFolder::QueryPositionImpl(row, numerator, denominator);
}

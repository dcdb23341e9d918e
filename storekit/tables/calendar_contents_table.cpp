// The calendar contents table: restrictions that filter the rows, the fast FindRow forms, the
// cancelled-load answers and the parked row cache.
#include "storekit/tables/calendar_contents_table.h"

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "storekit/tables/contents_table_folder.h"
#include "storekit/properties/prop_values.h"
#include "storekit/provider_object.h"
#include "storekit/tables/row_prop_provider.h"
#include "storekit/tables/table_row_cache.h"
#include "state/global_options.h"

namespace {

constexpr ULONG kStatusComplete = TBLSTAT_COMPLETE;
constexpr ULONG kStatusRestricting = TBLSTAT_RESTRICTING;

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

bool IsPropertyOn(const SRestriction& r, ULONG tag) {
  return r.rt == RES_PROPERTY && r.res.resProperty.ulPropTag == tag && r.res.resProperty.lpProp;
}

bool IsInstanceKeySearch(const SRestriction* r) {
  return r && IsPropertyOn(*r, PR_INSTANCE_KEY) && r->res.resProperty.relop == RELOP_EQ;
}

}  // namespace

bool IsCalendarSearchRestriction(const SRestriction* r, CalendarSearch* search) {
  if (!r || r->rt != RES_AND || r->res.resAnd.cRes != 2 || !r->res.resAnd.lpRes) return false;
  const SRestriction& start = r->res.resAnd.lpRes[0];
  const SRestriction& either = r->res.resAnd.lpRes[1];
  if (!IsPropertyOn(start, kAppointmentStartTag)) return false;
  if (either.rt != RES_OR || either.res.resOr.cRes != 2 || !either.res.resOr.lpRes) return false;
  const SRestriction& absent = either.res.resOr.lpRes[0];
  const SRestriction& recurring = either.res.resOr.lpRes[1];
  if (absent.rt != RES_NOT || !absent.res.resNot.lpRes || absent.res.resNot.lpRes->rt != RES_EXIST ||
      absent.res.resNot.lpRes->res.resExist.ulPropTag != kAppointmentRecurringTag)
    return false;
  if (!IsPropertyOn(recurring, kAppointmentRecurringTag)) return false;
  if (search) {
    search->startRelop = start.res.resProperty.relop;
    search->startValue = start.res.resProperty.lpProp;
    search->recurringRelop = recurring.res.resProperty.relop;
    search->recurringValue = recurring.res.resProperty.lpProp;
  }
  return true;
}

MAPITableContentsCalendarTable::MAPITableContentsCalendarTable(ContentsTableFolder* folder, ULONG flags)
    : MAPITableContentsTable(folder, flags) {}

MAPITableContentsCalendarTable::~MAPITableContentsCalendarTable() { ClearKeptRestriction(); }

void MAPITableContentsCalendarTable::ClearKeptRestriction() {
  kept_.reset();
  batchPending_ = false;
}

bool MAPITableContentsCalendarTable::UseCachedOrder() const {
  return !(CurrentOptions()->OptionWord4 & kOptions4CalendarNoCachedOrder);
}


HRESULT MAPITableContentsCalendarTable::RestrictImpl(LPSRestriction restriction, ULONG flags) {
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const bool wasFiltered = (Flags() & contents_flags::kRestricted) != 0;
  if (!restriction) {
    ClearKeptRestriction();
    SetFlags(kStatusComplete << table_flags::kStatusShift, 0xFFu << table_flags::kStatusShift);
    SetFlags(0, contents_flags::kRestricted | contents_flags::kRestrictedToAllRows);
    // The rows the restriction removed come back at the next use.
    if (wasFiltered) SetFlags(0, table_flags::kRowsLoaded);
    return S_OK;
  }
  // A restriction the tree cannot hold leaves the one in force as it is.
  auto tree = std::make_unique<MAPIRestrictionData>();
  const HRESULT built = BuildRestrictionTree(tree.get(), restriction);
  if (FAILED(built)) return built;
  ClearKeptRestriction();
  kept_ = std::move(tree);
  if (flags & TBL_BATCH) {
    batchPending_ = true;
    SetFlags(kStatusRestricting << table_flags::kStatusShift, 0xFFu << table_flags::kStatusShift);
    return S_OK;
  }
  return ApplyRestriction();
}

HRESULT MAPITableContentsCalendarTable::ApplyBatchedRestriction() {
  if (!batchPending_) return S_OK;
  return ApplyRestriction();
}

HRESULT MAPITableContentsCalendarTable::ApplyRestriction() {
  batchPending_ = false;
  SetFlags(kStatusComplete << table_flags::kStatusShift, 0xFFu << table_flags::kStatusShift);
  // A new restriction replaces the one in force: it starts from every row.
  if (Flags() & contents_flags::kRestricted) SetFlags(0, table_flags::kRowsLoaded | contents_flags::kRestricted);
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
  return FilterRows();
}

HRESULT MAPITableContentsCalendarTable::FilterRows() {
  RestrictionView view;
  SRestriction restriction{};
  if (!kept_ || !view.Build(*kept_, &restriction)) return E_UNEXPECTED;
  MAPITableRows matching;
  for (int i = 0; i < Rows().GetCount(); ++i) {
    const HRESULT matches = RowMatches(i, restriction, nullptr);
    if (FAILED(matches)) return matches;  // the rows stay as they were
    if (matches == S_OK && FAILED(matching.Add(Rows().GetAt(i)))) return E_OUTOFMEMORY;
  }
  // The others are released, not retired: a restriction does not delete rows.
  const bool inOrder = Rows().inSortOrder;
  matching.MoveTo(&Rows());
  Rows().inSortOrder = inOrder;
  Position().Reset();
  return S_OK;
}

HRESULT MAPITableContentsCalendarTable::FindRowImpl(LPSRestriction restriction, BOOKMARK origin, ULONG flags) {
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableContentsTable::FindRowImpl(restriction, origin, flags);
}

HRESULT MAPITableContentsCalendarTable::FindRowFast(LPSRestriction restriction, BOOKMARK, ULONG flags, int start) {
  CalendarSearch search;
  const bool byKey = IsInstanceKeySearch(restriction);
  if (!byKey && !IsCalendarSearchRestriction(restriction, &search)) return E_NOTIMPL;
  const bool backward = (flags & DIR_BACKWARD) != 0;
  const int count = Rows().GetCount();
  if (!backward && start >= count) return MAPI_E_NOT_FOUND;
  const int step = backward ? -1 : 1;
  for (int i = backward ? start - 1 : start; i >= 0 && i < count; i += step) {
    IMAPIProp* row = Rows().GetAt(i);
    if (!row) return E_FAIL;
    bool found = false;
    if (byKey) {
      VNMAPICommon* object = GetProviderObject(row);
      const SBinary& key = restriction->res.resProperty.lpProp->Value.bin;
      found = object && object->CompareInstanceKey(key.lpb, key.cb) == 0;
      if (object) object->Release();
    } else {
      MAPIPropValues values(2);
      if (!values.Values()) return E_OUTOFMEMORY;
      found = MAPIRowPropProvider::GetComputedProp(row, kAppointmentStartTag, values) == S_OK &&
              FPropCompareProp(values.Values(), search.startRelop, const_cast<LPSPropValue>(search.startValue));
      if (found && MAPIRowPropProvider::GetComputedProp(row, kAppointmentRecurringTag, values) == S_OK)
        found = FPropCompareProp(&values.Values()[1], search.recurringRelop,
                                 const_cast<LPSPropValue>(search.recurringValue));
    }
    if (found) {
      Position().index = i;
      Position().Remember(Rows());
      return S_OK;
    }
  }
  return MAPI_E_NOT_FOUND;
}

HRESULT MAPITableContentsCalendarTable::LoadRows() {
  if (!(Flags() & table_flags::kSortDeferred) && SortOrder().Held() && SortOrder().Held()->cSorts > 0)
    SetFlags(table_flags::kSortDeferred, 0);
  return MAPITableContentsTable::LoadRows();
}

HRESULT MAPITableContentsCalendarTable::Reload() {
  // No sort while the rows are rebuilt; the order is put back afterwards.
  LPSSortOrderSet order = nullptr;
  const bool hadOrder = SortOrder().Held() != nullptr;
  if (hadOrder && FAILED(SortOrder().CopyOut(&order))) return E_OUTOFMEMORY;
  SortOrder().Set(nullptr);
  const HRESULT reloaded = MAPITableContentsTable::Reload();
  if (hadOrder) SortOrder().Set(order);
  MAPIFreeBuffer(order);
  return reloaded;
}

HRESULT MAPITableContentsCalendarTable::SetColumnsImpl(LPSPropTagArray tags, ULONG flags) {
  SetFlags(0, table_flags::kRowsInSortOrder);
  return MAPITableContentsTable::SetColumnsImpl(tags, flags);
}

HRESULT MAPITableContentsCalendarTable::QueryRowsImpl(LONG rowCount, ULONG flags, LPSRowSet* rows) {
  TakeFolderColumnsIfNone();
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) {
    *rows = nullptr;
    return applied;
  }
  return MAPITableContentsTable::QueryRowsImpl(rowCount, flags, rows);
}

HRESULT MAPITableContentsCalendarTable::SeekRowImpl(BOOKMARK origin, LONG rowCount, LONG* rowsSought) {
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableContentsTable::SeekRowImpl(origin, rowCount, rowsSought);
}

HRESULT MAPITableContentsCalendarTable::QueryPositionImpl(ULONG* row, ULONG* numerator, ULONG* denominator) {
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  return MAPITableContentsTable::QueryPositionImpl(row, numerator, denominator);
}

HRESULT MAPITableContentsCalendarTable::GetRowCountImpl(ULONG flags, ULONG* count) {
  *count = 0;
  if (Flags() & contents_flags::kLoadCancelled) return MAPI_E_USER_CANCEL;
  const HRESULT applied = ApplyBatchedRestriction();
  if (FAILED(applied)) return applied;
  ContentsTableFolder* folder = ContentsFolder();
  folder->ApplyRefreshedFolderNotes(this);
  if (folder->GetKnownItemCount() == -1) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
  if (folder->GetTableMarks() & folder_marks::kContentsChanged) {
    folder->ClearTableMarks(folder_marks::kContentsChanged);
    Reload();
  }
  if (Flags() & contents_flags::kRestricted) {
    // The restricted rows are fewer than the folder holds; the folder's count stays.
    if (!(Flags() & table_flags::kRowsLoaded)) return MAPITableOfVNFolder::GetRowCountImpl(flags, count);
    *count = static_cast<ULONG>(Rows().GetCount());
    return S_OK;
  }
  return AnswerKnownCount(count);
}

HRESULT MAPITableContentsCalendarTable::FillRows(MAPIDirectory* directory, int* removed) {
  MAPITableRowCache* cache = ContentsFolder()->GetContentsRowCache();
  if (!cache || !cache->RowSet() || cache->RowSet()->cRows == 0) ContentsFolder()->RestoreParkedRows();
  const HRESULT filled = MAPITableContentsTable::FillRows(directory, removed);
  // The restriction in force holds for rebuilt rows too.
  if ((Flags() & contents_flags::kRestricted) && kept_ && !batchPending_) FilterRows();
  return filled;
}

HRESULT MAPITableContentsCalendarTable::FetchCachedRows(bool* handled, ULONG count, ULONG flags, LPSRowSet* rows) {
  *handled = false;
  *rows = nullptr;
  MAPITableRowCache* cache = ContentsFolder()->GetContentsRowCache();
  if (!cache || !ContentsFolder()->GetChildCacheDirectory() || cache->SlotList().GetCount() == 0) return E_UNEXPECTED;
  // Restricted rows are fewer than the cache's: the cache is left as it is and the rows are
  // read the plain way.
  if (Flags() & contents_flags::kRestricted) return E_UNEXPECTED;
  const HRESULT prepared = PrepareCachedRead(cache);
  if (prepared == E_FAIL) return prepared;
  *handled = true;
  if (FAILED(prepared)) return prepared;
  LPSRowSet set = NewRowSet(count);
  if (!set) return E_OUTOFMEMORY;
  const int start = Position().index;
  for (ULONG i = 0; i < count; ++i) {
    const int t = start + static_cast<int>(i);
    IMAPIProp* row = Rows().GetAt(t);
    VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
    if (!message) continue;
    // Only the cache's slot bookkeeping is kept: the values come from the message.
    if (Rows().inSortOrder) message->SetCacheSlot(t);
    else if (message->GetCacheSlot() < 0) message->SetCacheSlot(cache->IndexOf(message));
    const HRESULT read = ReadRowInto(message, row, i, count, &set->aRow[set->cRows]);
    message->Release();
    if (FAILED(read)) {
      FreeProws(set);
      return read;
    }
    StampRowInstanceKey(row, set->aRow[set->cRows]);
    ++set->cRows;
  }
  return HandOutRows(set, flags, rows);
}

// Sorting provider tables.
#include "mapi/table_sort_order.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "mapi/prop_values.h"
#include "mapi/row_prop_provider.h"
#include "mapi/table_engine.h"
#include "mapi/table_owner_folder.h"
#include "mapi/table_restriction.h"
#include "mapi/table_row_cache.h"

namespace {

constexpr ULONG kFirstNamedId = 0x8000;
constexpr ULONG kLastNamedId = 0xFFFE;
// The named properties contents tables sort on: appointment start, end and recurrence.
constexpr ULONG kSortableNamedTags[] = {0x820D0040, 0x820E0040, 0x8223000B};

bool IsDescending(ULONG order) { return order != TABLE_SORT_ASCEND; }

// Appends the row's value for the tag to `values`, or a PT_ERROR value when the row lacks it.
HRESULT ReadKeyValue(IMAPIProp* row, ULONG tag, bool computedFirst, MAPIPropValues& values) {
  // S_OK is taken to mean that the value has been added to `values`; after any other answer the
  // row itself is asked.
  if (computedFirst && MAPIRowPropProvider::GetComputedProp(row, tag, values) == S_OK) return S_OK;
  SizedSPropTagArray(1, tags);
  tags.cValues = 1;
  tags.aulPropTag[0] = tag;
  ULONG count = 0;
  LPSPropValue read = nullptr;
  HRESULT answer = row->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), kRowReadFlags, &count, &read);
  // GetProps can succeed with a warning when a property is missing, so success is tested with
  // SUCCEEDED and the value's type is examined below.
  if (SUCCEEDED(answer) && (count != 1 || !read)) answer = E_FAIL;
  if (SUCCEEDED(answer)) {
    // A missing property still adds an entry, which keeps the value at index k paired with the key
    // at index k.
    answer = PROP_TYPE(read[0].ulPropTag) == PT_ERROR ? values.AddValue(tag, PT_ERROR, MAPI_E_NOT_FOUND)
                                                      : values.AddValueCopy(read[0]);
  }
  MAPIFreeBuffer(read);
  return answer;
}

// Order of two key values: a missing value ranks below every present one; FALSE < TRUE.
int CompareKeyValues(const SPropValue& a, const SPropValue& b) {
  const bool hasA = PROP_TYPE(a.ulPropTag) != PT_ERROR;
  const bool hasB = PROP_TYPE(b.ulPropTag) != PT_ERROR;
  if (!hasA || !hasB) return hasA == hasB ? 0 : (hasA ? 1 : -1);
  // Any non-zero boolean counts as TRUE, so 1 and 0xFFFF compare as equal.
  if (PROP_TYPE(a.ulPropTag) == PT_BOOLEAN && PROP_TYPE(b.ulPropTag) == PT_BOOLEAN)
    return static_cast<int>(a.Value.b != 0) - static_cast<int>(b.Value.b != 0);
  const LONG order = LPropCompareProp(const_cast<LPSPropValue>(&a), const_cast<LPSPropValue>(&b));
  // Reduced to -1, 0 or 1 so that CompareKeyed can negate it for descending keys without overflow.
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Whether `relop` holds for an order of A to B, by MAPI's comparison of the order with 0.
bool RelopHolds(int order, ULONG relop) {
  SPropValue orderValue{};
  orderValue.ulPropTag = PROP_TAG(PT_LONG, 0);
  orderValue.Value.l = order;
  SPropValue zero{};
  zero.ulPropTag = orderValue.ulPropTag;
  return FPropCompareProp(&orderValue, relop, &zero) != 0;
}

// The keys a sort uses, each with its direction.
struct SortKey {
  ULONG tag;
  bool descending;
};

// One row with its key values, read once before the sort.
struct KeyedRow {
  // Borrowed from the row collection; no reference is taken.
  IMAPIProp* row;
  std::unique_ptr<MAPIPropValues> values;
};

HRESULT ReadKeys(IMAPIProp* row, const std::vector<SortKey>& keys, bool computedFirst, KeyedRow* keyed) {
  keyed->row = row;
  keyed->values = std::make_unique<MAPIPropValues>(static_cast<ULONG>(keys.size()));
  // A capacity short of the key count is treated as a failed allocation, before any value is
  // added.
  if (keyed->values->Capacity() != keys.size()) return E_OUTOFMEMORY;
  for (const SortKey& key : keys) {
    const HRESULT read = ReadKeyValue(row, key.tag, computedFirst, *keyed->values);
    if (FAILED(read)) return read;
  }
  return S_OK;
}

// Negative when A ranks before B in the sorted table.
int CompareKeyed(const KeyedRow& a, const KeyedRow& b, const std::vector<SortKey>& keys) {
  for (size_t k = 0; k < keys.size(); ++k) {
    const int order = CompareKeyValues((*a.values)[static_cast<ULONG>(k)], (*b.values)[static_cast<ULONG>(k)]);
    if (order != 0) return keys[k].descending ? -order : order;
  }
  return 0;
}

}  // namespace

// Must be called before an order is set or copied out, as the routines are called without a null
// test. They should not change while an order is held, because Free uses the current free routine
// on it.
void MAPITableSortOrder::SetAllocators(ALLOCATEBUFFER* allocate, FREEBUFFER* free) {
  allocate_ = allocate;
  free_ = free;
}

void MAPITableSortOrder::Free() {
  if (order_) free_(order_);
  order_ = nullptr;
}

// The old order is released first, so after E_OUTOFMEMORY no order is held and the next sort of
// several rows tries the default.
HRESULT MAPITableSortOrder::Set(const SSortOrderSet* sortOrder) {
  Free();
  if (!sortOrder) return S_OK;
  const ULONG size = static_cast<ULONG>(CbNewSSortOrderSet(sortOrder->cSorts));
  void* block = nullptr;
  if (FAILED(allocate_(size, &block))) return E_OUTOFMEMORY;
  std::memcpy(block, sortOrder, size);
  order_ = static_cast<SSortOrderSet*>(block);
  return S_OK;
}

HRESULT MAPITableSortOrder::CopyOut(LPSSortOrderSet* sortOrder) const {
  if (!sortOrder) return E_POINTER;
  *sortOrder = nullptr;
  // Without an order the caller still gets a block to free: a zeroed set with cSorts 0.
  const ULONG size = static_cast<ULONG>(CbNewSSortOrderSet(order_ ? order_->cSorts : 0));
  void* block = nullptr;
  if (FAILED(allocate_(size, &block))) return E_OUTOFMEMORY;
  if (order_) std::memcpy(block, order_, size);
  else std::memset(block, 0, size);
  *sortOrder = static_cast<SSortOrderSet*>(block);
  return S_OK;
}

HRESULT MAPITableSortOrder::MakeDefaultOrder() {
  // One key, no categories and none expanded: newest delivery first.
  SizedSSortOrderSet(1, newest) = {1, 0, 0, {{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
  return Set(reinterpret_cast<const SSortOrderSet*>(&newest));
}

// The whole tag is compared, type included: 0x820D0040 is kept while 0x820D001F is skipped. Tags
// outside the named range, such as 0x0037001F, are always kept.
bool MAPITableSortOrder::KeyIsSkipped(ULONG tag, bool skipNamed) {
  if (!skipNamed) return false;
  const ULONG id = PROP_ID(tag);
  if (id < kFirstNamedId || id > kLastNamedId) return false;
  return std::find(std::begin(kSortableNamedTags), std::end(kSortableNamedTags), tag) == std::end(kSortableNamedTags);
}

HRESULT MAPITableSortOrder::SortRows(MAPITableRows& rows) { return SortRowsWith(rows, contentsFlag, contentsFlag); }

// Reads all keys first, sorts the pairs of row and keys, then hands the new order to the
// collection in one call. inSortOrder stays false on every return where the sort was not
// completed.
HRESULT MAPITableSortOrder::SortRowsWith(MAPITableRows& rows, bool computedFirst, bool skipNamed) {
  const int count = rows.GetCount();
  if (count <= 1) {
    rows.inSortOrder = true;
    return S_OK;
  }
  rows.inSortOrder = false;
  // The default becomes the held order, so a later CopyOut returns it.
  if (!order_ || order_->cSorts == 0) {
    const HRESULT made = MakeDefaultOrder();
    if (FAILED(made)) return made;
  }
  std::vector<SortKey> keys;
  for (ULONG k = 0; k < order_->cSorts; ++k) {
    const SSortOrder& key = order_->aSort[k];
    if (!KeyIsSkipped(key.ulPropTag, skipNamed)) keys.push_back({key.ulPropTag, IsDescending(key.ulOrder)});
  }
  // When every key is skipped, the rows keep their places and count as sorted.
  if (keys.empty()) {
    rows.inSortOrder = true;
    return S_OK;
  }
  std::vector<KeyedRow> keyed(static_cast<size_t>(count));
  size_t filled = 0;
  // Holes can push rows beyond index count - 1, so the walk covers the capacity and stops once
  // `count` rows are found.
  for (int i = 0; i < rows.GetCapacity() && filled < keyed.size(); ++i) {
    IMAPIProp* row = rows.GetAt(i);
    if (!row) continue;  // holes are left out
    // A value that cannot be read leaves the rows as they were: the table stays usable.
    if (FAILED(ReadKeys(row, keys, computedFirst, &keyed[filled]))) return S_OK;
    ++filled;
  }
  keyed.resize(filled);
  // Stable, so rows with equal keys keep their earlier relative order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&keys](const KeyedRow& a, const KeyedRow& b) { return CompareKeyed(a, b, keys) < 0; });
  std::vector<IMAPIProp*> ordered(filled);
  for (size_t i = 0; i < filled; ++i) ordered[i] = keyed[i].row;
  rows.SetOrder(ordered.data(), static_cast<int>(filled));
  rows.inSortOrder = true;
  return S_OK;
}

HRESULT MAPITableSortOrder::SortTable(MAPITable& table) { return SortRows(table.Rows()); }

HRESULT MAPITableSortOrder::SortContentsTable(MAPITable& table, MAPITableRowCache* rowCache) {
  const bool flagForKeys = !table.IsHierarchyTable();
  if (!rowCache) {
    // SortRows takes both of its choices from this flag, which is set just for the call and
    // cleared again afterwards.
    contentsFlag = flagForKeys;
    const HRESULT sorted = SortRows(table.Rows());
    contentsFlag = false;
    return sorted;
  }
  // A row order restored from the cache saves reading and comparing every key; if the restore
  // fails, the full sort below runs.
  if (rowCache->SameSortOrder(order_) && rowCache->RestoreRowOrder(table.Rows(), order_) == S_OK) return S_OK;
  // Named keys are skipped in contents sorts whatever kind of table sorts; only tables that
  // are not hierarchy tables read their keys through the row property provider.
  contentsFlag = flagForKeys;
  const HRESULT sorted = SortRowsWith(table.Rows(), flagForKeys, true);
  contentsFlag = false;
  MAPITableOwnerFolder* folder = table.OwnerFolder();
  // Only the cache the table's folder currently holds is reordered. Otherwise the rows keep the
  // order they now have, but the caller gets E_UNEXPECTED.
  if (!folder || folder->GetContentsRowCache() != rowCache) return E_UNEXPECTED;
  rowCache->Reorder(table.Rows(), order_);
  return sorted;
}

// Returns the index of the first row that ranks after the new one, so ties go behind existing
// equals: 20 inserted into ascending 10, 20, 20, 30 gets index 3. Without an order, usable keys or
// readable values for the new row, the answer is the end.
int MAPITableSortOrder::FindInsertIndex(IMAPIProp* newRow, MAPITable& table) {
  MAPITableRows& rows = table.Rows();
  const int count = rows.GetCount();
  if (!order_ || order_->cSorts == 0 || count == 0 || !newRow) return count;
  keyIndex = 0;
  contentsFlag = !table.IsHierarchyTable();
  std::vector<SortKey> keys;
  for (ULONG k = 0; k < order_->cSorts; ++k)
    if (!KeyIsSkipped(order_->aSort[k].ulPropTag, contentsFlag))
      keys.push_back({order_->aSort[k].ulPropTag, IsDescending(order_->aSort[k].ulOrder)});
  int place = count;
  KeyedRow fresh;
  if (!keys.empty() && SUCCEEDED(ReadKeys(newRow, keys, contentsFlag, &fresh))) {
    for (int i = 0; i < count; ++i) {
      KeyedRow existing;
      IMAPIProp* row = rows.GetAt(i);
      // A row whose keys cannot be read is passed over and does not stop the search.
      if (!row || FAILED(ReadKeys(row, keys, contentsFlag, &existing))) continue;
      if (CompareKeyed(fresh, existing, keys) < 0) {
        place = i;
        break;
      }
    }
  }
  contentsFlag = false;
  return place;
}

// Compares by the single key at keyIndex, without applying its direction. False can mean a failure
// or a relation that does not hold; *error is written only on failure, so callers must initialise
// it to tell them apart.
bool MAPITableSortOrder::CompareRows(IMAPIProp* a, ULONG relop, IMAPIProp* b, HRESULT* error) {
  if (!order_ || keyIndex >= order_->cSorts || !a || !b) {
    if (error) *error = E_UNEXPECTED;
    return false;
  }
  const ULONG tag = order_->aSort[keyIndex].ulPropTag;
  MAPIPropValues values(2);
  HRESULT read = values.Capacity() == 2 ? ReadKeyValue(a, tag, contentsFlag, values) : E_OUTOFMEMORY;
  if (SUCCEEDED(read)) read = ReadKeyValue(b, tag, contentsFlag, values);
  if (FAILED(read)) {
    if (error) *error = read;
    return false;
  }
  // Values are appended in reading order, so index 0 belongs to A and index 1 to B.
  return RelopHolds(CompareKeyValues(values[0], values[1]), relop);
}

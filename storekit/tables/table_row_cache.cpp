// The contents row cache of a server folder.
#include "storekit/tables/table_row_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storekit/provider_object.h"
#include "storekit/tables/cache_lines.h"
#include "storekit/tables/place_by_number.h"
#include "storekit/tables/table_engine.h"
#include "storekit/tables/table_rows.h"

namespace {

constexpr int kCacheGrowthStep = 8;
// How many rows ahead a pass over rows in another order than their objects' fetches them.
constexpr size_t kRowsAhead = 8;
// A row object's count and its slot lie in its first two cache lines.
using table_memory::kCacheLineBytes;

SRowSet* NewRowSet(int capacity) {
  void* block = nullptr;
  const ULONG size = static_cast<ULONG>(CbNewSRowSet(static_cast<ULONG>(capacity)));
  if (FAILED(MAPIAllocateBuffer(size, &block))) return nullptr;
  std::memset(block, 0, size);
  return static_cast<SRowSet*>(block);
}

// Fetches a row object's first two cache lines (its count and slot) ahead of their use.
void PrefetchRow(const IMAPIProp* row) {
  if (!row) return;
  const auto* bytes = reinterpret_cast<const char*>(row);
  __builtin_prefetch(bytes, 1);
  __builtin_prefetch(bytes + kCacheLineBytes, 1);
}

std::vector<LONG> CopyOf(const IndexArray& list) {
  std::vector<LONG> values(static_cast<size_t>(list.GetCount()));
  for (int i = 0; i < list.GetCount(); ++i) values[static_cast<size_t>(i)] = list.GetAt(i);
  return values;
}

// A table row as a reorder meets it: its message, that message's number and the slot it holds.
struct TableRow {
  bool hasMessage;  // false for a row without a message
  LONG number;
  LONG held;
};

// The slots of rows found by number: a row keeps the slot it holds when that slot is its
// number's and no other slot has that number; else it takes the first untaken slot of its
// number (of two slots with one number, each goes to one row, in slot order). Rows without a
// message and rows whose number no slot has are left at -1.
void FindSlotsByNumber(const std::vector<TableRow>& table, const std::vector<LONG>& slotOwners,
                       std::vector<int>& source, std::vector<bool>& taken) {
  struct NumberedSlot {
    LONG number;
    int slot;
  };
  std::vector<NumberedSlot> byNumber;
  byNumber.reserve(slotOwners.size());
  for (size_t j = 0; j < slotOwners.size(); ++j) byNumber.push_back({slotOwners[j], static_cast<int>(j)});
  std::sort(byNumber.begin(), byNumber.end(), [](const NumberedSlot& a, const NumberedSlot& b) {
    return a.number != b.number ? a.number < b.number : a.slot < b.slot;
  });
  // Slots whose number another slot holds too: those go to rows in slot order, as found.
  std::vector<bool> shared(slotOwners.size(), false);
  for (size_t j = 1; j < byNumber.size(); ++j) {
    if (byNumber[j].number != byNumber[j - 1].number) continue;
    shared[static_cast<size_t>(byNumber[j].slot)] = true;
    shared[static_cast<size_t>(byNumber[j - 1].slot)] = true;
  }
  const LONG slots = static_cast<LONG>(slotOwners.size());
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i].hasMessage) continue;
    const LONG number = table[i].number;
    const LONG held = table[i].held;
    if (held >= 0 && held < slots && slotOwners[static_cast<size_t>(held)] == number &&
        !shared[static_cast<size_t>(held)]) {
      source[i] = held;
      taken[static_cast<size_t>(held)] = true;
      continue;
    }
    auto place = std::lower_bound(byNumber.begin(), byNumber.end(), number,
                                  [](const NumberedSlot& one, LONG wanted) { return one.number < wanted; });
    while (place != byNumber.end() && place->number == number && taken[static_cast<size_t>(place->slot)]) ++place;
    if (place != byNumber.end() && place->number == number) {
      source[i] = place->slot;
      taken[static_cast<size_t>(place->slot)] = true;
    }
  }
}

}  // namespace

ULONG SortOrderChecksum(const SSortOrderSet* sortOrder) {
  if (!sortOrder) return 0;
  ULONG sum = 0;
  for (ULONG k = 0; k < sortOrder->cSorts; ++k) {
    const SSortOrder& key = sortOrder->aSort[k];
    const ULONG value = PROP_ID(key.ulPropTag) | ((key.ulOrder & 0xFFFF) << 16);
    sum += k + value;
  }
  return sum;
}

void MAPITableRowCache::TakeColumns(const SPropTagArray* columns) {
  if (!columns) return;
  columnTags_ = columns;
  columnCount_ = static_cast<int>(columns->cValues);
}

HRESULT MAPITableRowCache::AllocateFor(ULONG rowCount, const SPropTagArray* columns) {
  FreeRows(false);
  if (rowCount > 0x7FFFFFF0u) return E_OUTOFMEMORY;
  rows_ = NewRowSet(static_cast<int>(rowCount));
  if (!rows_) return E_OUTOFMEMORY;
  capacity_ = static_cast<int>(rowCount);
  TakeColumns(columns);
  return S_OK;
}

int MAPITableRowCache::Grow(int k) {
  if (k < 0 || capacity_ > 0x7FFFFFF0 - k) return 0;
  SRowSet* grown = NewRowSet(capacity_ + k);
  if (!grown) return 0;
  if (rows_) {
    grown->cRows = rows_->cRows;
    std::memcpy(grown->aRow, rows_->aRow, sizeof(SRow) * rows_->cRows);
    MAPIFreeBuffer(rows_);  // the rows' values moved to the new buffer
  }
  rows_ = grown;
  capacity_ += k;
  return 1;
}

HRESULT MAPITableRowCache::EnsureCapacity(int n, const SPropTagArray* columns) {
  if (n >= capacity_) {
    const int extra = ((n - capacity_) / kCacheGrowthStep) * kCacheGrowthStep + kCacheGrowthStep;
    if (!Grow(extra)) return E_OUTOFMEMORY;
  }
  TakeColumns(columns);
  return S_OK;
}

HRESULT MAPITableRowCache::TakeFrom(MAPITableRowCache* other) {
  if (!other || other == this) return S_OK;
  FreeRows(false);
  rows_ = other->rows_;
  capacity_ = other->capacity_;
  columnCount_ = other->columnCount_;
  sortChecksum_ = other->sortChecksum_;
  other->rows_ = nullptr;
  other->capacity_ = other->columnCount_ = 0;
  other->columnTags_ = nullptr;
  other->sortChecksum_ = 0;
  for (LONG number : CopyOf(other->slotList_)) slotList_.Push(number);
  for (LONG number : CopyOf(other->orderList_)) orderList_.Push(number);
  other->slotList_.FreeArray();
  other->orderList_.FreeArray();
  return S_OK;
}

void MAPITableRowCache::FreeRows(bool keepLists) {
  if (rows_) {
    SRowSet* detached = rows_;
    rows_ = nullptr;
    capacity_ = columnCount_ = 0;
    columnTags_ = nullptr;
    FreeProws(detached);
  }
  if (!keepLists) {
    slotList_.FreeArray();
    orderList_.FreeArray();
  }
}

HRESULT MAPITableRowCache::ResizeTo(MAPITable& table) {
  const int tableRows = table.RowsAsTheyStand().GetCount();
  if (rows_ && RowCount() == tableRows) return S_OK;
  if (RowCount() > tableRows) FreeRows(false);
  const HRESULT ensured = EnsureCapacity(tableRows, table.Columns());
  if (ensured == S_OK && rows_) {
    rows_->cRows = static_cast<ULONG>(tableRows);
    columnTags_ = nullptr;
  }
  return ensured;
}

int MAPITableRowCache::AppendRowFor(VNMapiMessageRow* message) {
  if (!rows_ || !message || RowCount() >= capacity_) return -1;
  const int slot = RowCount();
  const LONG number = static_cast<LONG>(message->GetObjectNumber());
  if (FAILED(slotList_.Push(number))) return -1;
  if (sortChecksum_ != 0 && FAILED(orderList_.Push(number))) {
    slotList_.RemoveAt(slotList_.GetCount() - 1);
    return -1;
  }
  message->SetCacheSlot(slot);
  rows_->aRow[slot] = SRow{};
  ++rows_->cRows;
  return slot;
}

HRESULT MAPITableRowCache::SetRowProps(int slot, ULONG valueCount, const SPropValue* values) {
  if (!rows_) return E_POINTER;
  if (slot < 0 || slot >= RowCount()) return E_INVALIDARG;
  LPSPropValue copy = nullptr;
  const SCODE duplicated =
      ScDupPropset(static_cast<int>(valueCount), const_cast<LPSPropValue>(values), MAPIAllocateBuffer, &copy);
  if (FAILED(duplicated)) return duplicated;
  SRow& row = rows_->aRow[slot];
  MAPIFreeBuffer(row.lpProps);
  row.lpProps = copy;
  row.cValues = valueCount;
  return S_OK;
}

HRESULT MAPITableRowCache::RemoveRowAt(ULONG objectNumber, int slot) {
  if (!rows_) return E_POINTER;
  if (slot < 0 || slot >= RowCount()) return E_INVALIDARG;
  const LONG number = slotList_.GetAt(slot);
  if (number == 0 || number != static_cast<LONG>(objectNumber)) return S_OK;
  MAPIFreeBuffer(rows_->aRow[slot].lpProps);
  const int count = RowCount();
  std::memmove(&rows_->aRow[slot], &rows_->aRow[slot + 1], sizeof(SRow) * static_cast<size_t>(count - slot - 1));
  --rows_->cRows;
  rows_->aRow[count - 1] = SRow{};
  for (int i = 0; i < orderList_.GetCount(); ++i) {
    if (orderList_.GetAt(i) == number) {
      orderList_.RemoveAt(i);
      break;
    }
  }
  slotList_.RemoveAt(slot);
  return S_OK;
}

int MAPITableRowCache::IndexOf(VNMapiMessageRow* message) const {
  if (!message) return -1;
  const LONG number = static_cast<LONG>(message->GetObjectNumber());
  for (int i = 0; i < slotList_.GetCount(); ++i)
    if (slotList_.GetAt(i) == number) return i;
  return -1;
}

HRESULT MAPITableRowCache::RemoveRow(VNMapiMessageRow* message) {
  if (!rows_) return E_POINTER;
  if (!message) return E_INVALIDARG;
  const LONG slot = message->GetCacheSlot();
  if (slot < 0 || slot >= RowCount()) return S_FALSE;
  const HRESULT removed = RemoveRowAt(message->GetObjectNumber(), slot);
  message->SetCacheSlot(-1);
  return removed;
}

HRESULT MAPITableRowCache::RemoveRowOf(VNMapiMessageRow* message) {
  const HRESULT removed = RemoveRow(message);
  if (removed == S_FALSE) FreeRows(false);
  return removed;
}

HRESULT MAPITableRowCache::RemoveRowOfRow(IMAPIProp* row) {
  VNMapiMessageRow* message = GetRowMessageObject(row);
  if (!message) return E_NOINTERFACE;
  const HRESULT removed = RemoveRow(message);
  message->Release();
  return removed;
}

bool MAPITableRowCache::SameSortOrder(const SSortOrderSet* sortOrder) const {
  return SortOrderChecksum(sortOrder) == sortChecksum_;
}

HRESULT MAPITableRowCache::MoveInOrder(int position, VNMapiMessageRow* message) {
  if (position == -1 || position >= capacity_) return E_INVALIDARG;
  if (!rows_) return E_POINTER;
  if (position < 0 || position >= RowCount() || !message) return E_INVALIDARG;
  if (orderList_.GetCount() < 2) return S_OK;
  const LONG number = static_cast<LONG>(message->GetObjectNumber());
  for (int i = 0; i < orderList_.GetCount(); ++i) {
    if (orderList_.GetAt(i) == number) {
      orderList_.RemoveAt(i);
      break;
    }
  }
  return orderList_.InsertAt(number, position);
}

int MAPITableRowCache::SeedOrderList() {
  if (!rows_ || orderList_.GetCount() != 0) return 0;
  const int rows = RowCount();
  if ((rows == 1 || rows == 2) && slotList_.GetCount() == rows) {
    for (int i = 0; i < rows; ++i) orderList_.Push(slotList_.GetAt(i));
    return rows;
  }
  return 0;
}

HRESULT MAPITableRowCache::Reorder(MAPITableRows& rows, const SSortOrderSet* sortOrder,
                                   const std::vector<ULONG>* addressOrder) {
  const int tableRows = rows.GetCount();
  // The slot list says which message each cached row holds. A buffer of another size no
  // longer fits the rows.
  std::vector<LONG> slotOwners;
  if (rows_ && RowCount() == tableRows && slotList_.GetCount() == tableRows) {
    slotOwners = CopyOf(slotList_);
  } else if (rows_ && RowCount() != tableRows) {
    FreeRows(false);
  }
  const bool followSlots = rows_ && !slotOwners.empty();
  orderList_.FreeArray();
  // One pass over the table's rows: each row's message, its number and the slot it holds. The
  // rows are met in the order of their addresses, near the order their objects lie in, which
  // the sorted table no longer follows.
  std::vector<IMAPIProp*> tableOrder(static_cast<size_t>(tableRows));
  for (int i = 0; i < tableRows; ++i) tableOrder[static_cast<size_t>(i)] = rows.GetAt(i);
  const bool ordered = addressOrder && addressOrder->size() == static_cast<size_t>(tableRows);
  const std::vector<ULONG> readOrder = ordered ? std::vector<ULONG>() : RowsInAddressOrder(tableOrder);
  const std::vector<ULONG>& byAddress = ordered ? *addressOrder : readOrder;
  std::vector<TableRow> table(static_cast<size_t>(tableRows), TableRow{false, -1, -1});
  for (size_t k = 0; k < byAddress.size(); ++k) {
    if (k + kRowsAhead < byAddress.size()) PrefetchRow(tableOrder[byAddress[k + kRowsAhead]]);
    const ULONG i = byAddress[k];
    VNMapiMessageRow* message = GetRowMessageObject(tableOrder[i]);
    if (!message) continue;
    // Each row's message is given its row's slot now: the slots move to the rows below.
    LONG held = -1;
    if (followSlots) held = message->ExchangeCacheSlot(static_cast<LONG>(i));
    else if (!rows_) message->SetCacheSlot(static_cast<LONG>(i));
    table[i] = {true, static_cast<LONG>(message->GetObjectNumber()), held};
    message->Release();
  }
  orderList_.Reserve(tableRows);
  for (const TableRow& row : table)
    if (row.hasMessage) orderList_.Push(row.number);
  // For each table row the slot that moves to it (-1 while none does), and which slots moved.
  std::vector<int> source(followSlots ? static_cast<size_t>(tableRows) : 0, -1);
  std::vector<bool> taken(source.size(), false);
  // After a sort every row's message most often still holds the slot it was given: then the
  // rows move as one permutation, with no search. Else (a slot lost, given twice or holding
  // another number) each row is found its slot by number.
  bool permutation = followSlots;
  for (int i = 0; i < tableRows && permutation; ++i) {
    const TableRow& row = table[static_cast<size_t>(i)];
    const LONG held = row.held;
    permutation = row.hasMessage && held >= 0 && held < tableRows &&
                  slotOwners[static_cast<size_t>(held)] == row.number && !taken[static_cast<size_t>(held)];
    if (permutation) {
      source[static_cast<size_t>(i)] = held;
      taken[static_cast<size_t>(held)] = true;
    }
  }
  if (followSlots && !permutation) {
    std::fill(source.begin(), source.end(), -1);
    std::fill(taken.begin(), taken.end(), false);
    FindSlotsByNumber(table, slotOwners, source, taken);
  }
  if (followSlots) {
    // Rows whose message held no slot take the slots left over, in their order.
    int leftover = 0;
    for (int i = 0; i < tableRows; ++i) {
      if (source[static_cast<size_t>(i)] >= 0) continue;
      while (taken[static_cast<size_t>(leftover)]) ++leftover;
      source[static_cast<size_t>(i)] = leftover;
      taken[static_cast<size_t>(leftover)] = true;
    }
    std::vector<SRow> moved(static_cast<size_t>(tableRows));
    slotList_.FreeArray();
    slotList_.Reserve(tableRows);
    for (int i = 0; i < tableRows; ++i) {
      const int from = source[static_cast<size_t>(i)];
      moved[static_cast<size_t>(i)] = rows_->aRow[from];
      slotList_.Push(slotOwners[static_cast<size_t>(from)]);
    }
    std::copy(moved.begin(), moved.end(), rows_->aRow);
  }
  sortChecksum_ = SortOrderChecksum(sortOrder);
  return S_OK;
}

HRESULT MAPITableRowCache::RestoreRowOrder(MAPITableRows& rows, const SSortOrderSet* sortOrder) {
  rows.inSortOrder = false;
  if ((sortOrder && SortOrderChecksum(sortOrder) != sortChecksum_) || orderList_.GetCount() != rows.GetCount()) {
    orderList_.FreeArray();
    return S_FALSE;
  }
  if (orderList_.GetCapacity() == 0 && rows.GetCount() != 0) return E_INVALIDARG;
  rows.Compact();
  const int rowCount = rows.GetCount();
  std::vector<VNMapiMessageRow*> messages(static_cast<size_t>(rowCount), nullptr);
  const auto releaseMessages = [&messages] {
    for (VNMapiMessageRow* message : messages)
      if (message) message->Release();
  };
  // The first row (in table order) of each object number.
  std::vector<PlaceByNumber::Numbered> numbered;
  numbered.reserve(static_cast<size_t>(rowCount));
  for (int i = 0; i < rowCount; ++i) {
    IMAPIProp* row = rows.GetAt(i);
    VNMapiMessageRow* message = row ? GetRowMessageObject(row) : nullptr;
    messages[static_cast<size_t>(i)] = message;
    if (message) numbered.push_back({message->GetObjectNumber(), i});
  }
  const PlaceByNumber byNumber(std::move(numbered));
  // Every number is looked up first, so that a wrong order changes nothing.
  std::vector<int> inOrder(static_cast<size_t>(orderList_.GetCount()));
  std::vector<bool> taken(static_cast<size_t>(rowCount), false);
  bool eachRowOnce = true;
  for (int i = 0; i < orderList_.GetCount(); ++i) {
    const LONG number = orderList_.GetAt(i);
    if (number == -1) {
      releaseMessages();
      return E_INVALIDARG;
    }
    const int found = byNumber.Find(static_cast<ULONG>(number));
    if (found < 0) {
      releaseMessages();
      orderList_.FreeArray();
      return E_UNEXPECTED;
    }
    inOrder[static_cast<size_t>(i)] = found;
    if (taken[static_cast<size_t>(found)]) eachRowOnce = false;
    taken[static_cast<size_t>(found)] = true;
  }
  if (eachRowOnce) {
    // The same rows in another order: moved in place, no reference taken or let go.
    std::vector<IMAPIProp*> ordered(inOrder.size());
    for (size_t i = 0; i < inOrder.size(); ++i) {
      if (i + kRowsAhead < inOrder.size()) PrefetchRow(rows.GetAt(inOrder[i + kRowsAhead]));
      ordered[i] = rows.GetAt(inOrder[i]);
      messages[static_cast<size_t>(inOrder[i])]->SetCacheSlot(static_cast<LONG>(i));
    }
    rows.SetOrder(ordered.data(), static_cast<int>(ordered.size()));
  } else {
    // A number two rows share names the first built each time: the rows are built anew.
    MAPITableRows rebuilt;
    for (size_t i = 0; i < inOrder.size(); ++i) {
      const HRESULT added = rebuilt.AppendToEnd(rows.GetAt(inOrder[i]));
      messages[static_cast<size_t>(inOrder[i])]->SetCacheSlot(static_cast<LONG>(i));
      if (FAILED(added)) {
        releaseMessages();
        return added;
      }
    }
    rebuilt.MoveTo(&rows);
  }
  releaseMessages();
  rows.inSortOrder = true;
  return S_OK;
}

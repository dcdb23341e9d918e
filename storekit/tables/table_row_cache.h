// The contents row cache of a server folder: the column values of the contents-table rows as
// last read, one slot per message, and the order of the last sort with a checksum of the sort
// order that made it, so that an unchanged order is restored without comparing rows.
#pragma once

#include <vector>

#include "platform/mapi.h"
#include "support/index_array.h"

class MAPITableRows;
class MAPITable;
struct VNMapiMessageRow;

// Sum over the keys k of (k + v_k), v_k having the key's property id in its low word and the
// low word of its order in the high word; 32-bit unsigned arithmetic; 0 for no set.
ULONG SortOrderChecksum(const SSortOrderSet* sortOrder);

class MAPITableRowCache {
 public:
  MAPITableRowCache() = default;
  ~MAPITableRowCache() { FreeRows(false); }
  MAPITableRowCache(const MAPITableRowCache&) = delete;
  MAPITableRowCache& operator=(const MAPITableRowCache&) = delete;

  // A new zeroed buffer for `rowCount` rows (the old one freed); E_OUTOFMEMORY leaves capacity
  // 0. The column tags are taken when given.
  HRESULT AllocateFor(ULONG rowCount, const SPropTagArray* columns);
  // When n is at or above the capacity, grows by ((n - capacity) / 8) x 8 + 8 rows.
  HRESULT EnsureCapacity(int n, const SPropTagArray* columns);
  // 1 when the buffer grew by k zeroed rows, 0 when the allocation failed (nothing changed).
  int Grow(int k);
  void ForgetColumns() { columnTags_ = nullptr; }
  // Takes the rows, capacity, checksum and both lists of `other`, which keeps none of them.
  HRESULT TakeFrom(MAPITableRowCache* other);
  // Frees the buffer with every row's values; the lists too unless keepLists.
  void FreeRows(bool keepLists);
  // Makes the buffer hold as many rows as the table.
  HRESULT ResizeTo(MAPITable& table);

  // The next free slot, given to the message; -1 without a buffer or when it is full.
  int AppendRowFor(VNMapiMessageRow* message);
  // Stores a copy of the values in the slot (its old values freed).
  HRESULT SetRowProps(int slot, ULONG valueCount, const SPropValue* values);
  // Removes the slot when it belongs to the object number; S_OK also when it does not.
  HRESULT RemoveRowAt(ULONG objectNumber, int slot);
  int IndexOf(VNMapiMessageRow* message) const;
  // 1 when the message has no slot in use; else removes its slot and clears the message's.
  HRESULT RemoveRow(VNMapiMessageRow* message);
  // As RemoveRow; a message that was not cached empties the whole cache.
  HRESULT RemoveRowOf(VNMapiMessageRow* message);
  HRESULT RemoveRowOfRow(IMAPIProp* row);
  bool SameSortOrder(const SSortOrderSet* sortOrder) const;
  // Moves the message's number to `position` of the order list.
  HRESULT MoveInOrder(int position, VNMapiMessageRow* message);
  // An order list from the slot list for a cache of one or two rows: the number of entries.
  int SeedOrderList();

  // After a sort: the cached rows are put in table order, the order list lists the table's
  // rows and the checksum becomes that of the sort order.
  // `addressOrder`, when given, lists the rows' indices in the order of their addresses (a
  // sort that just read them so hands it on); one of another size is not used.
  HRESULT Reorder(MAPITableRows& rows, const SSortOrderSet* sortOrder,
                  const std::vector<ULONG>* addressOrder = nullptr);
  // Puts the rows in the remembered order without comparing them: S_OK; 1 when the order
  // differs or the remembered order does not cover the rows (a sort is needed);
  // E_INVALIDARG or E_UNEXPECTED when the remembered order does not fit the rows (unchanged).
  HRESULT RestoreRowOrder(MAPITableRows& rows, const SSortOrderSet* sortOrder);

  const SRowSet* RowSet() const { return rows_; }
  int Capacity() const { return capacity_; }
  int ColumnCount() const { return columnCount_; }
  ULONG SortChecksum() const { return sortChecksum_; }
  const IndexArray& SlotList() const { return slotList_; }
  const IndexArray& OrderList() const { return orderList_; }

 private:
  void TakeColumns(const SPropTagArray* columns);
  int RowCount() const { return rows_ ? static_cast<int>(rows_->cRows) : 0; }

  SRowSet* rows_ = nullptr;
  int capacity_ = 0;
  int columnCount_ = 0;
  const SPropTagArray* columnTags_ = nullptr;  // not owned; only while the cache is filled
  IndexArray slotList_;
  IndexArray orderList_;
  ULONG sortChecksum_ = 0;
};

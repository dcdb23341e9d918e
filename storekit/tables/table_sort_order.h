// The sort order of a provider table: the SSortOrderSet SortTable gave it, the sort of the
// table's rows by it (one pass over every key, each in its own direction, equal keys kept in
// their order; the leading key's value or first text units as one number decide most
// comparisons), and the place of a newly added row. Key values are read once per row, in the
// order of the rows' addresses: in contents tables through the row property provider first,
// else with GetProps.
#pragma once

#include <vector>

#include "platform/mapi.h"

class MAPITable;
class MAPITableRows;
class MAPITableRowCache;

class MAPITableSortOrder {
 public:
  MAPITableSortOrder() = default;
  ~MAPITableSortOrder() { Free(); }
  MAPITableSortOrder(const MAPITableSortOrder&) = delete;
  MAPITableSortOrder& operator=(const MAPITableSortOrder&) = delete;

  // The owning table's routines; every held set is allocated and freed with them.
  void SetAllocators(ALLOCATEBUFFER* allocate, FREEBUFFER* free);
  void Free();
  // Holds a copy of the set (null holds none): S_OK or E_OUTOFMEMORY.
  HRESULT Set(const SSortOrderSet* sortOrder);
  // A copy of the held set, or an empty set when none is held.
  HRESULT CopyOut(LPSSortOrderSet* sortOrder) const;
  const SSortOrderSet* Held() const { return order_; }

  // Sorts the rows in place; with no order held the default (newest delivery time first) is
  // made and kept. A key value that cannot be read leaves the rows in their previous order.
  HRESULT SortRows(MAPITableRows& rows);
  HRESULT SortTable(MAPITable& table);
  // The contents-table sort: the row cache's remembered order when it was made by the same
  // sort order, else a full sort that the row cache then takes. E_UNEXPECTED when the folder
  // dropped its row cache meanwhile.
  // A large unrestricted contents table is sorted only as far as its first screen (from the
  // current row on) needs: the rest of its rows stay in buckets, each in the right place
  // among the others but not yet sorted within, until FinishSort.
  HRESULT SortContentsTable(MAPITable& table, MAPITableRowCache* rowCache);
  // Whether rows are still in unsorted buckets, and the index of the first such row.
  bool HasPending() const { return !pending_.empty(); }
  size_t SortedPrefix() const { return pending_.empty() ? static_cast<size_t>(-1) : pending_.front().begin; }
  // Sorts the rows of every pending bucket, then hands the whole order to the row cache the
  // first sort skipped (when the folder still holds it). A key read failure leaves that
  // bucket as it stands.
  HRESULT FinishSort(MAPITable& table);
  // Forgets the pending buckets of rows that are being let go.
  void DropPending() {
    pending_.clear();
    pendingKeys_.clear();
    cacheToReorder_ = nullptr;
  }

  // A key a sort uses, with its direction.
  struct SortKey {
    ULONG tag;
    bool descending;
  };
  // Rows [begin, end) of the table, a bucket not yet sorted within.
  struct PendingSpan {
    size_t begin;
    size_t end;
  };
  // The index before which the new row belongs in the sorted rows (the row count at the
  // end): after every row it does not rank before, by every key.
  int FindInsertIndex(IMAPIProp* newRow, MAPITable& table);
  // Whether `relop` holds between A and B on the current key; a row without the value ranks
  // below every row that has one. A read failure is written to *error and answers false.
  bool CompareRows(IMAPIProp* a, ULONG relop, IMAPIProp* b, HRESULT* error);

  // Set while a table that is not a hierarchy table sorts or places a row: key values come
  // from the row property provider first, and named-property keys other than the appointment
  // ones are skipped.
  bool contentsFlag = false;
  ULONG keyIndex = 0;

 private:
  HRESULT MakeDefaultOrder();
  // *addressOrder (when given) receives the sorted rows' indices in the order of their
  // addresses, left empty when the rows were not sorted.
  // With `firstRows`, only the buckets that begin before it are sorted (see pending_).
  // `tieKeys` order rows equal by every key of the held order, after it.
  HRESULT SortRowsWith(MAPITableRows& rows, bool computedFirst, bool skipNamed,
                       std::vector<ULONG>* addressOrder = nullptr, size_t firstRows = 0,
                       const std::vector<SortKey>& tieKeys = {});

  ALLOCATEBUFFER* allocate_ = MAPIAllocateBuffer;
  FREEBUFFER* free_ = MAPIFreeBuffer;
  SSortOrderSet* order_ = nullptr;
  std::vector<PendingSpan> pending_;  // in table order
  // The keys that finish the pending buckets: the held order's, then those of the sorts
  // before it that were still pending (their rows' order within a bucket is older than them).
  std::vector<SortKey> pendingKeys_;
  // The row cache a partial sort did not reorder; compared with the folder's before use.
  MAPITableRowCache* cacheToReorder_ = nullptr;
};

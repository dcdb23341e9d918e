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
  HRESULT SortContentsTable(MAPITable& table, MAPITableRowCache* rowCache);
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
  HRESULT SortRowsWith(MAPITableRows& rows, bool computedFirst, bool skipNamed,
                       std::vector<ULONG>* addressOrder = nullptr);

  ALLOCATEBUFFER* allocate_ = MAPIAllocateBuffer;
  FREEBUFFER* free_ = MAPIFreeBuffer;
  SSortOrderSet* order_ = nullptr;
};

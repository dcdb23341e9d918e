// The rows of a provider table and its current row. Rows are provider objects held by
// reference (IMAPIProp), kept compact and in table order; the position remembers the instance
// key of the current row so that the table can tell whether that row moved or went.
#pragma once

#include <vector>

#include "platform/mapi.h"
#include "support/object_lists.h"

class MAPITableRows : public CObjCollection<IMAPIProp> {
 public:
  // How many rows ahead a pass over every row (the release) fetches a row's entry; the row
  // itself twice as far ahead.
  static constexpr int kRowsFetchedAhead = 8;

  // Appends after the last row of rows without holes (filled only by appends since they were
  // emptied, as a rebuild fills them), growing by half again: linear in the number of rows,
  // where Add looks for the first free slot. E_POINTER for a null row, E_OUTOFMEMORY.
  HRESULT AppendToEnd(IMAPIProp* row);
  // Inserts before `index` (-1 or an index at or past the count appends): E_POINTER for a
  // null row, E_OUTOFMEMORY when the array cannot grow, else S_OK with the row AddRef'd.
  HRESULT InsertAt(IMAPIProp* row, int index);
  // E_INVALIDARG outside the capacity; an empty slot gives null and S_FALSE; else the row
  // with a reference added: S_OK.
  HRESULT GetRowAt(int index, IMAPIProp** row) const;
  // As RemoveAt, then the later rows move down one by one so the rows stay compact.
  HRESULT RemoveClosingGap(int index);
  // Hands the rows to `other` (whose own rows are released first) and leaves this empty.
  void MoveTo(MAPITableRows* other);
  // Puts the same rows in the given order (count rows, each held once).
  void SetOrder(IMAPIProp* const* ordered, int count);
  // Releases every row, in the order their memory was taken (see Clear); the last found index
  // becomes -1.
  void Clear();

  // The index of the row of the message with this object number, -1 when none; the search
  // starts next to the last hit. The row is handed out with a reference when asked.
  int FindById(ULONG objectNumber, IMAPIProp** row = nullptr);
  // Called on the old rows of a rebuild: gives `newRow` the instance key of the old row of the
  // same server object, searching on from *running. 0 when found, 1 when not (2 for no old
  // rows); E_UNEXPECTED when the new row is not a provider object.
  HRESULT FindNextRow(IMAPIProp* newRow, int* running);
  // FindNextRow on `old`, then AppendToEnd of the new row: the failure of the append, else
  // FindNextRow's answer.
  HRESULT AppendKeepingPosition(IMAPIProp* newRow, MAPITableRows* old, int* running);

  bool inSortOrder = false;
  int lastFoundIndex = -1;

 private:
  HRESULT GrowBy(int slots);
};

class MAPITablePosition {
 public:
  // Records the instance key of the row at the index: S_OK, or 1 (key invalid) when there is
  // none; E_POINTER without array, E_INVALIDARG past the capacity.
  HRESULT Remember(const MAPITableRows& rows);
  // The current-row check: S_OK when the remembered row stands at the index,
  // MAPI_W_POSITION_CHANGED when it stands elsewhere (the index is not moved to it),
  // MAPI_E_NOT_FOUND when it is gone or none was remembered (the index is then limited to
  // the row count), E_FAIL for a hole in the rows.
  HRESULT Restore(const MAPITableRows& rows);
  void Reset();

  BYTE key[16] = {};
  int index = 0;
  bool keyValid = false;
};

// Whether the row's instance key is 16 bytes and equal to `key`.
bool RowHasInstanceKey(IMAPIProp* row, const BYTE* key);

// The indices of `rows` in the order of their addresses. A pass over many rows in a sorted
// table's order meets their objects, entries and records scattered over the heap; in this
// order it meets them near the order in which their memory was taken, one beside the next.
std::vector<ULONG> RowsInAddressOrder(const std::vector<IMAPIProp*>& rows);
// The indices of `addresses` in the order of the addresses (stable for equal ones).
std::vector<ULONG> InAddressOrder(const std::vector<const void*>& addresses);

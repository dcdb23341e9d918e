// The layer's tables: the shared rows (TableData, behind ITableData) and the views over them
// (TableView, behind IMAPITable). One mutex per table guards the rows and every view's state;
// notifications are collected under it and delivered after it is released.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/mapi/tables/table.h"

namespace vnp::mapi {

// One row's values, in one MAPI buffer. Views and notifications share it.
struct StoredRow {
  ULONG cValues = 0;
  LPSPropValue props = nullptr;
  ~StoredRow();
};
using RowRef = std::shared_ptr<StoredRow>;

// A notification to deliver once the table's lock is released.
struct PendingNotification {
  IMAPIAdviseSink* sink = nullptr;  // AddRef'd
  NOTIFICATION notification{};
  LPSPropValue rowBlock = nullptr;  // the row values of notification.info.tab.row, if any
  RowRef keepIndex;                 // keeps propIndex's data alive
  RowRef keepPrior;                 // keeps propPrior's data alive
};
void DeliverNotifications(std::vector<PendingNotification>& pending);

class TableView;

class TableData final : public ITableData {
 public:
  TableData(ALLOCATEBUFFER* allocateBuffer, ALLOCATEMORE* allocateMore, FREEBUFFER* freeBuffer, ULONG tableType,
            ULONG indexColumn, std::vector<ULONG> defaultColumns);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE* lpfCallerRelease, ULONG ulCallerData,
                    LPMAPITABLE* lppMAPITable) override;
  HRESULT HrModifyRow(LPSRow lpSRow) override;
  HRESULT HrDeleteRow(LPSPropValue lpSPropValue) override;
  HRESULT HrQueryRow(LPSPropValue lpsPropValue, LPSRow* lppSRow, ULONG* lpuliRow) override;
  HRESULT HrEnumRow(ULONG ulRowNumber, LPSRow* lppSRow) override;
  HRESULT HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue) override;
  HRESULT HrInsertRow(ULONG uliRow, LPSRow lpSRow) override;
  HRESULT HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) override;
  HRESULT HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG* cRowsDeleted) override;

  // For the views (under mutex()).
  std::mutex& mutex() { return mutex_; }
  const std::vector<RowRef>& rows() const { return rows_; }
  ULONG indexColumn() const { return indexColumn_; }
  ULONG tableType() const { return tableType_; }
  const std::vector<ULONG>& defaultColumns() const { return defaultColumns_; }
  ALLOCATEBUFFER* allocateBuffer() const { return allocateBuffer_; }
  ALLOCATEMORE* allocateMore() const { return allocateMore_; }
  void DetachView(TableView* view);

  // A copy of the row's values chosen by columns (all of them when columns is null), with
  // PT_ERROR/MAPI_E_NOT_FOUND for the missing ones, allocated with the table's allocator.
  SCODE CopyRow(const StoredRow& row, const std::vector<ULONG>* columns, LPSRow out) const;

 private:
  ~TableData();
  long FindIndex(const SPropValue& indexValue) const;
  // The index values of the rows when the index column is PT_LONG: a value not among them is
  // known absent without a walk, so a table filled row by row is built in linear time.
  bool NumericIndex() const;
  void RememberIndexOf(const StoredRow& row);
  void ForgetIndexOf(const StoredRow& row);
  HRESULT StoreRow(LPSRow row, long insertAt, bool mustBeNew, std::vector<PendingNotification>* pending);
  void AnnounceWholeChange(std::vector<PendingNotification>* pending);

  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  ALLOCATEBUFFER* allocateBuffer_;
  ALLOCATEMORE* allocateMore_;
  FREEBUFFER* freeBuffer_;
  ULONG tableType_;
  ULONG indexColumn_;
  std::vector<ULONG> defaultColumns_;
  std::vector<RowRef> rows_;
  std::unordered_set<LONG> numericIndexValues_;
  std::vector<TableView*> views_;
  friend class TableView;
};

class TableView final : public IMAPITable {
 public:
  TableView(TableData* data, CALLERRELEASE* callerRelease, ULONG callerData);

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR* lppMAPIError) override;
  HRESULT Advise(ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink, ULONG* lpulConnection) override;
  HRESULT Unadvise(ULONG ulConnection) override;
  HRESULT GetStatus(ULONG* lpulTableStatus, ULONG* lpulTableType) override;
  HRESULT SetColumns(LPSPropTagArray lpPropTagArray, ULONG ulFlags) override;
  HRESULT QueryColumns(ULONG ulFlags, LPSPropTagArray* lpPropTagArray) override;
  HRESULT GetRowCount(ULONG ulFlags, ULONG* lpulCount) override;
  HRESULT SeekRow(BOOKMARK bkOrigin, LONG lRowCount, LONG* lplRowsSought) override;
  HRESULT SeekRowApprox(ULONG ulNumerator, ULONG ulDenominator) override;
  HRESULT QueryPosition(ULONG* lpulRow, ULONG* lpulNumerator, ULONG* lpulDenominator) override;
  HRESULT FindRow(LPSRestriction lpRestriction, BOOKMARK bkOrigin, ULONG ulFlags) override;
  HRESULT Restrict(LPSRestriction lpRestriction, ULONG ulFlags) override;
  HRESULT CreateBookmark(BOOKMARK* lpbkPosition) override;
  HRESULT FreeBookmark(BOOKMARK bkPosition) override;
  HRESULT SortTable(LPSSortOrderSet lpSortCriteria, ULONG ulFlags) override;
  HRESULT QuerySortOrder(LPSSortOrderSet* lppSortCriteria) override;
  HRESULT QueryRows(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) override;
  HRESULT Abort() override;
  HRESULT ExpandRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulRowCount, ULONG ulFlags, LPSRowSet* lppRows,
                    ULONG* lpulMoreRows) override;
  HRESULT CollapseRow(ULONG cbInstanceKey, LPBYTE pbInstanceKey, ULONG ulFlags, ULONG* lpulRowCount) override;
  HRESULT WaitForCompletion(ULONG ulFlags, ULONG ulTimeout, ULONG* lpulTableStatus) override;
  HRESULT GetCollapseState(ULONG ulFlags, ULONG cbInstanceKey, LPBYTE lpbInstanceKey, ULONG* lpcbCollapseState,
                           LPBYTE* lppbCollapseState) override;
  HRESULT SetCollapseState(ULONG ulFlags, ULONG cbCollapseState, LPBYTE pbCollapseState,
                           BOOKMARK* lpbkLocation) override;

  // Called by TableData under its mutex after one row changed: previous is the row as it
  // was (null when added), current as it is (null when deleted). Rebuilds the visible rows
  // and queues what the sinks must hear.
  void RowsChanged(const RowRef& previous, const RowRef& current, std::vector<PendingNotification>* pending);
  // After many rows changed at once: rebuilds, rewinds and queues TABLE_CHANGED.
  void TableReplaced(std::vector<PendingNotification>* pending);
  bool Visible(const StoredRow& row) const;

 private:
  struct Bookmark {
    RowRef row;      // the row the bookmark is on (null at the end)
    ULONG position;  // its position when last seen
  };
  struct Sink {
    ULONG mask;
    IMAPIAdviseSink* sink;
  };

  ~TableView();
  void Rebuild();
  long PositionOf(const StoredRow* row) const;
  HRESULT ResolveBookmark(BOOKMARK bookmark, ULONG* position, bool* moved) const;
  HRESULT Fail(HRESULT hr, const char* what);
  void QueueTableEvent(ULONG event, const RowRef& row, long position, std::vector<PendingNotification>* pending);

  std::atomic<ULONG> refs_{1};
  TableData* data_;
  CALLERRELEASE* callerRelease_;
  ULONG callerData_;
  std::vector<ULONG> columns_;
  LPSRestriction restriction_ = nullptr;
  std::vector<SSortOrder> sortOrder_;
  std::vector<RowRef> visible_;
  ULONG cursor_ = 0;
  std::map<BOOKMARK, Bookmark> bookmarks_;
  BOOKMARK nextBookmark_ = BOOKMARK_END + 1;
  std::map<ULONG, Sink> sinks_;
  ULONG nextConnection_ = 1;
  HRESULT lastError_ = S_OK;
  const char* lastErrorText_ = nullptr;
};

}  // namespace vnp::mapi

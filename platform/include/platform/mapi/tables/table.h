// The layer's own tables: rows of property values held by an ITableData object, seen through
// IMAPITable views (CreateTable, ITableData). A view has its own columns, restriction, sort
// order, cursor and bookmarks; changes to the rows reach every view and its advise sinks as
// TABLE_ notifications, delivered on the thread that made the change.
#pragma once

#include "platform/mapi/base/interfaces.h"

// Released by the view's last Release: lets the creator of a view free per-view data.
typedef void(STDAPICALLTYPE CALLERRELEASE)(ULONG ulCallerData, struct ITableData* lpTblData, LPMAPITABLE lpVue);
typedef CALLERRELEASE* LPCALLERRELEASE;

struct ITableData : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE HrGetView(LPSSortOrderSet lpSSortOrderSet, CALLERRELEASE* lpfCallerRelease,
                                              ULONG ulCallerData, LPMAPITABLE* lppMAPITable) = 0;
  // Replaces the row whose index column equals the new row's, or adds it at the end.
  virtual HRESULT STDMETHODCALLTYPE HrModifyRow(LPSRow lpSRow) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrDeleteRow(LPSPropValue lpSPropValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrQueryRow(LPSPropValue lpsPropValue, LPSRow* lppSRow, ULONG* lpuliRow) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrEnumRow(ULONG ulRowNumber, LPSRow* lppSRow) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrNotify(ULONG ulFlags, ULONG cValues, LPSPropValue lpSPropValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrInsertRow(ULONG uliRow, LPSRow lpSRow) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrModifyRows(ULONG ulFlags, LPSRowSet lpSRowSet) = 0;
  virtual HRESULT STDMETHODCALLTYPE HrDeleteRows(ULONG ulFlags, LPSRowSet lprowsetToDelete, ULONG* cRowsDeleted) = 0;
};
typedef ITableData* LPTABLEDATA;

constexpr ULONG TAD_ALL_ROWS = 0x00000001;  // HrDeleteRows: delete every row

// Creates an empty table. ulPropTagIndexColumn names the column that identifies a row (its
// values must be unique); lpSPropTagArrayColumns is the default column set of new views.
// The allocator routines are the ones rows handed out are allocated with.
extern "C" SCODE CreateTable(LPCIID lpInterface, ALLOCATEBUFFER* lpAllocateBuffer, ALLOCATEMORE* lpAllocateMore,
                             FREEBUFFER* lpFreeBuffer, LPVOID lpvReserved, ULONG ulTableType,
                             ULONG ulPropTagIndexColumn, LPSPropTagArray lpSPropTagArrayColumns,
                             LPTABLEDATA* lppTableData);

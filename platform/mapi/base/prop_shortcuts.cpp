// One-property reads and writes and whole-table reads over the MAPI interfaces.
#include "platform/mapi/base/errors.h"
#include "platform/mapi/base/flags.h"
#include "platform/mapi/base/helpers.h"
#include "platform/mapi/base/interfaces.h"

// Reads or writes a single property and reads a whole table through the MAPI interfaces, turning
// warnings and per-property problems into plain error codes. The functions share no state. Once
// the arguments pass, the reads clear their output pointer before the first interface call, so it
// stays null on failure. What they return belongs to the caller: MAPIFreeBuffer for a property,
// FreeProws for rows.
extern "C" HRESULT HrGetOneProp(IMAPIProp* lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp) {
  if (lpMapiProp == nullptr || lppProp == nullptr) return MAPI_E_INVALID_PARAMETER;
  *lppProp = nullptr;
  SizedSPropTagArray(1, tags) = {1, {ulPropTag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  HRESULT hr = lpMapiProp->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values);
  if (FAILED(hr)) return hr;
  if (values == nullptr || count != 1) {
    MAPIFreeBuffer(values);
    return MAPI_E_NOT_FOUND;
  }
  // GetProps succeeds with a warning when a property fails, and puts the code in a PT_ERROR value.
  // That code becomes the result; one that is not a failure turns into MAPI_E_NOT_FOUND, so S_OK
  // comes only with a value.
  if (hr == MAPI_W_ERRORS_RETURNED || PROP_TYPE(values->ulPropTag) == PT_ERROR) {
    HRESULT error = PROP_TYPE(values->ulPropTag) == PT_ERROR ? values->Value.err : MAPI_E_NOT_FOUND;
    MAPIFreeBuffer(values);
    return FAILED(error) ? error : MAPI_E_NOT_FOUND;
  }
  *lppProp = values;
  return S_OK;
}

extern "C" HRESULT HrSetOneProp(IMAPIProp* lpMapiProp, LPSPropValue lpProp) {
  if (lpMapiProp == nullptr || lpProp == nullptr) return MAPI_E_INVALID_PARAMETER;
  LPSPropProblemArray problems = nullptr;
  HRESULT hr = lpMapiProp->SetProps(1, lpProp, &problems);
  // SetProps can succeed as a call and still refuse the property, so the first problem's code
  // replaces the result.
  if (SUCCEEDED(hr) && problems != nullptr && problems->cProblem > 0) hr = problems->aProblem[0].scode;
  MAPIFreeBuffer(problems);
  return hr;
}

extern "C" HRESULT HrQueryAllRows(IMAPITable* lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                                  LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows) {
  if (lpTable == nullptr || lppRows == nullptr || crowsMax < 0) return MAPI_E_INVALID_PARAMETER;
  *lppRows = nullptr;
  HRESULT hr = S_OK;
  if (lpPropTags != nullptr && FAILED(hr = lpTable->SetColumns(lpPropTags, TBL_BATCH))) return hr;
  if (lpRestriction != nullptr && FAILED(hr = lpTable->Restrict(lpRestriction, TBL_BATCH))) return hr;
  if (lpSortOrderSet != nullptr && FAILED(hr = lpTable->SortTable(lpSortOrderSet, TBL_BATCH))) return hr;
  if (FAILED(hr = lpTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) return hr;
  ULONG count = 0;
  if (FAILED(hr = lpTable->GetRowCount(0, &count))) return hr;
  // A crowsMax of 0 means no limit. With crowsMax 10 and 10 counted rows, 11 are requested below,
  // and an eleventh row makes the second check refuse the read.
  if (crowsMax > 0 && count > static_cast<ULONG>(crowsMax)) return MAPI_E_TABLE_TOO_BIG;
  // Ask for one row more than counted: a row added in between is still read, and a limit
  // that is exceeded is still seen.
  const ULONG wanted = count + 1;
  const LONG request = wanted > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<LONG>(wanted);
  LPSRowSet rows = nullptr;
  if (FAILED(hr = lpTable->QueryRows(request, 0, &rows))) return hr;
  if (rows != nullptr && crowsMax > 0 && rows->cRows > static_cast<ULONG>(crowsMax)) {
    FreeProws(rows);
    return MAPI_E_TABLE_TOO_BIG;
  }
  *lppRows = rows;
  return S_OK;
}

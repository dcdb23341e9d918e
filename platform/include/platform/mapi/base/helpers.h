// Property and row helpers with MAPI's documented semantics: sizing, copying and finding
// property values, comparing them (the restriction helpers), named-property names, freeing
// row sets and address lists, and one-property and whole-table shortcuts.
#pragma once

#include "platform/mapi/base/buffers.h"
#include "platform/mapi/base/types.h"

struct IMAPIProp;
struct IMAPITable;

// Size in bytes of the value: the scalar's size, a string's bytes with its terminator, a
// binary's cb; for a multi-valued property the sum of its elements' sizes. 0 for an unknown type.
extern "C" ULONG UlPropSize(LPSPropValue lpSPropValue);

// Copies one value; its data is allocated with lpfAllocMore chained to lpvObject.
extern "C" SCODE PropCopyMore(LPSPropValue lpSPropValueDest, LPSPropValue lpSPropValueSrc,
                              ALLOCATEMORE* lpfAllocMore, LPVOID lpvObject);

// Bytes needed to hold cValues values and all their data in one block (MAPI_E_INVALID_PARAMETER
// for an unknown property type or a null data pointer with a non-zero count).
extern "C" SCODE ScCountProps(int cValues, LPSPropValue lpPropArray, ULONG* lpcb);
// Copies the values and their data into lpvDst, which holds ScCountProps bytes.
extern "C" SCODE ScCopyProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvDst, ULONG* lpcb);
// One new block from lpAllocateBuffer holding a copy of the values and their data.
extern "C" SCODE ScDupPropset(int cValues, LPSPropValue lpPropArray, LPALLOCATEBUFFER lpAllocateBuffer,
                              LPSPropValue* lppPropArray);
// Rebases the data pointers of a block made by ScCopyProps after it moved from lpvBaseOld to
// lpvBaseNew (lpPropArray is the moved block).
extern "C" SCODE ScRelocProps(int cValues, LPSPropValue lpPropArray, LPVOID lpvBaseOld, LPVOID lpvBaseNew,
                              ULONG* lpcb);

// The value with the tag; a tag of type PT_UNSPECIFIED matches on the property id alone.
extern "C" LPSPropValue PpropFindProp(LPSPropValue lpPropArray, ULONG cValues, ULONG ulPropTag);

// Order of two values of the same type: negative, zero or positive. Strings compare without
// regard to case (PT_STRING8, in code page 1252, compares with PT_UNICODE), binaries by
// length first and then bytewise, multi-valued properties element by element and then by
// count. Values of different types order by type.
extern "C" LONG LPropCompareProp(LPSPropValue lpSPropValueA, LPSPropValue lpSPropValueB);
// lpSPropValue1 <relop> lpSPropValue2 for RELOP_LT ... RELOP_NE. FALSE for values of
// different types and for RELOP_RE, which the layer does not evaluate.
extern "C" BOOL FPropCompareProp(LPSPropValue lpSPropValue1, ULONG ulRelOp, LPSPropValue lpSPropValue2);
// Whether lpSPropValueDst contains lpSPropValueSrc as the fuzzy level says: FL_FULLSTRING,
// FL_SUBSTRING or FL_PREFIX, with FL_IGNORECASE, FL_IGNORENONSPACE and FL_LOOSE on strings.
// Both must be strings (PT_STRING8 or PT_UNICODE) or both PT_BINARY; binaries are matched
// bytewise (the case and nonspace options are for text).
extern "C" BOOL FPropContainsProp(LPSPropValue lpSPropValueDst, LPSPropValue lpSPropValueSrc, ULONG ulFuzzyLevel);

// Same property set and the same id or (case-sensitively) the same name.
extern "C" BOOL FEqualNames(LPMAPINAMEID lpName1, LPMAPINAMEID lpName2);

// Free every row's property block and then the set (NULL is allowed).
extern "C" void FreeProws(LPSRowSet lpRows);
extern "C" void FreePadrlist(LPADRLIST lpAdrlist);

// Reads one property; a value that comes back as PT_ERROR is freed and its error returned.
extern "C" HRESULT HrGetOneProp(IMAPIProp* lpMapiProp, ULONG ulPropTag, LPSPropValue* lppProp);
// Writes one property; a reported problem becomes the result.
extern "C" HRESULT HrSetOneProp(IMAPIProp* lpMapiProp, LPSPropValue lpProp);
// Applies the columns, restriction and sort order given (each optional), then reads every row
// from the beginning. crowsMax > 0 limits the rows: more rows give MAPI_E_TABLE_TOO_BIG.
extern "C" HRESULT HrQueryAllRows(IMAPITable* lpTable, LPSPropTagArray lpPropTags, LPSRestriction lpRestriction,
                                  LPSSortOrderSet lpSortOrderSet, LONG crowsMax, LPSRowSet* lppRows);

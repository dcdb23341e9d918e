// Lookups over a client item's entry enumerators: a named value the item already carries
// (its "to" and "cc" lists), and whether the item has properties of the user's that its
// check-in should load with it.
#pragma once

#include "platform/win32.h"

struct IItemObj;

// The item's named entry of exactly that name (case-sensitive), with a reference: S_OK;
// E_FAIL when the item has none or its entries cannot be listed.
HRESULT FindNamedEntryValue(IItemObj* item, const WCHAR* name, IItemObj** value);
// How many texts the item's named value of that name holds: 0 when it has none.
ULONG NamedEntryValueCount(IItemObj* item, const WCHAR* name);
// 0 when the item has a property of the user's (the second test of its enumerator entry),
// not counting the server's own values (the first test) nor "author"; 1 when it has none;
// the enumerator's failure.
HRESULT ItemHasMarkedProps(IItemObj* item);

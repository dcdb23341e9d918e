// Merging the properties a server item brings into a copy of the item record a message's
// directory entry keeps: "zpv_0x%08X" values converted to their tag's type, other names kept
// as text, the item's dates, its own header texts and its content size taking the place of
// the stored ones.
#pragma once

#include "platform/mapi.h"

struct IItemObj;

// A new GlobalAlloc block in *merged: E_INVALIDARG for a record below the record header,
// E_OUTOFMEMORY; values that do not convert are left out.
HRESULT MergeServerItemIntoRecord(IItemObj* item, const BYTE* record, BYTE** merged);

// One merged value: the text of the server property `name` stored in *block by its tag's type
// (a name without a tag as text). 0 stored, 1 left out, or the record's failure.
HRESULT MergeServerText(const WCHAR* name, const WCHAR* text, BYTE** block);

// Named server properties of an item (the desktop client's IItemObj) read and written by
// kind: integers (kind 5), booleans (kind 4), texts (kind 7). A failed read leaves the value
// as it was. Integers and booleans answer E_FAIL when absent; a text answers S_FALSE when
// absent and the item's own failure when its read failed.
#pragma once

#include <string>

#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

struct IItemObj;

HRESULT ReadItemInteger(IItemObj* item, const WCHAR* name, LONG* value);
HRESULT ReadItemBool(IItemObj* item, const WCHAR* name, bool* value);
HRESULT ReadItemString(IItemObj* item, const WCHAR* name, std::u16string* value);

HRESULT WriteItemInteger(IItemObj* item, const WCHAR* name, LONG value);
HRESULT WriteItemBool(IItemObj* item, const WCHAR* name, bool value);
HRESULT WriteItemString(IItemObj* item, const WCHAR* name, const WCHAR* value);
// An integer property written empty (VT_EMPTY): the server clears it.
HRESULT WriteItemEmpty(IItemObj* item, const WCHAR* name);

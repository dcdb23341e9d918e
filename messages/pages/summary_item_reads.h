// Reads of a server item (the desktop client's IItemObj) for the generated pages: a failed
// read gives an empty text or leaves the value as it was.
#pragma once

#include <string>

#include "inbound/item_named_reads.h"
#include "platform/ole/bstr.h"
#include "platform/win32/kernel/errors.h"
#include "platform/win32/kernel/types.h"

struct IItemObj;
struct IServerObject;

// The text a BSTR getter answers; empty when it fails or answers none.
template <typename Object>
std::u16string ReadItemText(Object* object, HRESULT (Object::*getter)(BSTR*)) {
  BSTR text = nullptr;
  std::u16string out;
  if (object && SUCCEEDED((object->*getter)(&text)) && text) out.assign(text, SysStringLen(text));
  SysFreeString(text);
  return out;
}

// The first of the item's containers (GetChildren with the containers flag); the failure, or
// E_FAIL when there is none.
HRESULT GetFirstContainer(IItemObj* item, IItemObj** container);


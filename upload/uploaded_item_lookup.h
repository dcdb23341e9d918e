// Whether the server has an item an interrupted upload sent: looked up among the children of
// the container the upload went to, by the upload token the item carries.
#pragma once

#include <string>

#include "platform/win32/kernel/types.h"

// S_OK when a child of `container` carries `token`, S_FALSE when none does, else the failure
// (the server could not tell: the caller decides nothing).
HRESULT FindUploadedItem(const std::u16string& container, const std::u16string& token);

// OpenProperty of a cached property object: the owner's hooks, the string-width fallback
// and the default views. A request for read access gets a plain view of a copy of the value;
// a request for write access (MAPI_MODIFY or MAPI_CREATE) gets a write-back view, so the
// caller's changes reach the cached object when the view commits or is released.
#pragma once

#include "platform/mapi.h"

class MAPIObject;

HRESULT OpenCachedProperty(MAPIObject* object, ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags,
                           LPUNKNOWN* result);

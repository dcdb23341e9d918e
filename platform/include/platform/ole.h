// COM and OLE automation: IUnknown and the standard interfaces, class creation, BSTR,
// VARIANT, SAFEARRAY, dispatch and connection-point helpers, memory streams, pictures.
#pragma once

#include "platform/win32.h"

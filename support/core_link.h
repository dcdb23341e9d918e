// What the strings and the COM base reach of the support core: the module's count of live
// COM objects (read by DllCanUnloadNow) and the resource module whose string table the
// formatters load. The core keeps these values; these calls are the only way to them, so
// their storage can move into the core without changing any caller.
#pragma once

#include "platform/win32/kernel/types.h"

// Atomic; each answers the new count.
LONG VnsupIncrementObjectCount();
LONG VnsupDecrementObjectCount();
LONG VnsupGetObjectCount();

// The module whose string table the system's texts come from; null until it is set.
HINSTANCE VnsupGetResourceModule();
void VnsupSetResourceModule(HINSTANCE module);

// A malloc'ed copy of string `id` of the resource module, through the core's string cache;
// an empty text when the string is missing, null when out of memory.
WCHAR* VnsupCopyResourceString(UINT id);

#include "support/core_link.h"

#include "support/support_core.h"

// The counts and the resource module are the support core's; these calls reach them.

LONG VnsupIncrementObjectCount() { return GetSupportCore().IncrementObjectCount(); }

LONG VnsupDecrementObjectCount() { return GetSupportCore().DecrementObjectCount(); }

LONG VnsupGetObjectCount() { return GetSupportCore().GetObjectCount(); }

HINSTANCE VnsupGetResourceModule() { return GetSupportCore().GetResourceModule(); }

void VnsupSetResourceModule(HINSTANCE module) { GetSupportCore().SetResourceModule(module); }

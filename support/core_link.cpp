/*
 * Free functions that pass each call on to the object GetSupportCore returns and keep no state
 * here.
 */
#include "support/core_link.h"

#include "support/code_page_text.h"
#include "support/support_core.h"

// The counts and the resource module are the support core's; these calls reach them.

LONG VnsupIncrementObjectCount() { return GetSupportCore().IncrementObjectCount(); }

LONG VnsupDecrementObjectCount() { return GetSupportCore().DecrementObjectCount(); }

LONG VnsupGetObjectCount() { return GetSupportCore().GetObjectCount(); }

HINSTANCE VnsupGetResourceModule() { return GetSupportCore().GetResourceModule(); }

void VnsupSetResourceModule(HINSTANCE module) { GetSupportCore().SetResourceModule(module); }

WCHAR* VnsupCopyResourceString(UINT id) {
  VnsupCore& core = GetSupportCore();
  return core.GetStringCache().WithText(core.GetResourceModule(), id, [](const WCHAR* text) {
    // Copied inside the callback, so the caller's buffer does not depend on the cached text
    // afterwards. WideLength still receives the null pointer itself, so it must answer 0 for null.
    return vnsup::NewWideCopy(text ? text : u"", vnsup::WideLength(text));
  });
}

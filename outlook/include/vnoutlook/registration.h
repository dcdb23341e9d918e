// Outlook's registration in HKEY_CLASSES_ROOT: the version-independent ProgID
// "Outlook.Application" (CLSID, CurVer "Outlook.Application.<major>"), the versioned ProgID,
// and the class key (ProgID, VersionIndependentProgID, LocalServer32 naming OUTLOOK.EXE in
// the folder of the running program).
#pragma once

#include "platform/ole.h"

namespace vnoutlook {

inline constexpr char16_t kApplicationProgId[] = u"Outlook.Application";
// {0006F03A-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_OutlookApplication = vnp::StandardGuid(0x0006F03A);

// Replaces any earlier registration. Win32 code of the first failing registry write.
DWORD RegisterOutlookClasses(unsigned major);
// Removes the keys (absent ones are no failure). Win32 code of the first failing removal.
DWORD UnregisterOutlookClasses();

}  // namespace vnoutlook

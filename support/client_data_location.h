// The client's install locations for Outlook: its data folder (fallback pages, templates,
// view files, the help file) and its programs folder (the companion tools).
#pragma once

#include "platform/win32/kernel/types.h"

inline constexpr const WCHAR* kClientLocationKey = u"SOFTWARE\\Halvik\\Vantorial Client\\Location";
inline constexpr const WCHAR* kClientDataLocationValue = u"Data.OLClient";
inline constexpr const WCHAR* kClientProgramsLocationValue = u"Programs.OLClient";

// "Data.OLClient" of HKEY_LOCAL_MACHINE "SOFTWARE\Halvik\Vantorial Client\Location" into a
// buffer of 260 characters; the registry read's result (0 on success).
LONG GetClientDataLocation(WCHAR* buffer);
// "Programs.OLClient" of the same key (REG_EXPAND_SZ expanded), likewise.
LONG GetClientProgramsLocation(WCHAR* buffer);

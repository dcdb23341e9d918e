// The client's data folder for Outlook (fallback pages, templates, view files).
#pragma once

#include "platform/win32/kernel/types.h"

// "Data.OLClient" of HKEY_LOCAL_MACHINE "SOFTWARE\Halvik\Vantorial Client\Location" into a
// buffer of 260 characters; the registry read's result (0 on success).
LONG GetClientDataLocation(WCHAR* buffer);

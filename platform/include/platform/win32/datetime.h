// FILETIME, SYSTEMTIME, clocks, time zones and date/time formatting.
#pragma once

#include "platform/win32/types.h"

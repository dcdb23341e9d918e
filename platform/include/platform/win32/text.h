// Wide and narrow string functions of the C runtime and Win32 on WCHAR (char16_t): length, copy, compare, case mapping, search, numbers.
#pragma once

#include "platform/win32/types.h"

// The registry: keys, values, enumeration, HKEY roots.
#pragma once

#include "platform/win32/types.h"
